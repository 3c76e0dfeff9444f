// SPDX-License-Identifier: GPL-3.0-or-later
// The XML backup of a phone's messages (root <smses>), read streaming: the list of its
// conversations, or one conversation's messages. Memory follows what is kept, not the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"

namespace pairloom {

// By content (XML, root <smses>), not by name.
bool LooksLikeSmsBackup(std::string_view firstBytes);

struct ExportListing {
  std::vector<Conversation> conversations;  // sorted by message count, most first
  ExportCounts counts;
  std::vector<ExportProblem> problems;
};

ExportListing ListSmsBackup(const std::string& path, const std::string& region,
                            const ParseProgress& progress = {}, OnFault onFault = OnFault::kFail);

struct ConversationMessages {
  std::vector<ExportedMessage> messages;  // the conversation's, in export order, repeated
                                          // records dropped
  ExportCounts counts;
  std::vector<ExportProblem> problems;
  // The conversation as a listing would give it (number, contact name, counts); empty key when
  // the export holds no message of it.
  Conversation conversation;
  bool cutShort = false;  // a fault ended the parse early (kKeepWhatWasRead); it is in problems
};

ConversationMessages ReadSmsBackupConversation(const std::string& path, const std::string& key,
                                               const std::string& region,
                                               const ParseProgress& progress = {},
                                               OnFault onFault = OnFault::kFail);

}  // namespace pairloom
