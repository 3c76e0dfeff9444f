// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleMessageHandler.h"

#include <algorithm>

#include "base/Errors.h"

namespace pairloom::cli {

ConsoleMessageHandler::ConsoleMessageHandler(Encoding transcript, OnFailure onFailure,
                                             const std::function<void(const std::string&)>& report)
    : transcript_(transcript), onFailure_(onFailure), report_(report) {}

void ConsoleMessageHandler::PrepareText(const MessageOrigin& origin, std::string& text) {
  const Unmappable unmappable =
      onFailure_ == OnFailure::kKeepGoing ? Unmappable::kQuestionMark : Unmappable::kRefuse;
  const std::size_t replaced = ConvertText(text, origin.encoding, transcript_, unmappable);
  if (replaced > 0) {
    ++messagesWithReplacements_;
    report_("pairloom-merge: " + origin.Where() + ": " + std::to_string(replaced) +
            (replaced == 1 ? " character" : " characters") + " that " +
            "Windows-1251 lacks written as \"?\"\n");
  }
  // Nothing can fail this message any more.
  first_ = first_ ? std::min(*first_, origin.time) : origin.time;
  last_ = last_ ? std::max(*last_, origin.time) : origin.time;
}

FailureAction ConsoleMessageHandler::OnMessageFailure(const MessageOrigin& origin,
                                                      const Exception& failure) {
  const std::string where = origin.Where();
  if (onFailure_ == OnFailure::kStop) {
    stoppedAt_ = where;
    return FailureAction::kStop;
  }
  (origin.side == Side::kLead ? leadLeftOut_ : followerLeftOut_) += 1;
  report_("pairloom-merge: " + where + ": " + CompleteErrorMessage(failure.Message()) +
          " (skipped)\n");
  return FailureAction::kSkip;
}

}  // namespace pairloom::cli
