// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge on phone backups, run as a program: one export with both sides, two phones'
// exports of one conversation merged without duplicates, an export beside a folder, the choice
// of the conversation, --list, --check, --summary, encodings and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <string>
#include <vector>

#include "tests/cli/Subprocess.h"
#include "tests/support/MessagesDatabaseFixture.h"

namespace pairloom::cli {
namespace {

using testing::ReadFileBytes;
using testing::RunMerge;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::TerminalAvailable;

// One <sms> record; `when` in ms since the epoch, UTC.
std::string Sms(const std::string& address, long long when, int type, const std::string& body,
                const std::string& contact = "", long long sent = 0) {
  return "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(when) +
         "\" type=\"" + std::to_string(type) + "\" body=\"" + body + "\" contact_name=\"" +
         (contact.empty() ? "(Unknown)" : contact) + "\" date_sent=\"" + std::to_string(sent) +
         "\" />\n";
}

std::string Backup(const std::vector<std::string>& records) {
  std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"" +
                    std::to_string(records.size()) + "\">\n";
  for (const auto& record : records) xml += record;
  return xml + "</smses>\n";
}

// 2008-03-04 21:00:00 UTC, 00:00 in Moscow (UTC+3 then).
constexpr long long kT0 = 1204664400000LL;
constexpr long long kMinute = 60 * 1000;

// Anna's phone (the lead's) and Boris's, one conversation seen from both, each with a message
// the other phone lost, Boris's number in three spellings and his clock 10 s behind.
struct TwoPhones {
  TempDir root;
  std::string anna =
      root.Write("anna.xml",
                 Backup({Sms("+7 (912) 345 67 89", kT0, 2, "Still awake?", "Boris"),
                         // No sender's time: its own, 10 s after Boris's clock says he sent it.
                         Sms("89123456789", kT0 + 15 * kMinute, 1, "Yes &#55357;&#56832;", "Boris"),
                         Sms("8 912 345-67-89", kT0 + 16 * kMinute, 3, "a draft", "Boris"),
                         Sms("8 912 345-67-89", kT0 + 240 * kMinute, 2, "Good night", "Boris"),
                         Sms("MTS", kT0 + 250 * kMinute, 1, "Balance", ""),
                         Sms("+79001112233", kT0 + 260 * kMinute, 1, "Someone else", "Vera")}));
  std::string boris = root.Write(
      "boris.xml",
      Backup({Sms("+79001234567", kT0 + 5000, 1, "Still awake?", "Anna", kT0),
              Sms("+79001234567", kT0 + 15 * kMinute - 10000, 2, "Yes &#55357;&#56832;", "Anna"),
              Sms("+79001234567", kT0 + 17 * kMinute, 2, "Lost on Anna's phone", "Anna")}));
};

const std::vector<std::string> kZone = {"--region=RU", "--timezone=Europe/Moscow"};

std::vector<std::string> With(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kZone.begin(), kZone.end());
  return arguments;
}

TEST(ExportEndToEnd, OneExportHoldsBothSidesOfTheConversation) {
  const TwoPhones phones;
  const RunResult result = RunMerge(With({"--follower=Boris", phones.anna}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // UTF-8 by default, the emoji whole, the draft and the other conversations left out, the
  // follower named after the contact.
  EXPECT_EQ(result.out,
            "05.03.2008\r\n"
            "00:00, Ведущий:\tStill awake?\r\n"
            "00:15, Boris:\tYes \xF0\x9F\x98\x80\r\n"
            "04:00, Ведущий:\tGood night\r\n");
}

TEST(ExportEndToEnd, TwoPhonesMergeWithoutDuplicates) {
  const TwoPhones phones;
  const RunResult result =
      RunMerge(With({"--follower=+79123456789", "--lead=Anna", "--lead-name=Anna",
                     "--follower-name=Boris", "-s", phones.anna, phones.boris}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Each message once, at its sender's time; a copy only one phone kept stays.
  EXPECT_EQ(result.out,
            "05.03.2008\r\n"
            "00:00, Anna:\tStill awake?\r\n"
            "00:14, Boris:\tYes \xF0\x9F\x98\x80\r\n"
            "00:17, Boris:\tLost on Anna's phone\r\n"
            "04:00, Anna:\tGood night\r\n");
  EXPECT_NE(result.err.find("duplicates dropped 1, copies kept unpaired 0\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("1 drafts"), std::string::npos) << result.err;
}

TEST(ExportEndToEnd, AnIphonesDatabaseMergesWithTheOtherPhonesBackup) {
  // Anna's iPhone holds the conversation with Boris over SMS and iMessage; Boris's phone backs
  // up the same messages from his side, one Anna's phone never got.
  TempDir root;
  constexpr long long kSeconds = kT0 / 1000;
  pairloom::testing::MessagesFixture iphone;
  iphone.handles = {{1, "+79123456789", "SMS"}, {2, "+79123456789", "iMessage"}};
  iphone.chats = {{10, {1}, 45}, {11, {2}, 45}};
  iphone.messages = {
      {.id = 1, .chat = 10, .fromMe = true, .unixSeconds = kSeconds, .text = "Still awake?"},
      {.id = 2,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kSeconds + 15 * 60,
       .attributedBody = pairloom::testing::AttributedBody("Yes \xF0\x9F\x98\x80")},
      {.id = 3,
       .chat = 11,
       .handle = 2,
       .unixSeconds = kSeconds + 16 * 60,
       .text = "Loved it",
       .associatedType = 2001},
  };
  const std::string database = root.File("sms.db");
  pairloom::testing::WriteMessagesDatabase(database, iphone);
  const std::string boris = root.Write(
      "boris.xml",
      Backup({Sms("+79001234567", kT0 + 5000, 1, "Still awake?", "Anna", kT0),
              Sms("+79001234567", kT0 + 15 * kMinute, 2, "Yes &#55357;&#56832;", "Anna"),
              Sms("+79001234567", kT0 + 17 * kMinute, 2, "Lost on Anna's phone", "Anna")}));

  const RunResult listed = RunMerge(With({"--list", database}));
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "+7 912 345-67-89\t-\tsent 1\treceived 1\t2008-03-05\t2008-03-05\n");

  const RunResult merged =
      RunMerge(With({"--follower=89123456789", "--lead=Anna", "--lead-name=Anna",
                     "--follower-name=Boris", "-s", database, boris}));
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out,
            "05.03.2008\r\n"
            "00:00, Anna:\tStill awake?\r\n"
            "00:15, Boris:\tYes \xF0\x9F\x98\x80\r\n"
            "00:17, Boris:\tLost on Anna's phone\r\n");
  EXPECT_NE(merged.err.find("1 reactions"), std::string::npos) << merged.err;

  // The same database in the phone's backup, in the folder a backup tool names by the device,
  // its backup left unfinished.
  const std::string backups = root.MakeFolder("backups");
  const std::string backup = pairloom::testing::WriteIphoneBackup(
      backups + "/00008030-001A2B3C4D5E", iphone, {.snapshotState = "uploading"});
  const std::string unfinished = "pairloom-merge: warning: '" + backup +
                                 "': the backup was not finished (its state is 'uploading'); "
                                 "the newest messages may be missing\n";
  const RunResult fromBackup =
      RunMerge(With({"--follower=89123456789", "--lead=Anna", "--lead-name=Anna",
                     "--follower-name=Boris", backups, boris}));
  EXPECT_EQ(fromBackup.exitCode, 0) << fromBackup.err;
  EXPECT_EQ(fromBackup.out, merged.out);
  EXPECT_NE(fromBackup.err.find("the backup was not finished"), std::string::npos)
      << fromBackup.err;
  const RunResult listedBackup = RunMerge(With({"--list", backups}));
  EXPECT_EQ(listedBackup.out, listed.out);
  EXPECT_EQ(listedBackup.err, "pairloom-merge: note: '" + backup +
                                  "' is the backup of Anna's iPhone, 2024-01-05\n" + unfinished);
}

// Anna's iPhone backed up with encryption, her address book naming Boris; Boris's phone backs
// up the same messages from his side, one Anna's phone never got.
struct EncryptedIphone {
  static constexpr const char* kPassword = "s3cret horse";
  EncryptedIphone() {
    constexpr long long kSeconds = kT0 / 1000;
    pairloom::testing::MessagesFixture iphone;
    iphone.handles = {{1, "+79123456789", "SMS"}, {2, "+79123456789", "iMessage"}};
    iphone.chats = {{10, {1}, 45}, {11, {2}, 45}};
    iphone.messages = {
        {.id = 1, .chat = 10, .fromMe = true, .unixSeconds = kSeconds, .text = "Still awake?"},
        {.id = 2, .chat = 11, .handle = 2, .unixSeconds = kSeconds + 15 * 60, .text = "Yes"},
    };
    backup = pairloom::testing::WriteIphoneBackup(
        root.File("00008030-001A2B3C4D5E"), iphone,
        {.contacts = {{"Boris", "Petrov", "", {"8 912 345 67 89"}, {}}}, .password = kPassword});
    boris = root.Write(
        "boris.xml",
        Backup({Sms("+79001234567", kT0 + 5000, 1, "Still awake?", "Anna", kT0),
                Sms("+79001234567", kT0 + 15 * kMinute, 2, "Yes", "Anna"),
                Sms("+79001234567", kT0 + 17 * kMinute, 2, "Lost on Anna's phone", "Anna")}));
  }
  TempDir root;
  std::string backup;
  std::string boris;
};

constexpr const char* kEncryptedMerged =
    "05.03.2008\r\n"
    "00:00, Anna:\tStill awake?\r\n"
    "00:15, Boris:\tYes\r\n"
    "00:17, Boris:\tLost on Anna's phone\r\n";

TEST(ExportEndToEnd, AnEncryptedBackupMergesWithItsPasswordFile) {
  const EncryptedIphone phones;
  const struct {
    const char* label;
    std::string fileContent;
  } files[] = {{"a line", std::string(EncryptedIphone::kPassword) + "\n"},
               {"a line ended by CR LF, more after",
                std::string(EncryptedIphone::kPassword) + "\r\nnot the password\n"},
               {"no line end", EncryptedIphone::kPassword}};
  for (const auto& c : files) {
    SCOPED_TRACE(c.label);
    const std::string passwordFile = phones.root.Write("password", c.fileContent);
    // Boris chosen by the name Anna's address book gives his number.
    const RunResult merged =
        RunMerge(With({"--password-file=" + passwordFile, "--follower=Boris Petrov", "--lead=Anna",
                       "--lead-name=Anna", "--follower-name=Boris", phones.backup, phones.boris}));
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(merged.out, kEncryptedMerged);
  }
  const std::string passwordFile =
      phones.root.Write("password", std::string(EncryptedIphone::kPassword) + "\n");
  const RunResult listed =
      RunMerge(With({"--password-file=" + passwordFile, "--list", phones.backup}));
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "+7 912 345-67-89\tBoris Petrov\tsent 1\treceived 1\t2008-03-05\t2008-03-05\n");
}

TEST(ExportEndToEnd, AnEncryptedBackupIsRefusedWithoutItsPassword) {
  const EncryptedIphone phones;
  const std::string wrong = phones.root.Write("wrong", "S3cret horse\n");
  const std::string empty = phones.root.Write("empty", "\nthe password\n");
  const struct {
    const char* label;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"none given, no terminal",
       {},
       "pairloom-merge: '" + phones.backup +
           "' is an encrypted iPhone backup (Anna's iPhone, 2024-01-05), and no password was "
           "given for it; give its password with --password-file=FILE (its first line), or run "
           "on a terminal to be asked for it.\n"},
      {"a wrong one",
       {"--password-file=" + wrong},
       "pairloom-merge: the password does not open '" + phones.backup + "'\n"},
      {"an empty first line",
       {"--password-file=" + empty},
       "pairloom-merge: the password file '" + empty + "' begins empty\n"},
      {"a file that is not there",
       {"--password-file=" + phones.root.File("none")},
       "pairloom-merge: cannot read the password file '" + phones.root.File("none") +
           "': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* action : {"--follower=Boris Petrov", "--list", "--check"}) {
      std::vector<std::string> arguments = c.options;
      arguments.push_back(action);
      arguments.push_back(phones.backup);
      if (std::string(action) != "--list") arguments.push_back(phones.boris);
      const RunResult result = RunMerge(With(arguments));
      EXPECT_EQ(result.exitCode, 2) << action;
      EXPECT_EQ(result.err, c.message) << action;
      EXPECT_EQ(result.out, "") << action;
    }
  }
}

TEST(ExportEndToEnd, AnEncryptedBackupsPasswordIsAskedOnTheTerminalWithoutEcho) {
  if (!TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal";
  const EncryptedIphone phones;
  const std::string prompt = "Password of the encrypted iPhone backup '" + phones.backup +
                             "' (Anna's iPhone, 2024-01-05): ";
  RunOptions typed;
  typed.stdinOnTerminal = true;
  typed.waitFor = prompt;
  typed.typed = std::string(EncryptedIphone::kPassword) + "\n";
  typed.watchdogSeconds = 10;
  const RunResult merged =
      RunMerge(With({"--follower=Boris Petrov", "--lead=Anna", "--lead-name=Anna",
                     "--follower-name=Boris", phones.backup, phones.boris}),
               typed);
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, kEncryptedMerged);
  // The prompt, and no password shown on the terminal.
  EXPECT_NE(merged.terminal.find(prompt), std::string::npos) << merged.terminal;
  EXPECT_EQ(merged.terminal.find(EncryptedIphone::kPassword), std::string::npos) << merged.terminal;
  EXPECT_TRUE(merged.terminalEchoesAfter);

  // Interrupted at the prompt: the program ends by the signal, and the terminal echoes again.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    RunOptions interrupted;
    interrupted.stdinOnTerminal = true;
    interrupted.waitFor = prompt;
    interrupted.signalThen = signalNumber;
    interrupted.watchdogSeconds = 10;
    const RunResult result =
        RunMerge(With({"--follower=Boris Petrov", phones.backup, phones.boris}), interrupted);
    EXPECT_EQ(result.signal, signalNumber) << result.err;
    EXPECT_NE(result.terminal.find(prompt), std::string::npos) << result.terminal;
    EXPECT_TRUE(result.terminalEchoesAfter);
  }
}

TEST(ExportEndToEnd, MatchWindowDecidesWhichCopiesAreTheSameMessage) {
  const TwoPhones phones;
  // Boris's clock is 10 s behind Anna's: with a window of 5 s his copies of her messages and
  // hers of his are kept as messages of their own.
  const RunResult result =
      RunMerge(With({"--follower=Boris", "--lead=Anna", "--match-window=5s", "--follower-name=B",
                     "--lead-name=A", phones.anna, phones.boris}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "05.03.2008\r\n"
            "00:00, A:\tStill awake?\r\n"
            "00:14, B:\tYes \xF0\x9F\x98\x80\r\n"
            "00:15, B:\tYes \xF0\x9F\x98\x80\r\n"
            "00:17, B:\tLost on Anna's phone\r\n"
            "04:00, A:\tGood night\r\n");
}

TEST(ExportEndToEnd, FolderMessagePairsWithTheOtherPhonesCopyByItsMinute) {
  TwoPhones phones;
  // Boris kept his messages as files: the minute of "Yes" and a message Anna's phone lost.
  const std::string folder = phones.root.MakeFolder("boris");
  phones.root.Write("boris/200803050014.txt", "Yes \xF0\x9F\x98\x80");
  phones.root.Write("boris/200803050020.txt", "\xCF\xF0\xE8\xE2\xE5\xF2");  // Привет
  const RunResult result =
      RunMerge(With({"--follower=Boris", "--archive-encoding=windows-1251", "--follower-name=B",
                     "--lead-name=A", phones.anna, folder}));
  // The folder's texts are Windows-1251: its "Yes" is no UTF-8 emoji and pairs with nothing.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "05.03.2008\r\n"
            "00:00, A:\tStill awake?\r\n"
            "00:14, B:\tYes \xD1\x80\xD1\x9F\xC2\x98\xD0\x82\r\n"
            "00:15, B:\tYes \xF0\x9F\x98\x80\r\n"
            "00:20, B:\t\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n"
            "04:00, A:\tGood night\r\n");
  const RunResult utf8 =
      RunMerge(With({"--follower=Boris", "--archive-encoding=utf-8", "-k", "--follower-name=B",
                     "--lead-name=A", phones.anna, folder}));
  // Read as UTF-8 the minute's file is the phone's copy: kept once, at the folder's minute; the
  // other file is no UTF-8 and is left out.
  EXPECT_EQ(utf8.exitCode, 1);
  EXPECT_NE(utf8.out.find("00:14, B:\tYes \xF0\x9F\x98\x80\r\n04:00"), std::string::npos)
      << utf8.out;
  EXPECT_NE(utf8.err.find("'" + folder + "/200803050020.txt': not valid UTF-8"), std::string::npos)
      << utf8.err;
}

TEST(ExportEndToEnd, ChoosingTheConversation) {
  const TwoPhones phones;
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int exitCode;
    std::string errPart;
  } cases[] = {
      {"a number in another spelling", {"--follower=8 (912) 345-67-89", phones.anna}, 0, ""},
      {"no such conversation",
       {"--follower=Bob", phones.anna},
       2,
       "no conversation with 'Bob' in '" + phones.anna + "'"},
      {"no conversation given", {phones.anna}, 2, "pick the follower's with --follower=WHO"},
      {"a folder has no conversations",
       {"--follower=Boris", phones.root.path().string(), phones.anna},
       2,
       "--follower picks a conversation in the lead's export"},
  };
  for (const auto& c : cases) {
    const RunResult result = RunMerge(With(c.arguments));
    EXPECT_EQ(result.exitCode, c.exitCode) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find(c.errPart), std::string::npos) << c.label << ": " << result.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(result.out, "") << c.label;
    }
  }
}

