// SPDX-License-Identifier: GPL-3.0-or-later
// Runs over what a front end listed or loaded: held messages merged by the folders' rule on the
// millisecond scale, a folder beside them read whole, and a folder that can no longer be listed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "archive/FolderScan.h"
#include "base/Errors.h"
#include "tests/support/Support.h"
#include "transcript/RunMessages.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom {
namespace {

using testing::CallLog;
using testing::Participant;
using testing::RecordingProgress;
using testing::RecordingSink;
using testing::TempDir;

// Encodes through the same function the tests below check. A date that cannot exist only marks the
// test failed and the run goes on, since the fatal ASSERT form is not allowed in a function that
// returns a value.
MessageTime At(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
  MessageTime t = 0;
  EXPECT_TRUE(TryEncodeMessageTime({{year, month, day, hour, minute}, second, ms}, t));
  return t;
}

// No failure is set here, so the message counts as readable until a test stores an exception in
// it.
HeldMessage Held(MessageTime t, std::string text) {
  HeldMessage message;
  message.time = t;
  message.text = std::move(text);
  return message;
}

// Members are initialised in the order they stand, so the log must come before the sink and the
// progress that are built from it. The participants name no folder, because these runs get their
// messages ready made.
struct HeldRun {
  CallLog log;
  RecordingSink sink{log};
  RecordingProgress progress{log};
  std::vector<bool> busy;
  Participant lead{"L", ""};
  Participant follower{"F", ""};

