// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile SMS exports, each a few hundred bytes to a few MiB made here: a ZIP holding one line
// of hundreds of MiB or a hundred million blank lines, addresses of twenty thousand digits, a
// start tag of 400,000 attributes, a WHO of 128 KiB of digits, millions of records of other
// conversations. Each is read in a child process under a watchdog and, where the program is
// not built with a sanitizer, a limit on its address space: a read that takes time or memory
// beyond the input's size fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exports/PhoneNumbers.h"
#include "exports/smsbackup/SmsBackup.h"
#include "tests/support/Support.h"

namespace pairloom::hostile {
namespace {

using pairloom::testing::Outcome;
using pairloom::testing::RunWithWatchdog;
using pairloom::testing::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The entry's bytes, made as libzip asks for them: a ZIP far smaller than what it holds, and
// never the whole of it in memory.
struct GeneratedEntry {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t offset, char* into, std::size_t count)> fill;
  std::uint64_t done = 0;
};

zip_int64_t GenerateEntry(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& entry = *static_cast<GeneratedEntry*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      entry.done = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t count = std::min<std::uint64_t>(length, entry.size - entry.done);
      entry.fill(entry.done, static_cast<char*>(data), static_cast<std::size_t>(count));
      entry.done += count;
      return static_cast<zip_int64_t>(count);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* status = static_cast<zip_stat_t*>(data);
      zip_stat_init(status);
      status->size = entry.size;
      status->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// The SMS exporter's ZIP, its messages.ndjson generated.
std::string NdjsonZip(const TempDir& dir, const std::string& name, GeneratedEntry entry) {
  const std::string path = dir.Folder() + name;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_t* source = zip_source_function(archive, &GenerateEntry, &entry);
  EXPECT_GE(zip_file_add(archive, "messages.ndjson", source, 0), 0);
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

// Repeats `pattern`, then ends with `tail`.
GeneratedEntry Repeated(std::string pattern, std::uint64_t times, std::string tail = {}) {
  GeneratedEntry entry;
  entry.size = pattern.size() * times + tail.size();
  const std::uint64_t body = pattern.size() * times;
  entry.fill = [pattern = std::move(pattern), tail = std::move(tail), body](
                   std::uint64_t offset, char* into, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t at = offset + i;
      into[i] = at < body ? pattern[at % pattern.size()] : tail[at - body];
    }
  };
  return entry;
}

std::string Record(const std::string& address, std::int64_t date, const std::string& body) {
  return R"({"address":")" + address + R"(","date":")" + std::to_string(date) +
         R"(","type":"1","body":")" + body + "\"}\n";
}

// The process's address space now, from the kernel's own account.
std::uint64_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// In the child: at most `more` bytes of address space beyond what it holds now.
std::function<void()> LimitGrowth(std::uint64_t more) {
  return [more] {
    if (kSanitized) return;  // a sanitizer reserves terabytes of shadow at its start
    const rlimit limit{AddressSpaceBytes() + more, AddressSpaceBytes() + more};
    if (setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit failed");
  };
}

// What a read ended with, as the child hands it back: the listing's keys and counts, or the
// failure's words.
std::string Listed(const std::string& path, OnFault onFault = OnFault::kFail) {
  try {
    const ExportListing listing = ListSmsBackup(path, "RU", {}, onFault);
    std::string text;
    for (const Conversation& c : listing.conversations)
      text += c.key.substr(0, 24) + " " + std::to_string(c.sent + c.received) + "\n";
    for (const ExportProblem& problem : listing.problems)
      text += (problem.kind == ExportProblem::Kind::kError ? "error: " : "warning: ") +
              problem.message.substr(problem.message.find(':')) + "\n";
    return text;
  } catch (const EExportError& e) {
    return "failed" + e.Message().substr(e.Message().find(':'));
  }
}

constexpr std::uint64_t kMiB = 1 << 20;

struct Attack {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the export's path
  std::function<std::string(const std::string&)> read;
  std::string expected;
  std::uint64_t memory = 64 * kMiB;  // beyond what the child holds before the read
};

std::string LongDigits(std::size_t count) {
  std::string digits(count, '0');
  for (std::size_t i = 0; i < count; ++i) digits[i] = static_cast<char>('1' + i % 9);
  return digits;
}

const std::string kHeader = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses>\n";

std::vector<Attack> Attacks() {
  std::vector<Attack> attacks;
  const auto listed = [](const std::string& path) { return Listed(path); };
  // Searched for its end once, not once a read: held no further than the bound, the rest of it
  // passed over, the record after it read.
  attacks.push_back(
      {"OneLineOfAQuarterGibibyte",
       [](const TempDir& dir) {
         return NdjsonZip(dir, "line.zip",
                          Repeated("7", 256 * kMiB, "\n" + Record("+79123456789", 1000, "after")));
       },
       [](const std::string& path) { return Listed(path, OnFault::kKeepWhatWasRead); },
       "+79123456789 1\nerror: :1: a record of more than 4 MiB, longer than any "
       "message, left out\n",
       24 * kMiB});
  // A value for each level open would be hundreds of MiB.
  attacks.push_back(
      {"RecordNestedFourMillionDeep",
       [](const TempDir& dir) {
         return NdjsonZip(
             dir, "deep.zip",
             Repeated("[", (4 * kMiB) - 16, "\n" + Record("+79123456789", 1000, "after")));
       },
       [](const std::string& path) { return Listed(path, OnFault::kKeepWhatWasRead); },
       "+79123456789 1\nerror: :1: nested more than 32 deep, as no record is, left "
       "out\n",
       24 * kMiB});
  attacks.push_back({"HundredMillionBlankLines",
                     [](const TempDir& dir) {
                       return NdjsonZip(
                           dir, "blank.zip",
                           Repeated("\n", 100'000'000, Record("+79123456789", 1000, "at the end")));
                     },
                     listed, "+79123456789 1\n"});
  attacks.push_back({"TenAddressesOfTwentyThousandDigitsInAZip",
                     [](const TempDir& dir) {
                       std::string records;
                       for (int i = 0; i < 10; ++i)
                         records += Record(LongDigits(20'000) + std::to_string(i), 1000 + i, "x");
                       return NdjsonZip(dir, "digits.zip", Repeated(records, 1));
                     },
                     [](const std::string& path) { return Listed(path).substr(0, 27); },
                     "123456789123456789123456 1\n"});
  attacks.push_back({"AddressesOfTwentyThousandDigitsInXml",
                     [](const TempDir& dir) {
                       std::string xml = kHeader;
                       for (int i = 0; i < 30; ++i)
                         xml += "<sms address=\"+" + LongDigits(20'000) + std::to_string(i) +
                                "\" date=\"1000\" type=\"1\" body=\"x\" />\n";
                       return dir.Write("digits.xml", xml + "</smses>\n");
                     },
                     [](const std::string& path) { return Listed(path).substr(0, 27); },
                     "+12345678912345678912345 1\n"});
  attacks.push_back(
      {"StartTagOfFourHundredThousandAttributes",
       [](const TempDir& dir) {
         std::string xml = kHeader +
                           "<sms address=\"+79123456789\" date=\"1\" type=\"1\" "
                           "body=\"before\" />\n<sms";
         for (int i = 0; i < 400'000; ++i) xml += " a" + std::to_string(i) + "=\"\"";
         return dir.Write("attributes.xml", xml + " />\n</smses>\n");
       },
       [](const std::string& path) { return Listed(path, OnFault::kKeepWhatWasRead); },
       "+79123456789 1\nerror: :4:1: an element with more than 256 attributes\n"});
  // Chosen among millions of others' records: nothing is held for each of them.
  attacks.push_back(
      {"MillionsOfOtherConversationsRecords",
       [](const TempDir& dir) {
         GeneratedEntry entry;
         const std::string sample = Record("+79000000000", 1000000000000, "a message of others");
         constexpr std::uint64_t kRecords = 1'200'000;
         entry.size = sample.size() * kRecords;
         entry.fill = [sample](std::uint64_t offset, char* into, std::size_t count) {
           for (std::size_t i = 0; i < count;) {
             const std::uint64_t record = (offset + i) / sample.size();
             const std::size_t within = static_cast<std::size_t>((offset + i) % sample.size());
             // Ten thousand numbers, each record's own time: no two alike, as in a phone's.
             std::string text =
                 Record("+7900" + std::to_string(1000000 + record % 10000),
                        1000000000000 + static_cast<std::int64_t>(record), "a message of others");
             text.resize(sample.size(), ' ');
             text.back() = '\n';
             const std::size_t take = std::min(count - i, text.size() - within);
             std::memcpy(into + i, text.data() + within, take);
             i += take;
           }
         };
         return NdjsonZip(dir, "others.zip", std::move(entry));
       },
       [](const std::string& path) {
         const ChosenConversation chosen = ReadSmsBackupChoosing(path, "+79001000000", "RU");
         return std::to_string(chosen.listing.conversations.size()) + " conversations, " +
                std::to_string(chosen.messages.messages.size()) + " kept";
       },
       "10000 conversations, 120 kept", 24 * kMiB});
  return attacks;
}

TEST(HostileExport, SmallInputsTakeTimeAndMemoryAsTheirSize) {
  const TempDir dir;
  for (const Attack& attack : Attacks()) {
    const std::string path = attack.make(dir);
    const std::optional<Outcome> outcome = RunWithWatchdog(
        [&] { return attack.read(path); }, LimitGrowth(attack.memory), kSanitized ? 60 : 10);
    if (!outcome) {
      ADD_FAILURE() << attack.name << ": still reading when the watchdog ended it";
      continue;
    }
    EXPECT_EQ(*outcome, pairloom::testing::Ok(attack.expected)) << attack.name;
  }
}

// WHO of 128 KiB of digits against conversations keyed by long addresses: the number is never
// parsed, the nearest are found at once.
TEST(HostileExport, LongWhoIsNoNumber) {
  const std::optional<Outcome> outcome = RunWithWatchdog([] {
    const std::string who = LongDigits(128 * 1024);
    std::vector<Conversation> conversations(3);
    conversations[0].key = "+79123456789";
    conversations[1].key = LongDigits(20'000);
    conversations[2].key = "MTS";
    const ConversationChoice choice = ChooseConversation(conversations, who, "RU");
    return std::string(ConversationKeyOf(who, "RU") == who ? "as written" : "parsed") + ", " +
           std::to_string(choice.candidates.size()) + " nearest, " +
           (choice.outcome == ConversationChoice::Outcome::kNone ? "none" : "found");
  });
  ASSERT_TRUE(outcome.has_value()) << "still choosing when the watchdog ended it";
  EXPECT_EQ(*outcome, pairloom::testing::Ok("as written, 3 nearest, none"));
}

}  // namespace
}  // namespace pairloom::hostile
