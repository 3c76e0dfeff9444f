// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript/ExportOpening.h"

#include <algorithm>

#include "base/LargePages.h"
#include "exports/ZipArchive.h"
#include "exports/iphone/IphoneBackup.h"
#include "exports/iphone/MessagesDatabase.h"

namespace pairloom {
namespace {

// Bytes go to the progress sink in KiB, so that exports of several GB fit its 32-bit range.
constexpr std::uint64_t kProgressUnit = 1024;

bool IsMessagesDatabaseKind(SourceKind kind) {
  return kind == SourceKind::kMessagesDatabase || kind == SourceKind::kIphoneBackup;
}

// The Messages database a source of one of those kinds reads: the file itself, or the one in
// the backup, whose unfinished state is a warning.
DatabaseFiles MessagesDatabaseFor(const std::string& path, SourceKind kind,
                                  std::vector<ExportProblem>& warnings, BackupSecrets* secrets) {
  if (kind == SourceKind::kMessagesDatabase) return DatabaseFilesAt(path);
  const IphoneBackup backup = FindIphoneBackup(path);
  if (!backup.finished)
    warnings.push_back({ExportProblem::Kind::kWarning,
                        "'" + backup.folder + "': the backup was not finished (its state is '" +
                            backup.snapshotState + "'); the newest messages may be missing"});
  return MessagesDatabaseOf(backup, secrets);
}

// The region most of the export's own international numbers belong to; "" for none.
std::string RegionOfExportNumbers(const std::string& path, SourceKind kind,
                                  BackupSecrets* secrets) {
  if (!IsMessagesDatabaseKind(kind)) return RegionOfBackupNumbers(path);
  try {
    std::vector<ExportProblem> warnings;
    return RegionOfDatabaseNumbers(MessagesDatabaseFor(path, kind, warnings, secrets));
  } catch (const Exception&) {
    return {};  // the read proper says why
  }
}

void SortByMessages(std::vector<ExportChoice>& choices) {
  std::stable_sort(
      choices.begin(), choices.end(),
      [](const ExportChoice& a, const ExportChoice& b) { return a.messages > b.messages; });
}

// A chat's messages become the export's as the parse hands them on, so that a large chat is not
// held twice. Which are sent is told by name, as the authors' indices are known only at the end:
// the owner's own name where it was given, else every author but the other's (a chat that names
// neither, or holds other authors, is refused once read).
class ChatMessagesExported final : public ChatMessageSink {
 public:
  ChatMessagesExported(const std::string& ownName, const std::string& otherName,
                       OpenedExport& opened)
      : ownName_(ownName), otherName_(otherName), opened_(opened) {}

  void Expect(std::size_t messages) override {
    std::vector<ExportedMessage>& kept = opened_.content.messages;
    kept.reserve(messages);
    AskForLargePages(kept.data(), kept.capacity() * sizeof(ExportedMessage));
  }

  void Take(ChatMessage message, const std::vector<std::string>& authors) override {
    while (authorSent_.size() < authors.size()) {
      const std::string& name = authors[authorSent_.size()];
      authorSent_.push_back(ownName_.empty() ? name != otherName_ : name == ownName_);
    }
    ExportedMessage exported;
    exported.time = exported.senderTime = message.wallTime;
    exported.direction = authorSent_[message.author] ? Direction::kSent : Direction::kReceived;
    exported.text = std::move(message.text);
    exported.line = message.line;
    (exported.direction == Direction::kSent ? opened_.conversation.sent
                                            : opened_.conversation.received) += 1;
    opened_.content.messages.push_back(std::move(exported));
  }

