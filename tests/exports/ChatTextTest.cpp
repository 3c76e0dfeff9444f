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
#include "tests/support/Rows.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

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
                   "2008-03-15 23:50:12"},
        HeaderCase{"NoBreakSpacesInsideTheMarker", "15/3/08, 11:50 p." + kNbsp + "m. - ",
                   "15/3/08, 11:51" + kNarrowNbsp + "p." + kNarrowNbsp + "m. - ",
                   "16/3/08, 12:10" + kNbsp + "a." + kNbsp + "m. - ", "2008-03-15 23:50:00"},
        HeaderCase{"DottedDateAndTime", "15.03.2008 23.50 - ", "15.03.2008 23.51 - ",
                   "16.03.2008 00.10 - ", "2008-03-15 23:50:00"},
        HeaderCase{"SlashedDateDottedTime", "15/03/08 23.50 - ", "15/03/08 23.51 - ",
                   "16/03/08 00.10 - ", "2008-03-15 23:50:00"},
        HeaderCase{"BracketedDottedTimeWithSeconds", "[15.03.08 23.50.12] ", "[15.03.08 23.51.00] ",
                   "[16.03.08 00.10.00] ", "2008-03-15 23:50:12"},
        HeaderCase{"FinnishKlo", "15.3.2008 klo 23.50.12 - ", "15.3.2008 klo 23.51.00 - ",
                   "16.3.2008 klo 0.10.00 - ", "2008-03-15 23:50:12"},
        HeaderCase{"DashedDateDottedTwelveHour", "15-03-2008, 11.50 PM - ",
                   "15-03-2008, 11.51 PM - ", "16-03-2008, 12.10 AM - ", "2008-03-15 23:50:00"},
        HeaderCase{"DotAfterTheTime", "2008/03/15, 23:50. - ", "2008/03/15, 23:51. - ",
                   "2008/03/16, 00:10. - ", "2008-03-15 23:50:00"}),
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

// The bracketed layout writes calls and the encryption notice under an author's name, the text
// after U+200E, in the phone's language: notices, left out and counted. Media placeholders written
// the same way, a notice's words without the mark and a longer word are text.
TEST(ChatText, NoticesUnderAnAuthorAreLeftOutAndMediaStay) {
  const std::string lrm = "\xE2\x80\x8E";
  const std::string notices[] = {
      "Messages and calls are end-to-end encrypted. No one outside of this chat can read them.",
      "Missed voice call",
      "Video call, 5 min",
      "Voice call. No answer",
      "Сообщения и звонки защищены сквозным шифрованием.",
      "Пропущенный аудиозвонок",
      "Nachrichten und Anrufe sind Ende-zu-Ende-verschlüsselt.",
      "Verpasster Videoanruf",
      "Los mensajes y las llamadas están cifrados de extremo a extremo.",
      "Llamada de voz perdida",
      "Les messages et les appels sont chiffrés de bout en bout.",
      "Appel vidéo manqué",
      "As mensagens e as chamadas são protegidas com a criptografia de ponta a ponta.",
      "Chamada de voz perdida",
  };
  std::string text = "[27.11.25, 21:00:00] Anna: first\n";
  for (const std::string& notice : notices) {
    text += "[27.11.25, 21:34:00] Benji: " + lrm + notice + "\n";
    text += "[27.11.25, 21:35:00] Anna: " + lrm + notice + "\n";
  }
  text += "[27.11.25, 21:40:00] Benji: " + lrm + "image omitted\n" +
          "[27.11.25, 21:41:00] Anna: " + lrm + "<attached: 00000012-PHOTO-2025-11-27.jpg>\n" +
          "[27.11.25, 21:42:00] Benji: Missed voice call\n" + "[27.11.25, 21:43:00] Anna: " + lrm +
          "Voice callers are odd\n";
  const ChatText chat = ParseChatText(text, "chat.txt", DateOrder::kUnknown, DateOrder::kUnknown);
  EXPECT_EQ(chat.systemLines, 2 * std::size(notices));
  std::vector<std::string> texts;
  for (const ChatMessage& message : chat.messages) texts.push_back(message.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "image omitted",
                                             "<attached: 00000012-PHOTO-2025-11-27.jpg>",
                                             "Missed voice call", "Voice callers are odd"}));
  EXPECT_EQ(chat.authors, (std::vector<std::string>{"Anna", "Benji"}));
  EXPECT_TRUE(chat.problems.empty()) << chat.problems.front().message;
}

