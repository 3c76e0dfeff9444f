// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge on the times of exports: the hour the clocks go back kept in the order the
// messages were written in every kind that carries instants and across two phones, an old JSON
// export's dates of no zone, and times no calendar of ours holds, each a failure naming its
// message.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/cli/Subprocess.h"

namespace pairloom::cli {
namespace {

using testing::RunMerge;
using testing::RunResult;
using testing::TempDir;

// 29 October 2023 in Berlin: at 01:00 UTC the clocks go back from 03:00 to 02:00.
constexpr long long kFirst0230 = 1698539400000LL;   // 00:30 UTC, 02:30 summer time
constexpr long long kSecond0210 = 1698541800000LL;  // 01:10 UTC, 02:10 winter time
constexpr long long kSecond0220 = 1698542400000LL;  // 01:20 UTC, 02:20 winter time

const char kAnna[] = "+4915112345678";
const char kBoris[] = "+4915187654321";

std::string Sms(const std::string& address, long long when, int type, const std::string& body,
                const std::string& contact) {
  return "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(when) +
         "\" type=\"" + std::to_string(type) + "\" body=\"" + body + "\" contact_name=\"" +
         contact + "\" date_sent=\"0\" />\n";
}

std::string Backup(const std::vector<std::string>& records) {
  std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"" +
                    std::to_string(records.size()) + "\">\n";
  for (const std::string& record : records) xml += record;
  return xml + "</smses>\n";
}

std::string NdjsonLine(const std::string& address, const std::string& date, int type,
                       const std::string& body) {
  return R"({"address":")" + address + R"(","date":")" + date + R"(","date_sent":"0","type":")" +
         std::to_string(type) + R"(","body":")" + body + "\"}\n";
}

std::string Zip(const TempDir& root, const std::string& name, const std::string& entry,
                const std::string& content) {
  const std::string path = root.Folder() + name;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

// One JSON message of Anna's (user1) or Boris's (user2), its time fields as given.
std::string JsonMessage(int id, bool anna, const std::string& timeFields, const std::string& text) {
  return R"({"id": )" + std::to_string(id) + R"(, "type": "message", )" + timeFields +
         R"(, "from": ")" + (anna ? "Anna" : "Boris") + R"(", "from_id": "user)" +
         (anna ? "1" : "2") + R"(", "text": ")" + text + "\"}";
}

std::string JsonChat(const std::vector<std::string>& messages) {
  std::string json = R"({"name": "Boris", "type": "personal_chat", "id": 2, "messages": [)";
  for (std::size_t i = 0; i < messages.size(); ++i) json += (i > 0 ? ",\n" : "\n") + messages[i];
  return json + "]}\n";
}

std::string Unix(long long ms) {
  return R"("date_unixtime": ")" + std::to_string(ms / 1000) + "\"";
}

const char kRepeatedHour[] =
    "29.10.2023\r\n"
    "02:30, Anna:\tQuestion\r\n"
    "02:10, Boris:\tReply\r\n"
    "02:20, Anna:\tThanks\r\n";

