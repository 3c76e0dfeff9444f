// SPDX-License-Identifier: GPL-3.0-or-later
// The SMS backup reader on small backups written for each case: directions and left-out types,
// MMS parts, groups, surrogate references, entities, spellings of one number, repeated records,
// and files that are truncated, malformed or no backup at all.
#include "exports/smsbackup/SmsBackup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace pairloom {
namespace {

using testing::TempDir;

const char kHeader[] =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
    "<!--File Created By a backup app on 04/03/2021 10:20:00-->\n"
    "<smses count=\"0\" backup_set=\"x\" backup_date=\"1614853200000\" type=\"full\">\n";
const char kFooter[] = "</smses>\n";

std::string Sms(const std::string& address, int type, std::int64_t date, const std::string& body,
                std::int64_t dateSent = 0, const std::string& contact = "Anna") {
  return "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(date) +
         "\" type=\"" + std::to_string(type) + "\" subject=\"null\" body=\"" + body +
         "\" toa=\"null\" sc_toa=\"null\" service_center=\"null\" read=\"1\" status=\"-1\" "
         "locked=\"0\" date_sent=\"" +
         std::to_string(dateSent) + "\" sub_id=\"1\" readable_date=\"4 Mar 2021 10:15:00\" " +
         "contact_name=\"" + contact + "\" />\n";
}

struct Part {
  int seq;
  std::string type;
  std::string text;
};

std::string Mms(const std::string& address, int box, std::int64_t date,
                const std::vector<Part>& parts, const std::vector<std::string>& addrs,
                const std::string& contact = "Anna") {
  std::string xml = "  <mms date=\"" + std::to_string(date) +
                    "\" ct_t=\"application/vnd.wap.multipart.related\" msg_box=\"" +
                    std::to_string(box) + "\" address=\"" + address + "\" contact_name=\"" +
                    contact + "\" read=\"1\">\n    <parts>\n";
  for (const Part& part : parts) {
    xml += "      <part seq=\"" + std::to_string(part.seq) + "\" ct=\"" + part.type +
           "\" name=\"null\" text=\"" + part.text + "\"" +
           (part.type == "image/jpeg" ? " data=\"/9j/4AAQSkZJRgABAQAAAQABAAD\"" : "") + " />\n";
  }
  xml += "    </parts>\n    <addrs>\n";
  for (const std::string& addr : addrs) {
    xml += "      <addr address=\"" + addr + "\" type=\"151\" charset=\"106\" />\n";
  }
  xml += "    </addrs>\n  </mms>\n";
  return xml;
}

std::string Backup(const std::string& records) { return kHeader + records + kFooter; }

const std::string kAnna = "+79123456789";

std::vector<std::string> Texts(const ConversationMessages& read) {
  std::vector<std::string> texts;
  for (const ExportedMessage& m : read.messages) texts.push_back(m.text);
  return texts;
}

const Conversation* Find(const ExportListing& listing, const std::string& key) {
  for (const Conversation& c : listing.conversations) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

TEST(SmsBackup, DirectionsTimesAndLeftOutTypes) {
  TempDir dir;
  const std::string path = dir.Write(
      "sms.xml", Backup(Sms(kAnna, 1, 1000, "received", 900) + Sms(kAnna, 2, 2000, "sent", 1500) +
                        Sms(kAnna, 1, 3000, "no date_sent", 0) + Sms(kAnna, 3, 4000, "draft") +
                        Sms(kAnna, 4, 5000, "outbox") + Sms(kAnna, 5, 6000, "failed") +
                        Sms(kAnna, 6, 7000, "queued") + Sms(kAnna, 7, 8000, "odd")));

  const ConversationMessages read = ReadSmsBackupConversation(path, kAnna, "RU");
  ASSERT_EQ(read.messages.size(), 3u);
  struct Expected {
    std::int64_t time, senderTime;
    Direction direction;
    const char* text;
    std::uint64_t line;
  } expected[] = {
      {1000, 900, Direction::kReceived, "received", 4},
      {2000, 2000, Direction::kSent, "sent", 5},  // a sent message's date_sent is not its clock
      {3000, 3000, Direction::kReceived, "no date_sent", 6},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const ExportedMessage& m = read.messages[i];
    EXPECT_EQ(m.time, expected[i].time) << i;
    EXPECT_EQ(m.senderTime, expected[i].senderTime) << i;
    EXPECT_EQ(m.direction, expected[i].direction) << i;
    EXPECT_EQ(m.text, expected[i].text) << i;
    EXPECT_EQ(m.line, expected[i].line) << i;
  }
  EXPECT_EQ(read.counts.drafts, 1u);
  EXPECT_EQ(read.counts.outbox, 1u);
  EXPECT_EQ(read.counts.failed, 1u);
  EXPECT_EQ(read.counts.queued, 1u);
  EXPECT_EQ(read.counts.otherTypes, 1u);
  ASSERT_EQ(read.problems.size(), 1u);  // the unknown type, with its place
  EXPECT_EQ(read.problems[0].message.rfind(path + ":11:", 0), 0u) << read.problems[0].message;
  EXPECT_FALSE(read.cutShort);

  const ExportListing listing = ListSmsBackup(path, "RU");
  ASSERT_EQ(listing.conversations.size(), 1u);
  const Conversation& anna = listing.conversations[0];
  EXPECT_EQ(anna.key, kAnna);
  EXPECT_EQ(anna.number, "+7 912 345-67-89");
  EXPECT_EQ(anna.contactName, "Anna");
  EXPECT_EQ(anna.sent, 1u);
  EXPECT_EQ(anna.received, 2u);
  EXPECT_EQ(anna.first, 1000);
  EXPECT_EQ(anna.last, 3000);
  EXPECT_FALSE(anna.group);
  EXPECT_EQ(listing.counts.drafts + listing.counts.outbox + listing.counts.failed +
                listing.counts.queued + listing.counts.otherTypes,
            5u);
}

TEST(SmsBackup, SpellingsOfOneNumberAreOneConversation) {
  TempDir dir;
  const std::string path = dir.Write(
      "sms.xml",
      Backup(Sms("8 912 345-67-89", 1, 1000, "a") + Sms("+7 (912) 345 67 89", 2, 2000, "b") +
             Sms("89123456789", 1, 3000, "c", 0, "(Unknown)") + Sms("MTS", 1, 4000, "d", 0, "") +
             Sms("+79161112233", 1, 5000, "e", 0, "(Unknown)")));
  const ExportListing listing = ListSmsBackup(path, "RU");
  ASSERT_EQ(listing.conversations.size(), 3u);
  EXPECT_EQ(listing.conversations[0].key, kAnna);  // most messages first
  EXPECT_EQ(listing.conversations[0].sent + listing.conversations[0].received, 3u);
  const Conversation* mts = Find(listing, "MTS");
  ASSERT_TRUE(mts);
  EXPECT_EQ(mts->number, "MTS");
  const Conversation* unknown = Find(listing, "+79161112233");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->contactName, "");  // "(Unknown)" is no name

  EXPECT_EQ(Texts(ReadSmsBackupConversation(path, kAnna, "RU")),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Texts(ReadSmsBackupConversation(path, "MTS", "RU")), std::vector<std::string>{"d"});
  // Another region reads the national spellings as other numbers.
  EXPECT_EQ(Texts(ReadSmsBackupConversation(path, kAnna, "DE")), std::vector<std::string>{"b"});
}

TEST(SmsBackup, MmsPartsInSeqOrder) {
  TempDir dir;
  const std::vector<std::string> oneToOne = {kAnna, "insert-address-token"};
  const std::string path = dir.Write(
      "sms.xml",
      Backup(Mms(kAnna, 1, 1000,
                 {{-1, "application/smil", "&lt;smil&gt;&lt;/smil&gt;"},
                  {2, "text/plain", "after the picture"},
                  {0, "image/jpeg", "null"},
                  {1, "text/plain", "line one&#10;line two"}},
                 oneToOne) +
             Mms(kAnna, 2, 2000, {{0, "text/plain", "sent mms"}}, {"+79000000000", kAnna}) +
             Mms(kAnna, 2, 2500, {{0, "video/mp4", "null"}, {0, "audio/amr", "null"}}, oneToOne) +
             Mms(kAnna, 3, 3000, {{0, "text/plain", "draft mms"}}, oneToOne) +
             Mms("8 912 345 67 89", 1, 4000, {}, oneToOne)));
  const ConversationMessages read = ReadSmsBackupConversation(path, kAnna, "RU");
  EXPECT_EQ(Texts(read),
            (std::vector<std::string>{"[image/jpeg] line one line two after the picture",
                                      "sent mms", "[video/mp4] [audio/amr]", ""}));
  ASSERT_EQ(read.messages.size(), 4u);
  EXPECT_EQ(read.messages[0].direction, Direction::kReceived);
  EXPECT_EQ(read.messages[0].line, 4u);
  EXPECT_EQ(read.messages[1].direction, Direction::kSent);
  EXPECT_EQ(read.messages[1].senderTime, 2000);
  EXPECT_EQ(read.counts.drafts, 1u);
}

TEST(SmsBackup, GroupsAreListedApart) {
  TempDir dir;
  const std::string path = dir.Write(
      "sms.xml",
      Backup(Sms(kAnna, 1, 1000, "to Anna") +
             Sms("+79161112233~8 912 345-67-89", 2, 2000, "to both by sms", 0, "Boris, Anna") +
             Mms("89123456789~+79161112233", 1, 3000, {{0, "text/plain", "group mms"}},
                 {kAnna, "+79161112233", "+79000000000"}, "Anna, Boris") +
             // One address named, three in the addresses: a group too.
             Mms(kAnna, 1, 4000, {{0, "text/plain", "hidden group"}},
                 {kAnna, "+79161112233", "+79000000000"})));
  const ExportListing listing = ListSmsBackup(path, "RU");
  const Conversation* group = Find(listing, "+79123456789,+79161112233");
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->group);
  EXPECT_EQ(group->sent, 1u);
  EXPECT_EQ(group->received, 1u);
  EXPECT_EQ(group->number, "+7 912 345-67-89, +7 916 111-22-33");
  const Conversation* hidden = Find(listing, "+79000000000,+79123456789,+79161112233");
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->group);
  const Conversation* anna = Find(listing, kAnna);
  ASSERT_TRUE(anna);
  EXPECT_FALSE(anna->group);
  EXPECT_EQ(anna->sent + anna->received, 1u);
  EXPECT_EQ(Texts(ReadSmsBackupConversation(path, kAnna, "RU")),
            std::vector<std::string>{"to Anna"});
}