// A number not saved as a contact is written between direction marks: the author reads clean.
TEST(ChatText, DirectionMarksAroundAnAuthorAreNoPartOfIt) {
  const ChatText chat = ParseChatText(
      "[27.11.25, 21:00:00] \xE2\x80\xAA+1 (555) 123-4567\xE2\x80\xAC: hi\n"
      "[27.11.25, 21:01:00] \xE2\x80\x8E\xE2\x80\xAA+1 (555) 123-4567\xE2\x80\xAC\xE2\x80\x8E: "
      "again\n"
      "[27.11.25, 21:02:00] \xE2\x80\x8F\xE2\x81\xA8Ольга\xE2\x81\xA9\xE2\x80\x8F:\n"
      "[27.11.25, 21:03:00] \xE2\x80\xAA\xE2\x80\xAC: marks alone are no author\n",
      "chat.txt", DateOrder::kUnknown, DateOrder::kUnknown);
  EXPECT_EQ(chat.authors, (std::vector<std::string>{"+1 (555) 123-4567", "Ольга"}));
  ASSERT_EQ(chat.messages.size(), 3u);
  EXPECT_EQ(chat.messages[1].author, 0u);
  EXPECT_EQ(chat.systemLines, 1u);
}

// Line ends of every kind end a line; those that close a message are no space of its text, the
// blank lines within it still are.
TEST(ChatText, LineEndsOfEveryKindAndNoneClosingAMessage) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> texts;
  } cases[] = {
      {"CR alone",
       "15/03/2008, 10:00 - Anna: one\rtwo\r15/03/2008, 10:01 - Boris: three\r",
       {"one two", "three"}},
      {"CR, LF and CR LF mixed",
       "15/03/2008, 10:00 - Anna: one\r\n15/03/2008, 10:01 - Boris: two\r"
       "15/03/2008, 10:02 - Anna: three\nfour",
       {"one", "two", "three four"}},
      {"blank lines after a message",
       "15/03/2008, 10:00 - Anna: one\n\n\r\n15/03/2008, 10:01 - B: x\n\n",
       {"one", "x"}},
      {"blank lines inside a message", "15/03/2008, 10:00 - Anna: one\n\ntwo\n\n", {"one  two"}},
      {"a message of blank lines alone", "15/03/2008, 10:00 - Anna:\n\n\n", {""}},
      {"a trailing space is kept", "15/03/2008, 10:00 - Anna: one \ntwo \n", {"one  two "}},
  };
  for (const Case& c : cases) {
    const ChatText chat =
        ParseChatText(c.text, "chat.txt", DateOrder::kUnknown, DateOrder::kDayMonthYear);
    std::vector<std::string> texts;
    for (const ChatMessage& message : chat.messages) texts.push_back(message.text);
    EXPECT_EQ(texts, c.texts) << c.label;
  }
}