// Replies written in the second 02:00 to 03:00 follow the question of the first, whatever the
// export, also where each phone holds one side; the lines show the wall time as it was.
TEST(ExportTimesEndToEnd, TheRepeatedHourKeepsTheOrderOfWriting) {
  const TempDir root;
  const std::vector<std::string> anna = {Sms(kBoris, kFirst0230, 2, "Question", "Boris"),
                                         Sms(kBoris, kSecond0210, 1, "Reply", "Boris"),
                                         Sms(kBoris, kSecond0220, 2, "Thanks", "Boris")};
  const std::string ndjson = NdjsonLine(kBoris, std::to_string(kFirst0230), 2, "Question") +
                             NdjsonLine(kBoris, std::to_string(kSecond0210), 1, "Reply") +
                             NdjsonLine(kBoris, std::to_string(kSecond0220), 2, "Thanks");
  const std::string json = JsonChat({JsonMessage(1, true, Unix(kFirst0230), "Question"),
                                     JsonMessage(2, false, Unix(kSecond0210), "Reply"),
                                     JsonMessage(3, true, Unix(kSecond0220), "Thanks")});
  // Boris's phone: his reply sent, Anna's two received a few seconds after she sent them.
  const std::string boris =
      root.Write("boris.xml", Backup({Sms(kAnna, kFirst0230 + 3000, 1, "Question", "Anna"),
                                      Sms(kAnna, kSecond0210, 2, "Reply", "Anna"),
                                      Sms(kAnna, kSecond0220 + 2000, 1, "Thanks", "Anna")}));
  // Anna's phone lost her own "Thanks" and Boris's reply: each side comes from both phones.
  const std::string annaPart =
      root.Write("anna-part.xml", Backup({Sms(kBoris, kFirst0230, 2, "Question", "Boris")}));
  const std::vector<std::string> named = {"--timezone=Europe/Berlin", "--region=DE",
                                          "--lead-name=Anna", "--follower-name=Boris",
                                          "--encoding=utf-8"};
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
  } cases[] = {
      {"SMS backup", {"--follower=" + std::string(kBoris), root.Write("anna.xml", Backup(anna))}},
      {"its ZIP",
       {"--follower=" + std::string(kBoris), Zip(root, "anna.zip", "messages.ndjson", ndjson)}},
      {"JSON export", {"--lead=Anna", root.Write("result.json", json)}},
      // Wall times only, in the file's order: the second 02:10 is the later reading.
      {"a chat's text",
       {"--lead=Anna", root.Write("chat.txt",
                                  "29.10.2023, 02:30 - Anna: Question\n"
                                  "29.10.2023, 02:10 - Boris: Reply\n"
                                  "29.10.2023, 02:20 - Anna: Thanks\n")}},
      {"two phones",
       {"--follower=" + std::string(kBoris), "--lead=" + std::string(kAnna),
        root.Write("anna-full.xml", Backup(anna)), boris}},
      {"two phones, each side from both",
       {"--follower=" + std::string(kBoris), "--lead=" + std::string(kAnna), annaPart, boris}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = named;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = RunMerge(arguments);
    EXPECT_EQ(result.exitCode, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, kRepeatedHour) << c.label;
  }
}

// Written before date_unixtime existed: `date` alone, the exporting computer's wall clock.
TEST(ExportTimesEndToEnd, AnOldJsonExportsDatesAreWallTimeInTheRunsZone) {
  const TempDir root;
  const std::string old = root.Write(
      "old.json",
      JsonChat({JsonMessage(1, true, R"("date": "2019-01-01T11:25:00")", "Happy new year"),
                // A date_unixtime of 0 is none: the date stands.
                JsonMessage(2, false, R"("date": "2019-01-01T11:40:00", "date_unixtime": "0")",
                            "And to you"),
                // The repeated hour: the earlier of the two; the question stays first.
                JsonMessage(3, true, R"("date": "2023-10-29T02:30:00")", "Question"),
                JsonMessage(4, false, Unix(kSecond0210), "Reply"),
                // The skipped hour of 31 March 2024: 02:30 is 03:30 summer time.
                JsonMessage(5, true, R"("date": "2024-03-31T02:30:00")", "In the gap")}));
  const RunResult result = RunMerge(
      {"--timezone=Europe/Berlin", "--lead=Anna", "--follower-name=Boris", "-e", "utf-8", old});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "01.01.2019\r\n"
            "11:25, Anna:\tHappy new year\r\n"
            "11:40, Boris:\tAnd to you\r\n"
            "\r\n"
            "29.10.2023\r\n"
            "02:30, Anna:\tQuestion\r\n"
            "02:10, Boris:\tReply\r\n"
            "\r\n"
            "31.03.2024\r\n"
            "03:30, Anna:\tIn the gap\r\n");
  // Listed by the days its dates show, whatever the zone.
  const std::string late = root.Write(
      "late.json", JsonChat({JsonMessage(1, true, R"("date": "2019-01-01T23:30:00")", "Late")}));
  EXPECT_EQ(RunMerge({"--timezone=Europe/Moscow", "--list", late}).out,
            "Boris\t2\tpersonal_chat\tmessages 1\t2019-01-01\t2019-01-01\n");
  // The same wall time in another zone is another instant, shown as the same wall time.
  const RunResult moscow =
      RunMerge({"--timezone=Europe/Moscow", "--lead=Anna", "-e", "utf-8", old});
  EXPECT_NE(moscow.out.find("11:25, Anna:\tHappy new year"), std::string::npos) << moscow.out;
}