TEST(ExportEndToEnd, ListShowsEveryConversationMostMessagesFirst) {
  const TwoPhones phones;
  const RunResult result = RunMerge(With({"--list", phones.anna}));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
            "+7 912 345-67-89\tBoris\tsent 2\treceived 1\t2008-03-05\t2008-03-05");
  EXPECT_NE(result.out.find("MTS\t-\tsent 0\treceived 1"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Vera"), std::string::npos) << result.out;
}

TEST(ExportEndToEnd, WithoutARegionTheExportsOwnNumbersDecide) {
  // LC_ALL=C names no territory; Anna's other numbers are Russian, so Boris's national
  // spellings are read as Russian ones, and the console says so once.
  const TwoPhones phones;
  const std::string warning =
      "pairloom-merge: note: numbers without a country code in '" + phones.anna +
      "' read as RU's, the country of most of its numbers; --region=CC to choose\n";
  const RunResult listed = RunMerge({"--timezone=Europe/Moscow", "--list", phones.anna});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err, warning);
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')),
            "+7 912 345-67-89\tBoris\tsent 2\treceived 1\t2008-03-05\t2008-03-05");
  EXPECT_EQ(listed.out.find("89123456789"), std::string::npos) << listed.out;

  const RunResult merged =
      RunMerge({"--timezone=Europe/Moscow", "--follower=+7 912 345-67-89", phones.anna});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.err, warning);
  EXPECT_EQ(merged.out,
            "05.03.2008\r\n"
            "00:00, Ведущий:\tStill awake?\r\n"
            "00:15, Boris:\tYes \xF0\x9F\x98\x80\r\n"
            "04:00, Ведущий:\tGood night\r\n");

  const RunResult quiet = RunMerge({"--timezone=Europe/Moscow", "-q", "--list", phones.anna});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, listed.out);

  // Both sides from the one export: told once.
  const RunResult twice =
      RunMerge({"--timezone=Europe/Moscow", "--check", phones.anna, phones.anna});
  EXPECT_EQ(twice.err, warning);
}

