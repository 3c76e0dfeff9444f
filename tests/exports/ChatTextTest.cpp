// SPDX-License-Identifier: GPL-3.0-or-later
// A chat exported as text: every header shape phones write parsed to the right time, author
// and text; the date's order told from the whole file; continuation lines, notices and media.
#include "exports/chattext/ChatText.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"

namespace pairloom {
namespace {

std::string Wall(std::int64_t wallTime) {
  const MessageTimeFields f = DecodeMessageTime(wallTime + kUnixEpochMessageTime);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.date.year, f.date.month,
                f.date.day, f.date.hour, f.date.minute, f.second);
  return text;
}

struct HeaderCase {
  const char* name;
  // A header with "Anna: " and its text follows; a second line continues the message, then a
  // notice and a media line by Boris, all in the same shape.
  std::string first;
  std::string notice;
  std::string media;
  std::string time;
};

class ChatHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ChatHeaders, GiveTimeAuthorAndText) {
  const HeaderCase& c = GetParam();
  const std::string text = c.first + "Anna: first line\r\nsecond line\r\n" + c.notice +
                           "Messages and calls are end-to-end encrypted.\r\n" + c.media +
                           "Boris: <Media omitted>\r\n";
  const ChatText chat = ParseChatText(text, "chat.txt", DateOrder::kUnknown, DateOrder::kUnknown);
  ASSERT_EQ(chat.messages.size(), 2u);
  EXPECT_EQ(Wall(chat.messages[0].wallTime), c.time);
  EXPECT_EQ(chat.authors, (std::vector<std::string>{"Anna", "Boris"}));
  EXPECT_EQ(chat.messages[0].text, "first line second line");
  EXPECT_EQ(chat.messages[1].text, "<Media omitted>");
  EXPECT_EQ(chat.messages[1].author, 1u);
  EXPECT_EQ(chat.systemLines, 1u);
  EXPECT_TRUE(chat.problems.empty()) << chat.problems.front().message;
}

const std::string kNbsp = "\xC2\xA0";
const std::string kNarrowNbsp = "\xE2\x80\xAF";

