// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-merge on chats: the text a messenger exports (also in its ZIP), both people's
// exports of one chat merged without duplicates, and the desktop messenger's JSON export.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/Subprocess.h"

namespace pairloom::cli {
namespace {

using testing::RunMerge;
using testing::RunResult;
using testing::TempDir;

// Anna's phone writes bracketed headers with seconds, Boris's the unbracketed 12-hour kind;
// each holds a message the other lacks and a notice.
const std::string kAnnasChat =
    "\xE2\x80\x8E[05.03.08, 00:00:12] Anna: Still awake?\r\n"
    "[05.03.08, 00:14:50] Boris: Yes\r\n"
    "[05.03.08, 00:16:00] \xE2\x80\x8EMessages and calls are end-to-end encrypted.\r\n"
    "[05.03.08, 00:20:00] Anna: a long one\r\nover two lines\r\n";
// The bytes E2 80 AF are a narrow no-break space, U+202F, before AM or PM. A literal ends right
// after them because a hex escape takes in every hex digit that follows, so the A of AM would
// become part of it. The dates are month first: 3/15/08 can't be read day first.
const std::string kBorisChat =
    "3/5/08, 12:00\xE2\x80\xAF"
    "AM - Anna: Still awake?\n"
    "3/5/08, 12:14\xE2\x80\xAF"
    "AM - Boris: Yes\n"
    "3/5/08, 12:17\xE2\x80\xAF"
    "AM - Boris: <Media omitted>\n"
    "3/15/08, 1:00\xE2\x80\xAF"
    "PM - Boris: later\n";

// Times meet at the minute: 00:00:12 and 12:00 AM become one line at 00:00, 00:14:50 and 12:14 AM
// one at 00:14. Boris's 3/5/08 lands on 5 March in spite of --date-order=dmy, and his 1:00 PM
// becomes 13:00. Anna's two-line message comes out as one line, joined by a space.
TEST(ChatEndToEnd, BothPeoplesExportsOfOneChatMergeWithoutDuplicates) {
  const TempDir root;
  const std::string anna = root.Write("anna.txt", kAnnasChat);
  const std::string boris = root.Write("boris.txt", kBorisChat);
  const RunResult result = RunMerge({"--lead=Anna", "--date-order=dmy", "-s", anna, boris});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Named after the chat's authors; times as the phones wrote them.
  EXPECT_EQ(result.out,
            "05.03.2008\r\n"
            "00:00, Anna:\tStill awake?\r\n"
            "00:14, Boris:\tYes\r\n"
            "00:17, Boris:\t<Media omitted>\r\n"
            "00:20, Anna:\ta long one over two lines\r\n"
            "\r\n"
            "15.03.2008\r\n"
            "13:00, Boris:\tlater\r\n");
  // The 00:16 line in Anna's export has no author. It's left out of the merged text and counted
  // here instead.
  EXPECT_NE(result.err.find("1 notices"), std::string::npos) << result.err;
}

// A text that is not UTF-8 fails its message alone, wherever it stands in a long chat (the
// texts are looked at in slices before the run, and the run trusts what they found).
TEST(ChatEndToEnd, TextThatIsNotUtf8FailsItsMessageWhereverItStands) {
  const TempDir root;
  constexpr int kMessages = 150000;
  for (const int bad : {0, kMessages / 2, kMessages - 1}) {
    std::string chat;
    for (int i = 0; i < kMessages; ++i)
      chat += std::string("1/1/21, 10:00 - ") + (i % 2 ? "Boris" : "Anna") +
              (i == bad ? ": bad \xFF byte\n" : ": fine \xD0\xB4\n");
    const std::string path = root.Write("chat.txt", chat);
    const std::string where =
        path +
        ": message at 01.01.2021 10:00:00: not valid UTF-8 (the first bad byte is at offset 4)";
    const std::string label = "bad message " + std::to_string(bad);
    const RunResult stopped = RunMerge({"--lead=Anna", "--date-order=dmy", "-e", "utf-8", path});
    EXPECT_EQ(stopped.exitCode, 1) << label;
    EXPECT_NE(stopped.err.find(where + "\n"), std::string::npos) << label << ": " << stopped.err;
    EXPECT_EQ(stopped.out, "") << label;
    const RunResult kept =
        RunMerge({"--lead=Anna", "--date-order=dmy", "-e", "windows-1251", "-f", "-k", path});
    EXPECT_EQ(kept.exitCode, 1) << label;
    EXPECT_NE(kept.err.find(where + " (left out)\n"), std::string::npos)
        << label << ": " << kept.err;
    EXPECT_EQ(kept.out.find("bad"), std::string::npos) << label;
    EXPECT_EQ(static_cast<int>(std::count(kept.out.begin(), kept.out.end(), '\n')), kMessages)
        << label;
  }
}

std::string Zip(const TempDir& root, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = root.Folder() + name;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [entry, content] : entries) {
    // The last argument, 0, leaves the buffer with the caller: libzip doesn't free it. The content
    // is read only when the archive is closed, so the entries have to outlive zip_close, as the
    // caller's list does.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

// --summary of a chat that holds both sides: the lead's export with what each author sent, the
// follower's messages as copies no source of its own pairs, the span and the day groups; the
// same for the chat in its ZIP and with --keep-going, the transcript as without --summary.
TEST(ChatEndToEnd, SummaryOfAChatThatHoldsBothSides) {
  const TempDir root;
  const std::string chat = kAnnasChat + "[06.03.08, 10:00:00] Anna: morning\r\n";
  const std::string text = root.Write("chat.txt", chat);
  const std::string zip = Zip(root, "chat.zip", {{"_chat.txt", chat}});
  const std::string transcript =
      "05.03.2008\r\n00:00, Anna:\tStill awake?\r\n00:14, Boris:\tYes\r\n"
      "00:20, Anna:\ta long one over two lines\r\n\r\n06.03.2008\r\n10:00, Anna:\tmorning\r\n";
  const struct {
    const char* label;
    std::string path;
    bool keepGoing;
  } cases[] = {{"text", text, false}, {"zip", zip, false}, {"keep going", text, true}};
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--lead=Anna", "--date-order=dmy", "-s", c.path};
    if (c.keepGoing) arguments.insert(arguments.begin(), "-k");
    const RunResult result = RunMerge(arguments);
    EXPECT_EQ(result.exitCode, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, transcript) << c.label;
    const std::string leftOut = c.keepGoing ? ", left out 0" : "";
    EXPECT_EQ(result.err, "lead " + c.path +
                              ": sent 3, received 1, left out of the export: none, 1 notices, "
                              "duplicates dropped 0, copies kept unpaired 0" +
                              leftOut +
                              "\nfollower (no source of its own): its messages from the lead's "
                              "export, duplicates dropped 0, copies kept unpaired 1" +
                              leftOut +
                              "\nfirst message: 05.03.2008 00:00\nlast message: 06.03.2008 "
                              "10:00\nday groups: 2\n")
        << c.label;
  }
}

// On a terminal the chat's run draws the bar the held run of the same chat draws, every
// percentage and the wipe, before the transcript is written.
TEST(ChatEndToEnd, ChatThatHoldsBothSidesDrawsTheHeldRunsBarOnATerminal) {
  if (!testing::TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const TempDir root;
  std::string chat;
  const auto twoDigits = [](int n) { return std::to_string(n / 10) + std::to_string(n % 10); };
  for (int i = 0; i < 1000; ++i)
    chat += "[05.03.08, 10:" + twoDigits(i / 60) + ":" + twoDigits(i % 60) + "] " +
            (i % 3 == 0 ? "Boris" : "Anna") + ": m" + std::to_string(i) + "\n";
  const std::string path = root.Write("chat.txt", chat);
  testing::RunOptions onTerminal;
  onTerminal.stderrTo = testing::StderrTo::kTerminal;
  const RunResult straight = RunMerge({"--lead=Anna", "--date-order=dmy", path}, onTerminal);
  const RunResult held = RunMerge({"--lead=Anna", "--date-order=dmy", path, path}, onTerminal);
  EXPECT_EQ(straight.err.find("warning"), std::string::npos) << straight.err;
  EXPECT_EQ(straight.exitCode, 0) << straight.err;
  EXPECT_EQ(straight.out, held.out);
  EXPECT_NE(straight.err.find("] 100%"), std::string::npos) << straight.err;
  EXPECT_EQ(straight.err, held.err);
}

// A chat that holds both sides is made into its transcript straight from its bytes, in parts
// side by side; given as both sides' export, the same chat is held whole and its copies paired
// away. Both give the same transcript and warnings, also for a chat out of time order, which only
// the held road can sort.
TEST(ChatEndToEnd, LargeChatMergedStraightIsTheHeldRoadsMerge) {
  const TempDir root;
  std::string chat = "[1.1.21, 0:00:00] Messages are encrypted.\nstray\n";
  unsigned seed = 1;
  long long t = 0;
  for (int i = 0; i < 120000; ++i) {
    seed = seed * 1103515245u + 12345u;
    t += (seed >> 16) % 5 == 0 ? 0 : (seed >> 8) % 1500;
    const long long day = t / 86400, second = t % 86400;
    chat += "[" + std::to_string(1 + day % 28) + "." + std::to_string(1 + day / 28 % 12) + "." +
            std::to_string(21 + day / 336) + ", " + std::to_string(second / 3600) + ":" +
            std::to_string(second / 600 % 6) + std::to_string(second / 60 % 10) + ":00] " +
            ((seed >> 12) % 2 == 0 ? "Anna" : "Boris") + ": text " + std::to_string(i) +
            ((seed >> 20) % 9 == 0 ? " где\nand more\n" : "\n");
  }
  for (const bool inOrder : {true, false}) {
    const std::string path =
        root.Write("chat.txt", inOrder ? chat : chat + "[1.1.21, 10:00:00] Anna: late\n");
    const std::string label = inOrder ? "in order" : "out of order";
    const RunResult straight = RunMerge({"--lead=Anna", "-e", "utf-8", path});
    const RunResult held = RunMerge({"--lead=Anna", "-e", "utf-8", path, path});
    ASSERT_EQ(straight.exitCode, 0) << label << ": " << straight.err;
    EXPECT_EQ(held.exitCode, 0) << label;
    EXPECT_GT(straight.out.size(), std::size_t{3} << 20) << label;
    EXPECT_EQ(straight.out, held.out) << label;
    EXPECT_EQ(held.err.rfind(straight.err, 0), 0u) << label << ": " << straight.err;
    EXPECT_NE(straight.err.find("1 lines belong to no message"), std::string::npos) << label;
    const std::string output = root.Folder() + "out.txt";
    const RunResult toFile =
        RunMerge({"--lead=Anna", "-q", "-e", "windows-1251", "-o", output, path});
    EXPECT_EQ(toFile.exitCode, 0) << label << ": " << toFile.err;
    EXPECT_EQ(toFile.err, "") << label;
    EXPECT_EQ(RunMerge({"--lead=Anna", "-q", "-e", "windows-1251", path, path}).out,
              testing::ReadFileBytes(output))
        << label;
  }
}

TEST(ChatEndToEnd, ChatInItsZipWithTheMediaIsReadAsItStands) {
  const TempDir root;
  const std::string zip = Zip(root, "Chat with Boris.zip",
                              {{"00000012-PHOTO-2008-03-05.jpg", std::string("\xFF\xD8\xFF", 3)},
                               {"_chat.txt", kAnnasChat}});
  const RunResult result = RunMerge({"--follower=Boris", "--lead-name=A", "--date-order=dmy", zip});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "05.03.2008\r\n00:00, A:\tStill awake?\r\n00:14, Boris:\tYes\r\n"
            "00:20, A:\ta long one over two lines\r\n");
  const RunResult list = RunMerge({"--list", zip});
  EXPECT_EQ(list.out, "Anna\tmessages 2\nBoris\tmessages 1\n");
}

// The bracketed layout's notices under an author left out and counted, a number not saved as a
// contact found by the number as the user types it, its media placeholder kept as text; on the
// straight road and on the held one (--summary) alike.
TEST(ChatEndToEnd, NoticesUnderAnAuthorAreLeftOutAndAMarkedNumberIsFound) {
  const TempDir root;
  const std::string lrm = "\xE2\x80\x8E";
  const std::string number = "\xE2\x80\xAA+1 (555) 123-4567\xE2\x80\xAC";
  const std::string chat = root.Write(
      "chat.txt", "[27.11.25, 21:34:00] " + number + ": " + lrm +
                      "Messages and calls are end-to-end encrypted. No one outside of this chat, "
                      "not even us, can read or listen to them.\n" +
                      "[27.11.25, 21:35:00] " + number + ": Hi\n\n" +
                      "[27.11.25, 21:36:00] Anna: " + lrm + "Missed voice call\n" +
                      "[27.11.25, 21:37:00] Anna: " + lrm + "image omitted\n" +
                      "[27.11.25, 21:38:00] Anna: " + lrm + "Video call, 5 min\n" +
                      "[27.11.25, 21:39:00] Anna: Hello\n\n\n");
  for (const bool summary : {false, true}) {
    std::vector<std::string> arguments = {"--follower=+1 (555) 123-4567", "-e", "utf-8", chat};
    if (summary) arguments.insert(arguments.begin(), "-s");
    const RunResult result = RunMerge(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "27.11.2025\r\n"
              "21:35, +1 (555) 123-4567:\tHi\r\n"
              "21:37, Anna:\timage omitted\r\n"
              "21:39, Anna:\tHello\r\n")
        << "summary " << summary;
    if (summary) {
      EXPECT_NE(result.err.find("3 notices"), std::string::npos) << result.err;
    }
  }
}

// A phone that writes its times with dots and ends its lines with a CR alone: read as written, and
// a line that only looks like a header named by --check and by the run.
TEST(ChatEndToEnd, DottedTimesAndCrLineEndsAreReadAndAnImpossibleHeaderIsTold) {
  const TempDir root;
  const std::string chat = root.Write("chat.txt",
                                      "13.6.2018 klo 21.25.15 - Anna: Hei\r"
                                      "13.6.2018 klo 21.26.00 - Boris: Moi\rtoinen rivi\r"
                                      "13.6.2018 klo 25.00.00 - Boris: no time\r"
                                      "14.6.2018 klo 9.05.00 - Anna: Huomenta\r");
  const RunResult result = RunMerge({"--lead=Anna", "-e", "utf-8", chat});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "13.06.2018\r\n"
            "21:25, Anna:\tHei\r\n"
            "21:26, Boris:\tMoi toinen rivi 13.6.2018 klo 25.00.00 - Boris: no time\r\n"
            "\r\n"
            "14.06.2018\r\n"
            "09:05, Anna:\tHuomenta\r\n");
  const std::string told = "line 4 looks like a header but holds no date or time there can be";
  EXPECT_NE(result.err.find(told), std::string::npos) << result.err;
  const RunResult check = RunMerge({"--check", "--lead=Anna", chat});
  EXPECT_NE(check.out.find(told), std::string::npos) << check.out << check.err;
}

TEST(ChatEndToEnd, AuthorsMustBeNamedAndGroupsAreNeverMerged) {
  const TempDir root;
  const std::string chat = root.Write("chat.txt", kAnnasChat);
  // Vera's one line makes the chat a group of three, which is refused even though --lead names one
  // of its authors.
  const std::string group =
      root.Write("group.txt", kAnnasChat + "[05.03.08, 01:00:00] Vera: hello all\r\n");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string errPart;
  } cases[] = {
      {"nobody named", {chat}, "is a chat of Anna, Boris: say who the lead is with --lead=NAME"},
      {"no such author", {"--lead=Bob", chat}, "'Bob' is no author of '" + chat + "'"},
      {"a group", {"--lead=Anna", group}, "is a group chat of 3 authors (Anna, Boris, Vera)"},
  };
  for (const auto& c : cases) {
    const RunResult result = RunMerge(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.label;
    EXPECT_NE(result.err.find(c.errPart), std::string::npos) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.label;
  }
}

const std::string kFullExport = R"({
 "personal_information": {"user_id": 111, "first_name": "Anna"},
 "chats": {"list": [
  {"name": "Family", "type": "private_group", "id": 333, "messages": [
    {"id": 1, "type": "message", "date_unixtime": "1204665400", "from": "Mum",
     "from_id": "user444", "text": "hi"}]},
  {"name": "Boris", "type": "personal_chat", "id": 222, "messages": [
    {"id": 1, "type": "service", "date_unixtime": "1204664300", "actor": "Anna"},
    {"id": 2, "type": "message", "date_unixtime": "1204664400", "from": "Anna",
     "from_id": "user111", "text": "Still awake?"},
    {"id": 3, "type": "message", "date_unixtime": "1204665290", "from": "Boris",
     "from_id": "user222", "text": ["Yes ", {"type": "bold", "text": "really"}, "\n\ud83d\ude00"]},
    {"id": 4, "type": "message", "date_unixtime": "1204665300", "from": "Boris",
     "from_id": "user222", "photo": "photos/p1.jpg", "text": ""},
    {"id": 5, "type": "message", "date_unixtime": "1204665400", "from": "Anna",
     "from_id": "user111", "file": "files/doc.pdf", "media_type": "voice_message", "text": ""},
    {"id": 6, "type": "message", "date_unixtime": "1204665460", "from": "Anna",
     "from_id": "user111", "file": "files/report.pdf", "text": "see"}
  ]}
 ]}
})";

