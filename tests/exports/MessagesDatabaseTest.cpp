// SPDX-License-Identifier: GPL-3.0-or-later
// An iPhone's Messages database: the attributed body's string taken by its length and nothing
// else; conversations by their handle across services, groups listed apart; the owner's side,
// both date units, texts and attachments; what is no message left out and counted; a failure
// named by its row; and the user's files never written, a live database's log read privately.
#include "exports/iphone/MessagesDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "exports/SourceKind.h"
#include "exports/iphone/IphoneBackup.h"
#include "exports/iphone/TypedStream.h"
#include "tests/support/Files.h"
#include "tests/support/MessagesDatabaseFixture.h"
#include "tests/support/TempDir.h"

namespace pairloom {
namespace {

using testing::AttributedBody;
using testing::MessagesFixture;
using testing::TempDir;
using testing::WriteMessagesDatabase;

TEST(TypedStream, TakesTheStringByItsLength) {
  const struct {
    const char* label;
    std::string text;
    bool mutableString;
  } cases[] = {
      {"empty", "", false},
      {"short", "Hi there", false},
      {"127 bytes, the longest one-byte length", std::string(127, 'a'), false},
      {"128 bytes, the shortest two-byte length", std::string(128, 'b'), false},
      {"65,535 bytes, the longest two-byte length", std::string(65535, 'c'), false},
      {"65,536 bytes, a four-byte length", std::string(65536, 'd'), false},
      {"UTF-8 with an emoji and an attachment's mark", "Привет \xF0\x9F\x98\x80 \xEF\xBF\xBC",
       false},
      {"the mutable string's class", "mutable", true},
      {"bytes that are no UTF-8", "\x84\x85\x86 tags of the stream", false},
  };
  for (const auto& c : cases) {
    std::string why;
    const std::optional<std::string> text =
        AttributedBodyText(AttributedBody(c.text, c.mutableString), why);
    if (!IsValidUtf8(c.text)) {
      EXPECT_FALSE(text) << c.label;
      EXPECT_EQ(why, "attributedBody's string is not UTF-8") << c.label;
      continue;
    }
    ASSERT_TRUE(text) << c.label << ": " << why;
    EXPECT_EQ(*text, c.text) << c.label;
  }
}

TEST(TypedStream, RefusesWhatIsNotAnAttributedString) {
  const std::string whole = AttributedBody("Hello, world");
  const std::size_t stringAt = whole.find("Hello");
  const struct {
    const char* label;
    std::string blob;
    std::string why;
  } cases[] = {
      {"nothing", "", "attributedBody is no typedstream of an attributed string"},
      {"another archive", "bplist00\xd4\x01\x02",
       "attributedBody is no typedstream of an attributed string"},
      {"cut inside the string", whole.substr(0, stringAt + 4),
       "attributedBody's string is cut short"},
      {"cut before the length", whole.substr(0, stringAt - 1),
       "attributedBody's string is cut short"},
      {"the header alone", whole.substr(0, 25), "attributedBody holds no string"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(AttributedBodyText(c.blob, why)) << c.label;
    EXPECT_EQ(why, c.why) << c.label;
  }
}

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kT0 = 1700000000;

// Anna's iPhone: Boris over SMS and iMessage on one number, Vera by e-mail, a group, and the
// records that are no messages.
MessagesFixture AnnasPhone(testing::MessagesSchema schema = {}) {
  MessagesFixture f;
  f.schema = schema;
  f.handles = {{1, "+79123456789", "SMS"},
               {2, "+79123456789", "iMessage"},
               {3, "vera@example.com", "iMessage"},
               {4, "+79001112233", "iMessage"}};
  f.chats = {{10, {1}, 45}, {11, {2}, 45}, {12, {3}, 45}, {13, {2, 4}, 43}};
  f.attachments = {{100, "image/jpeg"}, {101, ""}, {102, "video/mp4"}};
  f.messages = {
      {.id = 1, .chat = 10, .handle = 1, .unixSeconds = kT0, .text = "Still awake?"},
      // Sent messages often carry no handle: the chat tells the conversation.
      {.id = 2, .chat = 11, .handle = 0, .fromMe = true, .unixSeconds = kT0 + 60, .text = "Yes"},
      {.id = 3,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kT0 + 120,
       .attributedBody = AttributedBody("From the body \xF0\x9F\x98\x80")},
      {.id = 4,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kT0 + 180,
       .text = "Look \xEF\xBF\xBC and \xEF\xBF\xBC",
       .attachments = {100, 101, 102}},
      {.id = 5, .chat = 10, .handle = 1, .unixSeconds = kT0 + 240, .attachments = {102}},
      {.id = 6,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kT0 + 300,
       .text = "Loved “Yes”",
       .associatedType = 2000},
      {.id = 7, .chat = 13, .handle = 0, .unixSeconds = kT0 + 310, .itemType = 1},
      {.id = 8,
       .chat = 11,
       .fromMe = true,
       .unixSeconds = kT0 + 320,
       .text = "oops",
       .dateRetracted = 1},
      {.id = 9,
       .chat = 11,
       .fromMe = true,
       .unixSeconds = kT0 + 330,
       .text = "not sent",
       .error = 4},
      {.id = 10, .chat = 11, .handle = 2, .unixSeconds = kT0 + 340},
      {.id = 11, .chat = 12, .handle = 3, .unixSeconds = kT0 + 400, .text = "Hi from Vera"},
      {.id = 12, .chat = 13, .handle = 4, .unixSeconds = kT0 + 500, .text = "group hello"},
      {.id = 13, .chat = 0, .handle = 1, .unixSeconds = kT0 + 600, .text = "in no chat\nat all"},
  };
  return f;
}

struct Row {
  std::int64_t time;
  Direction direction;
  std::string text;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.time << (row.direction == Direction::kSent ? " sent " : " received ")
               << row.text;
  }
};

std::vector<Row> RowsOf(const ConversationMessages& read) {
  std::vector<Row> rows;
  for (const ExportedMessage& m : read.messages) rows.push_back({m.time, m.direction, m.text});
  return rows;
}

TEST(MessagesDatabase, IsAnExportOfItsOwnKindByContent) {
  const TempDir dir;
  const std::string path = dir.File("sms.db");
  WriteMessagesDatabase(path, AnnasPhone());
  EXPECT_EQ(DetectSource(path).kind, SourceKind::kMessagesDatabase);
  EXPECT_TRUE(IsBackupKind(SourceKind::kMessagesDatabase));
  // A file that only begins like a database is none.
  testing::WriteFile(dir.File("notes.db"), std::string("SQLite format 3\0garbage", 23));
  EXPECT_EQ(DetectSource(dir.File("notes.db")).kind, SourceKind::kUnrecognised);
}

TEST(MessagesDatabase, ListsEachPersonOnceAcrossServicesAndGroupsApart) {
  const TempDir dir;
  const std::string path = dir.File("sms.db");
  WriteMessagesDatabase(path, AnnasPhone());
  const ExportListing listing = ListMessagesDatabase(DatabaseFilesAt(path), "RU");
  ASSERT_EQ(listing.conversations.size(), 3u);
  const Conversation& boris = listing.conversations[0];
  EXPECT_EQ(boris.key, "+79123456789");
  EXPECT_EQ(boris.number, "+7 912 345-67-89");
  EXPECT_FALSE(boris.group);
  EXPECT_EQ(boris.sent, 1u);
  EXPECT_EQ(boris.received, 5u);
  EXPECT_EQ(boris.first, kT0 * 1000);
  EXPECT_EQ(boris.last, (kT0 + 600) * 1000);
  EXPECT_EQ(listing.conversations[1].key, "vera@example.com");
  EXPECT_EQ(listing.conversations[2].key, "+79001112233,+79123456789");
  EXPECT_TRUE(listing.conversations[2].group);
  EXPECT_EQ(listing.counts.reactions, 1u);
  EXPECT_EQ(listing.counts.events, 1u);
  EXPECT_EQ(listing.counts.unsent, 1u);
  EXPECT_EQ(listing.counts.failed, 1u);
  EXPECT_EQ(listing.counts.empty, 1u);
  EXPECT_EQ(RegionOfDatabaseNumbers(DatabaseFilesAt(path)), "RU");
}

TEST(MessagesDatabase, ReadsAConversationInEverySchemasShape) {
  const std::vector<Row> expected = {
      {kT0 * 1000, Direction::kReceived, "Still awake?"},
      {(kT0 + 60) * 1000, Direction::kSent, "Yes"},
      {(kT0 + 120) * 1000, Direction::kReceived, "From the body \xF0\x9F\x98\x80"},
      {(kT0 + 180) * 1000, Direction::kReceived, "Look [image/jpeg] and [attachment] [video/mp4]"},
      {(kT0 + 240) * 1000, Direction::kReceived, "[video/mp4]"},
      {(kT0 + 600) * 1000, Direction::kReceived, "in no chat at all"},
  };
  const struct {
    const char* label;
    testing::MessagesSchema schema;
  } versions[] = {
      {"current", {}},
      {"dates in seconds", {.nanoseconds = false}},
      {"no date_retracted: nothing was unsent", {.dateRetracted = false}},
      {"no chat style", {.chatStyle = false}},
  };
  for (const auto& version : versions) {
    SCOPED_TRACE(version.label);
    const TempDir dir;
    const std::string path = dir.File("sms.db");
    WriteMessagesDatabase(path, AnnasPhone(version.schema));
    const ChosenConversation chosen =
        ReadMessagesDatabaseChoosing(DatabaseFilesAt(path), "89123456789", "RU");
    ASSERT_EQ(chosen.choice.outcome, ConversationChoice::Outcome::kFound);
    std::vector<Row> rows = expected;
    if (!version.schema.dateRetracted)
      rows.insert(rows.begin() + 5, {(kT0 + 320) * 1000, Direction::kSent, "oops"});
    EXPECT_EQ(RowsOf(chosen.messages), rows);
    EXPECT_EQ(chosen.messages.counts.reactions, 1u);
  }
  // Without attributedBody the body-only message has no text at all: left out as empty.
  const TempDir dir;
  const std::string path = dir.File("old.db");
  WriteMessagesDatabase(path, AnnasPhone({.attributedBody = false}));
  const ConversationMessages read =
      ReadMessagesDatabaseConversation(DatabaseFilesAt(path), "+79123456789", "RU");
  EXPECT_EQ(read.messages.size(), expected.size() - 1);
  EXPECT_EQ(read.counts.empty, 2u);
}

TEST(MessagesDatabase, AMessageThatCantBeReadIsNamedByItsRow) {
  const TempDir dir;
  MessagesFixture f = AnnasPhone();
  f.messages.push_back({.id = 20,
                        .chat = 10,
                        .handle = 1,
                        .unixSeconds = kT0 + 700,
                        .attributedBody = AttributedBody("cut").substr(0, 60)});
  // A second before 1970 in the older unit, seconds since 2001.
  f.messages.push_back(
      {.id = 21, .chat = 10, .handle = 1, .useRawDate = true, .rawDate = -978307201});
  f.messages.back().text = "before 1970";
  const std::string path = dir.File("sms.db");
  WriteMessagesDatabase(path, f);
  try {
    ReadMessagesDatabaseConversation(DatabaseFilesAt(path), "+79123456789", "RU");
    ADD_FAILURE() << "a date before 1970 was read";
  } catch (const EExportError& e) {
    EXPECT_NE(e.Message().find("message 21: its date"), std::string::npos) << e.Message();
  }
  const ConversationMessages kept = ReadMessagesDatabaseConversation(
      DatabaseFilesAt(path), "+79123456789", "RU", {}, OnFault::kKeepWhatWasRead);
  EXPECT_EQ(kept.messages.size(), 6u);
  ASSERT_EQ(kept.problems.size(), 2u);
  EXPECT_NE(kept.problems[0].message.find("message 21: its date is outside the years 1970-9999"),
            std::string::npos)
      << kept.problems[0].message;
  EXPECT_NE(kept.problems[1].message.find("message 20: attributedBody"), std::string::npos);
}

TEST(MessagesDatabase, NeverWritesBesideTheUsersFileAndReadsALiveLogPrivately) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "with a write-ahead log" : "without one");
    const TempDir dir;
    const std::string path = dir.File("chat.db");
    WriteMessagesDatabase(path, AnnasPhone({.writeAheadLog = live}));
    const auto entries = [&dir] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string() + " " +
                        testing::ReadFile(entry.path().string()));
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> before = entries();
    if (live) {
      EXPECT_EQ(before.size(), 3u) << "the fixture left no log beside the database";
    }
    const ConversationMessages read =
        ReadMessagesDatabaseConversation(DatabaseFilesAt(path), "+79123456789", "RU");
    // The log's message (the last one written) is there.
    ASSERT_FALSE(read.messages.empty());
    EXPECT_EQ(read.messages.back().text, "in no chat at all");
    EXPECT_EQ(entries(), before);
  }
}

}  // namespace
}  // namespace pairloom