INSTANTIATE_TEST_SUITE_P(
    EveryShape, ChatHeaders,
    ::testing::Values(
        HeaderCase{"BracketedDayMonthShortYearWithSeconds", "[15.03.08, 23:50:12] ",
                   "[15.03.08, 23:51:00] ", "[16.03.08, 00:10:00] ", "2008-03-15 23:50:12"},
        HeaderCase{"DashDayMonthYear", "15/03/2008, 23:50 - ", "15/03/2008, 23:51 - ",
                   "16/03/2008, 00:10 - ", "2008-03-15 23:50:00"},
        HeaderCase{"MonthFirstTwelveHourNarrowSpace", "3/15/08, 11:50" + kNarrowNbsp + "PM - ",
                   "3/15/08, 11:51" + kNarrowNbsp + "PM - ",
                   "3/16/08, 12:10" + kNarrowNbsp + "AM - ", "2008-03-15 23:50:00"},
        HeaderCase{"BracketedMonthFirstWithSeconds", "[3/15/08, 11:50:12 PM] ",
                   "[3/15/08, 11:51:00 PM] ", "[3/16/08, 12:10:00 AM] ", "2008-03-15 23:50:12"},
        HeaderCase{"SpanishPm", "15/3/08, 11:50" + kNbsp + "p. m. - ", "15/3/08, 11:51 p. m. - ",
                   "16/3/08, 12:10 a. m. - ", "2008-03-15 23:50:00"},
        HeaderCase{"DottedPm", "15/03/2008, 11:50 p.m. - ", "15/03/2008, 11:51 p.m. - ",
                   "16/03/2008, 12:10 a.m. - ", "2008-03-15 23:50:00"},
        HeaderCase{"YearFirstDashes", "2008-03-15, 23:50 - ", "2008-03-15, 23:51 - ",
                   "2008-03-16, 00:10 - ", "2008-03-15 23:50:00"},
        HeaderCase{"Korean", "2008. 3. 15. \xEC\x98\xA4\xED\x9B\x84 11:50 - ",
                   "2008. 3. 15. \xEC\x98\xA4\xED\x9B\x84 11:51 - ",
                   "2008. 3. 16. \xEC\x98\xA4\xEC\xA0\x84 12:10 - ", "2008-03-15 23:50:00"},
        HeaderCase{"Chinese",
                   "2008/3/15 \xE4\xB8\x8B\xE5\x8D\x88"
                   "11:50 - ",
                   "2008/3/15 \xE4\xB8\x8B\xE5\x8D\x88"
                   "11:51 - ",
                   "2008/3/16 \xE4\xB8\x8A\xE5\x8D\x88"
                   "12:10 - ",
                   "2008-03-15 23:50:00"},
        HeaderCase{"Japanese",
                   "2008/03/15 \xE5\x8D\x88\xE5\xBE\x8C"
                   "11:50 - ",
                   "2008/03/15 \xE5\x8D\x88\xE5\xBE\x8C"
                   "11:51 - ",
                   "2008/03/16 \xE5\x8D\x88\xE5\x89\x8D"
                   "12:10 - ",
                   "2008-03-15 23:50:00"},
        HeaderCase{"MarksAndByteOrderMark", "\xEF\xBB\xBF\xE2\x80\x8E[15.03.08, 23:50:12] ",
                   "\xE2\x80\x8F[15.03.08, 23:51:00] ", "\xE2\x80\x8E[16.03.08, 00:10:00] ",
                   "2008-03-15 23:50:12"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(ChatText, DateOrderComesFromTheWholeFile) {
  struct Case {
    const char* label;
    std::string text;
    DateOrder given;
    DateOrder locale;
    std::string firstTime;
    bool warned;
  } cases[] = {
      {"a later day above 12 makes every date day first",
       "01/02/2021, 10:00 - A: x\n25/02/2021, 10:00 - A: y\n", DateOrder::kUnknown,
       DateOrder::kMonthDayYear, "2021-02-01 10:00:00", false},
      {"a later second field above 12 makes every date month first",
       "01/02/2021, 10:00 - A: x\n02/25/2021, 10:00 - A: y\n", DateOrder::kUnknown,
       DateOrder::kDayMonthYear, "2021-01-02 10:00:00", false},
      {"every field at most 12: the locale's order, with a warning", "01/02/2021, 10:00 - A: x\n",
       DateOrder::kUnknown, DateOrder::kMonthDayYear, "2021-01-02 10:00:00", true},
      {"an order given decides what the file leaves open", "01/02/2021, 10:00 - A: x\n",
       DateOrder::kDayMonthYear, DateOrder::kMonthDayYear, "2021-02-01 10:00:00", false},
      {"but not what the file shows", "01/02/2021, 10:00 - A: x\n02/25/2021, 10:00 - A: y\n",
       DateOrder::kDayMonthYear, DateOrder::kDayMonthYear, "2021-01-02 10:00:00", false},
  };
  for (const auto& c : cases) {
    const ChatText chat = ParseChatText(c.text, "chat.txt", c.given, c.locale);
    EXPECT_EQ(Wall(chat.messages.at(0).wallTime), c.firstTime) << c.label;
    EXPECT_EQ(!chat.problems.empty(), c.warned) << c.label;
  }
}

TEST(ChatText, ALineOfNoHeaderTheFileUsesContinuesAMessage) {
  // The file's headers are bracketed; an unbracketed one, a header with a month 13, and a line
  // that only starts like a date are text of the message before.
  const ChatText chat = ParseChatText(
      "[15.03.08, 10:00:00] Anna: one\n"
      "15/03/2008, 10:01 - Boris: quoted\n"
      "[15.13.08, 10:02:00] Anna: bad month\n"
      "12.5 kg\n"
      "[15.03.08, 10:03:00] Boris: two\n",
      "chat.txt", DateOrder::kUnknown, DateOrder::kUnknown);
  ASSERT_EQ(chat.messages.size(), 2u);
  EXPECT_EQ(chat.messages[0].text,
            "one 15/03/2008, 10:01 - Boris: quoted [15.13.08, 10:02:00] Anna: bad month 12.5 kg");
  EXPECT_EQ(chat.messages[1].text, "two");
}

TEST(ChatText, TwelveOClockAndEmptyMessages) {
  const ChatText chat = ParseChatText(
      "3/15/08, 12:05 AM - A: midnight\n3/15/08, 12:05 PM - A: noon\n3/15/08, 1:00 PM - A:\n",
      "chat.txt", DateOrder::kUnknown, DateOrder::kUnknown);
  ASSERT_EQ(chat.messages.size(), 3u);
  EXPECT_EQ(Wall(chat.messages[0].wallTime), "2008-03-15 00:05:00");
  EXPECT_EQ(Wall(chat.messages[1].wallTime), "2008-03-15 12:05:00");
  EXPECT_EQ(chat.messages[2].text, "");
}

TEST(ChatText, DetectionAndFailures) {
  EXPECT_TRUE(LooksLikeChatText("\n\xEF\xBB\xBF[15.03.08, 10:00:00] Anna: one\n"));
  EXPECT_TRUE(LooksLikeChatText("15/03/2008, 10:01 - Messages and calls are encrypted.\n"));
  EXPECT_FALSE(LooksLikeChatText("<?xml version='1.0'?>\n<smses>"));
  EXPECT_FALSE(LooksLikeChatText("just some notes\n15/03/2008, 10:01 - Boris: x\n"));
  EXPECT_THROW(ParseChatText("15/03/2008, 10:01 - a notice only\n", "chat.txt", DateOrder::kUnknown,
                             DateOrder::kUnknown),
               EExportError);
}

// A large chat is parsed in parts of whole lines side by side, and a message's continuation may
// run on over any number of parts: however the text is cut, the chat is the one read in one
// piece, down to its line numbers, notices and warnings.
struct SplitCase {
  const char* label;
  std::string text;
};

std::vector<SplitCase> SplitCases() {
  return {
      {"continuation lines run on over several parts",
       "junk before\n\n15/03/2008, 10:00 - Anna: one\nl1\nl2\nl3\nl4\nl5\nl6\n"
       "15/03/2008, 10:01 - Boris: two\n"},
      {"lines after a notice belong to no message",
       "15/03/2008, 10:00 - Anna: one\n15/03/2008, 10:01 - Encrypted.\nstray\n\nstray\n"
       "15/03/2008, 10:02 - Boris: two\nmore\n"},
      {"a notice first, then authors in an order the parts don't see",
       "[15.03.08, 10:00:00] Encrypted.\n[15.03.08, 10:00:01] Vika: a\nx\n"
       "[15.03.08, 10:00:02] Boris: b\n[15.03.08, 10:00:03] Anna: c\n"
       "[15.03.08, 10:00:04] Vika: d\n[16.03.08, 10:00:00] Anna: e"},
      {"CR LF, marks, a byte-order mark and no final line end",
       "\xEF\xBB\xBF\xE2\x80\x8E[15.03.08, 10:00:00] Anna: one\r\ntwo\r\n\r\n"
       "\xE2\x80\x8E[15.03.08, 10:01:00] Boris: <Media omitted>\r\nthree\rfour"},
      {"headers of the other shape and bad dates are text",
       "[15.03.08, 10:00:00] Anna: one\n15/03/2008, 10:01 - Boris: quoted\n"
       "[15.13.08, 10:02:00] Anna: bad month\n[15.03.08, 10:03:00] Boris: two\n"},
      {"the day shows late in the file",
       "01/02/2021, 10:00 - A: x\nx2\n25/02/2021, 10:00 - B: y\n"},
  };
}

TEST(ChatText, AnySplitGivesTheSameChat) {
  const std::vector<SplitCase> cases = SplitCases();
  const auto same = [](const ChatText& a, const ChatText& b, const std::string& where) {
    EXPECT_EQ(a.authors, b.authors) << where;
    EXPECT_EQ(a.systemLines, b.systemLines) << where;
    EXPECT_EQ(a.order, b.order) << where;
    ASSERT_EQ(a.problems.size(), b.problems.size()) << where;
    for (std::size_t i = 0; i < a.problems.size(); ++i)
      EXPECT_EQ(a.problems[i].message, b.problems[i].message) << where;
    ASSERT_EQ(a.messages.size(), b.messages.size()) << where;
    for (std::size_t i = 0; i < a.messages.size(); ++i) {
      EXPECT_EQ(a.messages[i].wallTime, b.messages[i].wallTime) << where << ", message " << i;
      EXPECT_EQ(a.messages[i].author, b.messages[i].author) << where << ", message " << i;
      EXPECT_EQ(a.messages[i].text, b.messages[i].text) << where << ", message " << i;
      EXPECT_EQ(a.messages[i].line, b.messages[i].line) << where << ", message " << i;
    }
  };
  struct Kept final : ChatMessageSink {
    std::vector<ChatMessage> messages;
    void Expect(std::size_t) override {}
    void Take(ChatMessage message, const std::vector<std::string>& authors) override {
      EXPECT_LT(message.author, authors.size());
      messages.push_back(std::move(message));
    }
  };
  for (const SplitCase& c : cases) {
    const ChatText whole =
        ParseChatText(c.text, "chat.txt", DateOrder::kUnknown, DateOrder::kDayMonthYear);
    ASSERT_FALSE(whole.messages.empty()) << c.label;
    for (const std::size_t parts : {2u, 3u, 5u, 64u}) {
      Kept kept;
      ChatText split = ParseChatText(c.text, "chat.txt", DateOrder::kUnknown,
                                     DateOrder::kDayMonthYear, kept, ChatParseSplit{parts, 1});
      split.messages = std::move(kept.messages);
      same(whole, split, std::string(c.label) + ", " + std::to_string(parts) + " parts");
    }
  }
}

// Parsed in parts of whole messages, each handed to a sink of its own, the chat is the one read in
// one piece: the same messages in the same order with the same texts, notices and warnings, and
// each part begins only where the rule lets it, after the message it names.
TEST(ChatText, PartsOfWholeMessagesHoldTheWholeChat) {
  struct Taken {
    std::int64_t wallTime;
    std::string author, text;
  };
  struct Part final : ChatPartSink {
    ChatPart part;
    std::vector<Taken> taken;
    bool ended = false;
    void Take(std::int64_t wallTime, std::string_view author, std::string_view body,
              std::string_view continuation) override {
      EXPECT_FALSE(ended);
      Taken message{wallTime, std::string(author), {}};
      AppendChatText(message.text, body, continuation);
      taken.push_back(std::move(message));
    }
    void End() override { ended = true; }
  };
  const ChatCutRule rules[] = {
      [](std::int64_t, std::int64_t) { return true; },
      [](std::int64_t before, std::int64_t wallTime) { return wallTime > before; },
      [](std::int64_t, std::int64_t) { return false; },
  };
  for (const SplitCase& c : SplitCases()) {
    const ChatText whole =
        ParseChatText(c.text, "chat.txt", DateOrder::kUnknown, DateOrder::kDayMonthYear);
    for (std::size_t r = 0; r < std::size(rules); ++r) {
      for (const std::size_t parts : {1u, 2u, 5u, 64u}) {
        const std::string where =
            std::string(c.label) + ", rule " + std::to_string(r) + ", " + std::to_string(parts);
        std::vector<std::unique_ptr<Part>> sinks;
        const ChatText split = ParseChatTextInParts(
            c.text, "chat.txt", DateOrder::kUnknown, DateOrder::kDayMonthYear, rules[r],
            [&](const ChatPart& part) -> ChatPartSink& {
              sinks.resize(part.count);
              sinks[part.index] = std::make_unique<Part>();
              sinks[part.index]->part = part;
              return *sinks[part.index];
            },
            ChatParseSplit{parts, 1});
        EXPECT_TRUE(split.messages.empty()) << where;
        EXPECT_EQ(split.authors, whole.authors) << where;
        EXPECT_EQ(split.systemLines, whole.systemLines) << where;
        ASSERT_EQ(split.problems.size(), whole.problems.size()) << where;
        for (std::size_t i = 0; i < whole.problems.size(); ++i)
          EXPECT_EQ(split.problems[i].message, whole.problems[i].message) << where;
        if (r == 2) {
          EXPECT_EQ(sinks.size(), 1u) << where;
        }
        std::vector<Taken> all;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
          EXPECT_TRUE(sinks[i]->ended) << where;
          ASSERT_FALSE(sinks[i]->taken.empty()) << where << ", part " << i;
          if (i > 0) {
            EXPECT_EQ(sinks[i]->part.before, all.back().wallTime) << where << ", part " << i;
            EXPECT_TRUE(rules[r](sinks[i]->part.before, sinks[i]->taken.front().wallTime))
                << where << ", part " << i;
          }
          for (Taken& message : sinks[i]->taken) all.push_back(std::move(message));
        }
        ASSERT_EQ(all.size(), whole.messages.size()) << where;
        for (std::size_t i = 0; i < all.size(); ++i) {
          EXPECT_EQ(all[i].wallTime, whole.messages[i].wallTime) << where << ", message " << i;
          EXPECT_EQ(all[i].author, whole.authors[whole.messages[i].author])
              << where << ", message " << i;
          EXPECT_EQ(all[i].text, whole.messages[i].text) << where << ", message " << i;
        }
      }
    }
  }
}

// The parse in parts guesses the file's shape from its first megabyte. A file whose dates tell
// their order only after it is parsed again once the whole file is known, its first parts'
// sinks replaced: the same chat as in one piece, without the locale's order or its warning.
TEST(ChatText, AnOrderShownOnlyPastTheFirstMegabyteIsParsedAgain) {
  std::string text;
  while (text.size() < (std::size_t{1} << 20) + 1000)
    text += "01/02/2021, 10:00 - Anna: ambiguous\n01/02/2021, 11:00 - Boris: still\n";
  text += "25/02/2021, 10:00 - Boris: the day shows\n";
  const ChatText whole =
      ParseChatText(text, "chat.txt", DateOrder::kUnknown, DateOrder::kMonthDayYear);
  ASSERT_EQ(whole.order, DateOrder::kDayMonthYear);
  EXPECT_TRUE(whole.problems.empty());

  struct Count final : ChatPartSink {
    std::vector<std::int64_t> times;
    void Take(std::int64_t wallTime, std::string_view, std::string_view,
              std::string_view) override {
      times.push_back(wallTime);
    }
    void End() override {}
  };
  std::vector<std::unique_ptr<Count>> sinks;
  std::size_t asked = 0;
  const ChatText split = ParseChatTextInParts(
      text, "chat.txt", DateOrder::kUnknown, DateOrder::kMonthDayYear,
      [](std::int64_t before, std::int64_t wallTime) { return wallTime > before; },
      [&](const ChatPart& part) -> ChatPartSink& {
        ++asked;
        sinks.resize(part.count);
        sinks[part.index] = std::make_unique<Count>();
        return *sinks[part.index];
      },
      ChatParseSplit{4, 1});
  EXPECT_EQ(split.order, DateOrder::kDayMonthYear);
  EXPECT_TRUE(split.problems.empty());
  EXPECT_EQ(asked, 2 * sinks.size());
  std::vector<std::int64_t> times;
  for (const auto& sink : sinks) times.insert(times.end(), sink->times.begin(), sink->times.end());
  ASSERT_EQ(times.size(), whole.messages.size());
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(times[i], whole.messages[i].wallTime) << "message " << i;
}

}  // namespace
}  // namespace pairloom