// Without a region national and international spellings keep apart as keys, yet an MMS that
// lists its one contact both ways is no group; a record without an address is left out, told.
TEST(SmsBackup, WithoutARegion) {
  TempDir dir;
  const std::string path =
      dir.Write("sms.xml", Backup(Mms("89123456789", 1, 1000, {{0, "text/plain", "one to one"}},
                                      {kAnna, "insert-address-token", "+79000000000"}) +
                                  Sms("", 1, 2000, "nobody")));
  const ExportListing listing = ListSmsBackup(path, "");
  ASSERT_EQ(listing.conversations.size(), 1u);
  EXPECT_EQ(listing.conversations[0].key, "89123456789");
  EXPECT_FALSE(listing.conversations[0].group);
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_NE(listing.problems[0].message.find(":14: an sms without an address, left out"),
            std::string::npos)
      << listing.problems[0].message;
}

TEST(SmsBackup, SurrogateReferences) {
  struct Case {
    const char* name;
    const char* body;
    const char* text;
    bool warned;
  } cases[] = {
      {"pair, decimal", "hi &#55357;&#56832;!", "hi \xF0\x9F\x98\x80!", false},
      {"pair, hex", "&#xD83D;&#xde00;", "\xF0\x9F\x98\x80", false},
      {"pair, padded", "&#0055357;&#56832;", "\xF0\x9F\x98\x80", false},
      {"two pairs", "&#55357;&#56832;&#55357;&#56833;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", false},
      {"character above the BMP written whole", "&#128512;", "\xF0\x9F\x98\x80", false},
      {"lone high", "a&#55357;b",
       "a\xEF\xBF\xBD"
       "b",
       true},
      {"lone low", "a&#56832;b",
       "a\xEF\xBF\xBD"
       "b",
       true},
      {"lone hex", "&#xDE00;", "\xEF\xBF\xBD", true},
      {"high then high", "&#55357;&#55357;&#56832;", "\xEF\xBF\xBD\xF0\x9F\x98\x80", true},
      {"low then high", "&#56832;&#55357;", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"no reference", "&amp;#55357;", "&#55357;", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("sms.xml", Backup(Sms(kAnna, 1, 1614852900000, c.body)));
    const ConversationMessages read = ReadSmsBackupConversation(path, kAnna, "RU");
    ASSERT_EQ(read.messages.size(), 1u) << c.name;
    EXPECT_EQ(read.messages[0].text, c.text) << c.name;
    EXPECT_EQ(read.problems.size(), c.warned ? 1u : 0u) << c.name;
    if (c.warned && !read.problems.empty()) {
      EXPECT_EQ(read.problems[0].kind, ExportProblem::Kind::kWarning);
      EXPECT_EQ(read.problems[0].message,
                path +
                    ": message of +7 912 345-67-89 at 2021-03-04 10:15:00 UTC: lone "
                    "surrogate replaced by U+FFFD")
          << c.name;
    }
  }
}

// A lone surrogate is told of the message that holds it, not a neighbour, wherever it lies:
// in the first chunk the parser is given, or well past it.
TEST(SmsBackup, LoneSurrogateNamesItsOwnMessage) {
  for (std::size_t padding : {std::size_t{0}, std::size_t{300000}, std::size_t{700000}}) {
    TempDir dir;
    const std::string path =
        dir.Write("sms.xml", Backup(Sms(kAnna, 1, 1000, "clean " + std::string(padding, 'p')) +
                                    Sms(kAnna, 2, 61000, "bad &#56832;") +
                                    Sms("+79161112233", 1, 121000, "other &#55357;") +
                                    Sms(kAnna, 1, 181000, "clean again")));
    const ConversationMessages read = ReadSmsBackupConversation(path, kAnna, "RU");
    ASSERT_EQ(read.problems.size(), 1u) << padding;
    EXPECT_NE(read.problems[0].message.find("at 1970-01-01 00:01:01 UTC"), std::string::npos)
        << padding << ": " << read.problems[0].message;
    const ExportListing listing = ListSmsBackup(path, "RU");
    ASSERT_EQ(listing.problems.size(), 2u) << padding;
    EXPECT_NE(
        listing.problems[1].message.find("message of +7 916 111-22-33 at 1970-01-01 00:02:01"),
        std::string::npos)
        << padding << ": " << listing.problems[1].message;
  }
}

// The file is read in chunks of 256 KiB: a pair at any place near a chunk's end, cut by it or
// not, still reads whole.
TEST(SmsBackup, SurrogatePairAcrossChunks) {
  constexpr std::size_t kChunk = 256 * 1024;
  const std::string head = std::string(kHeader) + Sms(kAnna, 2, 1000, "x");
  const std::string open = "  <sms address=\"" + kAnna + "\" date=\"2000\" type=\"1\" body=\"";
  for (std::size_t shift = 0; shift < 80; ++shift) {
    TempDir dir;
    // Padding puts the pair's start `shift` bytes before the chunk's end.
    const std::size_t padding = kChunk - shift - head.size() - open.size();
    const std::string path = dir.Write("sms.xml", head + open + std::string(padding, 'p') +
                                                      "&#55357;&#56832;&#56832;\" />\n" + kFooter);
    const ConversationMessages read = ReadSmsBackupConversation(path, kAnna, "RU");
    ASSERT_EQ(read.messages.size(), 2u) << shift;
    EXPECT_EQ(read.messages[1].text, std::string(padding, 'p') + "\xF0\x9F\x98\x80\xEF\xBF\xBD")
        << shift;
    EXPECT_EQ(read.problems.size(), 1u) << shift;
  }
}

TEST(SmsBackup, EntitiesAndFlattening) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"Tom &amp; Jerry &lt;3 &gt; &quot;q&quot; &apos;a&apos;", "Tom & Jerry <3 > \"q\" 'a'"},
      {"one&#10;two", "one two"},
      {"one&#13;&#10;two", "one  two"},  // each CR and each LF one space
      {"tab&#9;kept", "tab\tkept"},
      {"&#x41;&#66;", "AB"},
      {"raw\nline", "raw line"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("sms.xml", Backup(Sms(kAnna, 1, 1000, c.body)));
    EXPECT_EQ(Texts(ReadSmsBackupConversation(path, kAnna, "RU")), std::vector<std::string>{c.text})
        << c.body;
  }
}

