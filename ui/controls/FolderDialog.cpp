// SPDX-License-Identifier: GPL-3.0-or-later
// The folder chooser over QFileDialog in directory mode.
#include "ui/controls/FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/controls/FileDialogParts.h"

namespace pairloom {
namespace {

FolderChooser& CurrentChooser() {
  static FolderChooser chooser;
  return chooser;
}

}  // namespace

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
  if (!start.isEmpty() && QFileInfo(start).isDir()) dialog.setDirectory(start);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList folders = dialog.selectedFiles();
  if (folders.isEmpty()) return false;
  chosen = QDir::cleanPath(QFileInfo(folders.first()).absoluteFilePath());
  return true;
}

}  // namespace pairloom
