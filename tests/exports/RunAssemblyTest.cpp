// SPDX-License-Identifier: GPL-3.0-or-later
// A run's sides assembled from exports, as to their times: each side in its own order (by
// instant where the source carries them, as written for a chat's text), a wall clock of no zone
// made an instant in the run's zone, and a time out of range a failure met where it stands that
// pairs with nothing.
#include "transcript/RunAssembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Errors.h"
#include "tests/support/Support.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom {
namespace {

using Clock = ExportedMessage::Clock;

// 29 October 2023 in Berlin, clocks back from 03:00 to 02:00 at 01:00 UTC.
constexpr std::int64_t kFirst0230 = 1698539400000;   // 00:30 UTC
constexpr std::int64_t kSecond0210 = 1698541800000;  // 01:10 UTC
constexpr std::int64_t kSecond0220 = 1698542400000;  // 01:20 UTC
constexpr std::int64_t kMinute = 60000;

ExportedMessage Message(std::int64_t time, Direction direction, std::string text,
                        Clock clock = Clock::kUtc) {
  ExportedMessage message;
  message.time = message.senderTime = time;
  message.direction = direction;
  message.clock = clock;
  message.text = std::move(text);
  return message;
}

// Each held message as "HH:MM text", a failed one as "! its failure".
std::vector<std::string> Shown(const ParticipantMessages& side) {
  std::vector<std::string> shown;
  for (const HeldMessage& message : side.HeldMessages()) {
    if (message.failure) {
      try {
        std::rethrow_exception(message.failure);
      } catch (const Exception& e) {
        shown.push_back("! " + e.Message());
      }
      continue;
    }
    const MessageTimeFields f = DecodeMessageTime(message.time);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d ", f.date.hour, f.date.minute);
    shown.push_back(clock + message.text);
  }
  return shown;
}

RunMessages Assemble(ParticipantContent lead, ParticipantContent follower,
                     const char* zone = "Europe/Berlin") {
  PairingFigures figures;
  return AssembleRun(std::move(lead), std::move(follower), *TimeZone::Named(zone), 120000, figures);
}

TEST(RunAssembly, EachSideKeepsItsOwnOrder) {
  struct Case {
    const char* label;
    std::vector<ExportedMessage> messages;
    bool wallClock;
    std::vector<std::string> lead, follower;
  } cases[] = {
      // An export out of order is put in order of its instants: the second 02:10 after the
      // first 02:30, though it shows an earlier wall time.
      {"an export by instant",
       {Message(kSecond0220, Direction::kSent, "thanks"),
        Message(kFirst0230, Direction::kSent, "question"),
        Message(kSecond0210, Direction::kReceived, "reply")},
       false,
       {"02:30 question", "02:20 thanks"},
       {"02:10 reply"}},
      // A chat's text has only the phone's wall clock: as written, never sorted.
      {"a chat's text as written",
       {Message(kFirst0230 + 2 * 3600000, Direction::kSent, "question", Clock::kUtc),
        Message(kSecond0220 + 3600000, Direction::kSent, "thanks", Clock::kUtc),
        Message(kSecond0210 + 3600000, Direction::kSent, "later, but shown earlier")},
       true,
       {"02:30 question", "02:20 thanks", "02:10 later, but shown earlier"},
       {}},
  };
  for (Case& c : cases) {
    const RunMessages run =
        Assemble(ExportSource{"export", std::move(c.messages), c.wallClock}, NoSource{});
    EXPECT_EQ(Shown(run.lead), c.lead) << c.label;
    EXPECT_EQ(Shown(run.follower), c.follower) << c.label;
  }
}

// Own messages and the other phone's unpaired copies merge by the builder's rule on their heads:
// by instant, so that a copy of the second 02:10 goes after the own first 02:30.
TEST(RunAssembly, OwnMessagesAndUnpairedCopiesMergeByInstant) {
  std::vector<ExportedMessage> anna = {Message(kFirst0230, Direction::kSent, "question"),
                                       Message(kSecond0220, Direction::kSent, "thanks")};
  std::vector<ExportedMessage> boris = {
      Message(kFirst0230 + 3000, Direction::kReceived, "question"),
      Message(kSecond0210, Direction::kReceived, "lost on hers"),
      Message(kSecond0210 + kMinute, Direction::kSent, "reply")};
  const RunMessages run = Assemble(ExportSource{"anna", std::move(anna), false},
                                   ExportSource{"boris", std::move(boris), false});
  EXPECT_EQ(Shown(run.lead),
            (std::vector<std::string>{"02:30 question", "02:10 lost on hers", "02:20 thanks"}));
  EXPECT_EQ(Shown(run.follower), (std::vector<std::string>{"02:11 reply"}));
}

// A folder's names carry no instant: against an export's messages the builder compares wall
// times, each side still in its own order, and the lines show the wall time.
TEST(RunAssembly, AFolderBesideAnExportMergesByWallTime) {
  const testing::TempDir root;
  root.Write("lead/202310290220.txt", "folder");
  MessageNameList names;
  ASSERT_EQ(CollectMessageFiles(root.Folder() + "lead/", names), 0);
  std::vector<ExportedMessage> exported = {Message(kFirst0230, Direction::kSent, "first 02:30"),
                                           Message(kSecond0210, Direction::kSent, "second 02:10")};
  RunMessages run = Assemble(FolderSource{root.Folder() + "lead/", std::move(names)},
                             ExportSource{"export", std::move(exported), false});
  testing::CallLog log;
  testing::RecordingSink sink(log);
  testing::RecordingProgress progress(log);
  BuildTranscript(testing::Participant("L", ""), testing::Participant("F", ""), std::move(run),
                  sink, progress, nullptr);
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{"29.10.2023", "02:20, L:\tfolder", "02:30, F:\tfirst 02:30",
                                      "02:10, F:\tsecond 02:10"}));
}