namespace pairloom {
namespace {

using testing::BackupFixture;
using testing::WriteIphoneBackup;

TEST(IphoneBackup, IsTakenAsTheFolderOrTheOneBackupInIt) {
  const TempDir dir;
  const std::string udid = dir.File("backups/00008030-001A2B3C4D5E");
  WriteIphoneBackup(udid, AnnasPhone());
  for (const std::string& given : {udid, dir.File("backups")}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(DetectSource(given).kind, SourceKind::kIphoneBackup);
    const IphoneBackup backup = FindIphoneBackup(given);
    EXPECT_EQ(backup.folder, udid);
    EXPECT_EQ(DescribeBackup(backup), "Anna's iPhone, 2024-01-05");
    const ConversationMessages read =
        ReadMessagesDatabaseConversation(MessagesDatabaseOf(backup), "+79123456789", "RU");
    EXPECT_EQ(read.messages.size(), 6u);
  }
  // A folder of message files, or with a folder among them, is no backup.
  const std::string messages = dir.MakeFolder("messages");
  testing::WriteFile(messages + "/200803050000.txt", "x");
  dir.MakeFolder("messages/sub");
  EXPECT_EQ(DetectSource(messages).kind, SourceKind::kFolder);
}

TEST(IphoneBackup, RefusesWhatItCantReadSayingWhy) {
  const TempDir dir;
  const std::string two = dir.MakeFolder("two");
  WriteIphoneBackup(two + "/AAAA", AnnasPhone());
  WriteIphoneBackup(two + "/BBBB", AnnasPhone(), {.deviceName = "Boris's iPhone"});
  const struct {
    const char* label;
    std::string folder;
    std::string message;
  } cases[] = {
      {"two backups", two, "' holds 2 iPhone backups: '"},
      {"iOS 9 and earlier", WriteIphoneBackup(dir.File("old"), AnnasPhone(), {.oldManifest = true}),
       "is an iPhone backup of iOS 9 or earlier (Manifest.mbdb)"},
      {"encrypted", WriteIphoneBackup(dir.File("locked"), AnnasPhone(), {.encrypted = true}),
       "is an encrypted iPhone backup (Anna's iPhone, 2024-01-05)"},
      {"no messages", WriteIphoneBackup(dir.File("empty"), AnnasPhone(), {.withMessages = false}),
       "holds no Messages database"},
  };
  for (const auto& c : cases) {
    try {
      MessagesDatabaseOf(FindIphoneBackup(c.folder));
      ADD_FAILURE() << c.label << ": read";
    } catch (const EExportUnusable& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.label << ": " << e.Message();
    }
  }
  // Both backups named, by device and date.
  try {
    FindIphoneBackup(two);
  } catch (const EExportUnusable& e) {
    EXPECT_NE(e.Message().find("(Anna's iPhone, 2024-01-05)"), std::string::npos);
    EXPECT_NE(e.Message().find("(Boris's iPhone, 2024-01-05)"), std::string::npos);
  }
}

}  // namespace
}  // namespace pairloom