// A line that looks like a header of the file's shape but holds no date or time there can be is
// text of the message before, as before, and a warning names its line; it tells nothing of the
// date's order, so one such line no longer makes every other header impossible.
TEST(ChatText, AnImpossibleHeaderIsTextAndTold) {
  struct Case {
    const char* label;
    std::string text;
    DateOrder given;
    std::vector<std::string> texts;
    std::string warning;
  } cases[] = {
      {"an hour past 12 with a marker",
       "21/10/2021, 10:00 - Anna: one\n21/10/2021, 13:37 p.m. - Anna: two\n",
       DateOrder::kUnknown,
       {"one 21/10/2021, 13:37 p.m. - Anna: two"},
       "chat.txt: line 2 looks like a header but holds no date or time there can be; read as "
       "text, not as a header"},
      {"hour 0 with a marker",
       "21/10/2021, 10:00 a. m. - Anna: one\nx\n21/10/2021, 00:08 a. m. - Anna: two\n",
       DateOrder::kUnknown,
       {"one x 21/10/2021, 00:08 a. m. - Anna: two"},
       "chat.txt: line 3 looks like a header"},
      {"a month and a day both past 12 among month-first dates",
       "10/25/19, 10:00 - Anna: one\n13/13/19, 10:01 - Anna: bad\n10/26/19, 10:02 - Boris: two\n",
       DateOrder::kUnknown,
       {"one 13/13/19, 10:01 - Anna: bad", "two"},
       "chat.txt: line 2 looks like a header"},
      {"the same with an order given",
       "10/25/19, 10:00 - Anna: one\n13/13/19, 10:01 - Anna: bad\n10/26/19, 10:02 - Boris: two\n",
       DateOrder::kDayMonthYear,
       {"one 13/13/19, 10:01 - Anna: bad", "two"},
       "chat.txt: line 2 looks like a header"},
      {"a day-first date among month-first ones: most of them win",
       "10/25/19, 10:00 - Anna: one\n25/10/19, 10:01 - Anna: odd\n10/26/19, 10:02 - Boris: two\n",
       DateOrder::kUnknown,
       {"one 25/10/19, 10:01 - Anna: odd", "two"},
       "chat.txt: line 2 looks like a header"},
      {"year-first dates that can't be, more of them than the rest",
       "15/03/2008, 10:00 - Anna: one\n32/13/2008, 10:00 - A: 1\n2008/13/01, 10:00 - A: 2\n",
       DateOrder::kUnknown,
       {"one 32/13/2008, 10:00 - A: 1 2008/13/01, 10:00 - A: 2"},
       "chat.txt: 2 lines look like headers but hold no date or time there can be (lines 2 and 3)"},
      {"many, the first five named",
       "1/2/20, 10:00 - A: x\n0/2/20, 10:00 - A: 1\n1/0/20, 10:00 - A: 2\n1/2/20, 10:61 - A: 3\n"
       "1/2/20, 25:00 - A: 4\n31/2/20, 10:00 - A: 5\n1/2/20, 0:00 am - A: 6\n",
       DateOrder::kDayMonthYear,
       {"x 0/2/20, 10:00 - A: 1 1/0/20, 10:00 - A: 2 1/2/20, 10:61 - A: 3 1/2/20, 25:00 - A: 4 "
        "31/2/20, 10:00 - A: 5 1/2/20, 0:00 am - A: 6"},
       "chat.txt: 6 lines look like headers but hold no date or time there can be (lines 2, 3, 4, "
       "5, 6 and 1 more); read as text, not as headers"},
      {"two, both named",
       "1/2/20, 10:00 - A: x\n1/2/20, 25:00 - A: 1\n1/2/20, 26:00 - A: 2\n",
       DateOrder::kDayMonthYear,
       {"x 1/2/20, 25:00 - A: 1 1/2/20, 26:00 - A: 2"},
       "chat.txt: 2 lines look like headers but hold no date or time there can be (lines 2 and 3)"},
  };
  for (const Case& c : cases) {
    const ChatText chat = ParseChatText(c.text, "chat.txt", c.given, DateOrder::kDayMonthYear);
    std::vector<std::string> texts;
    for (const ChatMessage& message : chat.messages) texts.push_back(message.text);
    EXPECT_EQ(texts, c.texts) << c.label;
    ASSERT_EQ(chat.problems.size(), 1u) << c.label;
    EXPECT_EQ(chat.problems[0].message.substr(0, c.warning.size()), c.warning) << c.label;
  }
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
      {"impossible headers named by their lines in any part",
       "01/02/2021, 10:00 - A: x\n\n13/13/2021, 10:00 - A: bad\nx2\n25/02/2021, 10:00 - B: y\n"
       "32/01/2021, 10:00 - B: bad\n\n\n25/02/2021, 10:01 - A: z\n1/1/2021, 9:00 pm - A: bad\n"},
      {"CR alone ends lines, blank lines close messages",
       "15/03/2008, 10:00 - Anna: one\rtwo\r\r\r15/03/2008, 10:01 - Boris: three\r\n\r\n"
       "\r15/03/2008, 10:02 - Anna: four\n\nfive\n\n\n\n\n\n"},
      {"notices under an author, marked authors",
       "[15.03.08, 10:00:00] Anna: one\n[15.03.08, 10:00:01] Boris: \xE2\x80\x8EMissed voice "
       "call\nstray\n[15.03.08, 10:00:02] \xE2\x80\xAA+1 555\xE2\x80\xAC: two\n\n"
       "[15.03.08, 10:00:03] Anna: \xE2\x80\x8Eimage omitted\n\n\n"},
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
