// SPDX-License-Identifier: GPL-3.0-or-later
// The SMS exporter's ZIP read through the backup's reader: lines that give no record (cut
// short, no JSON, too long) are errors named by their line, kept going past them only when
// asked; blank lines are none; the contact's name comes from the exporter's own column.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "exports/smsbackup/SmsBackup.h"
#include "exports/smszip/NdjsonRecords.h"
#include "tests/support/TempDir.h"

namespace pairloom {
namespace {

using testing::TempDir;

const std::string kAnna = "+79123456789";

std::string Sms(std::int64_t date, const std::string& body, const std::string& extra = {}) {
  return R"({"address":"89123456789","date":")" + std::to_string(date) +
         R"(","type":"1","body":")" + body + "\"" + extra + "}";
}

std::string ZipOf(const TempDir& dir, const std::string& ndjson) {
  const std::string path = dir.Folder() + "export.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, ndjson.data(), ndjson.size(), 0);
  EXPECT_GE(zip_file_add(archive, kSmsNdjsonEntry, source, 0), 0);
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

std::vector<std::string> Texts(const ConversationMessages& read) {
  std::vector<std::string> texts;
  for (const ExportedMessage& m : read.messages) texts.push_back(m.text);
  return texts;
}

std::vector<std::string> Errors(const std::vector<ExportProblem>& problems,
                                const std::string& path) {
  std::vector<std::string> errors;
  for (const ExportProblem& problem : problems) {
    if (problem.kind != ExportProblem::Kind::kError) continue;
    errors.push_back(problem.message.rfind(path, 0) == 0 ? problem.message.substr(path.size())
                                                         : problem.message);
  }
  return errors;
}

TEST(SmsZip, LinesThatGiveNoRecordAreErrorsByTheirLine) {
  const std::string tooLong = Sms(5000, std::string(kMaxNdjsonRecordBytes, 'x'));
  struct Case {
    const char* name;
    std::string ndjson;
    std::vector<std::string> texts;   // read on past the errors
    std::vector<std::string> errors;  // each "LINE: words, left out"
  } cases[] = {
      {"LastRecordCutShort",
       Sms(1000, "one") + "\n" + Sms(2000, "two") + "\n" + Sms(3000, "three").substr(0, 40),
       {"one", "two"},
       {":3: not valid JSON, left out"}},
      {"NoObject",
       Sms(1000, "one") + "\n[1, 2]\n" + Sms(3000, "three") + "\n",
       {"one", "three"},
       {":2: not a JSON object, left out"}},
      // Blank lines, CR LF ends and a final line break are no records and no errors; the lines
      // after them keep their numbers.
      {"BlankLinesBetween",
       "\n\r\n" + Sms(1000, "one") + "\r\n \t\n" + Sms(2000, "two") + "\r\n{\n\n",
       {"one", "two"},
       {":6: not valid JSON, left out"}},
      {"RecordTooLong",
       Sms(1000, "one") + "\n" + tooLong + "\n" + Sms(3000, "three") + "\nno\n",
       {"one", "three"},
       {":2: a record of more than 4 MiB, longer than any message, left out",
        ":4: not valid JSON, left out"}},
      {"NestedTooDeep",
       Sms(1000, "one") + "\n" + std::string(33, '[') + std::string(33, ']') + "\n" +
           Sms(3000, "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[ in a text") + "\n",
       {"one", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[ in a text"},
       {":2: nested more than 32 deep, as no record is, left out"}},
      {"RecordTooLongAtTheEnd",
       Sms(1000, "one") + "\n" + tooLong,
       {"one"},
       {":2: a record of more than 4 MiB, longer than any message, left out"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = ZipOf(dir, c.ndjson);
    const ConversationMessages kept =
        ReadSmsBackupConversation(path, kAnna, "RU", {}, OnFault::kKeepWhatWasRead);
    EXPECT_EQ(Texts(kept), c.texts) << c.name;
    EXPECT_EQ(Errors(kept.problems, path), c.errors) << c.name;
    EXPECT_EQ(kept.counts.unreadable, c.errors.size()) << c.name;
    EXPECT_FALSE(kept.cutShort) << c.name;
    const ExportListing listing = ListSmsBackup(path, "RU", {}, OnFault::kKeepWhatWasRead);
    EXPECT_EQ(Errors(listing.problems, path), c.errors) << c.name;
    // Unless asked to keep going, the first such line fails the read, as malformed XML does.
    try {
      ReadSmsBackupConversation(path, kAnna, "RU");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EExportError& error) {
      const std::string first = c.errors.front();
      EXPECT_EQ(error.Message(), path + first.substr(0, first.size() - 10)) << c.name;
    }
  }
}

TEST(SmsZip, ManyUnreadableRecordsAreToldAFewAndCountedAll) {
  TempDir dir;
  std::string ndjson = Sms(1000, "one") + "\n";
  for (int i = 0; i < 500; ++i) ndjson += "{\"cut\":\n";
  const std::string path = ZipOf(dir, ndjson);
  const ConversationMessages kept =
      ReadSmsBackupConversation(path, kAnna, "RU", {}, OnFault::kKeepWhatWasRead);
  EXPECT_EQ(Texts(kept), std::vector<std::string>{"one"});
  EXPECT_EQ(kept.counts.unreadable, 500u);
  const std::vector<std::string> errors = Errors(kept.problems, path);
  ASSERT_EQ(errors.size(), 11u);
  EXPECT_EQ(errors[9], ":11: not valid JSON, left out");
  EXPECT_EQ(errors[10], ": 500 records could not be read in all, each left out");
}

// The exporter writes the contact as __display_name; Android's contact_name, where a record
// has one, wins. The name chooses the conversation as the backup's does.
TEST(SmsZip, ContactNameFromTheExportersColumn) {
  TempDir dir;
  const std::string path = ZipOf(
      dir, Sms(1000, "one", R"(,"__display_name":"Anna")") + "\n" +
               R"({"address":"+79161112233","date":"2000","type":"2","body":"b",)"
               R"("__display_name":"Boris B.","contact_name":"Boris"})"
               "\n" +
               R"({"msg_box":"1","date":"3","__display_name":"Anna","__sender_address":)"
               R"({"address":"+79123456789"},"__parts":[{"seq":"0","ct":"text/plain","text":"m"}]})"
               "\n");
  const ChosenConversation chosen = ReadSmsBackupChoosing(path, "anna", "RU");
  ASSERT_EQ(chosen.choice.outcome, ConversationChoice::Outcome::kFound);
  EXPECT_EQ(chosen.listing.conversations[chosen.choice.index].contactName, "Anna");
  EXPECT_EQ(Texts(chosen.messages), (std::vector<std::string>{"one", "m"}));
  const ChosenConversation boris = ReadSmsBackupChoosing(path, "Boris", "RU");
  ASSERT_EQ(boris.choice.outcome, ConversationChoice::Outcome::kFound);
  EXPECT_EQ(boris.listing.conversations[boris.choice.index].key, "+79161112233");
}

}  // namespace
}  // namespace pairloom
