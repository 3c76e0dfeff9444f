// SPDX-License-Identifier: GPL-3.0-or-later
// A chat's transcript made straight from its bytes, part by part: the bytes the held road makes
// of the same chat, however the chat is cut, and no transcript at all wherever the held road
// would have something to tell.
#include "transcript/ChatTranscript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "base/TimeZone.h"
#include "cli/ProcessSetup.h"
#include "exports/SourceKind.h"
#include "tests/support/RecordingSinks.h"
#include "tests/support/TempDir.h"
#include "transcript/ExportOpening.h"
#include "transcript/RunAssembly.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom {
namespace {

using testing::CallLog;
using testing::Participant;
using testing::RecordingProgress;
using testing::RecordingSink;
using testing::TempDir;

ChatTranscriptRun RunOf(const std::string& path, std::string lead, std::string follower,
                        TextEncoding encoding = TextEncoding::kUtf8) {
  ChatTranscriptRun run;
  run.path = path;
  run.leadAuthor = std::move(lead);
  run.followerAuthor = std::move(follower);
  run.encoding = encoding;
  run.nameOf = [](Side side, std::string_view) {
    return std::string(side == Side::kLead ? "Lead" : "Follower");
  };
  return run;
}

// The held road over the same chat: opened as the lead's export, assembled, built.
std::string HeldTranscript(const ChatTranscriptRun& run) {
  OpenedExport opened;
  ChatText chat = ReadChatOwned(run.path, SourceKind::kChatText, run.order, run.leadAuthor,
                                run.followerAuthor, opened);
  const ChatSides sides = ResolveChatSides(chat.authors, run.leadAuthor, run.followerAuthor);
  const std::size_t lead = sides.lead, follower = sides.follower;
  CompleteChatOpened(chat, run.path, Side::kLead, lead, follower, opened);
  PairingFigures figures;
  RunMessages messages =
      AssembleRun(ExportSource{run.path, std::move(opened.content.messages), true}, NoSource{},
                  *TimeZone::Named("UTC"), 120000, figures);
  CallLog log;
  RecordingSink sink(log);
  RecordingProgress progress(log);
  BuildTranscript(Participant("Lead", ""), Participant("Follower", ""), std::move(messages), sink,
                  progress, nullptr);
  std::string text;
  for (const std::string& line : sink.lines) text += line + "\r\n";
  if (run.encoding == TextEncoding::kUtf8) return text;
  std::string converted;
  EXPECT_TRUE(Utf8ToCp1251(text, converted));
  return converted;
}

// A chat of `messages` with the marks of a real one: many at one minute, nights through the
// day's boundary, continuation lines, notices and a line before the first.
std::string GeneratedChat(int messages, unsigned seed) {
  std::string text = "a line before the first\n";
  long long t = 1609459200;  // 2021-01-01 00:00 as the phone showed it
  for (int i = 0; i < messages; ++i) {
    seed = seed * 1103515245u + 12345u;
    t += (seed >> 16) % 7 == 0 ? 40000 : (seed >> 8) % 90;
    const long long day = t / 86400, second = t % 86400;
    const int year = 2021 + static_cast<int>(day / 336),
              month = 1 + static_cast<int>(day / 28 % 12),
              dayOfMonth = 1 + static_cast<int>(day % 28);
    char header[64];
    std::snprintf(header, sizeof header, "[%02d.%02d.%02d, %02lld:%02lld:%02lld] ", dayOfMonth,
                  month, year % 100, second / 3600, second / 60 % 60, second % 60);
    text += header;
    if ((seed >> 4) % 50 == 0) {
      text += "Messages are end-to-end encrypted.\n";
      continue;
    }
    text += (seed >> 12) % 2 == 0 ? "Anna: " : "Boris: ";
    text += "message " + std::to_string(i) + " где 😀\n";
    for (unsigned k = 0; k < (seed >> 20) % 4 / 3 * 2; ++k) text += "more\r\n";
  }
  return text;
}

// A chat, the authors the run names for its sides, and the transcript's encoding.
struct ChatCase {
  const char* label;
  std::string chat;
  const char* lead;
  const char* follower;
  TextEncoding encoding = TextEncoding::kUtf8;
};

// However the chat is cut, the transcript is the held road's, byte for byte.
// Mappings stand only once the program installed their fault action, as its main does.
class ProcessSetUp final : public ::testing::Environment {
 public:
  void SetUp() override { cli::ProcessSetup(); }
};
const ::testing::Environment* const kProcessSetUp =
    ::testing::AddGlobalTestEnvironment(new ProcessSetUp);

TEST(ChatTranscript, IsTheHeldRoadsTranscriptHoweverTheChatIsCut) {
  const ChatCase cases[] = {
      {"at one minute the follower's come first, each side in its order",
       "1/5/21, 10:00 - Anna: a1\n1/5/21, 10:00 - Boris: b1\n1/5/21, 10:00 - Anna: a2\n"
       "1/5/21, 10:00 - Boris: b2\n1/5/21, 10:01 - Anna: a3\n1/5/21, 10:01 - Boris: b3\n",
       "Anna", ""},
      {"a group runs to 03:00 of the next day, seconds not counted",
       "[01.01.21, 23:59:00] Anna: a\n[02.01.21, 02:59:59] Boris: b\n"
       "[02.01.21, 03:00:30] Anna: c\n[02.01.21, 03:01:00] Boris: d\n"
       "[03.01.21, 00:30:00] Anna: e\n[04.01.21, 02:00:00] Boris: f\n"
       "[04.01.21, 03:30:00] Anna: g\n[05.01.21, 04:00:00] Boris: h\n",
       "Anna", ""},
      {"continuations, notices, CR LF and a line before the first",
       "junk\r\n[01.01.21, 10:00:00] Messages are encrypted.\r\nstray\r\n"
       "[01.01.21, 10:01:00] Anna: one\r\ntwo\r\n\r\nthree\rfour\r\n"
       "[01.01.21, 10:02:00] Boris: <Media omitted>\r\n",
       "Anna", ""},
      {"only the follower named", "1/5/21, 10:00 - Anna: a\n1/5/21, 11:00 - Boris: b\n", "",
       "Boris"},
      {"both named", "1/5/21, 10:00 - Anna: a\n1/5/21, 11:00 - Boris: b\n", "Boris", "Anna"},
      {"one author alone", "1/5/21, 10:00 - Anna: a\n1/5/21, 10:00 - Anna: b\n", "Anna", ""},
      {"Windows-1251", "1/5/21, 10:00 - Anna: где\n1/5/21, 10:00 - Boris: ты\n", "Anna", "",
       TextEncoding::kWindows1251},
      {"a generated chat", GeneratedChat(3000, 7), "Anna", ""},
      {"a generated chat, its lead the second to write", GeneratedChat(500, 3), "Boris", ""},
  };
  const TempDir dir;
  for (const ChatCase& c : cases) {
    ChatTranscriptRun run = RunOf(dir.Write("chat.txt", c.chat), c.lead, c.follower, c.encoding);
    const std::string held = HeldTranscript(run);
    for (const std::size_t parts : {1u, 2u, 3u, 7u, 64u}) {
      run.split = ChatParseSplit{parts, 1};
      const std::optional<ChatTranscript> made = MakeChatTranscript(run);
      ASSERT_TRUE(made) << c.label << ", " << parts << " parts";
      std::string joined;
      for (const std::string& piece : made->parts) joined += piece;
      EXPECT_EQ(joined, held) << c.label << ", " << parts << " parts";
    }
  }
}

// Wherever the held road has something to say, or must refuse, nothing is made.
TEST(ChatTranscript, LeavesToTheHeldRoadWhatItWouldTell) {
  const ChatCase cases[] = {
      {"out of time order", "1/5/21, 11:00 - Anna: a\n1/5/21, 10:00 - Boris: b\n", "Anna", ""},
      {"out of order past a cut", GeneratedChat(2000, 5) + "[01.01.21, 10:00:00] Anna: late\n",
       "Anna", ""},
      {"a third author",
       "1/5/21, 10:00 - Anna: a\n1/5/21, 10:01 - Boris: b\n"
       "1/5/21, 10:02 - Vika: c\n",
       "Anna", ""},
      {"a text that is not UTF-8", "1/5/21, 10:00 - Anna: a\xFF\n", "Anna", ""},
      {"a character Windows-1251 lacks", "1/5/21, 10:00 - Anna: 😀\n", "Anna", "",
       TextEncoding::kWindows1251},
      {"the named author never writes", "1/5/21, 10:00 - Boris: b\n", "Anna", ""},
      {"the other named is not the other", "1/5/21, 10:00 - Anna: a\n1/5/21, 10:01 - Boris: b\n",
       "Anna", "Vika"},
      {"both named the same", "1/5/21, 10:00 - Anna: a\n", "Anna", "Anna"},
      {"nobody named", "1/5/21, 10:00 - Anna: a\n", "", ""},
      {"no message at all", "1/5/21, 10:00 - Messages are encrypted.\n", "Anna", ""},
  };
  const TempDir dir;
  for (const ChatCase& c : cases) {
    ChatTranscriptRun run = RunOf(dir.Write("chat.txt", c.chat), c.lead, c.follower, c.encoding);
    for (const std::size_t parts : {1u, 5u}) {
      run.split = ChatParseSplit{parts, 1};
      EXPECT_FALSE(MakeChatTranscript(run)) << c.label << ", " << parts << " parts";
    }
  }
  EXPECT_FALSE(MakeChatTranscript(RunOf(dir.File("missing.txt"), "Anna", "")));
}

}  // namespace
}  // namespace pairloom
