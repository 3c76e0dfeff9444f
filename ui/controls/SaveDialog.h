// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog of the Save command, over Qt's own file dialog with the settings the window
// needs: one file type (Windows-1251), or two when the text needs UTF-8, ".txt" added to a
// bare name, confirmation before replacing a file, a name in a missing folder refused by the
// dialog, a name its owner refuses (one of the run's sources) refused before any question about
// replacing it, and the last choice offered again.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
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

  // The file type of Windows-1251 text, the only one unless the text needs UTF-8.
  static QString Filter() { return QStringLiteral("Text Files (*.txt)"); }
  // The file type of UTF-8 text, named as the first with the encoding added, so that the two
  // read as one kind of file in two encodings.
  static QString Utf8Filter() { return QStringLiteral("Text Files, UTF-8 (*.txt)"); }
  static QString DefaultExt() { return QStringLiteral("txt"); }

  // Asked with the chosen file's full path when the user accepts it, before the dialog asks
  // whether to replace an existing file; a text that is not empty is shown in a warning and the
  // dialog stays open for another choice.
  using Refusal = std::function<QString(const QString& path)>;
  void SetRefusal(Refusal refusal) { refusal_ = std::move(refusal); }

  // The last chosen file's full path; empty until a choice.
  QString FileNameText() const { return fileName_; }

  // SaveDialog.
  bool Execute(bool offerUtf8) override;
  std::string FileName() const override;
  TextEncoding Encoding() const override { return encoding_; }

  // A dialog with every setting applied, as Execute shows it.
  std::unique_ptr<QFileDialog> CreateDialog(bool offerUtf8 = false) const;

 private:
  QWidget* owner_;  // non-owning: the owner owns us
  QString fileName_;
  Refusal refusal_;
  TextEncoding encoding_ = TextEncoding::kWindows1251;
};

}  // namespace pairloom
