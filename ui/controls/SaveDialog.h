// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog of the Save command, over Qt's own file dialog with the settings the window
// needs: one file type, ".txt" added to a bare name, confirmation before replacing a file, a
// name in a missing folder refused by the dialog, and the last choice offered again.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "transcript/TranscriptFile.h"

class QFileDialog;
class QWidget;

namespace pairloom {

class TSaveDialog : public QObject, public SaveDialog {
  Q_OBJECT

 public:
  // `owner` is the window the dialog is modal over and the parent of this object.
  explicit TSaveDialog(QWidget* owner);

  static QString Filter() { return QStringLiteral("Text Files (*.txt)"); }
  static QString DefaultExt() { return QStringLiteral("txt"); }

  // The last chosen file's full path; empty until a choice.
  QString FileNameText() const { return fileName_; }

  // SaveDialog.
  bool Execute() override;
  std::string FileName() const override;

  // A dialog with every setting applied, as Execute shows it.
  std::unique_ptr<QFileDialog> CreateDialog() const;

 private:
  QWidget* owner_;  // non-owning: the owner owns us
  QString fileName_;
};

}  // namespace pairloom
