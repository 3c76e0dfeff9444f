// SPDX-License-Identifier: GPL-3.0-or-later
// The messenger's JSON export read by itself: each message's time from date_unixtime or, in an
// older export, from its wall-clock date, a time that is none as the message's failure, and a
// chat of no type told by its messages.
#include "exports/chatjson/ChatJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Support.h"
#include "transcript/ExportOpening.h"

namespace pairloom {
namespace {

using Clock = ExportedMessage::Clock;
using testing::TempDir;

JsonExport ReadOneChat(const TempDir& root, const std::string& messages,
                       const std::string& chatFields = R"("name": "Boris", "id": 2)") {
  return ReadJsonExport(
      root.Write("chat.json", "{" + chatFields + ", \"messages\": [" + messages + "]}"), "", true);
}

TEST(ChatJson, EachMessagesTimeFromItsUnixTimeElseItsWallClockDate) {
  struct Case {
    const char* label;
    const char* fields;  // of one message by Anna
    Clock clock;
    std::int64_t time;         // for a usable time: ms since 1970 of UTC or of the wall clock
    const char* failure = "";  // for kUnusable, a part of the text
  } cases[] = {
      {"unix time as a string", R"("date_unixtime": "1546341900")", Clock::kUtc, 1546341900000},
      {"unix time as a number", R"("date_unixtime": 1546341900)", Clock::kUtc, 1546341900000},
      {"unix time beside a date", R"("date": "2019-01-01T12:25:00", "date_unixtime": "1546341900")",
       Clock::kUtc, 1546341900000},
      {"a date alone", R"("date": "2019-01-01T11:25:00")", Clock::kWallClock, 1546341900000},
      {"unix time 0 is none", R"("date_unixtime": "0", "date": "2019-01-01T11:25:00")",
       Clock::kWallClock, 1546341900000},
      {"unix time null is none", R"("date_unixtime": null, "date": "2019-01-01T11:25:00")",
       Clock::kWallClock, 1546341900000},
      {"the first second of 1970", R"("date": "1970-01-01T00:00:00")", Clock::kWallClock, 0},
      {"the last second of 9999", R"("date_unixtime": "253402300799")", Clock::kUtc,
       253402300799000},
      {"a leap day", R"("date": "2020-02-29T23:59:59")", Clock::kWallClock, 1583020799000},
      // Not usable: named by the message's id, with the value as the export wrote it.
      {"unix time of 10000", R"("date_unixtime": "253402300800")", Clock::kUnusable, 0,
       R"(message 5: its date_unixtime "253402300800" is no time from 1970 to 9999)"},
      {"unix time before 1970", R"("date_unixtime": "-1")", Clock::kUnusable, 0,
       R"(its date_unixtime "-1")"},
      {"unix time 2^63", R"("date_unixtime": 9223372036854775808)", Clock::kUnusable, 0,
       R"(its date_unixtime "9223372036854775808")"},
      {"unix time -2^63", R"("date_unixtime": -9223372036854775808)", Clock::kUnusable, 0,
       R"(its date_unixtime "-9223372036854775808")"},
      {"unix time 1e20", R"("date_unixtime": 1e20)", Clock::kUnusable, 0, R"("1e20")"},
      {"unix time 1.6e9 as a string", R"("date_unixtime": "1.6e9")", Clock::kUnusable, 0,
       R"("1.6e9")"},
      {"unix time in hex", R"("date_unixtime": "0x10")", Clock::kUnusable, 0, R"("0x10")"},
      {"unix time with a sign", R"("date_unixtime": "+1546341900")", Clock::kUnusable, 0,
       R"("+1546341900")"},
      {"a bad unix time is not mended by a date",
       R"("date_unixtime": "abc", "date": "2019-01-01T11:25:00")", Clock::kUnusable, 0, R"("abc")"},
      {"no time at all", R"("edited": "2019-01-01T11:25:00")", Clock::kUnusable, 0,
       "message 5: it has no date"},
      {"a date of 1969", R"("date": "1969-12-31T23:59:59")", Clock::kUnusable, 0,
       R"(its date "1969-12-31T23:59:59" is no time from 1970 to 9999)"},
      {"a date of 30 February", R"("date": "2019-02-30T10:00:00")", Clock::kUnusable, 0,
       R"("2019-02-30T10:00:00")"},
      {"a date with a zone", R"("date": "2019-01-01T11:25:00Z")", Clock::kUnusable, 0,
       R"("2019-01-01T11:25:00Z")"},
      {"a date of hour 24", R"("date": "2019-01-01T24:00:00")", Clock::kUnusable, 0,
       R"("2019-01-01T24:00:00")"},
      {"a date with a sign", R"("date": "+019-01-01T11:25:00")", Clock::kUnusable, 0,
       R"("+019-01-01T11:25:00")"},
      {"a date as a number", R"("date": 20190101)", Clock::kUnusable, 0, R"("20190101")"},
  };
  for (const Case& c : cases) {
    const TempDir root;
    const JsonExport read = ReadOneChat(
        root, R"({"id": 5, "type": "message", "from": "Anna", "from_id": "user1", "text": "hi", )" +
                  std::string(c.fields) + "}");
    ASSERT_EQ(read.messages.size(), 1u) << c.label;
    const JsonChatMessage& message = read.messages.front();
    EXPECT_EQ(message.clock, c.clock) << c.label;
    const JsonChat& chat = read.chats.front();
    if (c.clock == Clock::kUnusable) {
      EXPECT_NE(message.text.find(c.failure), std::string::npos) << c.label << ": " << message.text;
      EXPECT_EQ(chat.undated, 1u) << c.label;
      EXPECT_EQ(chat.firstUndated, message.text) << c.label;
    } else {
      EXPECT_EQ(message.time, c.time) << c.label;
      EXPECT_EQ(message.text, "hi") << c.label;
      EXPECT_EQ(chat.undated, 0u) << c.label;
      EXPECT_EQ(chat.first, c.time) << c.label;
      EXPECT_EQ(chat.wallClock, c.clock == Clock::kWallClock) << c.label;
    }
  }
}

// A message's failure names it even when the export gives it no id, and a long value is cut.
TEST(ChatJson, AFailureNamesAMessageOfNoIdByItsPlace) {
  const TempDir root;
  const JsonExport read = ReadOneChat(
      root, R"({"type": "message", "from": "Anna", "date_unixtime": "1546341900", "text": "a"},
               {"type": "message", "from": "Anna", "date_unixtime": ")" +
                std::string(5000, '9') + R"(", "text": "b"})");
  ASSERT_EQ(read.messages.size(), 2u);
  const std::string& failure = read.messages[1].text;
  EXPECT_EQ(failure.rfind("message #2: its date_unixtime \"9999", 0), 0u) << failure;
  EXPECT_LT(failure.size(), 200u) << failure;
  // The chat's first and last are of its usable times only.
  EXPECT_EQ(read.chats.front().first, 1546341900000);
  EXPECT_EQ(read.chats.front().last, 1546341900000);
}

TEST(ChatJson, AChatOfNoTypeIsAGroupWhereItsMessagesShowOne) {
  const auto message = [](const char* from, const char* id) {
    return std::string(R"({"type": "message", "date_unixtime": "1546341900", "from": ")") + from +
           R"(", "from_id": ")" + id + R"(", "text": "x"})";
  };
  const std::string service =
      R"({"type": "service", "date_unixtime": "1546341900", "actor": "Anna", "action": ")";
  struct Case {
    const char* label;
    std::string chatFields;
    std::string messages;
    bool group;
  } cases[] = {
      {"two authors", R"("name": "Boris")",
       message("Anna", "user1") + "," + message("Boris", "user2"), false},
      {"one author so far", R"("name": "Boris")", message("Anna", "user1"), false},
      {"no messages", R"("name": "Boris")", "", false},
      {"a private chat's service message", R"("name": "Boris")",
       message("Anna", "user1") + "," + service + R"(pin_message"})", false},
      {"three authors", R"("name": "Family")",
       message("Anna", "user1") + "," + message("Boris", "user2") + "," + message("Vera", "user3"),
       true},
      {"two of one name", R"("name": "Family")",
       message("Anna", "user1") + "," + message("Anna", "user9") + "," + message("Boris", "user2"),
       true},
      {"a group's service message", R"("name": "Family")",
       message("Anna", "user1") + "," + service + R"(invite_members"})", true},
      {"a group made", R"("name": "Family")", service + R"(create_group"})", true},
      // A type written wins over what the messages show.
      {"a personal chat of three", R"("name": "Boris", "type": "personal_chat")",
       message("Anna", "user1") + "," + message("Boris", "user2") + "," + message("Vera", "user3"),
       false},
      {"a group of two", R"("name": "Family", "type": "private_group")",
       message("Anna", "user1") + "," + message("Boris", "user2"), true},
  };
  for (const Case& c : cases) {
    const TempDir root;
    const JsonExport read = ReadOneChat(root, c.messages, c.chatFields);
    ASSERT_EQ(read.chats.size(), 1u) << c.label;
    EXPECT_EQ(read.chats.front().group, c.group) << c.label;
  }

  // In a full export each chat is told by its own messages.
  const TempDir root;
  const JsonExport full = ReadJsonExport(
      root.Write("result.json",
                 R"({"personal_information": {"user_id": 1}, "chats": {"list": [
                    {"name": "Family", "id": 3, "messages": [)" +
                     message("Anna", "user1") + "," + message("Boris", "user2") + "," +
                     message("Vera", "user3") + R"(]},
                    {"name": "Boris", "id": 2, "messages": [)" +
                     message("Anna", "user1") + "," + message("Boris", "user2") + "]}]}}"),
      "", false);
  ASSERT_EQ(full.chats.size(), 2u);
  EXPECT_TRUE(full.chats[0].group);
  EXPECT_FALSE(full.chats[1].group);
}

// The window's road: a chat of no type listed by its authors, each refused naming them all.
TEST(ChatJson, AGroupOfNoTypeIsRefusedNamingItsAuthors) {
  const TempDir root;
  const std::string path = root.Write("chat.json", R"({"messages": [
    {"type": "message", "date_unixtime": "1546341900", "from": "Anna", "from_id": "user1"},
    {"type": "message", "date_unixtime": "1546341960", "from": "Boris", "from_id": "user2"},
    {"type": "message", "date_unixtime": "1546342020", "from": "Vera", "from_id": "user3"}]})");
  testing::CallLog log;
  testing::RecordingProgress progress(log);
  const ExportContents contents = ListExportContents(path, SourceKind::kChatJson, "", progress);
  ASSERT_EQ(contents.choices.size(), 3u);
  for (const ExportChoice& choice : contents.choices) {
    EXPECT_TRUE(choice.group) << choice.name;
    try {
      OpenExportChoice(path, contents, choice, Side::kLead, "", progress);
      ADD_FAILURE() << choice.name << " opened";
    } catch (const EExportUnusable& e) {
      EXPECT_EQ(e.Message(), "'" + path +
                                 "' is a group chat of 3 authors (Anna, Boris, Vera): listed, "
                                 "never merged");
    }
  }
}

}  // namespace
}  // namespace pairloom
