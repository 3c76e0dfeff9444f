// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge run as a program: the transcript's bytes, exit statuses, what a failure leaves
// behind, --check, --summary, the names, and the progress bar on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/Subprocess.h"
#include "tests/support/WorkedExample.h"

namespace pairloom::cli {
namespace {

using testing::ReadFileBytes;
using testing::RunMerge;
using testing::RunOptions;
using testing::RunResult;
using testing::StderrTo;
using testing::StdoutTo;
using testing::TempDir;
using testing::ToHex;

const std::string kMaster = std::string(PAIRLOOM_EXAMPLES_DIR) + "/Master";
const std::string kSlave = std::string(PAIRLOOM_EXAMPLES_DIR) + "/Slave";
const std::string kTry = "Try 'pairloom-merge --help' for more information.\n";
const std::string kHint =
    "Try 'pairloom-merge --check' to list every problem, or --keep-going to leave them out.\n";

const std::string kWorkedHead =
    "30 34 2E 30 33 2E 32 30 30 38 0D 0A 32 33 3A 35 30 2C 20 C2 E5 E4 F3 F9 E8 E9 3A 09 53 74 "
    "69 6C 6C 20 61 77 61 6B 65 3F 0D 0A";
const std::string kWorkedTail = "68 6F 6D 65 0D 0A";

using pairloom::testing::kFollowerCp1251;
using pairloom::testing::kLeadCp1251;
using pairloom::testing::WorkedExampleBytes;

void ExpectWorkedExampleBytes(const std::string& bytes) {
  ASSERT_EQ(bytes.size(), 233u);
  EXPECT_EQ(ToHex(bytes.substr(0, 42)), kWorkedHead);
  EXPECT_EQ(ToHex(bytes.substr(227)), kWorkedTail);
  EXPECT_EQ(bytes, WorkedExampleBytes(kLeadCp1251, kFollowerCp1251));
}

TEST(MergeEndToEnd, WorkedExampleGivesThe233BytesOfASave) {
  const RunResult result = RunMerge({kMaster, kSlave});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  ExpectWorkedExampleBytes(result.out);
}

TEST(MergeEndToEnd, OutputFileHoldsTheSameBytesAndRelativeFoldersWork) {
  const TempDir work;
  std::filesystem::copy(kMaster, work.File("Master"));
  std::filesystem::copy(kSlave, work.File("Slave"));
  work.Write("out/transcript.txt", "an older, longer transcript that must not leave a tail behind");
  RunOptions options;
  options.workingDirectory = work.path().string();
  const RunResult result = RunMerge({"-o", "out/transcript.txt", "Master/", "Slave"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  ExpectWorkedExampleBytes(ReadFileBytes(work.File("out/transcript.txt")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.File("out")), {}), 1);
}

// An archive whose run fails on its third message: the lead's second file has month 13.
struct FailingArchive {
  TempDir root;
  std::string lead = root.MakeFolder("lead");
  std::string follower = root.MakeFolder("follower");
  FailingArchive() {
    root.Write("lead/202301011200.txt", "one");
    root.Write("lead/202313011200.txt", "bad month");
    root.Write("follower/202301011205.txt", "two");
  }
};

TEST(MergeEndToEnd, FailedRunWritesNothingAndLeavesTheOutputFileAlone) {
  const FailingArchive archive;
  const std::string target = archive.root.Write("kept.txt", "precious earlier transcript\r\n");
  const std::string file = "'" + archive.lead + "/202313011200.txt'";
  // The design's message on its line, then what such a name is and what is wrong with it.
  const std::string expected = "pairloom-merge: " + file +
                               ": ''2023/13/1 12:0:0.0'' is not a valid date and time.\n"
                               "pairloom-merge: " +
                               file +
                               ": note: a message file is named YYYYMMDDHHNN.txt (year, month, "
                               "day, hour, minute); here the month is 13, not 01 to 12\n" +
                               kHint;

  const RunResult toStdout = RunMerge({archive.lead, archive.follower});
  EXPECT_EQ(toStdout.exitCode, 1);
  EXPECT_EQ(toStdout.out, "");
  EXPECT_EQ(toStdout.err, expected);

  const RunResult toFile = RunMerge({"--output", target, archive.lead, archive.follower});
  EXPECT_EQ(toFile.exitCode, 1);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(toFile.err, expected);
  EXPECT_EQ(ReadFileBytes(target), "precious earlier transcript\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(archive.root.path().string()), {}), 3)
      << "no temporary file may be left beside the target";
}

struct ExitCase {
  const char* label;
  std::vector<std::string> arguments;  // "{root}" stands for the fixture's folder
  int exitCode;
  std::string err;  // the whole of standard error, "{root}" as above
};

std::string Expand(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

TEST(MergeEndToEnd, ExitStatusesAndMessages) {
  const TempDir root;
  root.Write("ok/202301011200.txt", "fine");
  root.MakeFolder("empty");
  root.MakeFolder("dangling");
  std::filesystem::create_symlink(root.File("gone"), root.File("dangling/202301011200.txt"));
  root.Write("plain-file", "");
  root.Write("other/202301011200.txt", "fine");
  const ExitCase cases[] = {
      {"success", {"{root}/ok", "{root}/other/"}, 0, ""},
      // Every message would appear twice, which is seldom what was meant.
      {"the same folder for both",
       {"{root}/ok", "{root}/ok/"},
       0,
       "pairloom-merge: warning: the lead and follower folders are the same ('{root}/ok'), so "
       "every message appears twice\n"},
      {"the same folder for both, quiet", {"-q", "{root}/ok", "{root}/empty/../ok/"}, 0, ""},
      {"a folder without anything named *.txt",
       {"{root}/empty/", "{root}/ok"},
       2,
       "pairloom-merge: the lead folder '{root}/empty/' holds nothing named *.txt; expected a "
       "folder of message files named YYYYMMDDHHNN.txt\n" +
           kTry},
      // Both folders are listed at once; the lead's failure is still the one told.
      {"neither folder with anything named *.txt",
       {"{root}/empty/", "{root}"},
       2,
       "pairloom-merge: the lead folder '{root}/empty/' holds nothing named *.txt; expected a "
       "folder of message files named YYYYMMDDHHNN.txt\n" +
           kTry},
      {"--check on a folder without anything named *.txt",
       {"--check", "{root}/ok", "{root}/empty"},
       2,
       "pairloom-merge: the follower folder '{root}/empty' holds nothing named *.txt; expected "
       "a folder of message files named YYYYMMDDHHNN.txt\n" +
           kTry},
      {"the parent of the archives",
       {"{root}/ok", "{root}"},
       2,
       "pairloom-merge: the follower folder '{root}' holds nothing named *.txt; expected a "
       "folder of message files named YYYYMMDDHHNN.txt\n" +
           kTry},
      {"unreadable message",
       {"{root}/dangling", "{root}/ok"},
       1,
       "pairloom-merge: '{root}/dangling/202301011200.txt': Cannot open file "
       "\"{root}/dangling/202301011200.txt\". No such file or directory.\n" +
           kHint},
      {"output named empty",
       {"-o", "", "{root}/missing", "{root}/ok"},
       2,
       "pairloom-merge: the output file name is empty\n" + kTry},
      {"output in a missing folder",
       {"-o", "{root}/no/such/out.txt", "{root}/ok", "{root}/other"},
       1,
       "pairloom-merge: Cannot create file \"{root}/no/such/out.txt\". No such file or "
       "directory.\n"},
      {"output is a folder",
       {"-o", "{root}/empty", "{root}/ok", "{root}/other"},
       1,
       "pairloom-merge: Cannot create file \"{root}/empty\". Is a directory.\n"},
      {"missing lead folder",
       {"{root}/missing", "{root}/ok"},
       2,
       "pairloom-merge: cannot open '{root}/missing': No such file or directory\n" + kTry},
      {"follower folder is a file",
       {"{root}/ok", "{root}/plain-file"},
       2,
       "pairloom-merge: the follower source '{root}/plain-file' is neither a folder nor an export "
       "Pairloom reads; it reads a folder of message files named YYYYMMDDHHNN.txt, a phone's SMS "
       "backup (XML, root <smses>, or a ZIP of messages.ndjson), a chat exported as text (.txt, or "
       "the .zip that holds it), a messenger's JSON export (result.json), an iPhone's Messages "
       "database (sms.db), or an iPhone's backup folder\n" +
           kTry},
      {"empty folder operand",
       {"", "{root}/ok"},
       2,
       "pairloom-merge: the lead folder is empty\n" + kTry},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> arguments;
    for (const std::string& word : c.arguments)
      arguments.push_back(Expand(word, root.path().string()));
    const RunResult result = RunMerge(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, Expand(c.err, root.path().string()));
    if (c.exitCode != 0) {
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST(MergeEndToEnd, UsageErrorsExitWith2AndPointToHelp) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {kMaster},
      {kMaster, kSlave, kSlave},
      {"--frobnicate", kMaster, kSlave},
      {"-x", kMaster, kSlave},
      {kMaster, kSlave, "--output"},
      {"--encoding=latin-1", kMaster, kSlave},
      {"--check", "--summary", kMaster, kSlave},
      {"--lead-name=", kMaster, kSlave},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? "(no arguments)" : arguments.front());
    const RunResult result = RunMerge(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(result.err.rfind("pairloom-merge: ", 0), 0u) << result.err;
    ASSERT_GE(result.err.size(), kTry.size());
    EXPECT_EQ(result.err.substr(result.err.size() - kTry.size()), kTry);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2);
  }
}

TEST(MergeEndToEnd, HelpAndVersionGoToStdout) {
  const RunResult help = RunMerge({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: pairloom-merge [OPTION]... LEAD_FOLDER FOLLOWER_FOLDER\n", 0),
            0u);
  const RunResult version = RunMerge({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("pairloom-merge ") + PAIRLOOM_VERSION +
                             "\n"
                             "Copyright (C) 2026 Pairloom team.\n"
                             "License GPLv3+: GNU GPL version 3 or later "
                             "<https://gnu.org/licenses/gpl.html>.\n"
                             "This is free software: you are free to change and redistribute it.\n"
                             "There is NO WARRANTY, to the extent permitted by law.\n");
}

TEST(MergeEndToEnd, StdoutThatCannotBeWrittenFailsTheRun) {
  RunOptions options;
  options.stdoutTo = StdoutTo::kDevFull;
  const RunResult result = RunMerge({kMaster, kSlave}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "pairloom-merge: Cannot write to standard output. No space left on device.\n");
  const RunResult help = RunMerge({"--help"}, options);
  EXPECT_EQ(help.exitCode, 1);
}

// A Windows-1251 archive and the same messages in UTF-8: "Привет", the byte 0x98 that
// Windows-1251 leaves undefined (U+0098), and "я" (0xFF); the follower says "ok".
struct EncodedArchives {
  TempDir root;
  std::string cpText = "\xCF\xF0\xE8\xE2\xE5\xF2 \x98\xFF";
  std::string utfText = "Привет \xC2\x98я";
  std::string cpLead = root.Write("cp/a/202301011200.txt", cpText);
  std::string cpFollower = root.Write("cp/b/202301011201.txt", "ok");
  std::string utfLead = root.Write("utf/a/202301011200.txt", utfText);
  std::string utfFollower = root.Write("utf/b/202301011201.txt", "ok");
};

std::string TwoLines(const std::string& lead, const std::string& text,
                     const std::string& follower) {
  return "01.01.2023\r\n12:00, " + lead + ":\t" + text + "\r\n12:01, " + follower + ":\tok\r\n";
}

TEST(MergeEndToEnd, NamesAndTextsAreWrittenInTheChosenEncoding) {
  const EncodedArchives a;
  const std::string cp = a.root.File("cp/");
  const std::string utf = a.root.File("utf/");
  const std::string annaCp = "\xC0\xED\xED\xE0";
  const std::string borisCp = "\xC1\xEE\xF0\xE8\xF1";
  const struct {
    const char* label;
    std::vector<std::string> options;
    std::string archive;
    std::string out;
  } cases[] = {
      {"the default: byte for byte, names in Windows-1251",
       {},
       cp,
       TwoLines(annaCp, a.cpText, borisCp)},
      {"Windows-1251 to UTF-8 loses nothing",
       {"--encoding=utf-8"},
       cp,
       TwoLines("Анна", a.utfText, "Борис")},
      {"UTF-8 to UTF-8 is byte for byte",
       {"--archive-encoding=utf-8", "-e", "utf-8"},
       utf,
       TwoLines("Анна", a.utfText, "Борис")},
      {"UTF-8 to Windows-1251, 0x98 back as it was",
       {"--archive-encoding", "UTF-8"},
       utf,
       TwoLines(annaCp, a.cpText, borisCp)},
      {"spelled out, the default again",
       {"--archive-encoding=windows-1251", "--encoding=windows-1251"},
       cp,
       TwoLines(annaCp, a.cpText, borisCp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> arguments = c.options;
    for (const char* word : {"--lead-name=Анна", "--follower-name=Борис"})
      arguments.push_back(word);
    arguments.push_back(c.archive + "a");
    arguments.push_back(c.archive + "b");
    const RunResult result = RunMerge(arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ToHex(result.out), ToHex(c.out));
  }

  // The worked example written in UTF-8, default names included.
  const RunResult defaults = RunMerge({"--encoding=utf-8", kMaster, kSlave});
  EXPECT_EQ(defaults.exitCode, 0);
  EXPECT_EQ(defaults.out, WorkedExampleBytes("Ведущий", "Ведомый"));
}

TEST(MergeEndToEnd, TextsTheEncodingsCannotCarryFailNamingTheirFile) {
  const TempDir root;
  const std::string lead = root.MakeFolder("lead") + "/";
  const std::string follower = root.MakeFolder("follower") + "/";
  root.Write("lead/202301011200.txt", "李 and 王");  // two characters Windows-1251 lacks
  root.Write("lead/202301011300.txt", "Windows-1251 bytes: \xCF\xF0\xE8");
  root.Write("follower/202301011201.txt", "ok");
  const std::string lacking = "'" + lead + "202301011200.txt'";
  const std::string invalidFile = "'" + lead + "202301011300.txt'";
  const std::string lacks = lacking + ": holds 2 characters that Windows-1251 lacks.\n";
  const std::string invalid =
      invalidFile + ": not valid UTF-8 (the first bad byte is at offset 20)";
  const std::string twoMarks = "01.01.2023\r\n12:00, " + kLeadCp1251 + ":\t? and ?\r\n12:01, " +
                               kFollowerCp1251 + ":\tok\r\n";
  const std::string marksWritten =
      "pairloom-merge: " + lacking + ": 2 characters that Windows-1251 lacks written as \"?\"\n";
  const std::string marksCounted =
      "pairloom-merge: 1 message written with \"?\" for characters Windows-1251 lacks\n";

  const RunResult refused = RunMerge({"--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "pairloom-merge: " + lacks +
                             "Try -e utf-8 to keep every character, --force to write \"?\" for "
                             "each one Windows-1251 lacks, or --keep-going to leave such "
                             "messages out.\n");

  // UTF-8 out: nothing is lacking, but the bytes that are no UTF-8 still fail.
  const RunResult utf = RunMerge({"--archive-encoding=utf-8", "-e", "utf-8", lead, follower});
  EXPECT_EQ(utf.exitCode, 1);
  EXPECT_EQ(utf.err, "pairloom-merge: " + invalid + "\n" + kHint);

  // Going on leaves out what fails, the lacking characters included: -k writes no '?'.
  const RunResult kept = RunMerge({"-k", "--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(kept.out, "01.01.2023\r\n12:01, " + kFollowerCp1251 + ":\tok\r\n");
  EXPECT_EQ(kept.err, "pairloom-merge: " + lacking +
                          ": holds 2 characters that Windows-1251 lacks. (left out)\n"
                          "pairloom-merge: " +
                          invalid +
                          " (left out)\n"
                          "pairloom-merge: 2 messages left out\n");

  // Forcing writes '?' for each lacking character and succeeds; the invalid text still fails.
  const RunResult forced = RunMerge({"-f", "--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(forced.exitCode, 1);
  EXPECT_EQ(forced.out, "");
  EXPECT_EQ(forced.err, marksWritten + "pairloom-merge: " + invalid + "\n" + kHint);
  const RunResult both = RunMerge({"--force", "-k", "--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(both.exitCode, 1);
  EXPECT_EQ(both.out, twoMarks);
  EXPECT_EQ(both.err, marksWritten + "pairloom-merge: " + invalid + " (left out)\n" + marksCounted +
                          "pairloom-merge: 1 message left out\n");
  root.Write("lead/202301011300.txt", "now valid");
  const RunResult forcedClean = RunMerge({"--force", "--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(forcedClean.exitCode, 0);
  EXPECT_EQ(forcedClean.err, marksWritten + marksCounted);

  const RunResult checked = RunMerge({"--check", "--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.out, lacking +
                             ": error: holds 2 characters that Windows-1251 lacks.\n"
                             "messages: 3, errors: 1, warnings: 0\n");
  const RunResult checkedForced =
      RunMerge({"--check", "-f", "--archive-encoding=utf-8", lead, follower});
  EXPECT_EQ(checkedForced.exitCode, 0);
  EXPECT_EQ(checkedForced.out, lacking +
                                   ": warning: 2 characters that Windows-1251 lacks would be "
                                   "written as \"?\"\n"
                                   "messages: 3, errors: 0, warnings: 1\n");
}

TEST(MergeEndToEnd, NamesThatCannotBeWrittenAreUsageErrors) {
  const struct {
    std::string argument;
    std::string message;
  } cases[] = {
      {"--lead-name=李",
       "the name given with --lead-name holds a character that Windows-1251 lacks; with -e "
       "utf-8 the transcript is written in UTF-8"},
      {"--follower-name=\xC2\xE5\xE4", "the name given with --follower-name is not valid UTF-8"},
      {"--lead-name=\xFF", "the name given with --lead-name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult result = RunMerge({c.argument, kMaster, kSlave});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pairloom-merge: " + c.message + "\n" + kTry);
  }
}

TEST(CheckEndToEnd, ListsEveryProblemOnceInNameOrder) {
  const TempDir root;
  const std::string lead = root.MakeFolder("lead") + "/";
  const std::string follower = root.MakeFolder("follower") + "/";
  root.Write("lead/202301011200.txt", "fine");
  root.Write("lead/202313011200.txt", "month 13");
  std::filesystem::create_symlink(root.File("gone"), lead + "202301021200.txt");
  root.MakeFolder("lead/202301031200.txt");
  root.Write("lead/notes.txt", "");
  root.Write("lead/20230104120a.txt", "");
  root.Write("lead/readme.md", "");
  root.Write("follower/202301011200.txt", "fine");
  // A name that is both invalid and unreadable is reported for both.
  std::filesystem::create_symlink(root.File("gone"), follower + "202302301200.txt");

  const RunResult result = RunMerge({"--check", root.File("lead"), follower});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "");
  const auto file = [](const std::string& folder, const char* name) {
    return "'" + folder + name + "': ";
  };
  const std::string monthNote =
      "note: a message file is named YYYYMMDDHHNN.txt (year, month, day, hour, minute); here ";
  EXPECT_EQ(
      result.out,
      file(lead, "202301021200.txt") + "error: Cannot open file \"" + lead +
          "202301021200.txt\". No such file or directory.\n" + file(lead, "202301031200.txt") +
          "warning: skipped: a folder, not a message file\n" + file(lead, "20230104120a.txt") +
          "warning: skipped: not a message file name (not twelve digits before "
          "\".txt\")\n" +
          file(lead, "202313011200.txt") +
          "error: ''2023/13/1 12:0:0.0'' is not a valid date and time.\n" +
          file(lead, "202313011200.txt") + monthNote + "the month is 13, not 01 to 12\n" +
          file(lead, "notes.txt") +
          "warning: skipped: not a message file name (not 16 characters long)\n" +
          file(follower, "202302301200.txt") +
          "error: ''2023/2/30 12:0:0.0'' is not a valid date and time.\n" +
          file(follower, "202302301200.txt") + monthNote +
          "the day is 30, not 01 to 28 as month 02 of 2023 has\n" +
          file(follower, "202302301200.txt") + "error: Cannot open file \"" + follower +
          "202302301200.txt\". No such file or directory.\n"
          "messages: 5, errors: 4, warnings: 3\n");

  // Quiet: the warnings are counted, not listed.
  const RunResult quiet = RunMerge({"--check", "-q", root.File("lead"), follower});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.out.find(": warning:"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("\nmessages: 5, errors: 4, warnings: 3\n"), std::string::npos);
}

TEST(CheckEndToEnd, CleanArchivePassesAndWarningsAloneDoNotFail) {
  const RunResult clean = RunMerge({"-c", kMaster, kSlave});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out, "messages: 7, errors: 0, warnings: 0\n");

  const TempDir root;
  root.Write("a/202301011200.txt", "fine");
  root.Write("a/old.txt", "");
  root.Write("b/202301011201.txt", "fine");
  const RunResult warned = RunMerge({"--check", root.File("a"), root.File("b")});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_EQ(warned.out, "'" + root.File("a/old.txt") +
                            "': warning: skipped: not a message file name "
                            "(not 16 characters long)\n"
                            "messages: 2, errors: 0, warnings: 1\n");
}

// Texts written as UTF-8 in an archive read as Windows-1251 would come out garbled.
TEST(CheckEndToEnd, WarnsAboutUtf8TextsInAWindows1251Archive) {
  const TempDir root;
  root.Write("a/202301011200.txt", "Привет");                    // UTF-8
  root.Write("a/202301011300.txt", "\xCF\xF0\xE8\xE2\xE5\xF2");  // Windows-1251
  root.Write("b/202301011201.txt", "plain ASCII");
  const RunResult warned = RunMerge({"--check", root.File("a"), root.File("b")});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_EQ(warned.out, "'" + root.File("a/202301011200.txt") +
                            "': warning: valid UTF-8 in a Windows-1251 archive; it would come "
                            "out garbled (try --archive-encoding=utf-8)\n"
                            "messages: 3, errors: 0, warnings: 1\n");
  // Read as what it is, the same archive is fine but for the Windows-1251 text.
  const RunResult asUtf8 =
      RunMerge({"--check", "--archive-encoding=UTF8", root.File("a"), root.File("b")});
  EXPECT_EQ(asUtf8.exitCode, 1);
  EXPECT_EQ(asUtf8.out, "'" + root.File("a/202301011300.txt") +
                            "': error: not valid UTF-8 (the first bad byte is at offset 0)\n"
                            "messages: 3, errors: 1, warnings: 0\n");
}

// The counts by participant hold also when both are given the same folder.
TEST(SummaryEndToEnd, LeftOutCountsBySideWithOneFolderForBoth) {
  const TempDir root;
  root.Write("d/202301011200.txt", "fine");
  std::filesystem::create_symlink(root.File("gone"), root.File("d/202301011300.txt"));
  root.Write("d/202313011200.txt", "month 13");
  const RunResult result = RunMerge({"-k", "-s", "-q", "d", "d"}, [&] {
    RunOptions options;
    options.workingDirectory = root.path().string();
    return options;
  }());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("lead d/: messages 3, skipped .txt entries 0, left out 2\n"
                            "follower d/: messages 3, skipped .txt entries 0, left out 2\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("pairloom-merge: 4 messages left out\n"), std::string::npos);
}

TEST(SummaryEndToEnd, WorkedExampleFigures) {
  const TempDir root;
  std::filesystem::copy(kMaster, root.File("Master"));
  std::filesystem::copy(kSlave, root.File("Slave"));
  root.Write("Slave/notes.txt", "not a message");
  RunOptions options;
  options.workingDirectory = root.path().string();
  const RunResult result = RunMerge({"--summary", "Master", "Slave/"}, options);
  EXPECT_EQ(result.exitCode, 0);
  ExpectWorkedExampleBytes(result.out);
  EXPECT_EQ(result.err,
            "pairloom-merge: 'Slave/notes.txt': warning: skipped: not a message file name (not 16 "
            "characters long)\n"
            "lead Master/: messages 4, skipped .txt entries 0\n"
            "follower Slave/: messages 3, skipped .txt entries 1\n"
            "first message: 04.03.2008 23:50\n"
            "last message: 07.03.2008 01:30\n"
            "day groups: 3\n");

  root.Write("none/notes.txt", "no messages, but something a folder of them would hold");
  root.Write("none2/notes.txt", "the same again");
  const RunResult empty = RunMerge({"-s", "-q", "none", "none2"}, options);
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "lead none/: messages 0, skipped .txt entries 1\n"
            "follower none2/: messages 0, skipped .txt entries 1\n"
            "first message: none\nlast message: none\nday groups: 0\n");
}

TEST(SummaryEndToEnd, NoSummaryAfterAFailedRun) {
  const FailingArchive archive;
  const RunResult result = RunMerge({"--summary", archive.lead, archive.follower});
  EXPECT_EQ(result.exitCode, 1);
  const std::string file = "pairloom-merge: '" + archive.lead + "/202313011200.txt': ";
  EXPECT_EQ(result.err, file + "''2023/13/1 12:0:0.0'' is not a valid date and time.\n" + file +
                            "note: a message file is named YYYYMMDDHHNN.txt (year, month, day, "
                            "hour, minute); here the month is 13, not 01 to 12\n" +
                            kHint);
}

// n messages, one a minute, all in the lead's folder.
std::string ArchiveOf(const TempDir& root, int n) {
  const std::string folder = root.MakeFolder("n" + std::to_string(n));
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "2023010%d%02d%02d.txt", 1 + i / 1440, i / 60 % 24, i % 60);
    root.Write("n" + std::to_string(n) + "/" + name, "m");
  }
  return folder;
}

TEST(ProgressEndToEnd, BarOnATerminalAbove128MessagesAndWipedAtTheEnd) {
  if (!testing::TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const TempDir root;
  // One message more in a folder of its own, on the same day as the other folder's.
  const std::string one = root.MakeFolder("one");
  root.Write("one/202301010300.txt", "m");
  RunOptions onTerminal;
  onTerminal.stderrTo = StderrTo::kTerminal;

  const RunResult shown = RunMerge({ArchiveOf(root, 128), one}, onTerminal);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.err.find("] 100%"), std::string::npos);
  ASSERT_FALSE(shown.err.empty());
  EXPECT_EQ(shown.err.substr(shown.err.rfind('\r', shown.err.size() - 2)),
            "\r" + std::string(47, ' ') + "\r");
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 130) << "transcript intact";

  const RunResult hidden = RunMerge({ArchiveOf(root, 127), one}, onTerminal);
  EXPECT_EQ(hidden.exitCode, 0);
  EXPECT_EQ(hidden.err, "");

  // Not a terminal: no bar, whatever the size.
  const RunResult piped = RunMerge({root.File("n128"), one});
  EXPECT_EQ(piped.err, "");
}

TEST(ProgressEndToEnd, FailedRunWipesTheBarBeforeItsMessage) {
  if (!testing::TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const TempDir root;
  const std::string folder = ArchiveOf(root, 200);
  root.Write("n200/202301021200.txt", "");
  std::filesystem::create_symlink(root.File("gone"), folder + "/202301021201.txt");
  RunOptions onTerminal;
  onTerminal.stderrTo = StderrTo::kTerminal;
  const RunResult result = RunMerge({folder, folder}, onTerminal);
  EXPECT_EQ(result.exitCode, 1);
  const std::string wipe = "\r" + std::string(47, ' ') + "\r";
  const std::string message = "pairloom-merge: '" + folder +
                              "/202301021201.txt': Cannot open file \"" + folder +
                              "/202301021201.txt\". No such file or directory.\r\n" +
                              "Try 'pairloom-merge --check' to list every problem, or "
                              "--keep-going to leave them out.\r\n";
  ASSERT_GE(result.err.size(), wipe.size() + message.size());
  EXPECT_EQ(result.err.substr(result.err.size() - message.size() - wipe.size()), wipe + message);
}

// The terminal shows each LF as CR LF, so a transcript's CR LF arrives as CR CR LF.
std::string AsOnTerminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

TEST(FolderEndToEnd, AFolderThatCannotBeListedIsAnErrorForTheMergeAndTheCheck) {
  const TempDir root;
  // Reachable for the unprivileged user, but the lead's folder can't be listed by it: 0311.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const std::string lead = root.MakeFolder("lead");
  root.Write("lead/202301011200.txt", "hidden");
  root.Write("follower/202301011201.txt", "seen");
  const std::string follower = root.File("follower");
  ASSERT_EQ(chmod(lead.c_str(), 0311), 0);
  RunOptions asUser;
  asUser.unprivileged = true;

  const RunResult merged = RunMerge({lead, follower}, asUser);
  EXPECT_EQ(merged.exitCode, 2);
  EXPECT_EQ(merged.out, "");
  EXPECT_EQ(merged.err, "pairloom-merge: cannot read folder '" + lead + "': Permission denied\n");

  // The same cause, the same status: the check lists what it can and ends with 2 as well.
  const RunResult checked = RunMerge({"--check", lead, follower}, asUser);
  EXPECT_EQ(checked.exitCode, 2);
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.out, "'" + lead + "/': error: cannot read folder '" + lead +
                             "': Permission denied\n"
                             "messages: 1, errors: 1, warnings: 0\n");
  chmod(lead.c_str(), 0755);
}

// Bad files of every kind in both folders, and a day (06.03) whose only message is bad.
struct MessyArchive {
  TempDir root;
  std::string lead = root.MakeFolder("lead") + "/";
  std::string follower = root.MakeFolder("follower") + "/";
  MessyArchive() {
    root.Write("lead/200803042350.txt", "Still awake?");
    root.Write("lead/200802301200.txt", "30 February");
    std::filesystem::create_symlink(root.File("gone"), lead + "200803050300.txt");
    std::filesystem::create_symlink(root.File("gone"), lead + "200803061200.txt");
    root.Write("lead/Thumbs.db", "");
    root.Write("follower/200803050015.txt", "Yes");
    // Past the size limit, sparse: refused before anything is read.
    const std::string large = root.Write("follower/200803051015.txt", "");
    std::filesystem::resize_file(large, 256LL * 1024 * 1024 + 1);
    root.Write("follower/200803071200.txt", "Later");
    root.Write("follower/200813011200.txt", "month 13");
  }
};

TEST(KeepGoingEndToEnd, LeavesOutEveryBadFileAndWritesTheRestAsIfTheyWereNotThere) {
  const MessyArchive a;
  const RunResult result = RunMerge(
      {"--keep-going", "--summary", "--lead-name=L", "--follower-name=F", a.lead, a.follower});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out,
            "04.03.2008\r\n23:50, L:\tStill awake?\r\n00:15, F:\tYes\r\n"
            "\r\n07.03.2008\r\n12:00, F:\tLater\r\n");
  const std::string noFile = "No such file or directory. (left out)\n";
  const auto file = [](const std::string& folder, const char* name) {
    return "pairloom-merge: '" + folder + name + "': ";
  };
  const std::string note =
      "note: a message file is named YYYYMMDDHHNN.txt (year, month, day, hour, minute); here ";
  EXPECT_EQ(result.err, file(a.lead, "200802301200.txt") +
                            "''2008/2/30 12:0:0.0'' is not a valid date and time. (left out)\n" +
                            file(a.lead, "200802301200.txt") + note +
                            "the day is 30, not 01 to 29 as month 02 of 2008 has\n" +
                            file(a.lead, "200803050300.txt") + "Cannot open file \"" + a.lead +
                            "200803050300.txt\". " + noFile + file(a.follower, "200803051015.txt") +
                            "Cannot open file \"" + a.follower +
                            "200803051015.txt\". File too large. (left out)\n" +
                            file(a.lead, "200803061200.txt") + "Cannot open file \"" + a.lead +
                            "200803061200.txt\". " + noFile + file(a.follower, "200813011200.txt") +
                            "''2008/13/1 12:0:0.0'' is not a valid date and time. (left out)\n" +
                            file(a.follower, "200813011200.txt") + note +
                            "the month is 13, not 01 to 12\n" + "lead " + a.lead +
                            ": messages 4, skipped .txt entries 0, left out 3\n" + "follower " +
                            a.follower +
                            ": messages 4, skipped .txt entries 0, left out 2\n"
                            "first message: 04.03.2008 23:50\n"
                            "last message: 07.03.2008 12:00\n"
                            "day groups: 2\n"
                            "pairloom-merge: 5 messages left out\n");

  // Into a file: written all the same, with the same bytes.
  const std::string target = a.root.File("out.txt");
  const RunResult toFile =
      RunMerge({"-k", "--lead-name=L", "--follower-name=F", "-o", target, a.lead, a.follower});
  EXPECT_EQ(toFile.exitCode, 1);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(ReadFileBytes(target), result.out);

  // Without it the first failure ends the run, names its file and points to --check.
  const RunResult stopped = RunMerge({"-s", a.lead, a.follower});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, file(a.lead, "200802301200.txt") +
                             "''2008/2/30 12:0:0.0'' is not a valid date and time.\n" +
                             file(a.lead, "200802301200.txt") + note +
                             "the day is 30, not 01 to 29 as month 02 of 2008 has\n" + kHint);
}

// A sysfs file announces 4096 bytes and gives fewer: the read failure without a path of its own.
TEST(MergeEndToEnd, AShortReadNamesItsFileToo) {
  const char* shortFile = "/sys/kernel/uevent_seqnum";
  if (access(shortFile, R_OK) != 0) GTEST_SKIP() << "no " << shortFile << " here";
  const TempDir root;
  const std::string lead = root.MakeFolder("lead") + "/";
  std::filesystem::create_symlink(shortFile, lead + "202301011200.txt");
  root.Write("follower/202301011201.txt", "ok");
  const RunResult result = RunMerge({lead, root.File("follower")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "pairloom-merge: '" + lead + "202301011200.txt': Stream read error.\n" + kHint);
}

TEST(KeepGoingEndToEnd, NothingLeftOutIsASuccess) {
  const RunResult result = RunMerge({"-k", kMaster, kSlave});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  ExpectWorkedExampleBytes(result.out);
}

TEST(WarningsEndToEnd, TxtEntriesThatAreNoMessagesAreNamedUnlessQuiet) {
  const TempDir root;
  std::filesystem::copy(kMaster, root.File("Master"));
  std::filesystem::copy(kSlave, root.File("Slave"));
  root.Write("Master/200803042350 (1).txt", "the copy of a shared minute");
  root.Write("Master/Thumbs.db", "");
  root.Write("Master/desktop.ini", "");
  root.Write("Slave/notes.TXT", "");
  root.MakeFolder("Slave/200803050000.txt");
  RunOptions options;
  options.workingDirectory = root.path().string();
  // The same words as the check's, one line each.
  const std::string warnings =
      "pairloom-merge: 'Master/200803042350 (1).txt': warning: skipped: not a message file "
      "name (not 16 characters long)\n"
      "pairloom-merge: 'Slave/200803050000.txt': warning: skipped: a folder, not a message "
      "file\n"
      "pairloom-merge: 'Slave/notes.TXT': warning: skipped: not a message file name (not 16 "
      "characters long)\n";
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {{{}, warnings}, {{"-q"}, ""}, {{"--quiet"}, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.empty() ? "quiet" : "warned");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"Master", "Slave"});
    const RunResult result = RunMerge(arguments, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, c.err);
    ExpectWorkedExampleBytes(result.out);
  }
}

TEST(OutputEndToEnd, DashIsStandardOutput) {
  const TempDir work;
  RunOptions options;
  options.workingDirectory = work.path().string();
  const RunResult result = RunMerge({"-o", "-", kMaster, kSlave}, options);
  EXPECT_EQ(result.exitCode, 0);
  ExpectWorkedExampleBytes(result.out);
  EXPECT_FALSE(std::filesystem::exists(work.File("-")));
}

TEST(TerminalEndToEnd, ATerminalGetsItsOwnEncodingUnlessOneIsGiven) {
  if (!testing::TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const std::string cp = WorkedExampleBytes(kLeadCp1251, kFollowerCp1251);
  const std::string utf = WorkedExampleBytes("Ведущий", "Ведомый");
  const struct {
    const char* label;
    std::string locale;
    bool onTerminal;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"a UTF-8 terminal", "C.UTF-8", true, {}, AsOnTerminal(utf)},
      {"a UTF-8 terminal, Windows-1251 asked for",
       "C.UTF-8",
       true,
       {"-e", "windows-1251"},
       AsOnTerminal(cp)},
      {"a terminal of another codeset", "C", true, {}, AsOnTerminal(cp)},
      {"a pipe under a UTF-8 locale", "C.UTF-8", false, {}, cp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.locale = c.locale;
    if (c.onTerminal) options.stdoutTo = StdoutTo::kTerminal;
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {kMaster, kSlave});
    const RunResult result = RunMerge(arguments, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, c.out);
  }
}

TEST(ProgressEndToEnd, TheBarFitsAThirtyColumnTerminal) {
  if (!testing::TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const TempDir root;
  const std::string folder = ArchiveOf(root, 300);
  RunOptions options;
  options.stderrTo = StderrTo::kTerminal;
  options.terminalColumns = 30;
  const RunResult result = RunMerge({"--quiet", folder, folder}, options);
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_NE(result.err.find("\r[" + std::string(22, '#') + "] 100%"), std::string::npos)
      << result.err;
  // Every drawing, and the wipe at the end, stays within 29 columns.
  std::size_t pieces = 0;
  for (std::size_t at = 0; at < result.err.size();) {
    const std::size_t next = std::min(result.err.find('\r', at + 1), result.err.size());
    EXPECT_LE(next - at - 1, 29u) << result.err.substr(at, next - at);
    at = next;
    ++pieces;
  }
  EXPECT_GT(pieces, 10u);
  EXPECT_EQ(result.err.substr(result.err.size() - 31), "\r" + std::string(29, ' ') + "\r");
}

// The merger with standard output on `stdoutFd` (one end of a pipe or socket made close-on-exec,
// whose other end `read` reads while the merger runs) and standard error in a file.
struct StreamRun {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;
  std::string err;
};

StreamRun RunMergeInto(const std::vector<std::string>& arguments, int stdoutFd,
                       const std::function<void()>& read) {
  const TempDir work;
  const std::string errPath = work.File("err");
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(stdoutFd, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    std::vector<std::string> words = {PAIRLOOM_MERGE_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // No run may hang the suite: a merger still running after 20 s dies of SIGALRM.
    alarm(20);
    char locale[] = "LC_ALL=C";
    char* envp[] = {locale, nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  close(stdoutFd);
  read();
  int status = 0;
  waitpid(child, &status, 0);
  StreamRun run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.err = ReadFileBytes(errPath);
  return run;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

// -o naming the stream standard output already is writes there, as -o - does; a socket
// can't even be opened by its name.
TEST(OutputEndToEnd, DevStdoutIntoAPipeOrASocketIsWrittenAsItIs) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "a socket" : "a pipe");
    int ends[2];
    ASSERT_EQ(
        socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC),
        0);
    std::string out;
    const StreamRun run = RunMergeInto({"-o", "/dev/stdout", kMaster, kSlave}, ends[1],
                                       [&] { out = ReadAll(ends[0]); });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    ExpectWorkedExampleBytes(out);
  }
}

// Enough messages that the transcript overflows a pipe's buffer many times.
struct LongArchive {
  TempDir root;
  LongArchive() {
    for (int day = 1; day <= 28; ++day)
      for (int hour = 10; hour < 20; ++hour) {
        char name[32];
        std::snprintf(name, sizeof name, "a/202301%02d%02d00.txt", day, hour);
        root.Write(name, std::string(1000, 'x'));
        name[0] = 'b';
        root.Write(name, std::string(1000, 'y'));
      }
  }
  std::string Lead() const { return root.File("a"); }
  std::string Follower() const { return root.File("b"); }
};

// A FIFO's reader that takes some and leaves: the run fails naming the FIFO, it is not killed
// by SIGPIPE (exit 141 in a shell). One that pauses is waited for, as by any filter.
TEST(OutputEndToEnd, FifoWhoseReaderPausesIsWaitedForAndOneThatLeavesFailsTheRun) {
  const LongArchive archive;
  const TempDir work;
  const std::string fifo = work.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the reader leaves" : "the reader pauses");
    int unused[2];
    ASSERT_EQ(pipe2(unused, O_CLOEXEC), 0);
    close(unused[0]);
    std::string taken;
    const StreamRun run =
        RunMergeInto({"-o", fifo, archive.Lead(), archive.Follower()}, unused[1], [&] {
          // Never waits for a writer that does not come: the merger's first bytes, or 10 s.
          const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
          pollfd first{reader, POLLIN, 0};
          if (poll(&first, 1, 10000) != 1) {
            close(reader);
            return;
          }
          fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
          char some[4096];
          const ssize_t got = read(reader, some, sizeof some);
          if (got > 0) taken.assign(some, static_cast<std::size_t>(got));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (leaves)
            close(reader);
          else
            taken += ReadAll(reader);
        });
    if (leaves) {
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "pairloom-merge: Cannot write to file \"" + fifo + "\". Broken pipe.\n");
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_GT(taken.size(), 500000u);
    }
  }
}

// A pipe whose reader stops early (as `| head` does): a failure naming standard output, exit 1,
// not a death by SIGPIPE.
TEST(OutputEndToEnd, StandardOutputWhoseReaderLeavesFailsTheRun) {
  const LongArchive archive;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // the merger must not hold the reading end too
  const StreamRun run = RunMergeInto({archive.Lead(), archive.Follower()}, ends[1], [&] {
    char some[4096];
    (void)!read(ends[0], some, sizeof some);
    close(ends[0]);
  });
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "pairloom-merge: Cannot write to standard output. Broken pipe.\n");
}

// The system's reason is added to the design's "Stream write error" on the console.
TEST(OutputEndToEnd, WriteFailureGivesTheSystemsReason) {
  const RunResult result = RunMerge({"-o", "/dev/full", kMaster, kSlave});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "pairloom-merge: Stream write error. No space left on device.\n");
}

}  // namespace
}  // namespace pairloom::cli