  // The run's failure message, or "" when it succeeded.
  std::string Go(RunMessages messages) {
    // An exception of a type not derived from this one passes through to GoogleTest and fails the
    // test there.
    try {
      // The messages are moved into the run, so each run needs a RunMessages of its own.
      BuildTranscript(lead, follower, std::move(messages), sink, progress,
                      [this](bool value) { busy.push_back(value); });
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
};

// The lists come by value, so a test can keep its vectors and start a second run from the same
// messages.
RunMessages HeldSides(std::vector<HeldMessage> lead, std::vector<HeldMessage> follower) {
  return {ParticipantMessages::Held("lead.xml", std::move(lead)),
          ParticipantMessages::Held("follower.xml", std::move(follower))};
}

// The lines show no seconds, so their order is the only sign that finer times counted. In the
// first case 12:00:10, 12:00:40 and 12:00:50 all print as 12:00 and come out as f1, l, f2.
TEST(HeldMessages, MergeByTheFoldersRuleToTheMillisecond) {
  struct Case {
    const char* label;
    std::vector<HeldMessage> lead;
    std::vector<HeldMessage> follower;
    // Each group opens with its date, and an empty line parts it from the group before. Times are
    // cut to the minute, not rounded: 03:00:59.999 prints as 03:00 and stays with the evening of
    // the day before.
    std::vector<std::string> expected;
  } cases[] = {
      {"within one minute the earlier second comes first, whoever wrote it",
       {Held(At(2023, 1, 1, 12, 0, 40), "l")},
       {Held(At(2023, 1, 1, 12, 0, 10), "f1"), Held(At(2023, 1, 1, 12, 0, 50), "f2")},
       {"01.01.2023", "12:00, F:\tf1", "12:00, L:\tl", "12:00, F:\tf2"}},
      {"exactly equal times: the follower's first",
       {Held(At(2023, 1, 1, 12, 0, 5, 7), "l")},
       {Held(At(2023, 1, 1, 12, 0, 5, 7), "f")},
       {"01.01.2023", "12:00, F:\tf", "12:00, L:\tl"}},
      {"equal times within one side keep their order",
       {Held(At(2023, 1, 1, 12, 0), "first"), Held(At(2023, 1, 1, 12, 0), "second")},
       {},
       {"01.01.2023", "12:00, L:\tfirst", "12:00, L:\tsecond"}},
      {"seconds past 03:00 of the next day still belong to the evening; 03:01 opens a group",
       {Held(At(2023, 1, 1, 22, 0), "a"), Held(At(2023, 1, 2, 3, 0, 59, 999), "b"),
        Held(At(2023, 1, 2, 3, 1), "c")},
       {},
       {"01.01.2023", "22:00, L:\ta", "03:00, L:\tb", "", "02.01.2023", "03:01, L:\tc"}},
      {"a time before day 0 opens its own group",
       {Held(At(1, 1, 1, 0, 0, 1), "old"), Held(At(2000, 1, 1, 0, 0), "new")},
       {},
       {"01.01.0001", "00:00, L:\told", "", "01.01.2000", "00:00, L:\tnew"}},
  };
  for (auto& c : cases) {
    HeldRun run;
    // The lists are copied into the run, as their sizes are needed again below.
    EXPECT_EQ(run.Go(HeldSides(c.lead, c.follower)), "") << c.label;
    EXPECT_EQ(run.sink.lines, c.expected) << c.label;
    // Progress counts messages and not lines: the first case ends at 3 although the sink got 4
    // lines.
    EXPECT_EQ(run.progress.progress, static_cast<int>(c.lead.size() + c.follower.size()));
    EXPECT_EQ(run.busy, (std::vector<bool>{true, false})) << c.label;
  }
}

// A handler that records where each message came from and what failed.
struct OriginRecorder : MessageHandler {
  std::vector<std::string> prepared, failed;
  // Skipping is the default, so a test that sets nothing sees the run go on to its end.
  FailureAction action = FailureAction::kSkip;
  // The text is left as it came, so the sink's lines can be compared with what was held or read.
  void PrepareText(const MessageOrigin& origin, std::string&) override {
    // The side is written out too, because the origin's own text gives just the source and the
    // message.
    prepared.push_back((origin.side == Side::kLead ? "lead " : "follower ") + origin.Where());
  }
  FailureAction OnMessageFailure(const MessageOrigin& origin, const Exception& e) override {
    failed.push_back(origin.Where() + ": " + e.Message());
    return action;
  }
};

// The follower's message stands one hour after the unreadable one on the same day, so it shows
// both that a stopped run ends before it and that a skipping run still reaches it.
TEST(HeldMessages, FailuresAreMetWhereTheyStand) {
  std::vector<HeldMessage> lead = {Held(At(2023, 1, 1, 12, 0), "a"),
                                   Held(At(2023, 1, 2, 12, 0), "unreadable"),
                                   Held(At(2023, 1, 3, 12, 0), "c")};
  // The failure travels inside the message and comes out when the merge reaches it, not when the
  // run starts. The text "unreadable" must not turn up in any line.
  lead[1].failure = std::make_exception_ptr(EReadError());
  std::vector<HeldMessage> follower = {Held(At(2023, 1, 2, 13, 0), "f")};

  // Without a handler the run stops there; the group the message opened keeps its header.
  HeldRun stop;
  EXPECT_EQ(stop.Go(HeldSides(lead, follower)), "Stream read error");
  EXPECT_EQ(stop.sink.lines,
            (std::vector<std::string>{"01.01.2023", "12:00, L:\ta", "", "02.01.2023"}));
  // A run that fails must still take its progress display down.
  EXPECT_FALSE(stop.progress.visible);
  EXPECT_EQ(stop.busy, (std::vector<bool>{true, false}));

  // A handler that skips it hears where it was and the run goes on as if it were not there.
  HeldRun skip;
  OriginRecorder handler;
  // Here the busy callback is left out, which the builder has to accept.
  BuildTranscript(skip.lead, skip.follower, HeldSides(lead, follower), skip.sink, skip.progress,
                  nullptr, &handler);
  // The skipped message had opened the group of 02.01.2023, so the follower's 13:00 goes under
  // that header and no second one is written.
  EXPECT_EQ(skip.sink.lines,
            (std::vector<std::string>{"01.01.2023", "12:00, L:\ta", "", "02.01.2023",
                                      "13:00, F:\tf", "", "03.01.2023", "12:00, L:\tc"}));
  EXPECT_EQ(handler.failed, (std::vector<std::string>{"lead.xml: message at 02.01.2023 12:00:00: "
                                                      "Stream read error"}));
  // Four messages went in and three are prepared: the unreadable one goes to the failure call
  // without its text being offered first.
  EXPECT_EQ(handler.prepared,
            (std::vector<std::string>{"lead lead.xml: message at 01.01.2023 12:00:00",
                                      "follower follower.xml: message at 02.01.2023 13:00:00",
                                      "lead lead.xml: message at 03.01.2023 12:00:00"}));
}

TEST(HeldMessages, FolderBesideHeldMessagesIsReadWholeAndMergedByTheSameRule) {
  TempDir folder;
  // CR and LF each turn into one blank, which is why two stand between the words in the expected
  // line.
  folder.Write("202301011200.txt", "folder\r\ntext");
  // Month 13 passes the rule for names, which looks at digits alone, and fails when the date is
  // decoded.
  folder.Write("202313011200.txt", "bad name");
  folder.Write("202301021200.txt", "later");
  MessageNameList names;
  ASSERT_EQ(CollectMessageFiles(folder.Folder(), names), 0);
  RunMessages messages{ParticipantMessages::Folder(folder.Folder(), std::move(names)),
                       ParticipantMessages::Held("export", {Held(At(2023, 1, 1, 12, 0, 30), "x")})};
  HeldRun run;
  OriginRecorder handler;
  BuildTranscript(run.lead, run.follower, std::move(messages), run.sink, run.progress, nullptr,
                  &handler);
  // A name gives no seconds, so the folder's message counts as 12:00:00.000 and precedes the held
  // one at 12:00:30. Compared by the minute they would be equal, and the follower's would come
  // first.
  EXPECT_EQ(run.sink.lines,
            (std::vector<std::string>{"01.01.2023", "12:00, L:\tfolder  text", "12:00, F:\tx", "",
                                      "02.01.2023", "12:00, L:\tlater"}));
  // The name without a date is met right after the name before it, where a folder run meets it.
  ASSERT_EQ(handler.failed.size(), 1u);
  EXPECT_EQ(handler.failed[0], folder.Folder() +
                                   "202313011200.txt: ''2023/13/1 12:0:0.0'' is not a valid date "
                                   "and time");
}

TEST(BuildTranscript, FolderThatCannotBeListedEndsTheRunNamingIt) {
  TempDir lead, follower;
  lead.Write("202301011200.txt", "x");
  follower.Write("202301011300.txt", "y");
  const std::string gone = follower.Folder() + "gone/";
  HeldRun run;
  // A line from before the run shows whether the sink was cleared: it must survive when the
  // listing fails.
  run.sink.lines = {"kept"};
  const Participant leadSource("L", lead.Folder()), followerSource("F", gone);
  std::string failure;
  try {
    BuildTranscript(leadSource, followerSource, run.sink, run.progress,
                    [&](bool value) { run.busy.push_back(value); });
  } catch (const EFolderReadError& e) {
    failure = e.Message();
  }
  EXPECT_EQ(failure, "Cannot read folder \"" + gone + "\". No such file or directory");
  // Nothing of the run reached the sink or the progress.
  EXPECT_EQ(run.sink.lines, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(run.progress.max, -1);
  // The run is already busy while it lists the folders, and a failed listing must end that state
  // as well.
  EXPECT_EQ(run.busy, (std::vector<bool>{true, false}));
}

// The two folders are listed side by side; which failure a run reports does not depend on
// which listing ends first.
TEST(ListFolders, NamesTheLeadsFolderFirstAndListsBothWhole) {
  TempDir lead, follower;
  // The four remainders repeat together only after 840 steps, so the 300 names all differ. Days
  // stop at 28 and so fit every month, and the names are not created in sorted order.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "2023%02d%02d%02d%02d.txt", i % 12 + 1, i % 28 + 1, i % 24,
                  i % 60);
    lead.Write(name, "x");
    // Every third name from 0 to 297 gives the follower the 100 files counted below.
    if (i % 3 == 0) follower.Write(name, "y");
  }
  const std::string leadGone = lead.Folder() + "gone/";
  const std::string followerGone = follower.Folder() + "gone/";
  const struct {
    std::string lead, follower, failingFolder;
  } cases[] = {
      {leadGone, followerGone, leadGone},
      {leadGone, follower.Folder(), leadGone},
      {lead.Folder(), followerGone, followerGone},
  };
  for (const auto& c : cases) {
    std::string failure;
    try {
      // If the listing succeeds, the failure text stays empty and the comparison below reports it.
      ListFolders(c.lead, c.follower);
    } catch (const EFolderReadError& e) {
      failure = e.Message();
    }
    EXPECT_EQ(failure, "Cannot read folder \"" + c.failingFolder + "\". No such file or directory")
        << c.lead << " " << c.follower;
  }
  const RunMessages run = ListFolders(lead.Folder(), follower.Folder());
  EXPECT_EQ(run.lead.Source(), lead.Folder());
  EXPECT_EQ(run.follower.Source(), follower.Folder());
  // A direct listing of the same folder is the yardstick, so a name lost or moved by listing both
  // at once would show.
  EXPECT_EQ(testing::NamesOf(run.lead.Names()), testing::NamesOf([&] {
              MessageNameList names;
              CollectMessageFiles(lead.Folder(), names);
              return names;
            }()));
  ASSERT_EQ(run.follower.Names().size(), 100u);
  // Comparing neighbours is enough to prove the whole order, and a strict comparison also rules
  // out a name listed twice.
  for (std::size_t i = 1; i < run.follower.Names().size(); ++i)
    EXPECT_TRUE(NameLess(run.follower.Names()[i - 1], run.follower.Names()[i])) << i;
}

TEST(MessageTime, EncodesAndDecodesEveryField) {
  struct Case {
    MessageTimeFields fields;
    // Milliseconds from 30.12.1899 00:00, negative before it. The last row is day 39511 plus 1430
    // minutes, all turned into milliseconds, plus 12345 for 12.345 seconds.
    MessageTime value;
  } cases[] = {
      {{{1899, 12, 30, 0, 0}, 0, 0}, 0},
      {{{1970, 1, 1, 0, 0}, 0, 0}, kUnixEpochMessageTime},
      {{{1899, 12, 29, 23, 59}, 59, 999}, -1},
      {{{2008, 3, 4, 23, 50}, 12, 345}, (39511LL * 24 * 60 + 23 * 60 + 50) * 60000 + 12345},
  };
  for (const auto& c : cases) {
    MessageTime t = 0;
    ASSERT_TRUE(TryEncodeMessageTime(c.fields, t));
    EXPECT_EQ(t, c.value);
    // Decoding has to round downwards below zero: -1 is the last millisecond of the day before,
    // 23:59:59.999, and not a negative time on day 0.
    const MessageTimeFields back = DecodeMessageTime(t);
    EXPECT_EQ(back.date.year, c.fields.date.year);
    EXPECT_EQ(back.date.day, c.fields.date.day);
    EXPECT_EQ(back.date.minute, c.fields.date.minute);
    EXPECT_EQ(back.second, c.fields.second);
    EXPECT_EQ(back.millisecond, c.fields.millisecond);
  }
  MessageTime unused = 0;
  EXPECT_FALSE(TryEncodeMessageTime({{2023, 2, 29, 0, 0}, 0, 0}, unused));
  // Second 60 is refused, so the scale has no place for a leap second.
  EXPECT_FALSE(TryEncodeMessageTime({{2023, 1, 1, 0, 0}, 60, 0}, unused));
  // A folder's minute lands on the same scale.
  TDateTime folderTime = 0;
  // The folder's scale is a floating-point day number, and 23:50 is 1430/1440 of a day, which
  // binary cannot hold exactly. The conversion must still give the exact minute.
  ASSERT_TRUE(TryEncodeDateTime({2008, 3, 4, 23, 50}, folderTime));
  EXPECT_EQ(MessageTimeOf(folderTime), (39511LL * 24 * 60 + 23 * 60 + 50) * 60000);
}

}  // namespace
}  // namespace pairloom