 private:
  const std::string& ownName_;
  const std::string& otherName_;
  OpenedExport& opened_;
  std::vector<bool> authorSent_;  // by author index
};

}  // namespace

BytesProgress::~BytesProgress() {
  if (started_) progress_.SetVisible(false);
}

ParseProgress BytesProgress::Callback() {
  return [this](std::uint64_t done, std::uint64_t total) {
    if (!started_) {
      started_ = true;
      progress_.SetProgress(0);
      progress_.SetMaxValue(static_cast<int>(std::max<std::uint64_t>(total / kProgressUnit, 1)));
      progress_.SetVisible(total >= shownFrom_);
    }
    const auto now = static_cast<int>(std::min<std::uint64_t>(
        done / kProgressUnit, static_cast<std::uint64_t>(progress_.MaxValue())));
    if (now > shown_) {
      progress_.Advance(now - shown_);
      shown_ = now;
    }
  };
}

NumbersRegion RegionForExport(const std::string& path, SourceKind kind, const std::string& chosen,
                              const std::string& locale, BackupSecrets* secrets) {
  if (!chosen.empty()) return {chosen, RegionFrom::kChosen};
  if (IsBackupKind(kind))
    if (std::string own = RegionOfExportNumbers(path, kind, secrets); !own.empty())
      return {std::move(own), RegionFrom::kExport};
  if (!locale.empty()) return {locale, RegionFrom::kLocale};
  return {};
}

ExportListing ListExport(const std::string& path, SourceKind kind, const std::string& region,
                         ProgressSink& progress, OnFault onFault, BackupSecrets* secrets) {
  BytesProgress bytes(progress);
  if (!IsMessagesDatabaseKind(kind)) return ListSmsBackup(path, region, bytes.Callback(), onFault);
  std::vector<ExportProblem> warnings;
  ExportListing listing = ListMessagesDatabase(MessagesDatabaseFor(path, kind, warnings, secrets),
                                               region, bytes.Callback(), onFault);
  listing.problems.insert(listing.problems.begin(), warnings.begin(), warnings.end());
  return listing;
}

ChosenConversation ReadBackupChoosing(const std::string& path, SourceKind kind,
                                      std::string_view who, const std::string& region,
                                      ProgressSink& progress, OnFault onFault,
                                      BackupSecrets* secrets) {
  BytesProgress bytes(progress);
  if (!IsMessagesDatabaseKind(kind))
    return ReadSmsBackupChoosing(path, who, region, bytes.Callback(), onFault);
  std::vector<ExportProblem> warnings;
  ChosenConversation chosen = ReadMessagesDatabaseChoosing(
      MessagesDatabaseFor(path, kind, warnings, secrets), who, region, bytes.Callback(), onFault);
  chosen.listing.problems.insert(chosen.listing.problems.begin(), warnings.begin(), warnings.end());
  chosen.messages.problems.insert(chosen.messages.problems.begin(), warnings.begin(),
                                  warnings.end());
  return chosen;
}

OpenedExport BackupConversationOpened(const std::string& path, Side owner,
                                      const Conversation& conversation, ConversationMessages read) {
  OpenedExport opened;
  opened.conversation = conversation;
  opened.content.label = path + ", conversation " + opened.conversation.number;
  opened.content.messages = std::move(read.messages);
  opened.counts = read.counts;
  opened.problems = std::move(read.problems);
  opened.cutShort = read.cutShort;
  // A backup names the contact: the participant on the other side.
  opened.names[owner == Side::kLead ? 1 : 0] = conversation.contactName;
  return opened;
}

ChatText ReadChat(const std::string& path, SourceKind kind, DateOrder order) {
  if (kind != SourceKind::kChatTextZip) return ReadChatText(path, order, LocaleDateOrder());
  ChatText chat;
  UseChatInZip(path, [&](std::string_view bytes, const std::string& name) {
    chat = ParseChatText(bytes, name, order, LocaleDateOrder());
  });
  return chat;
}

ChatText ReadChatOwned(const std::string& path, SourceKind kind, DateOrder order,
                       const std::string& ownName, const std::string& otherName,
                       OpenedExport& opened) {
  ChatMessagesExported sink(ownName, otherName, opened);
  if (kind != SourceKind::kChatTextZip) return ReadChatText(path, order, LocaleDateOrder(), sink);
  ChatText chat;
  UseChatInZip(path, [&](std::string_view bytes, const std::string& name) {
    chat = ParseChatText(bytes, name, order, LocaleDateOrder(), sink);
  });
  return chat;
}

ChatSides ResolveChatSides(const std::vector<std::string>& authors, const std::string& leadAuthor,
                           const std::string& followerAuthor) {
  ChatSides sides;
  const std::size_t none = authors.size();
  sides.lead = sides.follower = none;
  if (leadAuthor.empty() && followerAuthor.empty()) {
    sides.outcome = ChatSides::Outcome::kNoneNamed;
    return sides;
  }
  const auto find = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(authors.begin(), authors.end(), name) -
                                    authors.begin());
  };
  if (!leadAuthor.empty()) sides.lead = find(leadAuthor);
  if (sides.lead == none && !leadAuthor.empty()) {
    sides.outcome = ChatSides::Outcome::kNoSuchAuthor;
    sides.missing = leadAuthor;
    return sides;
  }
  if (!followerAuthor.empty()) sides.follower = find(followerAuthor);
  if (sides.follower == none && !followerAuthor.empty()) {
    sides.outcome = ChatSides::Outcome::kNoSuchAuthor;
    sides.missing = followerAuthor;
    return sides;
  }
  if (sides.lead == sides.follower) {
    sides.outcome = ChatSides::Outcome::kSameAuthor;
    return sides;
  }
  // One named: the other is the chat's other author, where it has two.
  if (authors.size() == 2) {
    if (sides.lead == none) sides.lead = 1 - sides.follower;
    if (sides.follower == none) sides.follower = 1 - sides.lead;
  }
  sides.outcome = ChatSides::Outcome::kFound;
  return sides;
}

