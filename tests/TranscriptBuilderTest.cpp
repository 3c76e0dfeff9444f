// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript builder, watched through recording sinks that log every call in order.
#include "transcript/TranscriptBuilder.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tests/support/Support.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

using testing::CallLog;
using testing::Participant;
using testing::RecordingProgress;
using testing::RecordingSink;
using testing::TempDir;

const std::string kLead = testing::kLeadCp1251;
const std::string kFollower = testing::kFollowerCp1251;

// Two message folders and everything a run needs around them.
struct BuilderRun {
  // The members below are built in this order, and later ones read earlier ones: the sources take
  // their folder names from the two directories, and the sink and the progress gauge are handed
  // the log. Moving a member above what it reads would use an object not yet constructed.
  TempDir lead;
  TempDir follower;
  CallLog log;
  RecordingSink sink{log};
  RecordingProgress progress{log};
  // Holds the busy values in the order they were reported. A second Go() on the same run appends
  // to it and to the log.
  std::vector<bool> busy;

  Participant leadSource{kLead, lead.Folder()};
  Participant followerSource{kFollower, follower.Folder()};

  // Runs the builder without a message handler, so a failing message ends the run with an
  // exception. The callback writes into the same log as the sink and the gauge, which lets a test
  // compare the order of calls across all three.
  void Go() {
    BuildTranscript(leadSource, followerSource, sink, progress, [this](bool value) {
      busy.push_back(value);
      log.calls.push_back(value ? "Busy true" : "Busy false");
    });
  }
  // The message failure of a run, or "" when it succeeded.
  std::string GoExpectingFailure() {
    // Only Exception is turned into a string. Anything else thrown leaves the function and fails
    // the test through gtest.
    try {
      Go();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
};

TEST(BuildTranscript, WorkedExample) {
  BuilderRun run;
  testing::WriteWorkedExample(run.lead.Folder(), run.follower.Folder());
  // Lines put in beforehand show that the run empties the sink. Without that step they would stand
  // ahead of the expected ones.
  run.sink.lines = {"left over", "from before"};
  run.Go();

  const std::vector<std::string> expected = testing::WorkedExampleLines(kLead, kFollower);
  EXPECT_EQ(run.sink.lines, expected);
  EXPECT_EQ(run.progress.progress, 7);
  EXPECT_EQ(run.progress.max, 7);
  EXPECT_EQ(run.progress.advances, 7);
  EXPECT_FALSE(run.progress.everShown);
  EXPECT_EQ(run.busy, (std::vector<bool>{true, false}));

  // The protocol: busy first, clear before any line, progress reset then sized, hidden last
  // but for busy.
  const auto& calls = run.log.calls;
  // An assertion that ends the test, because the checks below index into the log. Eight is the six
  // opening calls plus the two closing ones, the fewest for which those positions don't overlap.
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(calls[0], "Busy true");
  EXPECT_EQ(calls[1], "ClearLines");
  EXPECT_EQ(calls[2], "Progress 0");
  EXPECT_EQ(calls[3], "MaxValue 7");
  // Visibility is set at both ends of the run. Here it is false because 7 messages don't exceed
  // the limit of 128 above which the gauge is shown.
  EXPECT_EQ(calls[4], "Visible false");
  EXPECT_EQ(calls[5], "AddLine 04.03.2008");
  EXPECT_EQ(calls[calls.size() - 2], "Visible false");
  EXPECT_EQ(calls.back(), "Busy false");

  // Each message's line is in the sink before the gauge moves for it, one step a message, and
  // the gauge moves for nothing else.
  std::vector<std::string> body(calls.begin() + 5, calls.end() - 2);
  std::vector<std::string> expectedBody;
  for (const auto& line : expected) {
    expectedBody.push_back("AddLine " + line);
    // A tab tells a message line from a date header or a blank separator, which have none. So
    // "AddLine 04.03.2008" is followed directly by the next line, while a message line is followed
    // by its "Advance 1".
    if (line.find('\t') != std::string::npos) expectedBody.push_back("Advance 1");
  }
  EXPECT_EQ(body, expectedBody);

  // A second run over the same folders starts from a cleared sink and gives the same lines.
  run.Go();
  // Only the lines are compared after the second run, since the log and the busy list still hold
  // the entries of the first one.
  EXPECT_EQ(run.sink.lines, expected);
}

// One case: the label names it in the test output, leadFiles are timestamps of the form year,
// month, day, hour, minute without the ".txt", and expected is the whole content of the sink.
struct DayGroupRow {
  const char* label;
  std::vector<std::string> leadFiles;
  std::vector<std::string> expected;
};

class DayGroups : public ::testing::TestWithParam<DayGroupRow> {};

// The follower's folder stays empty and each file holds "x", so the expected lines depend on
// nothing but the timestamps.
TEST_P(DayGroups, OpenAndCloseAtThreeInTheMorning) {
  BuilderRun run;
  run.leadSource.name = "L";
  for (const auto& f : GetParam().leadFiles) run.lead.Write(f + ".txt", "x");
  run.Go();
  EXPECT_EQ(run.sink.lines, GetParam().expected);
}

// A group takes the date of its first message and lasts up to and including 03:00 of the following
// day. In the first row 03:00 on 2 January is still under 01.01.2023, and 03:01 brings a blank
// line and the header 02.01.2023. Later messages of the group don't move its end: in the second
// row 01:30 on 1 January opens a group that still takes 02:59 on the 2nd.
INSTANTIATE_TEST_SUITE_P(
    BuildTranscript, DayGroups,
    ::testing::Values(
        DayGroupRow{
            "03:00 of the next day stays, 03:01 opens a group",
            {"202301011200", "202301020300", "202301020301"},
            {"01.01.2023", "12:00, L:\tx", "03:00, L:\tx", "", "02.01.2023", "03:01, L:\tx"}},
        DayGroupRow{
            "a first message after midnight lasts to 03:00 next day",
            {"202301010130", "202301020259", "202301020301"},
            {"01.01.2023", "01:30, L:\tx", "02:59, L:\tx", "", "02.01.2023", "03:01, L:\tx"}},
        DayGroupRow{"days without messages give no lines",
                    {"202301011200", "202301091200"},
                    {"01.01.2023", "12:00, L:\tx", "", "09.01.2023", "12:00, L:\tx"}},
        DayGroupRow{"a message at 03:00 of its group's own date opens no new group",
                    {"202301010100", "202301010300", "202301012359", "202301020300"},
                    {"01.01.2023", "01:00, L:\tx", "03:00, L:\tx", "23:59, L:\tx", "03:00, L:\tx"}},
        // A reset phone clock: the first message still opens a group, no stray blank line.
        DayGroupRow{"a first message at or before day 0 opens a group",
                    {"000101010000", "000101020400", "189912300000"},
                    {"01.01.0001", "00:00, L:\tx", "", "02.01.0001", "04:00, L:\tx", "",
                     "30.12.1899", "00:00, L:\tx"}}),
    testing::ByLabel());

// Timestamps have no seconds, so ties are ordinary. Of two heads with the same minute the
// follower's is written first: f1 before l1, then f2 before l2. f3 shows that one list goes on
// after the other has run out.
TEST(BuildTranscript, FollowerFirstAtEqualMinutes) {
  BuilderRun run;
  run.leadSource.name = "L";
  run.followerSource.name = "F";
  run.lead.Write("202301011200.txt", "l1");
  run.lead.Write("202301011201.txt", "l2");
  run.follower.Write("202301011200.txt", "f1");
  run.follower.Write("202301011201.txt", "f2");
  run.follower.Write("202301011202.txt", "f3");
  run.Go();
  EXPECT_EQ(run.sink.lines,
            (std::vector<std::string>{"01.01.2023", "12:00, F:\tf1", "12:00, L:\tl1",
                                      "12:01, F:\tf2", "12:01, L:\tl2", "12:02, F:\tf3"}));
}

TEST(BuildTranscript, NamesAndTextsAreCopiedByteForByte) {
  BuilderRun run;
  // The name contains the same colon and tab that separate name from text in a line, and they come
  // out unescaped.
  run.followerSource.name = "A:\tB";
  // An empty file is still a message: its line ends right after the tab.
  run.follower.Write("202301011200.txt", "");
  // 0xFF can't occur in UTF-8, so these bytes would be altered or rejected by any step that
  // decoded the text as such.
  run.follower.Write("202301011201.txt", "\xFF\x98\x01");
  run.Go();
  EXPECT_EQ(run.sink.lines, (std::vector<std::string>{"01.01.2023", "12:00, A:\tB:\t",
                                                      "12:01, A:\tB:\t\xFF\x98\x01"}));
}

TEST(BuildTranscript, EmptyFoldersClearTheSinkAndRaiseNothing) {
  BuilderRun run;
  // This name is not a timestamp, so the scan doesn't count it and the maximum stays 0.
  run.lead.Write("notes.txt", "not a message");
  run.sink.lines = {"old"};
  run.Go();
  EXPECT_TRUE(run.sink.lines.empty());
  EXPECT_EQ(run.progress.max, 0);
  EXPECT_FALSE(run.progress.everShown);
  EXPECT_EQ(run.busy, (std::vector<bool>{true, false}));
}

TEST(BuildTranscript, ProgressShownOnlyAbove128Messages) {
  // The limit applies to both folders together. With 129 messages the follower has 65 and the lead
  // 64, neither above 128 alone.
  for (int total : {128, 129}) {
    BuilderRun run;
    for (int i = 0; i < total; ++i) {
      char name[32];
      // Days stop at 28 so that the date is valid in every month. The last index, 128, gives month
      // 5 and day 17, hence "202305171200.txt".
      std::snprintf(name, sizeof name, "2023%02d%02d1200.txt", 1 + i / 28, 1 + i % 28);
      (i % 2 ? run.lead : run.follower).Write(name, "x");
    }
    run.Go();
    EXPECT_EQ(run.progress.everShown, total == 129) << total;
    EXPECT_FALSE(run.progress.visible) << total;
    EXPECT_EQ(run.progress.progress, total);
    EXPECT_EQ(run.progress.max, total);
  }
}

// One failing run: message is the text of the exception, and linesKept is what the sink still
// holds after it.
struct InvalidNameRow {
  const char* label;
  std::vector<std::string> leadFiles;
  std::vector<std::string> followerFiles;
  std::string message;
  std::vector<std::string> linesKept;
};

class InvalidNames : public ::testing::TestWithParam<InvalidNameRow> {};

// A name is decoded when it becomes the next one in its list, not while the folder is scanned. The
// lines written before that stay, and the gauge is hidden and busy reset although the run ends in
// an exception.
TEST_P(InvalidNames, StopTheRunWhenTheyBecomeAHead) {
  const InvalidNameRow& row = GetParam();
  BuilderRun run;
  run.leadSource.name = "L";
  for (const auto& f : row.leadFiles) run.lead.Write(f + ".txt", "x");
  for (const auto& f : row.followerFiles) run.follower.Write(f + ".txt", "x");
  EXPECT_EQ(run.GoExpectingFailure(), row.message);
  EXPECT_EQ(run.sink.lines, row.linesKept);
  EXPECT_FALSE(run.progress.visible);
  EXPECT_EQ(run.busy, (std::vector<bool>{true, false}));
}

// Both heads are decoded before one is chosen. So in the first row month 13 on the follower's side
// stops the run before the lead's good message is written, and in the second the lead's error
// comes first. In the third, day 32 sorts after the two January 1 files, whose lines are already
// in the sink.
INSTANTIATE_TEST_SUITE_P(
    BuildTranscript, InvalidNames,
    ::testing::Values(InvalidNameRow{"in the follower's list, although the lead's head is earlier",
                                     {"202301011200"},
                                     {"202313011200"},
                                     "''2023/13/1 12:0:0.0'' is not a valid date and time",
                                     {}},
                      InvalidNameRow{"both heads invalid: the lead's is reported",
                                     {"202302301200"},
                                     {"202313011200"},
                                     "''2023/2/30 12:0:0.0'' is not a valid date and time",
                                     {}},
                      InvalidNameRow{"after some lines",
                                     {"202301011200", "202301011300", "202301321200"},
                                     {},
                                     "''2023/1/32 12:0:0.0'' is not a valid date and time",
                                     {"01.01.2023", "12:00, L:\tx", "13:00, L:\tx"}}),
    testing::ByLabel());

TEST(BuildTranscript, UnreadableFileKeepsTheLinesBeforeIt) {
  BuilderRun run;
  run.leadSource.name = "L";
  run.lead.Write("202301011200.txt", "x");
  // Listed by the scan (a dangling link is no directory), but it can't be opened.
  ASSERT_EQ(symlink("missing", run.lead.File("202301021200.txt").c_str()), 0);
  run.lead.Write("202301031200.txt", "never reached");
  // These 130 messages bring the total to 133, above 128, so the gauge is shown and the test can
  // see it hidden again after the failure. Their 2024 dates put them after the lead's files, so
  // none is reached.
  for (int i = 0; i < 130; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "2024%02d%02d1200.txt", 1 + i / 28, 1 + i % 28);
    run.follower.Write(name, "y");
  }
  EXPECT_EQ(run.GoExpectingFailure(), "Cannot open file \"" + run.lead.Folder() +
                                          "202301021200.txt\". No such file or directory");
  // The message opened a group: its blank separator and header are the last lines.
  EXPECT_EQ(run.sink.lines,
            (std::vector<std::string>{"01.01.2023", "12:00, L:\tx", "", "02.01.2023"}));
  EXPECT_TRUE(run.progress.everShown);
  EXPECT_FALSE(run.progress.visible);
  // The first message alone moved the gauge. The one that could not be opened had its header
  // written but no step counted.
  EXPECT_EQ(run.progress.progress, 1);
  EXPECT_EQ(run.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(run.log.calls.back(), "Busy false");
}

TEST(BuildTranscript, SourcesAreAskedAnewForEveryMessage) {
  // A source whose answers change shows that nothing is cached across messages.
  struct Counting : ParticipantSource {
    std::string folder;
    mutable int names = 0;
    // Each call gives a new name, so the result also counts the calls. The method is const in the
    // interface, hence the mutable counter.
    std::string PersonName() const override { return "N" + std::to_string(++names); }
    std::string Directory() const override { return folder; }
  };
  TempDir lead, follower;
  lead.Write("202301011200.txt", "a");
  lead.Write("202301011300.txt", "b");
  Counting leadSource;
  leadSource.folder = lead.Folder();
  Counting followerSource;
  followerSource.folder = follower.Folder();
  CallLog log;
  RecordingSink sink(log);
  RecordingProgress progress(log);
  // A null busy callback is accepted, and the handler argument is left to its default.
  BuildTranscript(leadSource, followerSource, sink, progress, nullptr);
  // N1 then N2 means exactly one question per message. A cached name would give N1 twice, and an
  // extra call would skip a number.
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"01.01.2023", "12:00, N1:\ta", "13:00, N2:\tb"}));
}

