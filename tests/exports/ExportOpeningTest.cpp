// SPDX-License-Identifier: GPL-3.0-or-later
// The one opening of exports that both front ends use: what each kind offers to choose from,
// in what order, which rows are groups, and one choice opened as a side's own with the names
// the export gives each side.
#include "transcript/ExportOpening.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Environment.h"
#include "tests/support/RecordingSinks.h"
#include "tests/support/TempDir.h"

namespace pairloom {
namespace {

using testing::CallLog;
using testing::RecordingProgress;
using testing::ScopedEnvironment;
using testing::TempDir;

const char kBackup[] = R"(<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>
<smses count="4">
  <sms protocol="0" address="+79261234567" date="1204664400000" type="1" body="Boris here" contact_name="Boris" date_sent="0" />
  <sms protocol="0" address="+79123456789" date="1204664460000" type="2" body="hello" contact_name="Anna" date_sent="0" />
  <sms protocol="0" address="+79123456789" date="1204664520000" type="1" body="hi" contact_name="Anna" date_sent="0" />
  <sms protocol="0" address="+79123456789" date="1204664580000" type="2" body="bye" contact_name="Anna" date_sent="0" />
</smses>
)";

const char kChat[] =
    "[05.03.08, 00:00:00] Anna: one\n[05.03.08, 00:01:00] Boris: two\n"
    "[05.03.08, 00:02:00] Boris: three\n";

const char kOneChatJson[] = R"({"name": "Boris", "type": "personal_chat", "id": 222, "messages": [
  {"id": 1, "type": "message", "date_unixtime": "1204664400", "from": "Anna", "from_id": "user111", "text": "a"},
  {"id": 2, "type": "message", "date_unixtime": "1204664460", "from": "Boris", "from_id": "user222", "text": "b"},
  {"id": 3, "type": "message", "date_unixtime": "1204664520", "from": "Boris", "from_id": "user222", "text": "c"}]})";

const char kFullJson[] = R"({
 "personal_information": {"user_id": 111, "first_name": "Anna"},
 "chats": {"list": [
  {"name": "Family", "type": "private_group", "id": 333, "messages": [
    {"id": 1, "type": "message", "date_unixtime": "1204665400", "from": "Mum", "from_id": "user444", "text": "hi"}]},
  {"name": "Boris", "type": "personal_chat", "id": 222, "messages": [
    {"id": 2, "type": "message", "date_unixtime": "1204664400", "from": "Anna", "from_id": "user111", "text": "x"},
    {"id": 3, "type": "message", "date_unixtime": "1204665290", "from": "Boris", "from_id": "user222", "text": "y"}]}
 ]}
})";

struct Row {
  std::string name;
  std::size_t messages;
  bool group;
  bool operator==(const Row&) const = default;
};

struct Case {
  const char* label;
  const char* file;
  const char* content;
  SourceKind kind;
  ChoiceKind choosing;
  std::vector<Row> rows;  // most messages first
  std::size_t taken;      // the row opened as the lead's own
  std::size_t sent, received;
  std::string leadName, followerName;
};

// A chat's sides by the authors the run names: one named takes the other author where there are
// two, none where there is one or a group; a name that writes nothing, none named and one author
// named for both are refused, the lead's name told first.
TEST(ExportOpening, ChatSidesAreTheAuthorsNamedAndTheOtherOne) {
  using Outcome = ChatSides::Outcome;
  const std::vector<std::string> two = {"Anna", "Boris"}, one = {"Anna"},
                                 three = {"Anna", "Boris", "Carl"};
  const struct {
    const char* label;
    const std::vector<std::string>& authors;
    std::string lead, follower;
    Outcome outcome;
    std::size_t leadIndex, followerIndex;
    std::string missing;
  } cases[] = {
      {"lead named", two, "Anna", "", Outcome::kFound, 0, 1, ""},
      {"lead named second", two, "Boris", "", Outcome::kFound, 1, 0, ""},
      {"follower named", two, "", "Anna", Outcome::kFound, 1, 0, ""},
      {"both named", two, "Boris", "Anna", Outcome::kFound, 1, 0, ""},
      {"one author", one, "Anna", "", Outcome::kFound, 0, 1, ""},
      {"a group, both named", three, "Carl", "Anna", Outcome::kFound, 2, 0, ""},
      {"a group, one named", three, "Boris", "", Outcome::kFound, 1, 3, ""},
      {"none named", two, "", "", Outcome::kNoneNamed, 2, 2, ""},
      {"lead no author", two, "Zed", "", Outcome::kNoSuchAuthor, 2, 2, "Zed"},
      {"both no author", two, "Zed", "Yan", Outcome::kNoSuchAuthor, 2, 2, "Zed"},
      {"follower no author", two, "Anna", "Yan", Outcome::kNoSuchAuthor, 0, 2, "Yan"},
      {"the same author", two, "Boris", "Boris", Outcome::kSameAuthor, 1, 1, ""},
  };
  for (const auto& c : cases) {
    const ChatSides sides = ResolveChatSides(c.authors, c.lead, c.follower);
    EXPECT_EQ(sides.outcome, c.outcome) << c.label;
    if (c.outcome == Outcome::kFound || c.outcome == Outcome::kSameAuthor) {
      EXPECT_EQ(sides.lead, c.leadIndex) << c.label;
      EXPECT_EQ(sides.follower, c.followerIndex) << c.label;
    }
    EXPECT_EQ(sides.missing, c.missing) << c.label;
  }
}

