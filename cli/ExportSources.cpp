// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ExportSources.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/DateTime.h"
#include "base/OsServices.h"
#include "base/TimeZone.h"
#include "cli/QuotedName.h"
#include "cli/TerminalText.h"
#include "exports/PhoneNumbers.h"
#include "exports/SourceKind.h"
#include "exports/ZipArchive.h"
#include "exports/chatjson/ChatJson.h"

namespace pairloom::cli {
namespace {

// A list in a message names its first few and counts the rest.
constexpr std::size_t kNamedAtMost = 5;

// `wallClock`: the time is a wall clock reading already (an old JSON export's), not UTC.
std::string Day(std::int64_t utcMs, const TimeZone& zone, bool wallClock = false) {
  const MessageTimeFields f = DecodeMessageTime(
      wallClock ? std::clamp<std::int64_t>(utcMs, 0, kLastUnixMilliseconds) + kUnixEpochMessageTime
                : LocalMessageTime(utcMs, zone));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", f.date.year, f.date.month, f.date.day);
  return text;
}

// The indices must come from a choice made over this same list, as they are not range-checked. No
// indices give an empty string.
std::string Candidates(const std::vector<Conversation>& conversations,
                       const std::vector<std::size_t>& indices) {
  std::string text;
  for (const std::size_t i : indices) {
    if (!text.empty()) text += ", ";
    text += DescribeConversation(conversations[i]);
  }
  return text;
}

}  // namespace

void RequireExport(const char* role, const std::string& path) {
  const DetectedSource detected = DetectSource(path);
  if (detected.error != 0)
    throw SourceUnusable("cannot read the " + std::string(role) + "'s export '" + path +
                         "': " + SysErrorMessage(detected.error));
  if (detected.kind == SourceKind::kFolder) {
    const std::vector<std::string> exports = ExportsInFolder(path);
    if (!exports.empty()) {
      std::vector<std::string> quoted;
      for (const std::string& found : exports) quoted.push_back("'" + found + "'");
      const std::string names = NamesListed(quoted, kNamedAtMost);
      throw SourceUnusable("'" + path + "' is a folder that holds " +
                           (exports.size() == 1 ? "an export: " : "exports: ") + names +
                           "; name the export itself");
    }
  }
  if (detected.kind == SourceKind::kFolder || detected.kind == SourceKind::kUnrecognised)
    throw SourceUnusable("'" + path + "' is " + SourceKindName(detected.kind) +
                         "; Pairloom reads " + KindsPairloomReads());
}

std::string DescribeConversation(const Conversation& conversation) {
  std::string text = conversation.number.empty() ? conversation.key : conversation.number;
  if (!conversation.contactName.empty()) text += " (" + conversation.contactName + ")";
  return text;
}

std::string NationalSpellingsKeptNote(const std::string& path, const std::string& region) {
  return "numbers without a country code in '" + path + "' that are no number of " + region +
         " are kept as written, apart from their other spellings; --region=CC to read them as "
         "another country's";
}

OpenedExport OpenExportConversation(const std::string& path, SourceKind kind, Side owner,
                                    const std::string& who, const std::string& region,
                                    ProgressSink& progress, OnFault onFault,
                                    const std::function<void(const std::string&)>& note,
                                    BackupSecrets* secrets) {
  // One pass lists the backup, chooses WHO and keeps that conversation's messages.
  ChosenConversation chosen =
      ReadBackupChoosing(path, kind, who, region, progress, onFault, secrets);
  const std::vector<Conversation>& conversations = chosen.listing.conversations;
  const ConversationChoice& choice = chosen.choice;
  // What the other side's option is called, for the refusals that ask for it.
  const std::string option = owner == Side::kLead ? "--follower" : "--lead";
  const bool national =
      std::any_of(conversations.begin(), conversations.end(),
                  [](const Conversation& c) { return IsNationalSpelling(c.key); });
  const std::string kept =
      !national        ? ""
      : region.empty() ? "; numbers without a country code are kept as written (--region=CC "
                         "reads them as that country's)"
                       : "; " + NationalSpellingsKeptNote(path, region);
  switch (choice.outcome) {
    case ConversationChoice::Outcome::kFound:
      if (who.empty())
        note("the only conversation of '" + path + "', " +
             DescribeConversation(conversations[choice.index]) + ", is merged");
      // Its other spellings, if any, are conversations of their own that this run leaves out.
      if (IsNationalSpelling(conversations[choice.index].key))
        note(region.empty() ? "numbers without a country code in '" + path +
                                  "' are kept as written: neither its numbers nor the locale "
                                  "name a country; --region=CC to read them as that country's"
                            : NationalSpellingsKeptNote(path, region));
      break;
    case ConversationChoice::Outcome::kAmbiguous:
      if (who.empty())
        throw SourceUnusable(
            "the " + std::string(owner == Side::kLead ? "lead" : "follower") + "'s export '" +
            path + "' holds " + std::to_string(choice.candidates.size()) +
            " conversations: pick the " + (owner == Side::kLead ? "follower's" : "lead's") +
            " with " + option + "=WHO (a number or a contact name; --list shows them)" + kept);
      throw SourceUnusable("'" + Echoed(who) + "' fits several conversations in '" + path + "': " +
                           Candidates(conversations, choice.candidates) + "; give the number");
    case ConversationChoice::Outcome::kNone:
      if (who.empty())
        throw SourceUnusable("'" + path +
                             "' holds no conversation to merge (a group is listed, "
                             "never merged)");
      throw SourceUnusable("no conversation with '" + Echoed(who) + "' in '" + path + "'" +
                           (choice.candidates.empty()
                                ? std::string()
                                : "; nearest: " + Candidates(conversations, choice.candidates)) +
                           kept);
  }
  return BackupConversationOpened(path, owner, conversations[choice.index],
                                  std::move(chosen.messages));
}

std::string ChatAuthorsText(const ChatText& chat) {
  std::vector<std::size_t> counts(chat.authors.size(), 0);
  for (const ChatMessage& message : chat.messages) ++counts[message.author];
  std::string text;
  for (std::size_t i = 0; i < chat.authors.size(); ++i)
    text += ShownOnTerminal(chat.authors[i]) + "\tmessages " + std::to_string(counts[i]) +
            (chat.authors.size() > 2 ? "\tgroup" : "") + "\n";
  return text;
}

OpenedExport OpenChatExport(const std::string& path, SourceKind kind, Side owner,
                            const std::string& leadAuthor, const std::string& followerAuthor,
                            DateOrder order) {
  OpenedExport opened;
  const std::string& ownName = owner == Side::kLead ? leadAuthor : followerAuthor;
  const std::string& otherName = owner == Side::kLead ? followerAuthor : leadAuthor;
  ChatText chat = ReadChatOwned(path, kind, order, ownName, otherName, opened);
  const std::string authors = NamesListed(chat.authors);
  if (chat.authors.size() > 2)
    throw SourceUnusable("'" + path + "' is a group chat of " +
                         std::to_string(chat.authors.size()) + " authors (" + authors +
                         "): listed, never merged");
  const ChatSides sides = ResolveChatSides(chat.authors, leadAuthor, followerAuthor);
  switch (sides.outcome) {
    case ChatSides::Outcome::kFound:
      break;
    case ChatSides::Outcome::kNoneNamed:
      throw SourceUnusable("'" + path + "' is a chat of " + authors +
                           ": say who the lead is with --lead=NAME, or the follower with "
                           "--follower=NAME");
    case ChatSides::Outcome::kNoSuchAuthor:
      throw SourceUnusable("'" + Echoed(sides.missing) + "' is no author of '" + path +
                           "'; its authors: " + authors);
    case ChatSides::Outcome::kSameAuthor:
      throw SourceUnusable("--lead and --follower name the same author of '" + path + "'");
  }
  CompleteChatOpened(chat, path, owner, sides.lead, sides.follower, opened);
  return opened;
}

OpenedExport OpenJsonExport(const std::string& path, Side owner, const std::string& leadWho,
                            const std::string& followerWho, ProgressSink& progress) {
  const std::string& chatWho = owner == Side::kLead ? followerWho : leadWho;
  JsonExport exported;
  {
    BytesProgress bytes(progress);
    exported = ReadJsonExport(path, chatWho, true, bytes.Callback());
  }
  const auto chatNames = [&exported] {
    std::vector<std::string> names;
    for (const JsonChat& chat : exported.chats)
      if (!chat.group) names.push_back(chat.name + " (" + chat.id + ")");
    return NamesListed(names);
  };
  if (exported.chosen >= exported.chats.size()) {
    if (chatWho.empty())
      throw SourceUnusable("'" + path + "' holds " + std::to_string(exported.chats.size()) +
                           " chats: pick one with " +
                           (owner == Side::kLead ? "--follower" : "--lead") +
                           "=NAME or ID (--list shows them)");
    throw SourceUnusable("no chat named '" + Echoed(chatWho) + "' in '" + path +
                         "'; its chats: " + chatNames());
  }
  const JsonChat& chat = exported.chats[exported.chosen];
  if (chat.group) {
    // A chat of no type was told a group by its messages: their authors say why.
    std::string what = "(" + chat.type + ")";
    if (chat.type.empty()) {
      const std::vector<std::string> authors = JsonAuthorNames(exported);
      what = "of " + std::to_string(authors.size()) + " authors (" + NamesListed(authors) + ")";
    }
    throw SourceUnusable((chat.name.empty() ? "the chat" : "'" + chat.name + "'") + " in '" + path +
                         "' is a group chat " + what + ": listed, never merged");
  }

  // Whose messages are the owner's: the export says, or the authors named on the command line.
  std::string ownerName;
  if (exported.ownerId.empty()) {
    const std::vector<std::string> authors = JsonAuthorNames(exported);
    const std::string& ownWho = owner == Side::kLead ? leadWho : followerWho;
    const std::string& otherWho = owner == Side::kLead ? followerWho : leadWho;
    const std::string list = NamesListed(authors);
    // No author to name: nothing the run could merge, whoever is named.
    if (authors.empty())
      throw SourceUnusable("'" + path + "' holds no message of its chat to merge");
    if (authors.size() > 2)
      throw SourceUnusable("'" + path + "' is a chat of " + std::to_string(authors.size()) +
                           " authors (" + list + "): listed, never merged");
    const auto isAuthor = [&](const std::string& name) {
      return std::find(authors.begin(), authors.end(), name) != authors.end();
    };
    if (!ownWho.empty() && isAuthor(ownWho)) {
      ownerName = ownWho;
    } else if (!otherWho.empty() && isAuthor(otherWho)) {
      for (const std::string& author : authors)
        if (author != otherWho) ownerName = author;
    } else if (const std::string& named = otherWho.empty() ? ownWho : otherWho; !named.empty()) {
      throw SourceUnusable("'" + Echoed(named) + "' is no author of '" + path +
                           "'; its authors: " + list);
    } else {
      throw SourceUnusable("'" + path + "' is a chat of " + list +
                           ": say who the lead is with --lead=NAME, or the follower with "
                           "--follower=NAME");
    }
  }
  return JsonChatOpened(std::move(exported), path, owner, ownerName);
}

std::string JsonChatsText(const std::string& path, ProgressSink& progress, const TimeZone& zone) {
  JsonExport exported;
  {
    BytesProgress bytes(progress);
    exported = ReadJsonExport(path, "", false, bytes.Callback());
  }
  std::vector<const JsonChat*> chats;
  for (const JsonChat& chat : exported.chats) chats.push_back(&chat);
  std::stable_sort(chats.begin(), chats.end(),
                   [](const JsonChat* a, const JsonChat* b) { return a->messages > b->messages; });
  std::string text;
  for (const JsonChat* chat : chats) {
    // A chat without a message of a usable time has no days: its times are no dates at all.
    const bool dated = chat->messages > chat->undated;
    text += ShownOnTerminal(chat->name) + "\t" + ShownOnTerminal(chat->id) + "\t" +
            ShownOnTerminal(chat->type) + "\tmessages " + std::to_string(chat->messages) + "\t" +
            (dated ? Day(chat->first, zone, chat->wallClock) : "-") + "\t" +
            (dated ? Day(chat->last, zone, chat->wallClock) : "-") +
            (chat->group ? "\tgroup" : "") + "\n";
  }
  return text;
}

std::string ConversationListText(const ExportListing& listing, const TimeZone& zone) {
  std::string text;
  for (const Conversation& c : listing.conversations) {
    char counts[96];
    std::snprintf(counts, sizeof counts, "\tsent %zu\treceived %zu\t%s\t%s", c.sent, c.received,
                  Day(c.first, zone).c_str(), Day(c.last, zone).c_str());
    text += ShownOnTerminal(c.number.empty() ? c.key : c.number) + "\t" +
            (c.contactName.empty() ? "-" : ShownOnTerminal(c.contactName)) + counts +
            (c.group ? "\tgroup" : "") + "\n";
  }
  return text;
}

// --check of an export: every problem of reading it whole, each group it holds, and what it
// leaves out, as lines of the same shape as a folder's.
void CheckExport(const std::string& path, SourceKind kind, DateOrder order,
                 const std::string& region, ProgressSink& progress, BackupSecrets& secrets,
                 CheckReport& report) {
  if (kind == SourceKind::kChatJson) {
    try {
      for (const JsonChat& chat : ReadJsonExport(path, "", false).chats) {
        report.messages += static_cast<int>(chat.messages);
        if (chat.undated > 0) {
          report.lines.push_back(
              Quoted(path) + ": error: chat " + chat.name + ": " + chat.firstUndated +
              (chat.undated > 1
                   ? " (and " + std::to_string(chat.undated - 1) + " more without a usable time)"
                   : std::string()));
          report.errors += static_cast<int>(chat.undated);
        }
        if (!chat.group) continue;
        report.lines.push_back(Quoted(path) + ": warning: group chat " + chat.name + " (" +
                               chat.id + "): listed, never merged");
        ++report.warnings;
      }
    } catch (const EExportError& e) {
      report.lines.push_back(Quoted(path) + ": error: " + e.Message());
      ++report.errors;
    }
    return;
  }
  if (IsChatKind(kind)) {
    try {
      const ChatText chat = ReadChat(path, kind, order);
      report.messages += static_cast<int>(chat.messages.size());
      for (const ExportProblem& problem : chat.problems) {
        report.lines.push_back(Quoted(path) + ": warning: " + problem.message);
        ++report.warnings;
      }
      if (chat.authors.size() > 2) {
        report.lines.push_back(Quoted(path) + ": warning: a group chat of " +
                               std::to_string(chat.authors.size()) +
                               " authors: listed, never merged");
        ++report.warnings;
      }
    } catch (const EExportError& e) {
      report.lines.push_back(Quoted(path) + ": error: " + e.Message());
      ++report.errors;
    }
    return;
  }
  const ExportListing listing =
      ListExport(path, kind, region, progress, OnFault::kKeepWhatWasRead, &secrets);
  for (const ExportProblem& problem : listing.problems) {
    const bool error = problem.kind == ExportProblem::Kind::kError;
    report.lines.push_back(problem.message.rfind(path, 0) == 0
                               ? problem.message
                               : Quoted(path) + ": " + (error ? "error: " : "warning: ") +
                                     problem.message);
    (error ? report.errors : report.warnings) += 1;
  }
  for (const Conversation& c : listing.conversations) {
    report.messages += static_cast<int>(c.sent + c.received);
    // The earliest and latest times tell whether any of the conversation's is none to use.
    if (!IsExportTime(c.first) || !IsExportTime(c.last)) {
      report.lines.push_back(Quoted(path) + ": error: conversation " + DescribeConversation(c) +
                             ": a message's time is outside the years 1970 to 9999");
      ++report.errors;
    }
    if (!c.group) continue;
    report.lines.push_back(Quoted(path) + ": warning: group conversation " +
                           DescribeConversation(c) + ": listed, never merged");
    ++report.warnings;
  }
  if (listing.counts.otherTypes > 0) {
    report.lines.push_back(Quoted(path) +
                           ": warning: " + std::to_string(listing.counts.otherTypes) +
                           " records of unknown types left out");
    ++report.warnings;
  }
}

}  // namespace pairloom::cli