const char* SideName(Side side) { return side == Side::kLead ? "lead" : "follower"; }

// A handler that records every text and failure it is told of, with its side, and answers with
// one action for all.
struct RecordingHandler : MessageHandler {
  FailureAction action = FailureAction::kSkip;
  std::vector<std::string> prepared;  // "side name"
  std::vector<std::string> failures;  // "side name: message"
  void PrepareText(const MessageOrigin& origin, std::string& text) override {
    // The parentheses make the space join a std::string first. Without them two character pointers
    // would be added, which doesn't compile.
    prepared.push_back(SideName(origin.side) + (" " + std::string(origin.item)));
    // The text was recorded above before this throw, so a refused message appears in prepared as
    // well. The builder passes the exception on to OnMessageFailure.
    if (text == "refuse") throw Exception("refused");
    // The text is changed in place through the reference, and the sink gets the changed version:
    // "z" becomes "[z]".
    if (origin.item.substr(0, 4) == "2025") text = "[" + text + "]";
  }
  FailureAction OnMessageFailure(const MessageOrigin& origin, const Exception& failure) override {
    failures.push_back(SideName(origin.side) + (" " + std::string(origin.item)) + ": " +
                       failure.Message());
    return action;
  }
};

TEST(BuildTranscript, HandlerSkipsFailingMessagesAsIfTheirFilesWereMissing) {
  BuilderRun run;
  run.leadSource.name = "L";
  run.followerSource.name = "F";
  run.lead.Write("202301011200.txt", "x");
  run.lead.Write("202301021200.txt", "refuse");  // the only message of its day
  run.lead.Write("202302301200.txt", "bad date");
  ASSERT_EQ(symlink("missing", run.follower.File("202301011300.txt").c_str()), 0);
  run.follower.Write("202301031200.txt", "y");
  run.follower.Write("202501011200.txt", "z");
  RecordingHandler handler;
  BuildTranscript(run.leadSource, run.followerSource, run.sink, run.progress, nullptr, &handler);

  // No header for 02.01.2023 appears, because the one message of that day was skipped, and a
  // single blank line separates the groups around it. A run that stops on such a failure leaves
  // the header behind instead.
  EXPECT_EQ(run.sink.lines,
            (std::vector<std::string>{"01.01.2023", "12:00, L:\tx", "", "03.01.2023",
                                      "12:00, F:\ty", "", "01.01.2025", "12:00, F:\t[z]"}));
  EXPECT_EQ(handler.failures,
            (std::vector<std::string>{
                "follower 202301011300.txt: Cannot open file \"" + run.follower.Folder() +
                    "202301011300.txt\". No such file or directory",
                "lead 202301021200.txt: refused",
                "lead 202302301200.txt: ''2023/2/30 12:0:0.0'' is not a valid date and time"}));
  // Skipped messages still count as consumed.
  EXPECT_EQ(run.progress.progress, 6);
}

