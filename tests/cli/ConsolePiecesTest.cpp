// SPDX-License-Identifier: GPL-3.0-or-later
// The console merger's own sinks and its survey of a folder, in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Subprocess.h"
#include "archive/FolderScan.h"
#include "base/Errors.h"
#include "cli/ArchiveListing.h"
#include "cli/CommandLine.h"
#include "cli/MergeProgram.h"
#include "cli/ProgressBar.h"
#include "cli/TranscriptBuffer.h"

namespace pairloom::cli {
namespace {

using testing::TempDir;

TEST(TranscriptBuffer, EveryLineEndsInCrLfAndGroupsAreCounted) {
  TranscriptBuffer buffer;
  buffer.AddLine("stale");
  buffer.ClearLines();
  EXPECT_EQ(buffer.LineCount(), 0);
  EXPECT_EQ(buffer.DayGroups(), 0);
  EXPECT_EQ(buffer.Text(), "");

  buffer.ReserveForMessages(3, 7);
  for (const char* line : {"04.03.2008", "x", "", "05.03.2008", "", "07.03.2008", "y\t"})
    buffer.AddLine(line);
  EXPECT_EQ(buffer.Text(), "04.03.2008\r\nx\r\n\r\n05.03.2008\r\n\r\n07.03.2008\r\ny\t\r\n");
  EXPECT_EQ(buffer.LineCount(), 7);
  EXPECT_EQ(buffer.DayGroups(), 3);
}

// Reads what the bar wrote into a pipe.
class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Written() {
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fds_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  static int Redraws(const std::string& text) {
    int count = 0;
    for (std::size_t at = text.find("\r["); at != std::string::npos; at = text.find("\r[", at + 1))
      ++count;
    return count;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ProgressBarTest, RedrawsOnlyWhenThePercentageChangesAndWipesAtTheEnd) {
  ProgressBar bar(fds_[1], Drawing::kOn);
  bar.SetProgress(0);
  bar.SetMaxValue(1000);
  bar.SetVisible(bar.MaxValue() > 128);
  for (int i = 0; i < 1000; ++i) bar.Advance(1);
  bar.SetVisible(false);
  const std::string text = Written();
  EXPECT_EQ(Redraws(text), 101);  // 0 % to 100 %, each once
  const std::string wipe = "\r" + std::string(ProgressBar::BarText(100).size(), ' ') + "\r";
  ASSERT_GE(text.size(), wipe.size());
  EXPECT_EQ(text.substr(text.size() - wipe.size()), wipe);
  EXPECT_NE(text.find("\r" + ProgressBar::BarText(100)), std::string::npos);
  EXPECT_EQ(ProgressBar::BarText(50), "[" + std::string(20, '#') + std::string(20, ' ') + "]  50%");
}

TEST_F(ProgressBarTest, AFailedRunStillWipesTheBar) {
  {
    ProgressBar bar(fds_[1], Drawing::kOn);
    bar.SetMaxValue(200);
    bar.SetVisible(true);
    bar.Advance(37);
    // No SetVisible(false): the object going away must not leave the bar on the screen.
  }
  const std::string text = Written();
  EXPECT_EQ(Redraws(text), 2);
  EXPECT_EQ(text.back(), '\r');
  EXPECT_NE(text.find("]  18%"), std::string::npos);
}

TEST_F(ProgressBarTest, DrawsNothingWhenHiddenOrNotOnATerminal) {
  {
    ProgressBar hidden(fds_[1], Drawing::kOn);
    hidden.SetMaxValue(100);
    hidden.SetVisible(false);
    for (int i = 0; i < 100; ++i) hidden.Advance(1);
    ProgressBar off(fds_[1], Drawing::kOff);
    off.SetMaxValue(1000);
    off.SetVisible(true);
    for (int i = 0; i < 1000; ++i) off.Advance(1);
    off.SetVisible(false);
    EXPECT_EQ(off.MaxValue(), 1000);
  }
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(ProgressBar::DrawingFor(fds_[1]), Drawing::kOff);
}

// A bar on a real pseudo-terminal whose size the test changes.
TEST(ProgressBarOnATerminal, FitsTheWidthAndFollowsAResize) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) GTEST_SKIP() << "no terminal";
  fcntl(master, F_SETFL, O_NONBLOCK);
  const auto written = [master] {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(master, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  };
  {
    ProgressBar bar(slave, ProgressBar::DrawingFor(slave));
    bar.SetMaxValue(100);
    bar.SetVisible(true);
    bar.Advance(10);
    EXPECT_EQ(written(), "\r" + ProgressBar::BarText(0) + "\r" + ProgressBar::BarText(10));

    // Not the terminal's own process group, so the signal comes from the test itself.
    size.ws_col = 20;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    raise(SIGWINCH);
    bar.Advance(0);  // the same percentage, redrawn only because the width changed
    EXPECT_EQ(written(), "\r" + std::string(19, ' ') + "\r\r[" + std::string(1, '#') +
                             std::string(11, ' ') + "]  10%");
    bar.SetVisible(false);
    EXPECT_EQ(written(), "\r" + std::string(19, ' ') + "\r");
  }
  struct sigaction after = {};
  sigaction(SIGWINCH, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL) << "the bar leaves SIGWINCH as it found it";
  close(master);
  close(slave);
}

TEST(ProgressBarText, NarrowTerminals) {
  const struct {
    int columns;
    std::string text;
  } cases[] = {
      {0, "[" + std::string(20, '#') + std::string(20, ' ') + "]  50%"},  // unknown width
      {200, "[" + std::string(20, '#') + std::string(20, ' ') + "]  50%"},
      {30, "[" + std::string(11, '#') + std::string(11, ' ') + "]  50%"},
      {9, "[ ]  50%"},
      {8, " 50%"},
      {5, " 50%"},
      {4, ""},
      {1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressBar::BarText(50, c.columns), c.text) << c.columns;
}

TEST(SurveyFolder, TellsWhyTheScanPassesOverEachTxtEntry) {
  const TempDir folder;
  folder.Write("202301011200.txt", "message");
  folder.Write("202301011201.TXT", "message, other letter case");
  folder.Write("notes.txt", "");
  folder.Write("2023010112.txt", "");
  folder.Write("20230101120a.txt", "");
  folder.Write("readme.md", "not .txt: neither taken nor reported");
  folder.MakeFolder("202301011300.txt");
  folder.MakeFolder("elsewhere");
  std::filesystem::create_directory_symlink(folder.File("elsewhere"),
                                            folder.File("202301011400.txt"));
  // A dangling link is taken by the scan (and fails when read), so it is not skipped.
  std::filesystem::create_symlink(folder.File("gone"), folder.File("202301011500.txt"));

  const FolderSurvey survey = SurveyFolder(folder.Folder());
  EXPECT_EQ(survey.error, 0);
  EXPECT_EQ(survey.textEntries, 8);
  const auto& skipped = survey.skipped;
  ASSERT_EQ(skipped.size(), 5u);
  const std::pair<const char*, SkipReason> expected[] = {
      {"2023010112.txt", SkipReason::kWrongLength}, {"20230101120a.txt", SkipReason::kNotDigits},
      {"202301011300.txt", SkipReason::kFolder},    {"202301011400.txt", SkipReason::kFolder},
      {"notes.txt", SkipReason::kWrongLength},
  };
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(skipped[i].name, expected[i].first);
    EXPECT_EQ(skipped[i].reason, expected[i].second) << skipped[i].name;
  }

  // Together with the scan's list, every ".txt" entry is accounted for exactly once.
  // The survey's messages are the scan's own list.
  MessageNameList taken;
  CollectMessageFiles(folder.Folder(), taken);
  ASSERT_EQ(survey.messages.size(), taken.size());
  std::set<std::string> all;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(survey.messages[i], taken[i]);
    all.emplace(taken[i]);
  }
  for (const auto& entry : skipped) EXPECT_TRUE(all.insert(entry.name).second) << entry.name;
  EXPECT_EQ(all.size(), 8u);
}

TEST(SurveyFolder, AMissingFolderHasNoneAndSaysWhy) {
  const FolderSurvey survey = SurveyFolder("/nonexistent/pairloom/");
  EXPECT_EQ(survey.error, ENOENT);
  EXPECT_TRUE(survey.skipped.empty());
  EXPECT_TRUE(survey.messages.empty());
  EXPECT_EQ(survey.textEntries, 0);
}

// What a body run as the program's whole writes on standard error, and its exit status.
struct Reported {
  int status;
  std::string err;
};

Reported ReportingFailuresOf(const std::function<int()>& body) {
  const TempDir capture;
  const int file = open(capture.File("err").c_str(), O_WRONLY | O_CREAT, 0600);
  const int saved = dup(2);
  dup2(file, 2);
  close(file);
  const int status = RunReportingFailures(body);
  dup2(saved, 2);
  close(saved);
  return {status, testing::ReadFileBytes(capture.File("err"))};
}

// Whatever a run throws ends as one line and a status, never in std::terminate.
TEST(RunReportingFailures, EveryKindOfFailureEndsWithItsLineAndStatus) {
  const struct {
    const char* label;
    std::function<int()> body;
    int status;
    std::string err;
  } cases[] = {
      {"success", [] { return 0; }, 0, ""},
      {"a failure of the program's own", []() -> int { throw EReadError(); }, 1,
       "pairloom-merge: Stream read error.\n"},
      {"a usage error", []() -> int { throw UsageError("missing FOLLOWER_FOLDER"); }, 2,
       "pairloom-merge: missing FOLLOWER_FOLDER\n"
       "Try 'pairloom-merge --help' for more information.\n"},
      {"a write in place that kept the old content beside the file",
       []() -> int { throw EWriteError(EIO, "/home/u/out.txt.Ab12Cd~"); }, 1,
       "pairloom-merge: Stream write error. Input/output error. The old content is kept in "
       "\"/home/u/out.txt.Ab12Cd~\"\n"},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, 1,
       "pairloom-merge: Out of memory.\n"},
      {"a standard exception", []() -> int { throw std::out_of_range("vector::at"); }, 1,
       "pairloom-merge: internal error: vector::at.\n"},
      {"a standard exception of the system",
       []() -> int { throw std::system_error(EIO, std::generic_category(), "read"); }, 1,
       "pairloom-merge: internal error: read: Input/output error.\n"},
      {"anything else", []() -> int { throw 42; }, 1,
       "pairloom-merge: internal error: an unknown failure.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Reported reported = ReportingFailuresOf(c.body);
    EXPECT_EQ(reported.status, c.status);
    EXPECT_EQ(reported.err, c.err);
  }
}

TEST(DateProblemNote, SaysWhichFieldIsOutOfItsRange) {
  const std::string head =
      "a message file is named YYYYMMDDHHNN.txt (year, month, day, hour, minute); here ";
  const struct {
    const char* name;
    std::string note;  // after the head; empty for a valid name
  } cases[] = {
      {"202301011200.txt", ""},
      {"202402291200.TXT", ""},
      {"000001011200.txt", "the year is 0000, not 0001 to 9999"},
      {"202300011200.txt", "the month is 00, not 01 to 12"},
      {"202313011200.txt", "the month is 13, not 01 to 12"},
      {"202301001200.txt", "the day is 00, not 01 to 31 as month 01 of 2023 has"},
      {"202302291200.txt", "the day is 29, not 01 to 28 as month 02 of 2023 has"},
      {"202304311200.txt", "the day is 31, not 01 to 30 as month 04 of 2023 has"},
      {"202301012400.txt", "the hour is 24, not 00 to 23"},
      {"202301011260.txt", "the minute is 60, not 00 to 59"},
      {"notes.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DateProblemNote(c.name), c.note.empty() ? "" : head + c.note);
  }
}

// A Windows-1251 archive holding texts written as UTF-8 would come out garbled.
TEST(LooksLikeUtf8Letters, TellsUtf8TextFromWindows1251Bytes) {
  const struct {
    const char* label;
    std::string text;
    bool utf8;
  } cases[] = {
      {"Cyrillic in UTF-8", "Привет", true},
      {"Latin letters with marks in UTF-8", "Zoë", true},
      {"Cyrillic in Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", false},
      {"plain ASCII", "hello", false},
      {"an emoji alone, no letter", "\xF0\x9F\x98\x80", false},
      {"a sign that is no letter", "\xC3\x97", false},  // U+00D7
      {"Windows-1251 bytes that happen to pair like UTF-8, no letter", "\xC2\xA9", false},
      {"UTF-8 letters beside an emoji", "ok \xF0\x9F\x98\x80 да", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(LooksLikeUtf8Letters(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace pairloom::cli