TEST(SmsBackup, RepeatedRecordsAreKeptOnce) {
  TempDir dir;
  const std::string once = Sms(kAnna, 1, 1000, "hi") + Sms(kAnna, 2, 2000, "hello");
  const std::string path =
      dir.Write("sms.xml",
                Backup(once + once +                            // restored twice
                       Sms("8 912 345-67-89", 1, 1000, "hi") +  // the same, spelt otherwise
                       Sms(kAnna, 2, 1000, "hi") +              // other direction: kept
                       Sms(kAnna, 1, 1001, "hi") +              // other ms: kept
                       Sms(kAnna, 1, 1000, "hi!")));            // other text: kept
  const ConversationMessages read = ReadSmsBackupConversation(path, kAnna, "RU");
  EXPECT_EQ(Texts(read), (std::vector<std::string>{"hi", "hello", "hi", "hi", "hi!"}));
  EXPECT_EQ(read.counts.repeated, 3u);
  const ExportListing listing = ListSmsBackup(path, "RU");
  ASSERT_EQ(listing.conversations.size(), 1u);
  EXPECT_EQ(listing.conversations[0].sent, 2u);
  EXPECT_EQ(listing.conversations[0].received, 3u);
  EXPECT_EQ(listing.counts.repeated, 3u);
}

