// SPDX-License-Identifier: GPL-3.0-or-later
// One phone export opened for either front end: what it offers to choose from (a backup's
// conversations, a chat's authors, a messenger's chats), one of them opened as the lead's or
// the follower's own, and the names the export gives each side. How a choice is asked for and
// how a refusal is worded stays with each front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exports/Export.h"
#include "exports/PhoneNumbers.h"
#include "exports/SourceKind.h"
#include "exports/chatjson/ChatJson.h"
#include "exports/chattext/ChatText.h"
#include "exports/iphone/BackupCrypto.h"
#include "exports/smsbackup/SmsBackup.h"
#include "transcript/RunAssembly.h"
#include "transcript/TranscriptRoles.h"

namespace pairloom {

struct OpenedExport {
  ExportSource content;  // its label names the export and the conversation
  Conversation conversation;
  ExportCounts counts;
  std::vector<ExportProblem> problems;
  bool cutShort = false;  // a fault ended the read; kept what came before it
  // A chat's notices without an author, or a messenger's service messages, left out.
  std::size_t notices = 0;
  // What the export calls the lead and the follower, where it names them (a chat its two
  // authors, a backup the contact on the other side); empty otherwise.
  std::string names[2];
};

// Feeds a parse's byte counts to a progress sink, and hides it again on every way out.
class BytesProgress {
 public:
  // Shown from `shownFrom` on (a parse's bytes: 16 MiB).
  explicit BytesProgress(ProgressSink& progress, std::uint64_t shownFrom = 16ull << 20)
      : progress_(progress), shownFrom_(shownFrom) {}
  ~BytesProgress();
  BytesProgress(const BytesProgress&) = delete;
  BytesProgress& operator=(const BytesProgress&) = delete;

  ParseProgress Callback();

 private:
  ProgressSink& progress_;
  std::uint64_t shownFrom_;
  bool started_ = false;
  int shown_ = 0;
};

// Where the region a backup's national spellings of numbers are read in came from, the first
// that names one: the user's choice, the country most of the export's own international numbers
// belong to (the phone's, whatever the desktop's locale), the locale's territory, or none.
enum class RegionFrom { kChosen, kExport, kLocale, kNone };
struct NumbersRegion {
  std::string region;
  RegionFrom from = RegionFrom::kNone;
  // The export's own region overruled the locale's (or the locale names none): worth telling,
  // as national spellings then join conversations the user may not expect.
  bool TellsUser(const std::string& locale) const {
    return from == RegionFrom::kExport && region != locale;
  }
};
// `chosen` is the user's own choice ("" for none); `locale` the locale's territory.
// `secrets`, where given, opens an encrypted iPhone backup here and in the reads below (the
// caller keeps them for the run, so that its keys are derived once); without them such a
// backup is EBackupPasswordNeeded.
NumbersRegion RegionForExport(const std::string& path, SourceKind kind, const std::string& chosen,
                              const std::string& locale = RegionFromLocale(),
                              BackupSecrets* secrets = nullptr);

// The backup (of `kind`, one of IsBackupKind's) read once to list it; the progress follows the
// bytes or rows read.
ExportListing ListExport(const std::string& path, SourceKind kind, const std::string& region,
                         ProgressSink& progress, OnFault onFault, BackupSecrets* secrets = nullptr);

// A backup's listing, the choice of WHO in it and that conversation's messages, as
// ReadSmsBackupChoosing gives them for every kind of backup.
ChosenConversation ReadBackupChoosing(const std::string& path, SourceKind kind,
                                      std::string_view who, const std::string& region,
                                      ProgressSink& progress, OnFault onFault,
                                      BackupSecrets* secrets = nullptr);

// A backup's conversation, as read, made the `owner`'s own; the contact is the other side's
// name.
OpenedExport BackupConversationOpened(const std::string& path, Side owner,
                                      const Conversation& conversation, ConversationMessages read);

// The chat of a text export (or the ZIP that holds it), read whole, with its warnings.
ChatText ReadChat(const std::string& path, SourceKind kind, DateOrder order);

// A chat export read as the `owner`'s own, its messages made the export's as the parse hands
// them on, so that a large chat is not held twice: sent are those of `ownName` where it is
// given, else of every author but `otherName`. The rest waits for CompleteChatOpened, once the
// authors are known.
ChatText ReadChatOwned(const std::string& path, SourceKind kind, DateOrder order,
                       const std::string& ownName, const std::string& otherName,
                       OpenedExport& opened);

// Which of a chat's authors are the run's two sides, by their places in the chat's authors: the
// one or two the run names, and where it names one, the chat's other author if it has two
// (otherwise authors.size(), no author). The one matcher for both front ends.
struct ChatSides {
  enum class Outcome { kFound, kNoneNamed, kNoSuchAuthor, kSameAuthor };
  Outcome outcome = Outcome::kFound;
  std::size_t lead = 0, follower = 0;
  std::string missing;  // with kNoSuchAuthor: the name no author writes under
};
ChatSides ResolveChatSides(const std::vector<std::string>& authors, const std::string& leadAuthor,
                           const std::string& followerAuthor);

// `lead` and `follower` index the chat's authors (authors.size() where it has no such author).
void CompleteChatOpened(ChatText& chat, const std::string& path, Side owner, std::size_t lead,
                        std::size_t follower, OpenedExport& opened);

// The authors of a JSON export's kept messages, each name once, in the order they first write.
std::vector<std::string> JsonAuthorNames(const JsonExport& exported);

// The chosen chat of a JSON export as the `owner`'s own. A full export knows its owner; a
// one-chat export's owner is the author `ownerName`.
OpenedExport JsonChatOpened(JsonExport exported, const std::string& path, Side owner,
                            const std::string& ownerName);

// What an export offers to choose from, uniformly for a front end that lists it.
enum class ChoiceKind {
  kConversation,  // a backup's conversation with one contact
  kAuthor,        // one author of a chat: the participant who owns the export
  kChat           // a full JSON export's chat, its owner known
};

struct ExportChoice {
  std::string key;     // what opens it: the conversation's key, the author's name, the chat's id
  std::string name;    // contact, author or chat name; may be empty
  std::string number;  // the conversation's number or the chat's id; empty for an author
  std::size_t messages = 0;
  std::int64_t first = 0, last = 0;  // ms; UTC unless `wallClock`
  bool wallClock = false;
  bool group = false;  // listed, never merged
  // Of `messages`, those whose time can't be used: a run fails on each, and they show no day.
  std::size_t undated = 0;
};

struct ExportContents {
  SourceKind kind = SourceKind::kUnrecognised;
  ChoiceKind choosing = ChoiceKind::kConversation;
  std::vector<ExportChoice> choices;  // most messages first
  std::vector<ExportProblem> problems;
  NumbersRegion numbersRegion;  // a backup's, which its choices' keys were made in
};

// Reads the export once to list what it offers, a backup's numbers in `region` where the user
// chose one (else as RegionForExport finds). Throws EExportError (EExportUnusable for one
// that can't be used at all).
ExportContents ListExportContents(const std::string& path, SourceKind kind,
                                  const std::string& region, ProgressSink& progress,
                                  BackupSecrets* secrets = nullptr);

// One choice of a listing opened as the `owner`'s own, its numbers read in the region the user
// chose (`region`), else in the listing's. Throws EExportError; a group, or an
// author of a chat of more than two, EExportUnusable.
OpenedExport OpenExportChoice(const std::string& path, const ExportContents& contents,
                              const ExportChoice& choice, Side owner, const std::string& region,
                              ProgressSink& progress, BackupSecrets* secrets = nullptr);

}  // namespace pairloom
