// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge never writes its product over one of its own sources: every way of naming a
// source as the output (the export itself, through a link, a hard link, /proc/self/cwd, a message
// file or a message name of a source folder, the folder itself, standard output appended to a
// source) is refused with the usage status and every source byte for byte as it was; an output
// beside the sources is still written.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <map>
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

const std::string kBackup =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n"
    "  <sms protocol=\"0\" address=\"+79123456789\" date=\"1204664400000\" type=\"2\" "
    "body=\"Still awake?\" contact_name=\"Boris\" date_sent=\"0\" />\n</smses>\n";
const std::string kChat =
    "[05.03.08, 00:00:12] Anna: Still awake?\r\n[05.03.08, 00:14:50] Boris: Yes\r\n";
const std::string kJson = R"({"chats": {"list": [{"name": "Boris", "type": "personal_chat", "id": 2,
 "messages": [{"id": 1, "type": "message", "date_unixtime": "1204664400", "from": "Anna",
 "from_id": "user1", "text": "Still awake?"}]}]}})";

// A chat exported as text inside the ZIP a phone sends.
void MakeChatZip(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, kChat.data(), kChat.size(), 0);
  ASSERT_GE(zip_file_add(archive, "_chat.txt", source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(archive), 0);
}

// Both folders, each kind of export, and the links an attack goes through; every regular file
// here is a source or a message of one, and must come out of a refused run as it went in.
struct Sources {
  TempDir root;
  std::string lead = root.MakeFolder("lead");
  std::string follower = root.MakeFolder("follower");
  std::string backup = root.Write("anna.xml", kBackup);
  std::string chat = root.Write("chat.txt", kChat);
  std::string json = root.Write("result.json", kJson);
  std::string elsewhere = root.Write("kept/elsewhere.txt", "a message kept outside its folder");
  std::string iphone = root.File("iphone/00008030-001A2B3C4D5E");
  std::string database = root.File("sms.db");
  Sources() {
    pairloom::testing::MessagesFixture messages;
    messages.handles = {{1, "+79123456789"}};
    messages.chats = {{10, {1}}};
    messages.messages = {{.id = 1, .chat = 10, .unixSeconds = 1204664400, .text = "Hi"},
                         {.id = 2, .chat = 10, .unixSeconds = 1204664460, .text = "In the log"}};
    pairloom::testing::WriteIphoneBackup(iphone, messages);
    messages.schema.writeAheadLog = true;
    pairloom::testing::WriteMessagesDatabase(database, messages);
    root.Write("lead/200803050000.txt", "Still awake?");
    root.Write("lead/200803050020.TXT", "shouting");
    root.Write("follower/200803050014.txt", "Yes");
    MakeChatZip(root.File("chat.zip"));
    symlink("anna.xml", root.File("link-to-backup").c_str());
    symlink("lead", root.File("link-to-lead").c_str());
    symlink("lead/209912312359.txt", root.File("dangling-into-lead").c_str());
    symlink("../kept/elsewhere.txt", root.File("lead/200803050030.txt").c_str());
    root.MakeFolder("other");
    link(backup.c_str(), root.File("other/hard-backup").c_str());
    link(root.File("follower/200803050014.txt").c_str(), root.File("other/hard-message").c_str());
  }
  // Every regular file below the root, by its path, with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
      if (entry.is_regular_file() && !entry.is_symlink())
        files[entry.path().string()] = ReadFileBytes(entry.path().string());
    return files;
  }
};