TEST(ChatEndToEnd, JsonExportChatChosenByNameOrId) {
  const TempDir root;
  const std::string path = root.Write("result.json", kFullExport);
  const std::string expected =
      "05.03.2008\r\n"
      "00:00, Anna:\tStill awake?\r\n"
      "00:14, Boris:\tYes really \xF0\x9F\x98\x80\r\n"
      "00:15, Boris:\t[photo]\r\n"
      "00:16, Anna:\t[voice message]\r\n"
      "00:17, Anna:\tsee [report.pdf]\r\n";
  for (const char* who : {"--follower=Boris", "--follower=222", "--follower=boris"}) {
    const RunResult result = RunMerge({"--timezone=Europe/Moscow", who, path});
    EXPECT_EQ(result.exitCode, 0) << who << ": " << result.err;
    EXPECT_EQ(result.out, expected) << who;
  }
  const RunResult group = RunMerge({"--follower=Family", path});
  EXPECT_EQ(group.exitCode, 2);
  EXPECT_NE(group.err.find("is a group chat (private_group): listed, never merged"),
            std::string::npos)
      << group.err;
  const RunResult list = RunMerge({"--timezone=UTC", "--list", path});
  EXPECT_EQ(list.out,
            "Boris\t222\tpersonal_chat\tmessages 5\t2008-03-04\t2008-03-04\n"
            "Family\t333\tprivate_group\tmessages 1\t2008-03-04\t2008-03-04\tgroup\n");
  // A chat without messages, or whose messages have no time to use, lists no days, not the
  // epoch's.
  const std::string withEmpty = root.Write("empty.json", R"({"chats": {"list": [
    {"name": "Quiet", "type": "personal_chat", "id": 444, "messages": []},
    {"name": "Undated", "type": "personal_chat", "id": 555, "messages": [
      {"id": 1, "type": "message", "from": "U", "from_id": "user555", "text": "no date"},
      {"id": 2, "type": "message", "date_unixtime": "0", "from": "U", "from_id": "user555",
       "text": "zero"}]}]}})");
  EXPECT_EQ(RunMerge({"--timezone=UTC", "--list", withEmpty}).out,
            "Undated\t555\tpersonal_chat\tmessages 2\t-\t-\n"
            "Quiet\t444\tpersonal_chat\tmessages 0\t-\t-\n");
}

