// SPDX-License-Identifier: GPL-3.0-or-later
// The participant panel: one participant's display name and message folder, with a browse
// button for the folder. It is the participant source the transcript builder reads, and it
// reports every real change of either text to its owner.
#pragma once

#include <QWidget>
#include <functional>

#include "transcript/TranscriptRoles.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace pairloom {

// An operation bound to an object, taking the sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TfmPerson : public QWidget, public ParticipantSource {
  Q_OBJECT

 public:
  explicit TfmPerson(QWidget* parent = nullptr);

  QLabel* laName;
  QLineEdit* edName;
  QLabel* laDirectory;
  QLineEdit* edDirectory;
  QToolButton* sbDirectory;

  // ParticipantSource. The name as Windows-1251 bytes ("?" for a character it lacks); the
  // folder in the file system's encoding, with a '/' appended when it is not empty and lacks
  // one.
  std::string PersonName() const override;
  std::string Directory() const override;

  // Take the same encodings; the folder is set exactly as passed.
  void SetPersonName(const std::string& name);
  void SetDirectory(const std::string& directory);

  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

  void DoChange(QObject* Sender);
  void edChange(QObject* Sender);
  void sbDirectoryClick(QObject* Sender);

 private:
  TNotifyEvent FOnChange;
};

}  // namespace pairloom