TEST(SourceProtectionEndToEnd, OutputNamingASourceIsRefusedAndEverySourceStays) {
  const Sources s;
  const std::string& r = s.root.Folder();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string errPart;                // the source the refusal names
    std::string workingDirectory = {};  // empty: the test's own
  };
  const Case cases[] = {
      {"TheBackup", {"--follower=Boris", "-o", s.backup, s.backup}, "the lead's export"},
      {"TheBackupThroughALink",
       {"--follower=Boris", "-o", r + "link-to-backup", s.backup},
       "the lead's export"},
      {"TheBackupByAHardLinkElsewhere",
       {"--follower=Boris", "-o", r + "other/hard-backup", s.backup},
       "the lead's export"},
      {"TheBackupByARelativePath",
       {"--follower=Boris", "--output=anna.xml", "anna.xml"},
       "the lead's export 'anna.xml'",
       r},
      {"TheBackupThroughProcSelfCwd",
       {"--follower=Boris", "-o", "/proc/self/cwd/anna.xml", s.backup},
       "the lead's export",
       r},
      {"TheFollowersBackup",
       {"--lead=Boris", "-o", s.backup, s.lead, s.backup},
       "the follower's export"},
      {"TheChatText", {"--follower=Boris", "-o", s.chat, s.chat}, "the lead's export"},
      {"TheChatsZip",
       {"--follower=Boris", "-o", r + "chat.zip", r + "chat.zip"},
       "the lead's export"},
      {"TheJsonExport", {"--follower=Boris", "-o", s.json, s.json}, "the lead's export"},
      {"AMessageFile",
       {"-o", r + "lead/200803050000.txt", s.lead, s.follower},
       "a message file of the lead folder"},
      {"AMessageFileInCapitals",
       {"-o", r + "lead/200803050020.TXT", s.lead, s.follower},
       "a message file of the lead folder"},
      {"AMessageFileThroughTheFoldersLink",
       {"-o", r + "link-to-lead/200803050000.txt", s.lead, s.follower},
       "a message file of the lead folder"},
      {"AMessageFileWhenTheFolderIsGivenByALink",
       {"-o", r + "lead/200803050000.txt", r + "link-to-lead", s.follower},
       "a message file of the lead folder"},
      {"AMessageFileByAHardLinkElsewhere",
       {"-o", r + "other/hard-message", s.lead, s.follower},
       "a message file of the follower folder"},
      {"AFileAMessageLinksTo",
       {"-o", s.elsewhere, s.lead, s.follower},
       "a message file of the lead folder"},
      {"AMessageFileRelativeAndThroughProcSelfCwd",
       {"-o", "/proc/self/cwd/follower/200803050014.txt", "lead", "follower"},
       "a message file of the follower folder",
       r},
      {"AMessageNameNotYetTaken",
       {"-o", r + "follower/209912312359.TxT", s.lead, s.follower},
       "where the next run would read a message file of the follower folder"},
      {"ADanglingLinkToAMessageName",
       {"-o", r + "dangling-into-lead", s.lead, s.follower},
       "where the next run would read a message file of the lead folder"},
      {"TheFolderItself", {"-o", s.lead, s.lead, s.follower}, "the output is the lead folder"},
      {"AFileOfAnIphonesBackup",
       {"--follower=+79123456789", "-o", s.iphone + "/Manifest.db", s.iphone},
       "a file of the lead's export"},
      {"AFileOfAnIphonesBackupInTheFolderOfBackups",
       {"--follower=+79123456789", "-o", s.iphone + "/Info.plist", r + "iphone"},
       "a file of the lead's export"},
      {"TheDatabasesWriteAheadLog",
       {"--follower=+79123456789", "-o", s.database + "-wal", s.database},
       "the lead's export"},
      {"TheFolderOfALeadsExport",
       {"--follower=Boris", "-o", s.follower, s.backup, s.follower},
       "the output is the follower folder"},
  };
  const auto before = s.Snapshot();
  for (const Case& c : cases) {
    RunOptions options;
    options.workingDirectory = c.workingDirectory;
    const RunResult result = RunMerge(c.arguments, options);
    EXPECT_EQ(result.exitCode, 2) << c.label << ": " << result.err;
    EXPECT_EQ(result.err.rfind("pairloom-merge: '", 0), 0u) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find(c.errPart), std::string::npos) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find("a source is never written over"), std::string::npos) << c.label;
    EXPECT_EQ(result.out, "") << c.label;
    EXPECT_EQ(s.Snapshot(), before) << c.label;
    // Not even created where a later run would take it for a message.
    EXPECT_FALSE(std::filesystem::exists(s.root.File("lead/209912312359.txt"))) << c.label;
    EXPECT_FALSE(std::filesystem::exists(s.root.File("follower/209912312359.TxT"))) << c.label;
  }
}

TEST(SourceProtectionEndToEnd, StandardOutputAppendedToASourceIsRefused) {
  const Sources s;
  const std::string& r = s.root.Folder();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string appendedTo;
    std::string errPart;
  };
  const Case cases[] = {
      {"MergeIntoTheBackup", {"--follower=Boris", s.backup}, s.backup, "the lead's export"},
      {"MergeIntoAMessageFile",
       {s.lead, s.follower},
       r + "follower/200803050014.txt",
       "a message file of the follower folder"},
      {"CheckIntoAMessageFile",
       {"--check", s.lead, s.follower},
       r + "lead/200803050000.txt",
       "a message file of the lead folder"},
      {"ListIntoTheExport", {"--list", s.chat}, s.chat, "the lead's export"},
      {"MinusOIntoTheBackup",
       {"--follower=Boris", "-o", "-", s.backup},
       s.backup,
       "the lead's export"},
  };
  const auto before = s.Snapshot();
  for (const Case& c : cases) {
    RunOptions options;
    options.stdoutAppendsTo = c.appendedTo;
    const RunResult result = RunMerge(c.arguments, options);
    EXPECT_EQ(result.exitCode, 2) << c.label << ": " << result.err;
    EXPECT_EQ(result.err.rfind("pairloom-merge: standard output is " + c.errPart, 0), 0u)
        << c.label << ": " << result.err;
    EXPECT_EQ(s.Snapshot(), before) << c.label;
  }
}

// What a source does not hold is written as before: a name the folder passes over, a file
// beside the export, standard output, a device, and standard output into a fresh file.
TEST(SourceProtectionEndToEnd, OutputBesideTheSourcesIsWritten) {
  const Sources s;
  const std::string& r = s.root.Folder();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string written;  // the file that must hold the transcript; empty: standard output
  };
  const Case cases[] = {
      {"ANameTheFolderPassesOver",
       {"-o", r + "lead/notes.txt", s.lead, s.follower},
       r + "lead/notes.txt"},
      {"AMessageLikeNameWithoutTxt",
       {"-o", r + "lead/200803050000", s.lead, s.follower},
       r + "lead/200803050000"},
      {"AFileBesideTheExport",
       {"--follower=Boris", "-o", r + "transcript.txt", s.backup},
       r + "transcript.txt"},
      {"StandardOutput", {"--follower=Boris", "-o", "-", s.backup}, ""},
      {"TheNullDevice", {"-o", "/dev/null", s.lead, s.follower}, "/dev/null"},
  };
  for (const Case& c : cases) {
    const RunResult result = RunMerge(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << c.label << ": " << result.err;
    const std::string transcript = c.written.empty() ? result.out : ReadFileBytes(c.written);
    if (c.written != "/dev/null") {
      EXPECT_NE(transcript.find("Still awake?"), std::string::npos) << c.label << transcript;
    }
  }
  const std::string fresh = s.root.Write("fresh.txt", "");
  RunOptions options;
  options.stdoutAppendsTo = fresh;
  EXPECT_EQ(RunMerge({s.lead, s.follower}, options).exitCode, 0);
  EXPECT_NE(ReadFileBytes(fresh).find("Still awake?"), std::string::npos);
}

}  // namespace
}  // namespace pairloom::cli
