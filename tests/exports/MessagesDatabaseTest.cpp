// SPDX-License-Identifier: GPL-3.0-or-later
// An iPhone's Messages database: the attributed body's string taken by its length and nothing
// else; conversations by their handle across services, groups listed apart; the owner's side,
// both date units, texts and attachments; what is no message left out and counted; a failure
// named by its row; and the user's files never written, a live database's log read privately.
// A backup folder: its one backup found, its address book's names, and an encrypted one opened
// with its password in memory only, by a keybag of either version, refused without the right one.
#include "exports/iphone/MessagesDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "exports/SourceKind.h"
#include "exports/iphone/BackupCrypto.h"
#include "exports/iphone/IphoneBackup.h"
#include "exports/iphone/SqliteImage.h"
#include "exports/iphone/TypedStream.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"
#include "tests/support/MessagesDatabaseFixture.h"
#include "tests/support/RecordingSinks.h"
#include "tests/support/TempDir.h"
#include "transcript/ExportOpening.h"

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

// A database image in memory with a log applied as an encrypted backup's is: only the frames
// of a commit that hold are taken, as SQLite would take them.
TEST(WriteAheadLog, AppliesTheCommittedFramesThatHoldAndNoOthers) {
  const TempDir dir;
  const std::string path = dir.File("sms.db");
  WriteMessagesDatabase(path, AnnasPhone({.writeAheadLog = true}));
  const std::string database = testing::ReadFile(path);
  const std::string log = testing::ReadFile(path + "-wal");
  ASSERT_GT(log.size(), 32u + 24u + 4096u);
  const auto broken = [&log](std::size_t at) {
    std::string bytes = log;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
  };
  const struct {
    const char* label;
    std::string log;
    std::size_t messages;  // Boris's: the log holds his last
  } cases[] = {
      {"as written", log, 6},
      {"none", "", 5},
      {"a byte of its last frame's page changed", broken(log.size() - 100), 5},
      {"its header's salt changed", broken(17), 5},
      {"cut inside its last frame", log.substr(0, log.size() - 10), 5},
      {"not a log", std::string(5000, 'w'), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DatabaseFiles files;
    files.name = path;
    files.image = std::make_shared<SecretBytes>(database);
    ApplyWriteAheadLog(*files.image, c.log, path);
    const ConversationMessages read = ReadMessagesDatabaseConversation(files, "+79123456789", "RU");
    EXPECT_EQ(read.messages.size(), c.messages);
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

namespace pairloom {
namespace {

using testing::BackupFixture;
using testing::CallLog;
using testing::FixtureContact;
using testing::RecordingProgress;
using testing::WriteIphoneBackup;

const std::vector<FixtureContact> kAnnasContacts = {
    {"Boris", "Petrov", "", {"8 912 345-67-89"}, {}},
    {"", "", "Example Ltd", {}, {"vera@example.com"}},
    {"Nobody", "", "", {"+79990000000"}, {}},
};

// A password given as a user would, counting how often it is asked for.
struct CountedPassword {
  std::string password;
  int asked = 0;
  BackupSecrets Secrets() {
    return BackupSecrets([this](const std::string&, const std::string&) {
      ++asked;
      return SecretBytes(password);
    });
  }
};

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(EncryptedBackup, OpensWithItsPasswordInMemoryByEitherKeybag) {
  const struct {
    const char* label;
    bool doubleProtection;
  } cases[] = {{"iOS 10.2 and later: DPSL/DPIC, then SALT/ITER", true},
               {"before iOS 10.2: SALT/ITER alone", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir dir;
    const std::string folder = WriteIphoneBackup(dir.File("backup"), AnnasPhone(),
                                                 {.contacts = kAnnasContacts,
                                                  .password = "correct horse",
                                                  .doubleProtection = c.doubleProtection});
    // Nothing in the backup reads as a database without its keys.
    EXPECT_FALSE(IsMessagesDatabase(folder + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    const std::vector<std::string> before = FilesUnder(dir.path().string());
    const TempDir tmp;
    const std::string tmpPath = tmp.path().string();
    const testing::ScopedEnvironment tmpdir(
        std::vector<std::pair<const char*, const char*>>{{"TMPDIR", tmpPath.c_str()}});

    CountedPassword password{"correct horse"};
    BackupSecrets secrets = password.Secrets();
    CallLog log;
    RecordingProgress progress(log);
    const NumbersRegion region =
        RegionForExport(folder, SourceKind::kIphoneBackup, "", "US", &secrets);
    EXPECT_EQ(region.region, "RU");
    const ChosenConversation chosen =
        ReadBackupChoosing(folder, SourceKind::kIphoneBackup, "Boris Petrov", region.region,
                           progress, OnFault::kFail, &secrets);
    ASSERT_EQ(chosen.choice.outcome, ConversationChoice::Outcome::kFound);
    EXPECT_EQ(chosen.messages.conversation.key, "+79123456789");
    EXPECT_EQ(chosen.messages.conversation.contactName, "Boris Petrov");
    EXPECT_EQ(chosen.messages.messages.size(), 6u);
    EXPECT_EQ(chosen.messages.messages.front().text, "Still awake?");
    // The password is asked for once a run, whatever reads the backup.
    EXPECT_EQ(password.asked, 1);
    // No plaintext was left anywhere, nor any file made or changed.
    EXPECT_EQ(FilesUnder(dir.path().string()), before);
    EXPECT_TRUE(FilesUnder(tmp.path().string()).empty());
  }
}

TEST(EncryptedBackup, TellsTheProgressOfALongDerivationAndEndsItWhole) {
  // Enough rounds for the derivation to run beside the caller, few enough to take a blink.
  const TempDir dir;
  const std::string folder = WriteIphoneBackup(dir.File("backup"), AnnasPhone(),
                                               {.password = "pw", .doubleRounds = 400'000});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  BackupSecrets secrets(
      [](const std::string&, const std::string&) { return SecretBytes("pw"); },
      [&told](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
  const ConversationMessages read = ReadMessagesDatabaseConversation(
      MessagesDatabaseOf(FindIphoneBackup(folder), &secrets), "+79123456789", "RU");
  EXPECT_EQ(read.messages.size(), 6u);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(std::uint64_t{400'000}, std::uint64_t{400'000}));
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_LE(told[i - 1].first, told[i].first);
}

TEST(EncryptedBackup, RefusesWithoutTheRightPasswordAskingOnce) {
  const TempDir dir;
  const std::string folder =
      WriteIphoneBackup(dir.File("backup"), AnnasPhone(), {.password = "correct horse"});
  CallLog log;
  RecordingProgress progress(log);
  const auto read = [&](BackupSecrets* secrets) {
    ReadBackupChoosing(folder, SourceKind::kIphoneBackup, "+79123456789", "RU", progress,
                       OnFault::kFail, secrets);
  };
  // No secrets at all (a caller that offers no password), or a source that gives none.
  EXPECT_THROW(read(nullptr), EBackupPasswordNeeded);
  CountedPassword none{""};
  BackupSecrets noneGiven = none.Secrets();
  EXPECT_THROW(read(&noneGiven), EBackupPasswordNeeded);

  CountedPassword wrong{"Correct horse"};
  BackupSecrets secrets = wrong.Secrets();
  try {
    read(&secrets);
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const EWrongBackupPassword& e) {
    EXPECT_NE(e.Message().find("the password does not open '" + folder + "'"), std::string::npos)
        << e.Message();
  }
  // Refused again at once, without asking for it again.
  EXPECT_THROW(read(&secrets), EWrongBackupPassword);
  EXPECT_EQ(wrong.asked, 1);
}

TEST(EncryptedBackup, AppliesTheBackedUpLogOfItsMessagesInMemory) {
  // The last message stands only in the log, as a phone backed up while Messages ran.
  const MessagesFixture phone = AnnasPhone({.writeAheadLog = true});
  const struct {
    const char* label;
    BackupFixture backup;
  } cases[] = {{"encrypted", {.password = "pw"}}, {"not encrypted", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir dir;
    const std::string folder = WriteIphoneBackup(dir.File("backup"), phone, c.backup);
    ASSERT_TRUE(std::filesystem::exists(folder + "/4b/4b1d7e5fb2ce288813306e4d4636395e047a3d29"));
    CountedPassword password{"pw"};
    BackupSecrets secrets = password.Secrets();
    const DatabaseFiles files = MessagesDatabaseOf(FindIphoneBackup(folder), &secrets);
    const ConversationMessages read = ReadMessagesDatabaseConversation(files, "+79123456789", "RU");
    ASSERT_FALSE(read.messages.empty());
    EXPECT_EQ(read.messages.back().text, "in no chat at all");
    EXPECT_EQ(read.messages.size(), 6u);
  }
}

TEST(IphoneBackup, NamesConversationsByItsAddressBook) {
  const TempDir dir;
  const std::string folder =
      WriteIphoneBackup(dir.File("backup"), AnnasPhone(), {.contacts = kAnnasContacts});
  const ExportListing listing =
      ListMessagesDatabase(MessagesDatabaseOf(FindIphoneBackup(folder)), "RU");
  std::vector<std::pair<std::string, std::string>> names;
  for (const Conversation& c : listing.conversations) names.emplace_back(c.key, c.contactName);
  // A national spelling in the book names the international handle; an e-mail address an
  // organisation; a group no one.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"+79123456789", "Boris Petrov"},
      {"vera@example.com", "Example Ltd"},
      {"+79001112233,+79123456789", ""}};
  EXPECT_EQ(names, expected);
  // A bare database names no one.
  for (const Conversation& c :
       ListMessagesDatabase(
           DatabaseFilesAt(folder + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"), "RU")
           .conversations)
    EXPECT_EQ(c.contactName, "") << c.key;
}

TEST(IphoneBackup, ChoosesInOnePassByNumberOrAddressBookName) {
  const TempDir dir;
  const DatabaseFiles files = MessagesDatabaseOf(FindIphoneBackup(
      WriteIphoneBackup(dir.File("backup"), AnnasPhone(), {.contacts = kAnnasContacts})));
  const ConversationMessages boris = ReadMessagesDatabaseConversation(files, "+79123456789", "RU");
  const struct {
    const char* who;
    ConversationChoice::Outcome outcome;
    std::size_t messages;
  } cases[] = {
      {"8 912 345-67-89", ConversationChoice::Outcome::kFound, boris.messages.size()},
      {"Boris Petrov", ConversationChoice::Outcome::kFound, boris.messages.size()},
      {"boris PETROV", ConversationChoice::Outcome::kFound, boris.messages.size()},
      {"Example Ltd", ConversationChoice::Outcome::kFound, 1},
      {"Nobody", ConversationChoice::Outcome::kNone, 0},  // in the book, in no conversation
      {"", ConversationChoice::Outcome::kAmbiguous, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const ChosenConversation chosen = ReadMessagesDatabaseChoosing(files, c.who, "RU");
    EXPECT_EQ(chosen.choice.outcome, c.outcome);
    EXPECT_EQ(chosen.messages.messages.size(), c.messages);
    EXPECT_EQ(chosen.listing.conversations.size(), 3u);
  }
  EXPECT_EQ(RowsOf(ReadMessagesDatabaseChoosing(files, "Boris Petrov", "RU").messages),
            RowsOf(boris));
}

TEST(MessagesDatabase, NoWhoChoosesTheOnlyConversationPastAChatOfReactionsAlone) {
  const TempDir dir;
  MessagesFixture f;
  f.handles = {{1, "+79123456789"}, {2, "+79001112233"}};
  f.chats = {{10, {1}, 45}, {11, {2}, 45}};
  f.messages = {
      {.id = 1,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kT0,
       .text = "Liked",
       .associatedType = 2001},
      {.id = 2, .chat = 10, .handle = 1, .unixSeconds = kT0 + 60, .text = "Hello"},
      {.id = 3, .chat = 10, .fromMe = true, .unixSeconds = kT0 + 120, .text = "Hi"},
  };
  const std::string path = dir.File("sms.db");
  WriteMessagesDatabase(path, f);
  const ChosenConversation chosen = ReadMessagesDatabaseChoosing(DatabaseFilesAt(path), "", "RU");
  ASSERT_EQ(chosen.choice.outcome, ConversationChoice::Outcome::kFound);
  EXPECT_EQ(chosen.messages.messages.size(), 2u);
  EXPECT_EQ(chosen.messages.conversation.key, "+79123456789");
}

TEST(BackupKeybag, RefusesAMalformedKeybagSayingWhy) {
  const auto tlv = [](const char* tag, const std::string& value) {
    std::string out(tag, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
      out += static_cast<char>((value.size() >> shift) & 0xFF);
    return out + value;
  };
  const auto number = [](std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  const std::string header =
      tlv("UUID", std::string(16, 'u')) + tlv("SALT", "salt") + tlv("ITER", number(10));
  const std::string classKey = tlv("UUID", std::string(16, 'k')) + tlv("CLAS", number(3)) +
                               tlv("WRAP", number(2)) + tlv("WPKY", std::string(40, 'w'));
  const BackupKeybag good = ParseBackupKeybag(header + classKey, "b");
  EXPECT_EQ(good.salt, "salt");
  EXPECT_EQ(good.iterations, 10u);
  ASSERT_EQ(good.classes.count(3), 1u);
  EXPECT_EQ(good.classes.at(3).wrap, 2u);
  const struct {
    const char* label;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"a tag cut short", header + classKey + "UUI", "a tag is cut short"},
      {"a value past the end", header + classKey.substr(0, classKey.size() - 1),
       "the value of WPKY is cut short"},
      {"no salt", tlv("UUID", "u") + tlv("ITER", number(10)) + classKey, "no SALT or ITER"},
      {"a number of 3 bytes", tlv("UUID", "u") + tlv("SALT", "s") + tlv("ITER", "abc"),
       "ITER is no 4-byte number"},
      {"rounds no backup asks for",
       tlv("UUID", "u") + tlv("SALT", "s") + tlv("ITER", number(10)) + tlv("DPSL", "d") +
           tlv("DPIC", number(4000000000u)) + classKey,
       "more rounds than any backup's"},
      {"no class key", header, "holds no class key"},
  };
  for (const auto& c : cases) {
    try {
      ParseBackupKeybag(c.bytes, "b");
      ADD_FAILURE() << c.label << ": parsed";
    } catch (const EExportUnusable& e) {
      EXPECT_NE(e.Message().find(c.why), std::string::npos) << c.label << ": " << e.Message();
    }
  }
}

}  // namespace
}  // namespace pairloom