void CompleteChatOpened(ChatText& chat, const std::string& path, Side owner, std::size_t lead,
                        std::size_t follower, OpenedExport& opened) {
  opened.content.label = path;
  opened.content.wallClock = true;
  opened.conversation.key = path;
  opened.conversation.number = "chat";
  if (lead < chat.authors.size()) opened.names[0] = chat.authors[lead];
  if (follower < chat.authors.size()) opened.names[1] = chat.authors[follower];
  opened.conversation.contactName = opened.names[owner == Side::kLead ? 1 : 0];
  if (!opened.content.messages.empty()) {
    opened.conversation.first = opened.content.messages.front().time;
    opened.conversation.last = opened.content.messages.back().time;
  }
  opened.notices = chat.systemLines;
  opened.problems = std::move(chat.problems);
}

std::vector<std::string> JsonAuthorNames(const JsonExport& exported) {
  std::vector<std::string> authors;
  for (const JsonAuthor& author : exported.authors)
    if (std::find(authors.begin(), authors.end(), author.name) == authors.end())
      authors.push_back(author.name);
  return authors;
}

OpenedExport JsonChatOpened(JsonExport exported, const std::string& path, Side owner,
                            const std::string& ownerName) {
  const JsonChat& chat = exported.chats[exported.chosen];
  const std::string& ownerId = exported.ownerId;
  std::string owners = ownerId.empty() ? ownerName : std::string();
  std::string otherName = chat.name;
  if (ownerId.empty())
    for (const std::string& author : JsonAuthorNames(exported))
      if (author != owners) otherName = author;

  OpenedExport opened;
  opened.content.label = path + ", chat " + chat.name;
  opened.conversation.key = chat.id;
  opened.conversation.number = chat.name;
  opened.conversation.first = chat.first;
  opened.conversation.last = chat.last;
  opened.content.messages.reserve(exported.messages.size());
  for (JsonChatMessage& message : exported.messages) {
    const JsonAuthor& author = exported.authors[message.author];
    const bool own = ownerId.empty() ? author.name == owners : author.id == ownerId;
    if (own && owners.empty()) owners = author.name;
    ExportedMessage out;
    out.time = out.senderTime = message.time;
    out.clock = message.clock;
    out.direction = own ? Direction::kSent : Direction::kReceived;
    out.text = std::move(message.text);
    (own ? opened.conversation.sent : opened.conversation.received) += 1;
    opened.content.messages.push_back(std::move(out));
  }
  // The people's names: the other's is the chat's (or its author's), the owner's its author's.
  opened.names[owner == Side::kLead ? 0 : 1] = owners;
  opened.names[owner == Side::kLead ? 1 : 0] = otherName;
  opened.conversation.contactName = opened.names[owner == Side::kLead ? 1 : 0];
  opened.notices = chat.serviceMessages;
  return opened;
}