TEST(ExportEndToEnd, TheDesktopsLocaleSplitsNoConversation) {
  // Boris's number in three spellings on a Russian phone: under a desktop's locale of another
  // country they stay one conversation, as the export's own numbers are Russian.
  const TwoPhones phones;
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    testing::RunOptions options;
    options.locale = locale;
    const RunResult listed = RunMerge({"--timezone=Europe/Moscow", "--list", phones.anna}, options);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')),
              "+7 912 345-67-89\tBoris\tsent 2\treceived 1\t2008-03-05\t2008-03-05");
    // Told only where the export's region is not the locale's own.
    EXPECT_EQ(listed.err.find("read as RU's") != std::string::npos,
              std::string(locale) != "ru_RU.UTF-8")
        << listed.err;
    const RunResult merged = RunMerge(
        {"--timezone=Europe/Moscow", "--follower=89123456789", "-q", phones.anna}, options);
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(merged.out,
              "05.03.2008\r\n"
              "00:00, Ведущий:\tStill awake?\r\n"
              "00:15, Boris:\tYes \xF0\x9F\x98\x80\r\n"
              "04:00, Ведущий:\tGood night\r\n");
  }
  // With no international number and no territory, a national spelling stays as written, and
  // the listing says why.
  const std::string national = phones.root.Write(
      "national.xml", Backup({Sms("89123456789", kT0, 1, "a", "Boris"),
                              Sms("8 (912) 345-67-89", kT0 + kMinute, 2, "b", "Boris")}));
  const RunResult kept = RunMerge({"--list", national});
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(kept.err, "pairloom-merge: note: numbers without a country code in '" + national +
                          "' are kept as written: neither its numbers nor the locale name a "
                          "country; --region=CC to read them as that country's\n");
  const RunResult chosen = RunMerge({"--follower=Vera", national});
  EXPECT_EQ(chosen.exitCode, 2);
  EXPECT_NE(chosen.err.find("numbers without a country code are kept as written"),
            std::string::npos)
      << chosen.err;
  // The locale names a country whose numbering the Russian spellings don't follow: they still
  // stay apart, and the listing and the choice, also one that finds a spelling, say so.
  testing::RunOptions american;
  american.locale = "en_US.UTF-8";
  const std::string keptInUs = "numbers without a country code in '" + national +
                               "' that are no number of US are kept as written";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--list", national},
        std::vector<std::string>{"--follower=89123456789", national},
        std::vector<std::string>{"--follower=Vera", national}}) {
    SCOPED_TRACE(arguments.front());
    const RunResult run = RunMerge(arguments, american);
    EXPECT_NE(run.err.find(keptInUs), std::string::npos) << run.err;
  }
  EXPECT_EQ(RunMerge({"-q", "--follower=89123456789", national}, american).err, "");
}