TEST(ExportOpening, EachKindListsItsChoicesAndOpensOneAsASidesOwn) {
  const Case cases[] = {
      {"backup",
       "phone.xml",
       kBackup,
       SourceKind::kSmsBackup,
       ChoiceKind::kConversation,
       {{"Anna", 3, false}, {"Boris", 1, false}},
       0,
       2,
       1,
       "",
       "Anna"},
      {"chat text, the lead is its first author",
       "chat.txt",
       kChat,
       SourceKind::kChatText,
       ChoiceKind::kAuthor,
       {{"Boris", 2, false}, {"Anna", 1, false}},
       1,
       1,
       2,
       "Anna",
       "Boris"},
      {"chat text, the lead is the other",
       "chat.txt",
       kChat,
       SourceKind::kChatText,
       ChoiceKind::kAuthor,
       {{"Boris", 2, false}, {"Anna", 1, false}},
       0,
       2,
       1,
       "Boris",
       "Anna"},
      {"one-chat JSON",
       "chat.json",
       kOneChatJson,
       SourceKind::kChatJson,
       ChoiceKind::kAuthor,
       {{"Boris", 2, false}, {"Anna", 1, false}},
       1,
       1,
       2,
       "Anna",
       "Boris"},
      {"full JSON, its owner known",
       "result.json",
       kFullJson,
       SourceKind::kChatJson,
       ChoiceKind::kChat,
       {{"Boris", 2, false}, {"Family", 1, true}},
       0,
       1,
       1,
       "Anna",
       "Boris"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir root;
    const std::string path = root.Write(c.file, c.content);
    ASSERT_EQ(DetectSource(path).kind, c.kind);
    CallLog log;
    RecordingProgress progress(log);
    const ExportContents contents = ListExportContents(path, c.kind, "RU", progress);
    EXPECT_EQ(contents.choosing, c.choosing);
    std::vector<Row> rows;
    for (const ExportChoice& choice : contents.choices)
      rows.push_back({choice.name, choice.messages, choice.group});
    EXPECT_EQ(rows, c.rows);

    const OpenedExport opened =
        OpenExportChoice(path, contents, contents.choices[c.taken], Side::kLead, "RU", progress);
    EXPECT_EQ(opened.conversation.sent, c.sent);
    EXPECT_EQ(opened.conversation.received, c.received);
    EXPECT_EQ(opened.content.messages.size(), c.sent + c.received);
    EXPECT_EQ(opened.names[0], c.leadName);
    EXPECT_EQ(opened.names[1], c.followerName);

    // The same choice as the follower's own: its sent are what the lead's own received.
    const OpenedExport asFollower = OpenExportChoice(path, contents, contents.choices[c.taken],
                                                     Side::kFollower, "RU", progress);
    if (c.choosing == ChoiceKind::kAuthor) {
      EXPECT_EQ(asFollower.conversation.sent, c.sent);
      EXPECT_EQ(asFollower.names[1], c.leadName);
    } else {
      EXPECT_EQ(asFollower.names[0], c.followerName);
    }
  }
}

// A backup whose records are one message a minute from each address in turn.
std::string BackupOf(const std::vector<std::string>& addresses) {
  std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses>\n";
  long long when = 1204664400000LL;
  for (const std::string& address : addresses) {
    xml += "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(when) +
           "\" type=\"1\" body=\"text\" contact_name=\"(Unknown)\" date_sent=\"0\" />\n";
    when += 60000;
  }
  return xml + "</smses>\n";
}

TEST(ExportOpening, NationalSpellingsAreReadInTheRegionOfTheExportsNumbers) {
  struct Listed {
    std::string number;
    std::size_t messages;
    bool operator==(const Listed&) const = default;
  };
  struct RegionCase {
    const char* label;
    std::vector<std::string> addresses;
    std::string chosen;  // --region
    std::string locale;  // the locale's territory
    std::string region;
    RegionFrom from;
    std::vector<Listed> rows;  // most messages first, then as met
  };
  const std::vector<std::string> mixed = {"+79123456789", "89123456789", "8 (912) 345-67-89",
                                          "+79261234567"};
  const std::vector<Listed> joined = {{"+7 912 345-67-89", 3}, {"+7 926 123-45-67", 1}};
  const RegionCase cases[] = {
      {"mixed spellings, no locale: joined under the export's", mixed, "", "", "RU",
       RegionFrom::kExport, joined},
      {"the export's own region goes before the desktop's locale", mixed, "", "US", "RU",
       RegionFrom::kExport, joined},
      {"the locale agreeing changes nothing", mixed, "", "RU", "RU", RegionFrom::kExport, joined},
      {"a region chosen decides, against the export's and the locale's",
       mixed,
       "US",
       "RU",
       "US",
       RegionFrom::kChosen,
       {{"+7 912 345-67-89", 1},
        {"89123456789", 1},
        {"8 (912) 345-67-89", 1},
        {"+7 926 123-45-67", 1}}},
      {"no international number: the locale's region",
       {"89123456789", "8 (912) 345-67-89", "MTS"},
       "",
       "RU",
       "RU",
       RegionFrom::kLocale,
       {{"+7 912 345-67-89", 2}, {"MTS", 1}}},
      {"no international number and no locale: spellings stay apart",
       {"89123456789", "8 (912) 345-67-89", "MTS"},
       "",
       "",
       "",
       RegionFrom::kNone,
       {{"89123456789", 1}, {"8 (912) 345-67-89", 1}, {"MTS", 1}}},
      {"a tie goes to the region first in alphabetical order, not to the first met",
       {"+12125550100", "+79123456789", "89123456789"},
       "",
       "US",
       "RU",
       RegionFrom::kExport,
       {{"+7 912 345-67-89", 2}, {"+1 212-555-0100", 1}}},
      {"numbers count, not their messages",
       {"+12125550100", "+1 212 555 0100", "+12125550100", "+79123456789", "+79261234567",
        "8 912 345 67 89"},
       "",
       "",
       "RU",
       RegionFrom::kExport,
       {{"+1 212-555-0100", 3}, {"+7 912 345-67-89", 2}, {"+7 926 123-45-67", 1}}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir root;
    const std::string path = root.Write("phone.xml", BackupOf(c.addresses));
    const NumbersRegion numbers = RegionForExport(path, SourceKind::kSmsBackup, c.chosen, c.locale);
    EXPECT_EQ(numbers.region, c.region);
    EXPECT_EQ(numbers.from, c.from);

    // The listing finds the locale where a front end lists it, in the environment.
    const std::string localeName = c.locale.empty() ? "C" : "xx_" + c.locale + ".UTF-8";
    const ScopedEnvironment environment(
        {{"LC_ALL", localeName.c_str()}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}});
    CallLog log;
    RecordingProgress progress(log);
    const ExportContents contents =
        ListExportContents(path, SourceKind::kSmsBackup, c.chosen, progress);
    EXPECT_EQ(contents.numbersRegion.region, c.region);
    std::vector<Listed> rows;
    for (const ExportChoice& choice : contents.choices)
      rows.push_back({choice.number, choice.messages});
    EXPECT_EQ(rows, c.rows);

    // Opened without a region, each choice holds the messages its row counts.
    for (const ExportChoice& choice : contents.choices) {
      const OpenedExport opened =
          OpenExportChoice(path, contents, choice, Side::kLead, c.chosen, progress);
      EXPECT_EQ(opened.content.messages.size(), choice.messages) << choice.number;
    }
  }
}

TEST(ExportOpening, GroupsAndOtherKindsAreRefused) {
  const TempDir root;
  const std::string full = root.Write("result.json", kFullJson);
  CallLog log;
  RecordingProgress progress(log);
  const ExportContents contents = ListExportContents(full, SourceKind::kChatJson, "RU", progress);
  ASSERT_EQ(contents.choices.size(), 2u);
  EXPECT_THROW(OpenExportChoice(full, contents, contents.choices[1], Side::kLead, "RU", progress),
               EExportUnusable);

  const std::string group =
      root.Write("group.txt", std::string(kChat) + "[05.03.08, 00:03:00] Vera: hello all\n");
  const ExportContents authors = ListExportContents(group, SourceKind::kChatText, "RU", progress);
  ASSERT_EQ(authors.choices.size(), 3u);
  for (const ExportChoice& choice : authors.choices) {
    EXPECT_TRUE(choice.group) << choice.name;
    EXPECT_THROW(OpenExportChoice(group, authors, choice, Side::kLead, "RU", progress),
                 EExportUnusable);
  }

  const std::string words = root.Write("words.txt", "just words\n");
  EXPECT_THROW(ListExportContents(words, SourceKind::kUnrecognised, "RU", progress),
               EExportUnusable);
}

}  // namespace
}  // namespace pairloom