TEST(SmsBackup, MalformedAndTruncated) {
  const std::string good =
      std::string(kHeader) + Sms(kAnna, 1, 1000, "first") + Sms(kAnna, 2, 2000, "second");
  struct Case {
    const char* name;
    std::string content;
    const char* where;  // "LINE:" of the fault
    // Our plain words, which come first, and the kind the window words them by.
    const char* plain;
    ExportFailure::Kind kind;
    const char* words;  // part of the parser's words, which follow in parentheses
  } cases[] = {
      {"truncated inside a tag", good + "  <sms address=\"" + kAnna + "\" date=\"30",
       "6:", "the file ends inside a record (", ExportFailure::Kind::kEndsInsideRecord, "AttValue"},
      {"truncated inside a tag, a line end after it",
       good + "  <sms address=\"" + kAnna + "\" date=\"30\"\n", "",
       "the file ends inside a record (", ExportFailure::Kind::kEndsInsideRecord, "Start Tag"},
      {"truncated inside an MMS", good + "  <mms date=\"3000\" msg_box=\"1\">\n    <parts>\n", "",
       "the file ends inside a record (", ExportFailure::Kind::kEndsInsideRecord, "Premature"},
      {"truncated after a record", good,
       "5:", "the file ends after a whole record, without the backup's closing tag (",
       ExportFailure::Kind::kEndsAfterRecord, "Premature end of data in tag smses"},
      {"mismatched end tag", good + "</sms>\n" + kFooter, "6:", "malformed XML (",
       ExportFailure::Kind::kMalformed, "mismatch"},
      {"unknown entity", good + Sms(kAnna, 1, 3000, "&nbsp;") + kFooter, "6:", "malformed XML (",
       ExportFailure::Kind::kMalformed, "nbsp"},
      {"bad character reference", good + Sms(kAnna, 1, 3000, "&#1;") + kFooter,
       "6:", "malformed XML (", ExportFailure::Kind::kMalformed, "invalid xmlChar value 1"},
      {"unknown entity in the last line", good + Sms(kAnna, 1, 3000, "&nbsp;") + "</smses>",
       "6:", "malformed XML (", ExportFailure::Kind::kMalformed, "nbsp"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("sms.xml", c.content);
    try {
      ReadSmsBackupConversation(path, kAnna, "RU");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EExportError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(path + ":" + c.where, 0), 0u) << c.name << ": " << message;
      // "FILE:LINE:COLUMN: plain words (the parser's)"
      const std::size_t plain = message.find(": " + std::string(c.plain));
      EXPECT_NE(plain, std::string::npos) << c.name << ": " << message;
      EXPECT_GT(message.find(c.words, plain), plain) << c.name << ": " << message;
      EXPECT_EQ(message.back(), ')') << c.name << ": " << message;
      const ExportFailure& failure = error.Failure();
      EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << message;
      EXPECT_EQ(failure.file, path) << c.name;
      EXPECT_EQ(
          message.rfind(path + ":" + std::to_string(failure.line) + ":" +
                            std::to_string(failure.column) + ": " + c.plain + failure.words + ")",
                        0),
          0u)
          << c.name << ": " << message;
    }
    const ConversationMessages kept =
        ReadSmsBackupConversation(path, kAnna, "RU", {}, OnFault::kKeepWhatWasRead);
    EXPECT_TRUE(kept.cutShort) << c.name;
    EXPECT_EQ(Texts(kept), (std::vector<std::string>{"first", "second"})) << c.name;
    ASSERT_FALSE(kept.problems.empty()) << c.name;
    EXPECT_EQ(kept.problems.back().kind, ExportProblem::Kind::kError) << c.name;
    EXPECT_EQ(kept.problems.back().message.rfind(path + ":" + c.where, 0), 0u) << c.name;

    const ExportListing listing = ListSmsBackup(path, "RU", {}, OnFault::kKeepWhatWasRead);
    ASSERT_EQ(listing.conversations.size(), 1u) << c.name;
    EXPECT_EQ(listing.conversations[0].sent + listing.conversations[0].received, 2u) << c.name;
    EXPECT_THROW(ListSmsBackup(path, "RU"), EExportError) << c.name;
  }
}