TEST(ExportEndToEnd, ABackupOfOneConversationNeedsNoChoice) {
  TempDir root;
  const std::string one =
      root.Write("one.xml", Backup({Sms("+79123456789", kT0, 1, "Hi", "Boris"),
                                    Sms("+79123456789", kT0 + kMinute, 2, "Hello", "Boris"),
                                    Sms("+79001112233~+79123456789", kT0, 1, "group", "")}));
  const RunResult merged = RunMerge(With({one}));
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, "05.03.2008\r\n00:00, Boris:\tHi\r\n00:01, Ведущий:\tHello\r\n");
  EXPECT_EQ(merged.err, "pairloom-merge: note: the only conversation of '" + one +
                            "', +7 912 345-67-89 (Boris), is merged\n");
  EXPECT_EQ(RunMerge(With({"-q", one})).err, "");

  // Many: the choice is asked for; none at all (only a group): said so.
  const TwoPhones phones;
  const RunResult many = RunMerge(With({phones.anna}));
  EXPECT_EQ(many.exitCode, 2);
  EXPECT_EQ(many.err, "pairloom-merge: the lead's export '" + phones.anna +
                          "' holds 3 conversations: pick the follower's with --follower=WHO (a "
                          "number or a contact name; --list shows them)\n");
  const std::string lead = root.MakeFolder("lead");
  root.Write("lead/200803050000.txt", "x");
  const RunResult asFollower = RunMerge(With({lead, phones.anna}));
  EXPECT_EQ(asFollower.exitCode, 2);
  EXPECT_NE(asFollower.err.find("' holds 3 conversations: pick the lead's with --lead=WHO"),
            std::string::npos)
      << asFollower.err;
  const std::string groupOnly =
      root.Write("group.xml", Backup({Sms("+79001112233~+79123456789", kT0, 1, "group", "")}));
  const RunResult none = RunMerge(With({groupOnly}));
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("holds no conversation to merge"), std::string::npos) << none.err;
}