ExportContents ListExportContents(const std::string& path, SourceKind kind,
                                  const std::string& region, ProgressSink& progress,
                                  BackupSecrets* secrets) {
  ExportContents contents;
  contents.kind = kind;
  if (IsBackupKind(kind)) {
    contents.numbersRegion = RegionForExport(path, kind, region, RegionFromLocale(), secrets);
    ExportListing listing =
        ListExport(path, kind, contents.numbersRegion.region, progress, OnFault::kFail, secrets);
    for (const Conversation& c : listing.conversations)
      contents.choices.push_back(ExportChoice{c.key, c.contactName, c.number, c.sent + c.received,
                                              c.first, c.last, false, c.group});
    contents.problems = std::move(listing.problems);
  } else if (IsChatKind(kind)) {
    const ChatText chat = ReadChat(path, kind, DateOrder::kUnknown);
    contents.choosing = ChoiceKind::kAuthor;
    for (const std::string& author : chat.authors)
      contents.choices.push_back(
          ExportChoice{author, author, {}, 0, 0, 0, true, chat.authors.size() > 2});
    for (const ChatMessage& message : chat.messages) {
      ExportChoice& choice = contents.choices[message.author];
      if (choice.messages++ == 0) choice.first = message.wallTime;
      choice.last = message.wallTime;
    }
    contents.problems = chat.problems;
  } else if (kind == SourceKind::kChatJson) {
    JsonExport exported;
    {
      BytesProgress bytes(progress);
      exported = ReadJsonExport(path, "", true, bytes.Callback());
    }
    if (!exported.ownerId.empty() || exported.chosen >= exported.chats.size()) {
      contents.choosing = ChoiceKind::kChat;
      for (const JsonChat& chat : exported.chats) {
        contents.choices.push_back(ExportChoice{chat.id, chat.name, chat.id, chat.messages,
                                                chat.first, chat.last, chat.wallClock, chat.group,
                                                chat.undated});
        if (chat.undated > 0)
          contents.problems.push_back({ExportProblem::Kind::kError, chat.firstUndated});
      }
    } else {
      // One chat, its owner unknown: its authors to choose from.
      contents.choosing = ChoiceKind::kAuthor;
      const std::vector<std::string> names = JsonAuthorNames(exported);
      const JsonChat& chat = exported.chats[exported.chosen];
      // One author is one side, the other side without messages, as a run takes it.
      const bool group = names.size() > 2 || chat.group;
      for (const std::string& name : names)
        contents.choices.push_back(ExportChoice{name, name, {}, 0, 0, 0, chat.wallClock, group});
      if (chat.undated > 0)
        contents.problems.push_back({ExportProblem::Kind::kError, chat.firstUndated});
      std::vector<std::size_t> dated(contents.choices.size(), 0);
      for (const JsonChatMessage& message : exported.messages) {
        const std::string& name = exported.authors[message.author].name;
        for (std::size_t c = 0; c < contents.choices.size(); ++c) {
          ExportChoice& choice = contents.choices[c];
          if (choice.key != name) continue;
          ++choice.messages;
          if (message.clock == ExportedMessage::Clock::kUnusable) {
            ++choice.undated;
            continue;
          }
          if (dated[c]++ == 0) choice.first = message.time;
          choice.last = message.time;
        }
      }
    }
  } else {
    throw EExportUnusable(
        "'" + path + "' is " + SourceKindName(kind) + "; Pairloom reads " + KindsPairloomReads(),
        {ExportFailure::Kind::kNotAnExport, path});
  }
  SortByMessages(contents.choices);
  return contents;
}