TEST(BuildTranscript, HandlerThatStopsSeesTheFailureAndTheRunEndsAsWithout) {
  // Both passes must end with the same message and the same lines. In the first the handler exists
  // but isn't passed, so it records no failure.
  for (const bool withHandler : {false, true}) {
    BuilderRun run;
    run.leadSource.name = "L";
    run.lead.Write("202301011200.txt", "x");
    ASSERT_EQ(symlink("missing", run.lead.File("202301021200.txt").c_str()), 0);
    run.lead.Write("202301031200.txt", "never reached");
    RecordingHandler handler;
    handler.action = FailureAction::kStop;
    std::string message;
    try {
      BuildTranscript(run.leadSource, run.followerSource, run.sink, run.progress, nullptr,
                      withHandler ? &handler : nullptr);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, "Cannot open file \"" + run.lead.Folder() +
                           "202301021200.txt\". No such file or directory");
    EXPECT_EQ(run.sink.lines,
              (std::vector<std::string>{"01.01.2023", "12:00, L:\tx", "", "02.01.2023"}));
    EXPECT_EQ(handler.failures.size(), withHandler ? 1u : 0u);
  }
}

// One folder for both participants: the handler is still told whose each message is, also
// for the failures, which share their folder and name.
TEST(BuildTranscript, HandlerIsToldTheSideWhenBothShareOneFolder) {
  BuilderRun run;
  run.lead.Write("202301011200.txt", "x");
  run.lead.Write("202301011300.txt", "refuse");
  run.lead.Write("202313011200.txt", "bad date");
  // Both sources now read the same three files, which makes six messages, each file once per side.
  run.followerSource.folder = run.leadSource.folder;
  RecordingHandler handler;
  BuildTranscript(run.leadSource, run.followerSource, run.sink, run.progress, nullptr, &handler);
  const std::string badDate = ": ''2023/13/1 12:0:0.0'' is not a valid date and time";
  // The badly dated messages are absent here: they fail on their name, before any text is
  // prepared.
  EXPECT_EQ(handler.prepared,
            (std::vector<std::string>{"follower 202301011200.txt", "lead 202301011200.txt",
                                      "follower 202301011300.txt", "lead 202301011300.txt"}));
  // The follower's 13:00 message wins the tie and is refused. Its next name then becomes the head
  // and fails at once, before the lead's 13:00 message is taken, so both follower failures come
  // first.
  EXPECT_EQ(handler.failures,
            (std::vector<std::string>{
                "follower 202301011300.txt: refused", "follower 202313011200.txt" + badDate,
                "lead 202301011300.txt: refused", "lead 202313011200.txt" + badDate}));
}

TEST(CombineDateTime, TakesTheDateOfTheFirstAndTheTimeOfTheSecond) {
  double date = 0, time = 0, expected = 0;
  ASSERT_TRUE(TryEncodeDateTime({2008, 3, 5, 10, 15}, date));
  // The date 1999 has to vanish from the result, and only 03:00 may be carried over.
  ASSERT_TRUE(TryEncodeDateTime({1999, 1, 1, 3, 0}, time));
  ASSERT_TRUE(TryEncodeDateTime({2008, 3, 5, 3, 0}, expected));
  EXPECT_DOUBLE_EQ(CombineDateTime(date, time), expected);
  // DayBoundaryTime acts as 03:00, giving the same moment as the encoded time above.
  EXPECT_DOUBLE_EQ(CombineDateTime(date, DayBoundaryTime), expected);
  // Taking both halves from one value must give that value back, 10:15 on 5 March 2008.
  EXPECT_DOUBLE_EQ(CombineDateTime(date, date), date);
}

}  // namespace
}  // namespace pairloom