TEST(ExportEndToEnd, SourcesThatAreNotThereOrAreFoldersOfExportsSaySo) {
  TempDir root;
  const std::string folder = root.MakeFolder("phone");
  const std::string backup =
      root.Write("phone/sms.xml", Backup({Sms("+79123456789", kT0, 1, "Hi", "Boris")}));
  const std::string slave = root.MakeFolder("slave");
  root.Write("slave/200803050000.txt", "x");
  const std::string kTry = "Try 'pairloom-merge --help' for more information.\n";
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {"one export that is not there",
       {root.path().string() + "/gone.xml"},
       "pairloom-merge: cannot open '" + root.path().string() +
           "/gone.xml': No such file or directory\n" + kTry},
      {"a follower's export that is not there",
       {slave, root.path().string() + "/gone.xml"},
       "pairloom-merge: cannot open '" + root.path().string() +
           "/gone.xml': No such file or directory\n" + kTry},
      {"--list on a folder that holds an export",
       {"--list", folder},
       "pairloom-merge: '" + folder + "' is a folder that holds an export: '" + backup +
           "'; name the export itself\n"},
      {"a folder of exports merged as message files",
       {folder, slave},
       "pairloom-merge: the lead folder '" + folder + "' holds no message file but an export, '" +
           backup + "'; name the export itself\n" + kTry},
  };
  for (const Case& c : cases) {
    const RunResult result = RunMerge(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.label;
    EXPECT_EQ(result.err, c.err) << c.label;
    EXPECT_EQ(result.out, "") << c.label;
  }
}