OpenedExport OpenExportChoice(const std::string& path, const ExportContents& contents,
                              const ExportChoice& choice, Side owner, const std::string& region,
                              ProgressSink& progress, BackupSecrets* secrets) {
  if (choice.group && contents.choosing == ChoiceKind::kAuthor) {
    // The chat is the group, not the author chosen: its authors say why.
    std::string authors;
    for (const ExportChoice& author : contents.choices)
      authors += (authors.empty() ? "" : ", ") + author.name;
    throw EExportUnusable(
        "'" + path + "' is a group chat of " + std::to_string(contents.choices.size()) +
            " authors (" + authors + "): listed, never merged",
        {ExportFailure::Kind::kNotTwoAuthors, path, 0, 0, std::to_string(contents.choices.size())});
  }
  if (choice.group)
    throw EExportUnusable("'" + path + "': " + choice.name + " is a group: listed, never merged",
                          {ExportFailure::Kind::kGroup, path, 0, 0, choice.name});
  if (IsBackupKind(contents.kind)) {
    // Chosen by its key as by a number typed, in the one pass that lists and keeps it.
    const ChosenConversation chosen = ReadBackupChoosing(
        path, contents.kind, choice.key, region.empty() ? contents.numbersRegion.region : region,
        progress, OnFault::kFail, secrets);
    if (chosen.choice.outcome != ConversationChoice::Outcome::kFound)
      throw EExportUnusable("no conversation " + choice.number + " in '" + path + "'",
                            {ExportFailure::Kind::kChoiceGone, path, 0, 0, choice.number});
    return BackupConversationOpened(path, owner, chosen.listing.conversations[chosen.choice.index],
                                    std::move(chosen.messages));
  }
  if (IsChatKind(contents.kind)) {
    OpenedExport opened;
    ChatText chat =
        ReadChatOwned(path, contents.kind, DateOrder::kUnknown, choice.key, std::string(), opened);
    if (chat.authors.size() > 2)
      throw EExportUnusable(
          "'" + path + "' is a chat of " + std::to_string(chat.authors.size()) +
              " authors: listed, never merged",
          {ExportFailure::Kind::kNotTwoAuthors, path, 0, 0, std::to_string(chat.authors.size())});
    const bool ownerLeads = owner == Side::kLead;
    const ChatSides sides = ResolveChatSides(chat.authors, ownerLeads ? choice.key : std::string(),
                                             ownerLeads ? std::string() : choice.key);
    if (sides.outcome != ChatSides::Outcome::kFound)
      throw EExportUnusable("'" + choice.key + "' is no author of '" + path + "'",
                            {ExportFailure::Kind::kChoiceGone, path, 0, 0, choice.key});
    CompleteChatOpened(chat, path, owner, sides.lead, sides.follower, opened);
    return opened;
  }
  JsonExport exported;
  {
    BytesProgress bytes(progress);
    exported = ReadJsonExport(path, contents.choosing == ChoiceKind::kChat ? choice.key : "", true,
                              bytes.Callback());
  }
  if (exported.chosen >= exported.chats.size())
    throw EExportUnusable("no chat " + choice.name + " in '" + path + "'",
                          {ExportFailure::Kind::kChoiceGone, path, 0, 0, choice.name});
  if (exported.chats[exported.chosen].group)
    throw EExportUnusable("'" + path + "': " + choice.name + " is a group: listed, never merged",
                          {ExportFailure::Kind::kGroup, path, 0, 0, choice.name});
  return JsonChatOpened(std::move(exported), path, owner,
                        contents.choosing == ChoiceKind::kAuthor ? choice.key : std::string());
}

}  // namespace pairloom