// Entities declared in the file's own DTD are never expanded: no growth by nesting, no file
// of the machine read into a message.
TEST(SmsBackup, EntitiesOfItsDtdAreNotExpanded) {
  TempDir dir;
  const std::string path =
      dir.Write("sms.xml",
                "<?xml version=\"1.0\"?>\n<!DOCTYPE smses [<!ENTITY a \"aaaaaaaaaa\">"
                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY ext SYSTEM "
                "\"file:///etc/passwd\">]>\n"
                "<smses>\n" +
                    Sms(kAnna, 1, 1000, "kept") + Sms(kAnna, 1, 2000, "x&b;y&ext;z") + kFooter);
  try {
    ReadSmsBackupConversation(path, kAnna, "RU");
    ADD_FAILURE() << "no error";
  } catch (const EExportError& error) {
    EXPECT_NE(std::string(error.what()).find("Entity 'b' not defined"), std::string::npos)
        << error.what();
  }
  const ConversationMessages kept =
      ReadSmsBackupConversation(path, kAnna, "RU", {}, OnFault::kKeepWhatWasRead);
  EXPECT_EQ(Texts(kept), std::vector<std::string>{"kept"});
}

TEST(SmsBackup, NotABackup) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* words;
  } cases[] = {
      {"other XML", dir.Write("a.xml", "<?xml version=\"1.0\"?><html><body/></html>"),
       "not an SMS backup (its root element is <html>"},
      {"plain text", dir.Write("b.txt", "hello, world\n"), "not an SMS backup"},
      {"empty file", dir.Write("c.xml", ""), "empty"},
      {"no messages", dir.Write("d.xml", Backup("")), "holds no messages"},
      {"no messages, short form", dir.Write("e.xml", "<smses count=\"0\"/>"), "holds no messages"},
      {"missing", dir.File("missing.xml"), "cannot be read"},
      {"a folder", dir.MakeFolder("folder"), "not a regular file"},
  };
  for (const Case& c : cases) {
    for (OnFault onFault : {OnFault::kFail, OnFault::kKeepWhatWasRead}) {
      try {
        ListSmsBackup(c.path, "RU", {}, onFault);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const EExportError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
      }
    }
  }
}

