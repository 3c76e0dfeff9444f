// SPDX-License-Identifier: GPL-3.0-or-later
// The console merger's part in a run, message by message: each text turned into the
// transcript's encoding, each failing message named by its folder and file, and with
// --keep-going left out and counted by participant instead of ending the run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/TextConversion.h"
#include "transcript/TranscriptRoles.h"

namespace pairloom::cli {

enum class OnFailure { kStop, kKeepGoing };

// Expects the builder's calls on the run's own thread, in the order of the messages.
class ConsoleMessageHandler final : public MessageHandler {
 public:
  // `report` writes one line (with its '\n') on standard error; borrowed for the run. Texts
  // are converted from their origin's encoding into `transcript`.
  ConsoleMessageHandler(TextEncoding transcript, OnFailure onFailure, Unmappable unmappable,
                        const std::function<void(const std::string&)>& report);

  void PrepareText(const MessageOrigin& origin, std::string& text) override;
  FailureAction OnMessageFailure(const MessageOrigin& origin, const Exception& failure) override;

  // 'FOLDER/FILE' of the message whose failure ended the run; empty when none did.
  const std::string& StoppedAt() const { return stoppedAt_; }
  // A line that explains the failure further ('FOLDER/FILE': note: ...), or empty.
  const std::string& StoppedNote() const { return stoppedNote_; }
  // The hint on how to go on after that failure, where it has one of its own; else empty.
  const std::string& StoppedHint() const { return stoppedHint_; }
  int LeadLeftOut() const { return leadLeftOut_; }
  int FollowerLeftOut() const { return followerLeftOut_; }
  int LeftOut() const { return leadLeftOut_ + followerLeftOut_; }
  // Messages written with '?' for characters the transcript's encoding lacks.
  int MessagesWithReplacements() const { return messagesWithReplacements_; }
  // The earliest and latest message that went into the transcript.
  std::optional<MessageTime> First() const { return first_; }
  std::optional<MessageTime> Last() const { return last_; }

 private:
  TextEncoding transcript_;
  OnFailure onFailure_;
  Unmappable unmappable_;
  const std::function<void(const std::string&)>& report_;
  std::string stoppedAt_;
  std::string stoppedNote_;
  std::string stoppedHint_;
  int leadLeftOut_ = 0;
  int followerLeftOut_ = 0;
  int messagesWithReplacements_ = 0;
  std::optional<MessageTime> first_;
  std::optional<MessageTime> last_;
};

}  // namespace pairloom::cli