// An export the user may not read says so, in every form of the command line, instead of being
// taken for a file of no kind Pairloom reads. Run as the unprivileged user, so that the mode
// binds under root too.
TEST(ExportEndToEnd, AnExportThatCannotBeReadSaysWhy) {
  TempDir root;
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const std::string slave = root.MakeFolder("slave");
  root.Write("slave/200803050000.txt", "x");
  ASSERT_EQ(chmod(slave.c_str(), 0755), 0);
  ASSERT_EQ(chmod(root.File("slave/200803050000.txt").c_str(), 0644), 0);
  const std::string locked =
      root.Write("locked.xml", Backup({Sms("+79123456789", kT0, 1, "Hi", "Boris")}));
  ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
  testing::RunOptions asUser;
  asUser.unprivileged = true;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--follower=Boris", locked},
        std::vector<std::string>{locked, slave}, std::vector<std::string>{slave, locked},
        std::vector<std::string>{"--list", locked}}) {
    SCOPED_TRACE(arguments.front() + " " + arguments.back());
    const RunResult result = RunMerge(arguments, asUser);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(
        result.err.rfind("pairloom-merge: cannot open '" + locked + "': Permission denied\n", 0),
        0u)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(ExportEndToEnd, FailuresNameTheExport) {
  TwoPhones phones;
  const std::string broken = phones.root.Write(
      "broken.xml",
      Backup({Sms("+79123456789", kT0, 2, "before the fault", "Boris")}).substr(0, 400) +
          "<sms address=\"+79123456789\" date=\"1\" body=\"x\"");
  const std::string plain = phones.root.Write("notes.txt", "just some notes\n");
  const std::string out = phones.root.File("out.txt");
  phones.root.Write("out.txt", "kept");

  const RunResult malformed = RunMerge(With({"--follower=Boris", "-o", out, broken}));
  EXPECT_EQ(malformed.exitCode, 1);
  EXPECT_NE(malformed.err.find(broken + ":"), std::string::npos) << malformed.err;
  EXPECT_EQ(ReadFileBytes(out), "kept");

  const RunResult kept = RunMerge(With({"--follower=+79123456789", "-k", broken}));
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(kept.out, "05.03.2008\r\n00:00, Ведущий:\tbefore the fault\r\n");

  // A backup that holds nothing is no source, like a folder that can't be read.
  const std::string empty = phones.root.Write("empty.xml", Backup({}));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--follower=Boris", empty},
        std::vector<std::string>{"--list", empty}}) {
    const RunResult nothing = RunMerge(With(arguments));
    EXPECT_EQ(nothing.exitCode, 2) << nothing.err;
    EXPECT_NE(nothing.err.find(empty + ": the backup holds no messages"), std::string::npos)
        << nothing.err;
  }

  const RunResult unknown = RunMerge(With({"--follower=Boris", plain}));
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("'" + plain + "' is no export Pairloom reads"), std::string::npos)
      << unknown.err;

  // A character Windows-1251 lacks is refused naming the message.
  const RunResult cp1251 =
      RunMerge(With({"--follower=Boris", "--encoding=windows-1251", phones.anna}));
  EXPECT_EQ(cp1251.exitCode, 1);
  EXPECT_NE(cp1251.err.find(phones.anna + ", conversation +7 912 345-67-89: message at "
                                          "05.03.2008 00:15:00: holds 1 character that "
                                          "Windows-1251 lacks"),
            std::string::npos)
      << cp1251.err;
}