// Times outside the years 1970 to 9999, in every reader: a failure naming the message, which
// --keep-going leaves out; never a header of 1970 or of a year no calendar holds.
TEST(ExportTimesEndToEnd, TimesOutsideTheCalendarFailTheirMessage) {
  const TempDir root;
  const long long good = 1204664400000LL;  // 2008-03-04 21:00 UTC
  const auto xml = [&](const std::string& date) {
    return Backup({"  <sms protocol=\"0\" address=\"" + std::string(kBoris) + "\" date=\"" + date +
                       "\" type=\"1\" body=\"Far off\" contact_name=\"Boris\" date_sent=\"0\" />\n",
                   Sms(kBoris, good, 2, "Kept", "Boris")});
  };
  const auto ndjson = [&](const std::string& date) {
    return NdjsonLine(kBoris, date, 1, "Far off") +
           NdjsonLine(kBoris, std::to_string(good), 2, "Kept");
  };
  const auto json = [&](const std::string& fields) {
    return JsonChat(
        {JsonMessage(7, false, fields, "Far off"), JsonMessage(8, true, Unix(good), "Kept")});
  };
  struct Case {
    const char* label;
    std::string path;
    std::string named;  // in the failure
  } cases[] = {
      {"backup, -2^63 ms", root.Write("min.xml", xml("-9223372036854775808")), "line 3"},
      {"backup, 1e16 ms", root.Write("far.xml", xml("10000000000000000")), "line 3"},
      {"backup, before 1970", root.Write("early.xml", xml("-1000")), "line 3"},
      {"ZIP, 2^63 - 1 ms", Zip(root, "max.zip", "messages.ndjson", ndjson("9223372036854775807")),
       "outside the years 1970 to 9999"},
      {"JSON, 2^63 s", root.Write("max.json", json(R"("date_unixtime": 9223372036854775808)")),
       "message 7: its date_unixtime \"9223372036854775808\""},
      {"JSON, -2^63 s", root.Write("min.json", json(R"("date_unixtime": -9223372036854775808)")),
       "message 7: its date_unixtime"},
      {"JSON, 1e16 s", root.Write("e16.json", json(R"("date_unixtime": "10000000000000000")")),
       "message 7: its date_unixtime"},
      {"JSON, 1e20", root.Write("e20.json", json(R"("date_unixtime": 1e20)")),
       "message 7: its date_unixtime \"1e20\""},
      {"JSON, \"1.6e9\"", root.Write("float.json", json(R"("date_unixtime": "1.6e9")")),
       "message 7: its date_unixtime \"1.6e9\""},
      {"JSON, \"0x10\"", root.Write("hex.json", json(R"("date_unixtime": "0x10")")),
       "message 7: its date_unixtime \"0x10\""},
      {"JSON, no date at all", root.Write("none.json", json(R"("edited": "2019-01-01T00:00:00")")),
       "message 7: it has no date"},
      {"JSON, a date of year 10000",
       root.Write("y10k.json", json(R"("date": "10000-01-01T00:00")")),
       "message 7: its date \"10000-01-01T00:00\""},
      {"JSON, a date of 1969", root.Write("y1969.json", json(R"("date": "1969-12-31T23:00:00")")),
       "message 7: its date"},
      {"JSON, a date of 30 February",
       root.Write("feb.json", json(R"("date": "2019-02-30T10:00:00")")), "message 7: its date"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> who = {"--timezone=UTC", "--region=DE", "-e", "utf-8",
                                          c.path.find(".json") != std::string::npos
                                              ? "--lead=Anna"
                                              : "--follower=" + std::string(kBoris)};
    std::vector<std::string> arguments = who;
    arguments.push_back(c.path);
    const RunResult stopped = RunMerge(arguments);
    EXPECT_EQ(stopped.exitCode, 1) << c.label << ": " << stopped.err;
    EXPECT_NE(stopped.err.find(c.named), std::string::npos) << c.label << ": " << stopped.err;
    EXPECT_EQ(stopped.out, "") << c.label;

    arguments.insert(arguments.begin(), "--keep-going");
    const RunResult kept = RunMerge(arguments);
    EXPECT_EQ(kept.exitCode, 1) << c.label << ": " << kept.err;
    EXPECT_NE(kept.err.find("(left out)"), std::string::npos) << c.label << ": " << kept.err;
    EXPECT_EQ(kept.out.substr(0, 12), "04.03.2008\r\n") << c.label << ": " << kept.out;
    EXPECT_NE(kept.out.find("21:00, "), std::string::npos) << c.label << ": " << kept.out;
    EXPECT_EQ(kept.out.find("Far off"), std::string::npos) << c.label << ": " << kept.out;
  }
}

TEST(ExportTimesEndToEnd, CheckTellsOfTimesThatAreNone) {
  const TempDir root;
  const std::string path = root.Write(
      "bad.json", JsonChat({JsonMessage(7, false, R"("date_unixtime": "0x10")", "a"),
                            JsonMessage(8, true, R"("date_unixtime": "1204664400")", "b"),
                            JsonMessage(9, true, R"("edited": "2008-03-05T00:00:00")", "c")}));
  const RunResult check = RunMerge({"--check", path});
  EXPECT_EQ(check.exitCode, 1) << check.err;
  EXPECT_NE(check.out.find("error: chat Boris: message 7: its date_unixtime \"0x10\""),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("(and 1 more without a usable time)"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("errors: 2"), std::string::npos) << check.out;

  // A backup's listing knows no failures, but its times' range shows one.
  const std::string backup =
      root.Write("far.xml", Backup({Sms(kBoris, 10000000000000000LL, 1, "Far off", "Boris"),
                                    Sms(kBoris, 1204664400000LL, 2, "Kept", "Boris")}));
  const RunResult backupCheck = RunMerge({"--check", "--region=DE", backup});
  EXPECT_EQ(backupCheck.exitCode, 1) << backupCheck.err;
  EXPECT_NE(backupCheck.out.find(": a message's time is outside the years 1970 to 9999"),
            std::string::npos)
      << backupCheck.out;
}

// A one-chat export of no "type": told apart by its messages, and a group refused by name.
TEST(ExportTimesEndToEnd, AJsonChatOfNoTypeIsToldByItsAuthors) {
  const TempDir root;
  const std::string pair =
      root.Write("pair.json", R"({"name": "Boris", "id": 2, "messages": [)" +
                                  JsonMessage(1, true, Unix(1204664400000LL), "Hi") + ",\n" +
                                  JsonMessage(2, false, Unix(1204664460000LL), "Hello") + "]}");
  const RunResult merged = RunMerge({"--timezone=UTC", "--lead=Anna", "-e", "utf-8", pair});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, "04.03.2008\r\n21:00, Anna:\tHi\r\n21:01, Boris:\tHello\r\n");

  const std::string three = root.Write(
      "three.json", R"({"messages": [)" + JsonMessage(1, true, Unix(1204664400000LL), "Hi") +
                        ",\n" + JsonMessage(2, false, Unix(1204664460000LL), "Hello") + ",\n" +
                        R"({"id": 3, "type": "message", "date_unixtime": "1204664500",
                            "from": "Vera", "from_id": "user3", "text": "Me too"}]})");
  const RunResult group = RunMerge({"--lead=Anna", three});
  EXPECT_EQ(group.exitCode, 2) << group.err;
  EXPECT_NE(group.err.find("the chat in '" + three +
                           "' is a group chat of 3 authors (Anna, Boris, Vera)"),
            std::string::npos)
      << group.err;
}

}  // namespace
}  // namespace pairloom::cli