// The listing, the choice and the chosen conversation's messages in one read.
TEST(SmsBackup, ChoosingWhileReading) {
  TempDir dir;
  const std::string path = dir.Write(
      "sms.xml", Backup(Sms("8 912 345-67-89", 1, 1000, "a1", 0, "(Unknown)") +  // named only later
                        Sms("+79161112233", 1, 2000, "b1", 0, "Boris") +
                        Sms("+79035550000", 1, 3000, "b2", 0, "Boris") +
                        Sms(kAnna, 2, 4000, "a2 &#56832;", 0, "Anna") +
                        Sms("+79261112233", 2, 5000, "v1", 0, "Vera") +
                        Sms("+79261112233~" + kAnna, 2, 6000, "group", 0, "Group")));
  using Outcome = ConversationChoice::Outcome;
  struct Case {
    const char* who;
    Outcome outcome;
    std::vector<std::string> texts;
  } cases[] = {
      {"+7 912 345 67 89", Outcome::kFound, {"a1", "a2 \xEF\xBF\xBD"}},
      {"Anna", Outcome::kFound, {"a1", "a2 \xEF\xBF\xBD"}},  // a second pass: named late
      {"vera", Outcome::kFound, {"v1"}},
      {"Boris", Outcome::kAmbiguous, {}},
      {"Group", Outcome::kNone, {}},
      {"Nobody", Outcome::kNone, {}},
  };
  for (const Case& c : cases) {
    const ChosenConversation chosen = ReadSmsBackupChoosing(path, c.who, "RU");
    EXPECT_EQ(chosen.listing.conversations.size(), 5u) << c.who;
    EXPECT_EQ(chosen.listing.problems.size(), 1u) << c.who;
    EXPECT_EQ(chosen.choice.outcome, c.outcome) << c.who;
    EXPECT_EQ(Texts(chosen.messages), c.texts) << c.who;
    if (c.outcome == Outcome::kFound) {
      const Conversation& found = chosen.listing.conversations[chosen.choice.index];
      EXPECT_EQ(Texts(ReadSmsBackupConversation(path, found.key, "RU")), c.texts) << c.who;
      EXPECT_EQ(chosen.messages.problems.size(), found.key == kAnna ? 1u : 0u) << c.who;
    }
    if (c.outcome == Outcome::kAmbiguous) {
      EXPECT_EQ(chosen.choice.candidates.size(), 2u);
    }
  }
}