TEST(ExportEndToEnd, TimesFollowTheZoneAcrossADaylightSavingChange) {
  const TempDir root;
  // 2021-03-14 06:30 and 07:30 UTC: 01:30 EST and 03:30 EDT in New York.
  const std::string path =
      root.Write("ny.xml", Backup({Sms("+12125550100", 1615703400000LL, 2, "before"),
                                   Sms("+12125550100", 1615707000000LL, 2, "after")}));
  const RunResult result = RunMerge({"--region=US", "--timezone=America/New_York",
                                     "--follower=+1 212 555 0100", "--lead-name=L", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "14.03.2021\r\n01:30, L:\tbefore\r\n03:30, L:\tafter\r\n");
}

TEST(ExportEndToEnd, CopiesPairAcrossADaylightSavingChange) {
  const TempDir root;
  // Sent at 01:59:58 EST, received five seconds later, at 03:00:03 EDT: an hour apart on the
  // wall clock, one message all the same.
  const std::string lead =
      root.Write("lead.xml", Backup({Sms("+12125550100", 1615705198000LL, 2, "just before")}));
  const std::string follower =
      root.Write("follower.xml", Backup({Sms("+12125550199", 1615705203000LL, 1, "just before")}));
  const RunResult result =
      RunMerge({"--region=US", "--timezone=America/New_York", "--follower=+1 212 555 0100",
                "--lead=+1 212 555 0199", "--lead-name=L", lead, follower});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "14.03.2021\r\n01:59, L:\tjust before\r\n");
}

}  // namespace
}  // namespace pairloom::cli
