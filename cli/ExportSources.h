// SPDX-License-Identifier: GPL-3.0-or-later
// The console merger's side of phone exports: the conversation, author or chat picked by what
// the command line names, worded refusals, and the --list lines of an export. The opening
// itself is the core's (transcript/ExportOpening).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "cli/ArchiveListing.h"
#include "exports/Export.h"
#include "exports/SourceKind.h"
#include "exports/chattext/ChatText.h"
#include "exports/smsbackup/SmsBackup.h"
#include "transcript/ExportOpening.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom::cli {

// A source that can't be used at all (unreadable, of no kind Pairloom reads, empty, or no
// conversation to pick): exit status 2, like a folder that can't be read.
class SourceUnusable : public Exception {
 public:
  using Exception::Exception;
};

// Throws SourceUnusable unless `path` is an export Pairloom reads; `role` ("lead", "follower")
// words the message.
void RequireExport(const char* role, const std::string& path);

// The conversation of `who` (a number in any usual spelling, or a contact name as the export
// writes it), as the `owner`'s own; with no `who`, the backup's only conversation, told through
// `note`. No match, or a name that fits several conversations: SourceUnusable naming the
// nearest candidates or every match. A malformed export: EExportError
// (unless kKeepWhatWasRead). The progress follows the bytes read.
// Where an export's numbers are read in `region` and some spelt without a country code are no
// number of it: those are kept as written, apart from the conversations of their other spellings.
std::string NationalSpellingsKeptNote(const std::string& path, const std::string& region);

OpenedExport OpenExportConversation(const std::string& path, SourceKind kind, Side owner,
                                    const std::string& who, const std::string& region,
                                    ProgressSink& progress, OnFault onFault,
                                    const std::function<void(const std::string&)>& note,
                                    BackupSecrets* secrets = nullptr);

// A chat's export (text, or the ZIP that holds it) as the lead's (`ownersRole` kLead) or the
// follower's own: its owner's author is the one --lead or --follower names, or the other one of
// the two. No author named, a name that is not an author, or a group: SourceUnusable listing
// the authors.
OpenedExport OpenChatExport(const std::string& path, SourceKind kind, Side owner,
                            const std::string& leadAuthor, const std::string& followerAuthor,
                            DateOrder order);

// A messenger's JSON export as the lead's or the follower's own. A full export names its owner
// and holds many chats: `chat` (--follower in the lead's, --lead in the follower's) picks one by
// name or id. A one-chat export is told apart like a text export, by author names.
OpenedExport OpenJsonExport(const std::string& path, Side owner, const std::string& leadWho,
                            const std::string& followerWho, ProgressSink& progress);

// One line a chat of a JSON export: name, id, type, messages, first and last day, "group".
std::string JsonChatsText(const std::string& path, ProgressSink& progress, const TimeZone& zone);

// One line an author: name and messages.
std::string ChatAuthorsText(const ChatText& chat);

// One line a conversation, most messages first: number, contact name, sent, received, first
// and last day (in `zone`), and "group" for a group.
std::string ConversationListText(const ExportListing& listing, const TimeZone& zone);

// "+7 912 345-67-89 (Anna)"
std::string DescribeConversation(const Conversation& conversation);

// --check of an export: every problem of reading it whole, each group it holds, and what it
// leaves out, as lines of the same shape as a folder's, added to `report`.
void CheckExport(const std::string& path, SourceKind kind, DateOrder order,
                 const std::string& region, ProgressSink& progress, BackupSecrets& secrets,
                 CheckReport& report);

}  // namespace pairloom::cli