// A read that chooses remembers, for each spelling of an address, what it last found of its
// conversation: that memory must follow every change of what is kept, a name met late, another
// spelling of the same number, a second conversation when no WHO is given.
TEST(SmsBackup, ChoosingAcrossSpellingsAndNames) {
  struct Record {
    const char* address;
    const char* contact;
    const char* text;
  };
  const std::vector<Record> keptFromTheFirst = {
      {"+79123456789", "Anna", "a1"},  {"89123456789", "(Unknown)", "a2"},
      {"+79161112233", "Boris", "b1"}, {"8 912 345-67-89", "", "a3"},
      {"+79123456789", "Anna", "a4"},  {"89123456789", "(Unknown)", "a5"}};
  const std::vector<Record> namedAfterAnotherSpelling = {{"89123456789", "(Unknown)", "a1"},
                                                         {"+79161112233", "Boris", "b1"},
                                                         {"+79123456789", "Anna", "a2"},
                                                         {"89123456789", "(Unknown)", "a3"},
                                                         {"+79161112233", "Boris", "b2"}};
  const std::vector<Record> renamed = {{"+79161112233", "(Unknown)", "b1"},
                                       {"+79123456789", "(Unknown)", "a1"},
                                       {"+79161112233", "Boris", "b2"},
                                       {"+79161112233", "Bob", "b3"}};
  const std::vector<Record> oneUnderThreeSpellings = {{"+79123456789", "", "a1"},
                                                      {"89123456789", "", "a2"},
                                                      {"+79123456789", "", "a3"},
                                                      {"8 912 345-67-89", "", "a4"}};
  const std::vector<Record> secondInTheMiddle = {{"+79123456789", "", "a1"},
                                                 {"+79161112233", "", "b1"},
                                                 {"+79123456789", "", "a2"},
                                                 {"+79161112233", "", "b2"}};
  const std::string longName(100, 'B');  // longer than a name the reader remembers
  const std::vector<Record> longNamed = {{"+79161112233", longName.c_str(), "b1"},
                                         {"+79123456789", "Anna", "a1"},
                                         {"+79161112233", longName.c_str(), "b2"}};
  using Outcome = ConversationChoice::Outcome;
  struct Case {
    const char* label;
    const std::vector<Record>* records;
    const char* who;
    Outcome outcome;
    std::vector<std::string> texts;
  } cases[] = {
      {"kept from its first message",
       &keptFromTheFirst,
       "Anna",
       Outcome::kFound,
       {"a1", "a2", "a3", "a4", "a5"}},
      {"the other one beside it", &keptFromTheFirst, "Boris", Outcome::kFound, {"b1"}},
      {"by number",
       &keptFromTheFirst,
       "8 912 345 67 89",
       Outcome::kFound,
       {"a1", "a2", "a3", "a4", "a5"}},
      {"a spelling passed over before another named it",
       &namedAfterAnotherSpelling,
       "Anna",
       Outcome::kFound,
       {"a1", "a2", "a3"}},
      {"its number kept from the first",
       &namedAfterAnotherSpelling,
       "+79123456789",
       Outcome::kFound,
       {"a1", "a2", "a3"}},
      {"a name met after the spelling was passed over",
       &renamed,
       "Boris",
       Outcome::kFound,
       {"b1", "b2", "b3"}},
      {"a long name", &longNamed, longName.c_str(), Outcome::kFound, {"b1", "b2"}},
      {"beside a long name", &longNamed, "Anna", Outcome::kFound, {"a1"}},
      {"no WHO, one number in three spellings",
       &oneUnderThreeSpellings,
       "",
       Outcome::kFound,
       {"a1", "a2", "a3", "a4"}},
      {"no WHO, a second conversation in the middle",
       &secondInTheMiddle,
       "",
       Outcome::kAmbiguous,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string records;
    std::int64_t date = 1000;
    for (const Record& record : *c.records)
      records += Sms(record.address, 1, date += 1000, record.text, 0, record.contact);
    TempDir dir;
    const std::string path = dir.Write("sms.xml", Backup(records));
    const ChosenConversation chosen = ReadSmsBackupChoosing(path, c.who, "RU");
    EXPECT_EQ(chosen.choice.outcome, c.outcome);
    EXPECT_EQ(Texts(chosen.messages), c.texts);
    if (c.outcome != Outcome::kFound) continue;
    // The same messages as a read of that conversation alone, and the listing counts them.
    const Conversation& found = chosen.listing.conversations[chosen.choice.index];
    EXPECT_EQ(Texts(ReadSmsBackupConversation(path, found.key, "RU")), c.texts);
    EXPECT_EQ(found.received, c.texts.size());
  }
}

TEST(SmsBackup, LooksLikeSmsBackup) {
  struct Case {
    const char* bytes;
    bool backup;
  } cases[] = {
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">", true},
      {"\xEF\xBB\xBF<?xml version='1.0'?><!-- made by an app --><smses>", true},
      {"<smses/>", true},
      {"  \r\n<!DOCTYPE smses>\n<smses\n count=\"2\">", true},
      {"<?xml version='1.0'?><smsesx>", false},
      {"<?xml version='1.0'?><html>", false},
      {"<?xml version='1.0'?><!-- unfinished comment", false},
      {"20210304.txt", false},
      {"", false},
      {"<smses", false},  // cut before the name ends: may be <smsesx>
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeSmsBackup(c.bytes), c.backup) << c.bytes;
}

