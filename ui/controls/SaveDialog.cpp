// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog: QFileDialog in save mode, plus the one refusal it lacks.
#include "ui/controls/SaveDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "ui/controls/FileDialogParts.h"

namespace pairloom {
namespace {

// Qt's dialog accepts a name in a folder that does not exist, and one its owner refuses; this
// one warns and stays open.
class PathMustExistDialog : public QFileDialog {
 public:
  PathMustExistDialog(QWidget* parent, TSaveDialog::Refusal refusal)
      : QFileDialog(parent), refusal_(std::move(refusal)) {}

  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
      const QFileInfo chosen(files.first());
      const QString folder = chosen.absolutePath();
      if (!chosen.isDir() && !QFileInfo(folder).isDir()) {
        // Qt's own words for it, so a translation of the dialog covers them too.
        QMessageBox::warning(this, windowTitle(),
                             QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                             "correct directory name was given.")
                                 .arg(folder));
        return;
      }
      // Before Qt's own question about replacing a file: a source is never offered to replace.
      if (const QString refused = refusal_ ? refusal_(chosen.absoluteFilePath()) : QString();
          !refused.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refused);
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  TSaveDialog::Refusal refusal_;
};

}  // namespace

TSaveDialog::TSaveDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

std::unique_ptr<QFileDialog> TSaveDialog::CreateDialog(bool offerUtf8) const {
  // No title and no starting folder of ours: the dialog's defaults stand.
  auto dialog = std::make_unique<PathMustExistDialog>(owner_, refusal_);
  // Qt's own dialog everywhere, so that the refusal above and the settings hold on every
  // desktop; a platform dialog would bring its own rules.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  // Text that needs UTF-8 is offered in it first, at the top of the list as it is preselected;
  // "?" in place of its characters is the choice left to the user who needs Windows-1251.
  if (offerUtf8) {
    dialog->setNameFilters({Utf8Filter(), Filter()});
    dialog->selectNameFilter(Utf8Filter());
  } else {
    dialog->setNameFilters({Filter()});
    dialog->selectNameFilter(Filter());
  }
  dialog->setDefaultSuffix(DefaultExt());
  dialog->setSizeGripEnabled(true);
  dialog->setWindowModality(Qt::ApplicationModal);
  UseStatOnlyIcons(*dialog);
  SetColumnWidths(*dialog);
  if (!fileName_.isEmpty()) dialog->selectFile(fileName_);
  return dialog;
}

bool TSaveDialog::Execute(bool offerUtf8) {
  const std::unique_ptr<QFileDialog> dialog = CreateDialog(offerUtf8);
  if (dialog->exec() != QDialog::Accepted) return false;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return false;
  fileName_ = QFileInfo(files.first()).absoluteFilePath();
  encoding_ = offerUtf8 && dialog->selectedNameFilter() == Utf8Filter()
                  ? TextEncoding::kUtf8
                  : TextEncoding::kWindows1251;
  return true;
}

std::string TSaveDialog::FileName() const { return QFile::encodeName(fileName_).toStdString(); }

}  // namespace pairloom
