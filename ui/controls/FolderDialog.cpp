// SPDX-License-Identifier: GPL-3.0-or-later
// The folder chooser over QFileDialog in directory mode.
#include "ui/controls/FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "ui/controls/FileDialogParts.h"

namespace pairloom {
namespace {

FolderChooser& CurrentChooser() {
  static FolderChooser chooser;
  return chooser;
}

// `start` when it is a folder; else its nearest existing parent, relative ones taken from the
// current folder; else the home folder. Never the folder Qt's dialogs visited last, which may
// have been browsed for the other participant.
QString StartingFolder(const QString& start) {
  if (start.isEmpty()) return QDir::homePath();
  QString path = QDir::cleanPath(QDir::current().absoluteFilePath(start));
  for (;;) {
    if (QFileInfo(path).isDir()) return path;
    const QString parent = QFileInfo(path).path();
    if (parent == path) return QDir::homePath();
    path = parent;
  }
}

}  // namespace

QStringList ExportFileFilters() {
  return {QStringLiteral("Резервная копия SMS (*.xml)"),
          QStringLiteral("Архив SMS-экспорта (*.zip)"),
          QStringLiteral("Чат, выгруженный текстом (*.txt *.zip)"),
          QStringLiteral("Экспорт мессенджера (*.json)"),
          QStringLiteral("База сообщений iPhone (sms.db chat.db *.db *.sqlite)"),
          QStringLiteral("Все файлы (*)")};
}

FolderChooser SetFolderChooser(FolderChooser chooser) {
  FolderChooser previous = std::move(CurrentChooser());
  CurrentChooser() = std::move(chooser);
  return previous;
}

bool ChooseFolder(QWidget* parent, const QString& prompt, const QString& start, QString& chosen) {
  if (CurrentChooser()) return CurrentChooser()(parent, prompt, start, chosen);
  return ChooseFolderWithDialog(parent, prompt, start, chosen);
}

bool ChooseFolderWithDialog(QWidget* parent, const QString& prompt, const QString& start,
                            QString& chosen) {
  // The prompt is the title: Qt's directory dialog has no place for a text of its own.
  QFileDialog dialog(parent, prompt);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setWindowModality(Qt::ApplicationModal);
  UseStatOnlyIcons(dialog);
  SetColumnWidths(dialog);
  dialog.setDirectory(StartingFolder(start));
  // The same dialog turns to an export file on request; a folder stays the first choice.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    QPushButton* exportFile =
        buttons->addButton(QStringLiteral("Файл экспорта..."), QDialogButtonBox::ActionRole);
    exportFile->setObjectName(QStringLiteral("exportFileButton"));
    QObject::connect(exportFile, &QPushButton::clicked, &dialog, [&dialog, exportFile] {
      dialog.setWindowTitle(QStringLiteral("Выберите файл экспорта:"));
      dialog.setOption(QFileDialog::ShowDirsOnly, false);
      dialog.setFileMode(QFileDialog::ExistingFile);
      dialog.setNameFilters(ExportFileFilters());
      exportFile->hide();
      // The button had the focus; the name edit takes it, as the dialog opened for a file does.
      if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setFocus(Qt::OtherFocusReason);
    });
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList folders = dialog.selectedFiles();
  if (folders.isEmpty()) return false;
  chosen = QDir::cleanPath(QFileInfo(folders.first()).absoluteFilePath());
  return true;
}

}  // namespace pairloom
