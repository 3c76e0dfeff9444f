// SPDX-License-Identifier: GPL-3.0-or-later
// The XML backup of a phone's messages (root <smses>), read streaming: the list of its
// conversations, or one conversation's messages. Memory follows what is kept, not the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"
#include "exports/PhoneNumbers.h"

namespace pairloom {

// By content (XML, root <smses>), not by name.
bool LooksLikeSmsBackup(std::string_view firstBytes);

// The region that most international numbers in the first few MiB of the backup's addresses
// belong to (PrevailingRegionOf), to read its national spellings in when no region is given;
// "" when there is none, or the backup can't be read (its read proper says why).
std::string RegionOfBackupNumbers(const std::string& path);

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

// The listing, the choice of WHO in it (as ChooseConversation makes it) and, when that finds
// one, its messages, in one pass over the file in the usual case. Only the messages of the
// conversations WHO may choose are kept, never the whole file's, and nothing is held for each
// record of the others: their counts in the listing take in their repeated records, the chosen
// one's do not. A conversation whose name first shows after some of its messages is read in a
// second pass.
struct ChosenConversation {
  ExportListing listing;
  ConversationChoice choice;      // indices into listing.conversations
  ConversationMessages messages;  // the chosen conversation's, when the choice is kFound
};

ChosenConversation ReadSmsBackupChoosing(const std::string& path, std::string_view who,
                                         const std::string& region,
                                         const ParseProgress& progress = {},
                                         OnFault onFault = OnFault::kFail);

}  // namespace pairloom
