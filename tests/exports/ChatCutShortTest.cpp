// SPDX-License-Identifier: GPL-3.0-or-later
// A chat file that another program cuts short while the parse in parts reads it: the pages past
// its new end read as zeros, so the parse must not hand on what it made of them as the chat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exports/chattext/ChatText.h"
#include "tests/support/TempDir.h"

namespace pairloom {
namespace {

class CountingPart final : public ChatPartSink {
 public:
  void Take(std::int64_t, std::string_view, std::string_view, std::string_view) override {}
  void End() override {}
};

TEST(ChatCutShort, WhileMappedFailsNamingTheFileAndWhileWholeReadsWithoutAWord) {
  const testing::TempDir dir;
  std::string chat;
  for (int i = 0; chat.size() < (std::size_t{4} << 20); ++i)
    chat += "[05.03.08, 00:" + std::to_string(10 + i % 50) + ":00] " + (i % 2 ? "Anna" : "Boris") +
            ": message number " + std::to_string(i) + "\n";
  const std::string path = dir.Write("chat.txt", chat);
  const ChatCutRule never = [](std::int64_t, std::int64_t) { return false; };
  std::vector<std::unique_ptr<CountingPart>> sinks;
  bool cut = false;
  // Cut once the file is mapped and before its parts are parsed, as another program would.
  const ChatPartSinks cutting = [&](const ChatPart&) -> ChatPartSink& {
    if (!cut) cut = truncate(path.c_str(), 4096) == 0;
    sinks.push_back(std::make_unique<CountingPart>());
    return *sinks.back();
  };
  try {
    ReadChatTextInParts(path, DateOrder::kDayMonthYear, DateOrder::kDayMonthYear, never, cutting);
    ADD_FAILURE() << "a chat cut short while read was taken for the chat";
  } catch (const EChatChangedWhileRead& e) {
    EXPECT_EQ(e.Message(), path + ": changed while it was read: another program cut it short");
  }
  ASSERT_TRUE(cut);
  // Cut before it is opened, the file is what it is now: read without a word.
  const ChatText now = ReadChatText(path, DateOrder::kDayMonthYear, DateOrder::kDayMonthYear);
  EXPECT_TRUE(now.problems.empty());
  EXPECT_GT(now.messages.size(), 0u);
}

// The read whole (the held road, and where a file can't be mapped) takes the size the file states
// when opened; one that yields less is read no further than a file cut short meanwhile. A kernel's
// attribute file states a page and holds a line: such a file, ready on any Linux.
TEST(ChatCutShort, ReadWholeShorterThanItStatedFailsNamingTheFile) {
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || info.st_size != 4096)
    GTEST_SKIP() << path << " is missing or states no page here";
  try {
    ReadChatText(path, DateOrder::kDayMonthYear, DateOrder::kDayMonthYear);
    ADD_FAILURE() << "a file shorter than it stated was read as it came";
  } catch (const EChatChangedWhileRead& e) {
    EXPECT_EQ(e.Message(), path + ": changed while it was read: another program cut it short");
  }
}

}  // namespace
}  // namespace pairloom