TEST(SmsBackup, ProgressEndsAtTheFileSize) {
  TempDir dir;
  std::string records;
  for (int i = 0; i < 20000; ++i) records += Sms(kAnna, 1 + i % 2, 1000 + i, "message");
  const std::string content = Backup(records);
  const std::string path = dir.Write("sms.xml", content);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const ConversationMessages read = ReadSmsBackupConversation(
      path, kAnna, "RU",
      [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
  EXPECT_EQ(read.messages.size(), 20000u);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(),
            std::make_pair(std::uint64_t{content.size()}, std::uint64_t{content.size()}));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
}

// Two group MMS at one time, their members spelled with and without "+7": one group, and its
// read by key tells them apart by their texts as its listing does, by the address or by the
// members the record lists.
TEST(SmsBackup, GroupReadByItsKeyCountsAsItsListing) {
  TempDir dir;
  const struct {
    const char* name;
    std::string records;
  } cases[] = {
      {"MembersInTheAddress",
       Mms("+79001112233~+79004445566", 1, 3000, {{0, "text/plain", "one"}}, {}) +
           Mms("79001112233~79004445566", 1, 3000, {{0, "text/plain", "two"}}, {})},
      {"MembersInTheAddresses", Mms("+79001112233", 1, 3000, {{0, "text/plain", "one"}},
                                    {"+79001112233", "+79004445566", "+79005556677"}) +
                                    Mms("79001112233", 1, 3000, {{0, "text/plain", "two"}},
                                        {"79001112233", "+79004445566", "+79005556677"})},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(std::string(c.name) + ".xml", Backup(c.records));
    const ExportListing listing = ListSmsBackup(path, "RU");
    ASSERT_EQ(listing.conversations.size(), 1u) << c.name;
    const Conversation& group = listing.conversations.front();
    EXPECT_TRUE(group.group) << c.name;
    EXPECT_EQ(group.received, 2u) << c.name;
    EXPECT_EQ(ReadSmsBackupConversation(path, group.key, "RU").messages.size(), 2u) << c.name;
  }
}

// What one record may hold: attributes and their bytes past a bound fail at the element's line
// and column, the records before it read; a picture's `data` is not counted. The element sits
// anywhere against the reader's 256 KiB chunks, after comments, a processing instruction and
// CDATA that hold '<' and quotes of their own.
TEST(SmsBackup, RecordsHoldNoMoreThanTheirBounds) {
  const auto attributes = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
    return text;
  };
  const std::string record = "  <sms address=\"" + kAnna + "\" date=\"3000\" type=\"1\"";
  const std::string picture = "  <mms date=\"4000\" msg_box=\"1\" address=\"" + kAnna +
                              "\"><parts><part seq=\"0\" " + "ct=\"image/jpeg\" data=\"" +
                              std::string(9 << 20, 'A') + "\" /></parts><addrs /></mms>\n";
  const std::string tricky =
      "<!-- <sms a=\"1\" b='2' -->\n<?note <sms \" ?>\n<![CDATA[ <sms \" ' ]]>\n";
  struct Case {
    const char* name;
    std::string element;
    std::size_t startsAt;  // in the file, 0: right after the two records
    std::vector<std::string> texts;
    const char* words;  // of the failure, none when the file reads
  } cases[] = {
      {"AtTheMostAttributes",
       record + attributes(252) + " body=\"third\" />\n",
       0,
       {"first", "second", "third"},
       nullptr},
      {"OneAttributeTooMany",
       record + attributes(253) + " body=\"third\" />\n",
       0,
       {"first", "second"},
       "an element with more than 256 attributes"},
      {"TooManyAcrossAChunk",
       record + attributes(300) + " />\n",
       (256 << 10) - 100,
       {"first", "second"},
       "an element with more than 256 attributes"},
      {"TooManyFromAChunksEnd",
       record + attributes(300) + " />\n",
       (256 << 10) - 3,
       {"first", "second"},
       "an element with more than 256 attributes"},
      {"LongTextWithinTheBound",
       record + " body=\"" + std::string((8 << 20) - 100, 'x') + "\" />\n",
       (256 << 10) - 50,
       {"first", "second", std::string((8 << 20) - 100, 'x')},
       nullptr},
      {"TextsPastTheBound",
       record + " body=\"" + std::string(5 << 20, 'x') + "\" subject=\"" +
           std::string(4 << 20, 'y') + "\" />\n",
       0,
       {"first", "second"},
       "an element whose attributes hold more than 8 MiB"},
      {"PictureIsNotCounted",
       picture,
       (256 << 10) - 20,
       {"first", "second", "[image/jpeg]"},
       nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string head = std::string(kHeader) + tricky + Sms(kAnna, 1, 1000, "first") +
                       Sms(kAnna, 2, 2000, "second");
    if (c.startsAt > head.size())
      head += "<!--" + std::string(c.startsAt - head.size() - 8, '<') + "-->\n";
    const std::string lineColumn =
        std::to_string(std::count(head.begin(), head.end(), '\n') + 1) + ":3: ";
    const std::string path = dir.Write("sms.xml", head + c.element + kFooter);
    ASSERT_TRUE(c.startsAt == 0 || head.size() == c.startsAt) << c.name;
    const ConversationMessages kept =
        ReadSmsBackupConversation(path, kAnna, "RU", {}, OnFault::kKeepWhatWasRead);
    EXPECT_EQ(Texts(kept), c.texts) << c.name;
    EXPECT_EQ(kept.cutShort, c.words != nullptr) << c.name;
    if (c.words == nullptr) continue;
    ASSERT_FALSE(kept.problems.empty()) << c.name;
    EXPECT_EQ(kept.problems.back().message, path + ":" + lineColumn + c.words) << c.name;
    try {
      ListSmsBackup(path, "RU");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EExportError& error) {
      EXPECT_EQ(error.Message(), path + ":" + lineColumn + c.words) << c.name;
    }
  }
}

}  // namespace
}  // namespace pairloom
