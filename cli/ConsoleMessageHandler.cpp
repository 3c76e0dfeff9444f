// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleMessageHandler.h"

#include <algorithm>

#include "archive/MessageFile.h"
#include "base/Errors.h"
#include "cli/ArchiveListing.h"

namespace pairloom::cli {

ConsoleMessageHandler::ConsoleMessageHandler(Encoding archive, Encoding transcript,
                                             OnFailure onFailure, Unmappable unmappable,
                                             const std::function<void(const std::string&)>& report)
    : archive_(archive),
      transcript_(transcript),
      onFailure_(onFailure),
      unmappable_(unmappable),
      report_(report) {}

void ConsoleMessageHandler::PrepareText(Side, std::string_view directory, std::string_view name,
                                        std::string& text) {
  const std::size_t replaced = ConvertText(text, archive_, transcript_, unmappable_);
  if (replaced > 0) {
    ++messagesWithReplacements_;
    report_("pairloom-merge: " + Quoted(std::string(directory) + std::string(name)) + ": " +
            std::to_string(replaced) + (replaced == 1 ? " character" : " characters") + " that " +
            "Windows-1251 lacks written as \"?\"\n");
  }
  // The name decoded on its way here; nothing can fail this message any more.
  const TDateTime t = FileNameToDateTime(name);
  first_ = first_ ? std::min(*first_, t) : t;
  last_ = last_ ? std::max(*last_, t) : t;
}

FailureAction ConsoleMessageHandler::OnMessageFailure(Side side, std::string_view directory,
                                                      std::string_view name,
                                                      const Exception& failure) {
  const std::string file = Quoted(std::string(directory) + std::string(name));
  const std::string note = DateProblemNote(name);
  if (onFailure_ == OnFailure::kStop) {
    stoppedAt_ = file;
    stoppedNote_ = note.empty() ? note : file + ": note: " + note;
    return FailureAction::kStop;
  }
  (side == Side::kLead ? leadLeftOut_ : followerLeftOut_) += 1;
  report_("pairloom-merge: " + file + ": " + CompleteErrorMessage(failure.Message()) +
          " (left out)\n");
  if (!note.empty()) report_("pairloom-merge: " + file + ": note: " + note + "\n");
  return FailureAction::kSkip;
}

}  // namespace pairloom::cli