TEST(ChatEndToEnd, OneChatJsonExportNeedsAnAuthorAndMalformedJsonNamesItsByte) {
  const TempDir root;
  const std::string one = root.Write("one.json", R"({"name": "Boris", "type": "personal_chat",
    "id": 222, "messages": [
    {"id": 2, "type": "message", "date_unixtime": "1204664400", "from": "Anna",
     "from_id": "user111", "text": "Still awake?"},
    {"id": 3, "type": "message", "date_unixtime": "1204665290", "from": "Boris",
     "from_id": "user222", "text": "Yes"}]})");
  const RunResult named = RunMerge({"--timezone=UTC", "--lead=Anna", one});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, "04.03.2008\r\n21:00, Anna:\tStill awake?\r\n21:14, Boris:\tYes\r\n");
  const RunResult unnamed = RunMerge({one});
  EXPECT_EQ(unnamed.exitCode, 2);
  EXPECT_NE(unnamed.err.find("say who the lead is"), std::string::npos) << unnamed.err;
  // A chat without a message (its service messages left out) has no author to name.
  const std::string quiet = root.Write("quiet.json", R"({"name": "Boris", "messages": [
    {"id": 1, "type": "service", "action": "phone_call", "actor": "Boris",
     "date_unixtime": "1204664400"}]})");
  const RunResult none = RunMerge({"--follower=Boris", quiet});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err, "pairloom-merge: '" + quiet + "' holds no message of its chat to merge\n");
  // A name that is no author is said to be none, not asked for again.
  for (const char* who : {"--follower=Vera", "--lead=Vera"}) {
    const RunResult stranger = RunMerge({who, one});
    EXPECT_EQ(stranger.exitCode, 2) << who;
    EXPECT_EQ(stranger.err,
              "pairloom-merge: 'Vera' is no author of '" + one + "'; its authors: Anna, Boris\n")
        << who;
  }

  const std::string broken = root.Write("broken.json", kFullExport.substr(0, 300));
  const RunResult malformed = RunMerge({"--follower=Boris", broken});
  EXPECT_EQ(malformed.exitCode, 1);
  EXPECT_NE(malformed.err.find(broken + ": byte "), std::string::npos) << malformed.err;
  EXPECT_EQ(malformed.out, "");
}

