// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleMessageHandler.h"

#include <algorithm>

#include "archive/MessageFile.h"
#include "base/Errors.h"

namespace pairloom::cli {

ConsoleMessageHandler::ConsoleMessageHandler(Encoding archive, Encoding transcript,
                                             OnFailure onFailure, std::string leadDirectory,
                                             const std::function<void(const std::string&)>& report)
    : archive_(archive),
      transcript_(transcript),
      onFailure_(onFailure),
      leadDirectory_(std::move(leadDirectory)),
      report_(report) {}

void ConsoleMessageHandler::PrepareText(std::string_view directory, std::string_view name,
                                        std::string& text) {
  const Unmappable unmappable =
      onFailure_ == OnFailure::kKeepGoing ? Unmappable::kQuestionMark : Unmappable::kRefuse;
  const std::size_t replaced = ConvertText(text, archive_, transcript_, unmappable);
  if (replaced > 0) {
    ++messagesWithReplacements_;
    report_("pairloom-merge: " + std::string(directory) + std::string(name) + ": " +
            std::to_string(replaced) + (replaced == 1 ? " character" : " characters") + " that " +
            "Windows-1251 lacks written as \"?\"\n");
  }
  // The name decoded on its way here; nothing can fail this message any more.
  const TDateTime t = FileNameToDateTime(name);
  first_ = first_ ? std::min(*first_, t) : t;
  last_ = last_ ? std::max(*last_, t) : t;
}

FailureAction ConsoleMessageHandler::OnMessageFailure(std::string_view directory,
                                                      std::string_view name,
                                                      const Exception& failure) {
  const std::string file = std::string(directory) + std::string(name);
  if (onFailure_ == OnFailure::kStop) {
    stoppedAt_ = file;
    return FailureAction::kStop;
  }
  (directory == leadDirectory_ ? leadLeftOut_ : followerLeftOut_) += 1;
  report_("pairloom-merge: " + file + ": " + CompleteErrorMessage(failure.Message()) +
          " (skipped)\n");
  return FailureAction::kSkip;
}

}  // namespace pairloom::cli
