// SPDX-License-Identifier: GPL-3.0-or-later
// Chats exported as text built to make a reader slow: line ends of one kind only, or none at all,
// and a header that can't be on every line. Each is read by both parses in a child under the
// watchdog: a search for a line end that ran to the file's end for every line would take hours,
// and the warning about impossible headers stays one short line however many there are.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "exports/chattext/ChatText.h"
#include "tests/support/Support.h"

namespace pairloom::hostile {
namespace {

using pairloom::testing::RunWithWatchdog;

constexpr std::size_t kBytes = std::size_t{8} << 20;

std::string Repeated(const std::string& unit) {
  std::string text;
  text.reserve(kBytes + unit.size());
  while (text.size() < kBytes) text += unit;
  return text;
}

// Messages, notices and the longest warning from the plain parse, then the messages the parse in
// parts of whole messages handed on.
std::string ReadBothWays(const std::string& text) {
  try {
    const ChatText chat =
        ParseChatText(text, "chat.txt", DateOrder::kUnknown, DateOrder::kDayMonthYear);
    std::size_t longest = 0;
    for (const ExportProblem& problem : chat.problems)
      longest = std::max(longest, problem.message.size());
    struct Count final : ChatPartSink {
      std::size_t taken = 0;
      void Take(std::int64_t, std::string_view, std::string_view, std::string_view) override {
        ++taken;
      }
      void End() override {}
    };
    std::vector<std::unique_ptr<Count>> sinks;
    ParseChatTextInParts(
        text, "chat.txt", DateOrder::kUnknown, DateOrder::kDayMonthYear,
        [](std::int64_t before, std::int64_t wallTime) { return wallTime > before; },
        [&](const ChatPart& part) -> ChatPartSink& {
          sinks.resize(part.count);
          sinks[part.index] = std::make_unique<Count>();
          return *sinks[part.index];
        });
    std::size_t taken = 0;
    for (const auto& sink : sinks) taken += sink->taken;
    return std::to_string(chat.messages.size()) + " " + std::to_string(taken) + " " +
           std::to_string(chat.systemLines) + " " + std::to_string(longest < 200);
  } catch (const EExportError& e) {
    return e.Message();
  }
}

TEST(HostileChatText, EveryLineEndAndNoneReadInLinearTime) {
  // How many times a unit of lines stands in its chat.
  const auto units = [](const std::string& unit) {
    return std::to_string((kBytes + unit.size() - 1) / unit.size());
  };
  const std::string crAlone = "15/03/2008, 10:00 - Anna: hello\r";
  const std::string crAndLf = "15/03/2008, 10:00 - Anna: a\r15/03/2008, 10:01 - Anna: b\n";
  const std::string impossible = "32/13/2008, 10:00 - Anna: no\n";
  const std::string notice = "[15.03.08, 10:00:00] Anna: \xE2\x80\x8EMissed voice call\n";
  const std::string twiceCrAndLf = std::to_string(2 * std::stoul(units(crAndLf)));
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a CR alone ends every line", Repeated(crAlone),
       units(crAlone) + " " + units(crAlone) + " 0 1"},
      {"a CR alone and an LF by turns", Repeated(crAndLf),
       twiceCrAndLf + " " + twiceCrAndLf + " 0 1"},
      {"no line end at all", "15/03/2008, 10:00 - Anna: " + std::string(kBytes, 'x'), "1 1 0 1"},
      {"a header that can't be on every line",
       "15/03/2008, 10:00 - Anna: one\n" + Repeated(impossible), "1 1 0 1"},
      {"a notice under an author on every line",
       "[15.03.08, 10:00:00] Anna: one\n" + Repeated(notice), "1 1 " + units(notice) + " 1"},
  };
  for (const Case& c : cases) {
    const auto outcome = RunWithWatchdog([&] { return ReadBothWays(c.text); });
    ASSERT_TRUE(outcome.has_value()) << c.label << ": the read took longer than the watchdog";
    EXPECT_EQ(*outcome, pairloom::testing::Ok(c.expected)) << c.label;
  }
}

}  // namespace
}  // namespace pairloom::hostile