// The open SMS exporter's ZIP: the backup's columns one JSON object a line, read by the backup's
// rules: types, MMS parts in order without the layout, numbers in any spelling, bad lines named.
TEST(ChatEndToEnd, SmsExportZipReadsLikeABackup) {
  const TempDir root;
  const std::string ndjson =
      R"({"address":"+7 (912) 345 67 89","date":"1204664400000","date_sent":"0","type":"2","body":"Still awake?"})"
      "\n"
      R"({"address":"89123456789","date":"1204665300000","date_sent":"1204665290000","type":"1","body":"Yes \ud83d\ude00"})"
      "\n"
      R"({"address":"89123456789","date":"1204665400000","type":"3","body":"a draft"})"
      "\n"
      "not json at all\n"
      R"({"msg_box":"1","date":"1204665500","__sender_address":{"address":"+79123456789"},)"
      R"("__recipient_addresses":[{"address":"+79001234567"}],"__parts":[)"
      R"({"seq":"2","ct":"text/plain","text":"a <picture> & more"},)"
      R"({"seq":"0","ct":"application/smil","text":"<smil/>"},{"seq":"1","ct":"image/jpeg"}]})"
      "\n";
  const std::string zip =
      Zip(root, "sms-export.zip", {{"messages.ndjson", ndjson}, {"data/parts/1.jpg", "x"}});
  // A line that is no record fails the run, as a malformed XML backup does; --keep-going
  // merges the rest and still fails, saying how many records went.
  const RunResult result =
      RunMerge({"--region=RU", "--timezone=Europe/Moscow", "--follower=8 912 345-67-89",
                "--follower-name=B", "--lead-name=A", "--keep-going", zip});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out,
            "05.03.2008\r\n00:00, A:\tStill awake?\r\n00:15, B:\tYes \xF0\x9F\x98\x80\r\n"
            "00:18, B:\t[image/jpeg] a <picture> & more\r\n");
  EXPECT_NE(result.err.find(zip + ":4: not valid JSON, left out"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("1 record of an export could not be read and was dropped"),
            std::string::npos)
      << result.err;
  const RunResult stopped = RunMerge({"--region=RU", "--follower=8 912 345-67-89", zip});
  EXPECT_EQ(stopped.exitCode, 1) << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_NE(stopped.err.find(zip + ":4: not valid JSON"), std::string::npos) << stopped.err;
  const RunResult checked = RunMerge({"--region=RU", "--check", zip});
  EXPECT_EQ(checked.exitCode, 1) << checked.out << checked.err;
  EXPECT_NE((checked.out + checked.err).find("errors: 1,"), std::string::npos)
      << checked.out << checked.err;

  const std::string noMessages = Zip(root, "other.zip", {{"notes.md", "hello"}});
  const RunResult refused = RunMerge({"--follower=B", noMessages});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("no export Pairloom reads"), std::string::npos) << refused.err;
}

// Without a region (LC_ALL=C), the ZIP's own numbers decide how its national spellings read,
// an MMS's sender and recipients among them.
TEST(ChatEndToEnd, SmsExportZipsOwnNumbersGiveTheRegion) {
  const TempDir root;
  const std::string ndjson =
      R"({"address":"89123456789","date":"1204664400000","type":"2","body":"Still awake?"})"
      "\n"
      R"({"msg_box":"1","date":"1204665300","__sender_address":{"address":"+79123456789"},)"
      R"("__recipient_addresses":[{"address":"+79001234567"}],"__parts":[)"
      R"({"seq":"0","ct":"text/plain","text":"Yes"}]})"
      "\n";
  const std::string zip = Zip(root, "sms-export.zip", {{"messages.ndjson", ndjson}});
  const RunResult listed = RunMerge({"--timezone=Europe/Moscow", "--list", zip});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err,
            "pairloom-merge: note: numbers without a country code in '" + zip +
                "' read as RU's, the country of most of its numbers; --region=CC to choose\n");
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\t')), "+7 912 345-67-89");
  EXPECT_NE(listed.out.find("sent 1\treceived 1"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("89123456789"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace pairloom::cli