TEST(RunAssembly, AWallClockOfNoZoneIsAnInstantOfTheRunsZone) {
  // ms since 1970 of the wall clock: 2023-10-29 02:30 (repeated), 2024-03-31 02:30 (skipped).
  constexpr std::int64_t kWall0230Repeated = 1698546600000;
  constexpr std::int64_t kWall0230Skipped = 1711852200000;
  std::vector<ExportedMessage> messages = {
      Message(kWall0230Repeated, Direction::kSent, "repeated", Clock::kWallClock),
      Message(kSecond0210, Direction::kSent, "second 02:10"),
      Message(kWall0230Skipped, Direction::kSent, "skipped", Clock::kWallClock)};
  const RunMessages run =
      Assemble(ExportSource{"old.json", std::move(messages), false}, NoSource{});
  // The repeated 02:30 the earlier instant, so before the second 02:10; the skipped one later.
  EXPECT_EQ(Shown(run.lead),
            (std::vector<std::string>{"02:30 repeated", "02:10 second 02:10", "03:30 skipped"}));
}

TEST(RunAssembly, ATimeOutOfRangeIsAFailureWhereItStands) {
  const std::int64_t good = 1204664400000;  // 2008-03-04 21:00 UTC
  struct Case {
    const char* label;
    std::int64_t time;
    const char* failure;
  } cases[] = {
      {"-2^63", INT64_MIN, "! line 7: the message's time (-9223372036854775808 ms since 1970 UTC)"},
      {"2^63 - 1", INT64_MAX, "! line 7: the message's time (9223372036854775807 ms"},
      {"before 1970", -1, "! line 7: the message's time (-1 ms"},
      {"1e16 ms", 10000000000000000, "! line 7: the message's time (10000000000000000 ms"},
      // The last instant of 9999 is already 10000 on a clock east of UTC.
      {"10000 on the wall", kLastUnixMilliseconds, "! line 7: the message's time"},
  };
  for (const Case& c : cases) {
    std::vector<ExportedMessage> messages = {Message(good, Direction::kSent, "before"),
                                             Message(c.time, Direction::kSent, "far off"),
                                             Message(good + kMinute, Direction::kSent, "after"),
                                             // A copy the same as the failed one pairs with none.
                                             Message(c.time, Direction::kReceived, "far off")};
    messages[1].line = messages[3].line = 7;
    std::vector<ExportedMessage> other = {Message(c.time, Direction::kSent, "far off")};
    other[0].line = 7;
    PairingFigures figures;
    const RunMessages run = AssembleRun(ExportSource{"mine", std::move(messages), false},
                                        ExportSource{"theirs", std::move(other), false},
                                        *TimeZone::Named("Asia/Tokyo"), 120000, figures);
    const std::vector<std::string> lead = Shown(run.lead);
    ASSERT_EQ(lead.size(), 3u) << c.label;
    EXPECT_EQ(lead[0], "06:00 before") << c.label;
    EXPECT_EQ(lead[1].rfind(c.failure, 0), 0u) << c.label << ": " << lead[1];
    EXPECT_NE(lead[1].find("is outside the years 1970 to 9999"), std::string::npos) << c.label;
    EXPECT_EQ(lead[2], "06:01 after") << c.label;
    EXPECT_FALSE(run.lead.HeldMessages()[1].hasTime) << c.label;
    // Both the other's failed message and the failed copy of it stay, to be met.
    EXPECT_EQ(figures.duplicatesDropped[1], 0u) << c.label;
    ASSERT_EQ(run.follower.size(), 2u) << c.label;
    for (const HeldMessage& message : run.follower.HeldMessages())
      EXPECT_TRUE(message.failure) << c.label;
  }
}

}  // namespace
}  // namespace pairloom
