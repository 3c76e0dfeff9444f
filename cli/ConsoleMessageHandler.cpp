// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleMessageHandler.h"

#include <algorithm>

#include "base/Errors.h"
#include "cli/ArchiveListing.h"
#include "cli/QuotedName.h"

namespace pairloom::cli {
namespace {

// A folder's file quoted as every message quotes file names; an export's message as it names
// itself.
std::string Named(const MessageOrigin& origin) {
  return origin.item.empty() ? origin.Where() : Quoted(origin.Where());
}

}  // namespace

ConsoleMessageHandler::ConsoleMessageHandler(TextEncoding transcript, OnFailure onFailure,
                                             Unmappable unmappable,
                                             const std::function<void(const std::string&)>& report)
    : transcript_(transcript), onFailure_(onFailure), unmappable_(unmappable), report_(report) {}

void ConsoleMessageHandler::PrepareText(const MessageOrigin& origin, std::string& text) {
  const std::size_t replaced =
      ConvertText(text, origin.encoding, transcript_, unmappable_,
                  origin.wellFormed ? TextChecked::kWellFormed : TextChecked::kNo);
  if (replaced > 0) {
    ++messagesWithReplacements_;
    report_("pairloom-merge: " + Named(origin) + ": " + std::to_string(replaced) +
            (replaced == 1 ? " character" : " characters") + " that " +
            "Windows-1251 lacks written as \"?\"\n");
  }
  // Nothing can fail this message any more.
  first_ = first_ ? std::min(*first_, origin.time) : origin.time;
  last_ = last_ ? std::max(*last_, origin.time) : origin.time;
}

FailureAction ConsoleMessageHandler::OnMessageFailure(const MessageOrigin& origin,
                                                      const Exception& failure) {
  const std::string where = Named(origin);
  const std::string note = DateProblemNote(origin.item);
  if (onFailure_ == OnFailure::kStop) {
    stoppedAt_ = where;
    stoppedNote_ = note.empty() ? note : where + ": note: " + note;
    if (dynamic_cast<const EUnmappableText*>(&failure) != nullptr)
      stoppedHint_ =
          "Try -e utf-8 to keep every character, --force to write \"?\" for each one "
          "Windows-1251 lacks, or --keep-going to leave such messages out.\n";
    return FailureAction::kStop;
  }
  (origin.side == Side::kLead ? leadLeftOut_ : followerLeftOut_) += 1;
  report_("pairloom-merge: " + where + ": " + CompleteErrorMessage(failure.Message()) +
          " (left out)\n");
  if (!note.empty()) report_("pairloom-merge: " + where + ": note: " + note + "\n");
  return FailureAction::kSkip;
}

}  // namespace pairloom::cli
