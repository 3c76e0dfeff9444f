// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile ZIP exports, made in the test: a few hundred bytes that state a chat of gigabytes, an
// entry that inflates a thousandfold past the bound, headers that state less than the entry
// holds. Each is read in a child process under a watchdog and a limit on its address space, so
// that a reader that takes the memory the entry claims fails the test instead of the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <new>

#include "exports/ZipArchive.h"
#include "exports/smsbackup/SmsBackup.h"
#include "tests/support/Support.h"
#include "tests/support/ZipFixture.h"
#include "transcript/ExportOpening.h"

namespace pairloom::hostile {
namespace {

using pairloom::testing::PrintTo;

using pairloom::testing::StateEntrySize;
using pairloom::testing::WriteZip;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Far below what any reader of a claimed gigabyte would take, far above what a refusal needs.
constexpr rlim_t kAddressSpace = 768 * kMiB;

const std::string kChatStart = "[05.03.08, 00:00:00] Anna: ";
const std::string kChatEnd = "\n[05.03.08, 00:01:00] Boris: two\n";

// A chat whose one long message deflates about a thousandfold.
std::string ChatOf(std::size_t bytes) { return kChatStart + std::string(bytes, 'x') + kChatEnd; }
// The same size of periodic lines, which deflate only a few hundredfold.
std::string PlainChatOf(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += "[05.03.08, 00:00:00] Anna: " + std::to_string(text.size() % 9) + "\n";
  return text;
}

// Records of 3 MiB bodies, `bytes` of them in all: each within a record's own bound, and as
// repetitive as deflate compresses best.
std::string NdjsonOf(std::size_t bytes) {
  const std::string record =
      R"({"address":"+79123456789","date":"1204664400000","type":"1","body":")" +
      std::string(3 * 1024 * 1024, 'x') + "\"}\n";
  std::string lines;
  while (lines.size() < bytes) lines += record;
  return lines;
}

std::string ChatMessages(const std::string& path) {
  return std::to_string(
             ReadChat(path, SourceKind::kChatTextZip, DateOrder::kDayMonthYear).messages.size()) +
         " messages";
}
std::string SmsConversations(const std::string& path) {
  return std::to_string(ListSmsBackup(path, "RU").conversations.size()) + " conversations";
}

struct ZipAttack {
  const char* label;
  std::function<std::string(const std::string& path)> make;  // the archive at `path`
  std::uint64_t bound;                                       // the largest expansion allowed
  std::function<std::string(const std::string& path)> read;
  // "ok: ..." with the result, or the failure's class and words it must hold.
  std::string expectedStart;
  std::vector<std::string> expectedWords;
  // Shown only where the child's address space is limited: 4 GiB is no more than some machines
  // have available.
  bool needsTheLimit = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimited = false;  // a sanitizer's shadow memory takes far more than the limit
#else
constexpr bool kLimited = true;
#endif

void PrintTo(const ZipAttack& c, std::ostream* out) { *out << c.label; }

std::string Attempt(const ZipAttack& c, const std::string& path) {
  try {
    return "ok: " + c.read(path);
  } catch (const EExportUnusable& e) {
    return "unusable: " + e.Message();
  } catch (const EExportError& e) {
    return "error: " + e.Message();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

class HostileZip : public ::testing::TestWithParam<ZipAttack> {};

TEST_P(HostileZip, IsRefusedOrReadWithinItsMemory) {
  const ZipAttack& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("export.zip");
  if (c.needsTheLimit && !kLimited) GTEST_SKIP() << "no limit on the address space here";
  ASSERT_NE(c.make(path), "");
  const auto outcome = RunWithWatchdog([&] { return Attempt(c, path); },
                                       [&] {
                                         SetLargestZipExpansion(c.bound);
                                         if (!kLimited) return;
                                         const rlimit limit{kAddressSpace, kAddressSpace};
                                         setrlimit(RLIMIT_AS, &limit);
                                       });
  ASSERT_TRUE(outcome.has_value()) << "the read did not end within the watchdog's time";
  ASSERT_EQ(outcome->kind, "ok") << outcome->text;
  const std::string& said = outcome->text;
  EXPECT_EQ(said.rfind(c.expectedStart, 0), 0u) << said;
  for (const std::string& word : c.expectedWords)
    EXPECT_NE(said.find(word), std::string::npos) << "'" << word << "' in: " << said;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileZip,
    ::testing::Values(ZipAttack{"ChatOfFourGigabytesStatedInAFewHundredBytes",
                                [](const std::string& path) {
                                  WriteZip(path, {{"chat.txt", ChatOf(100)}});
                                  StateEntrySize(path, "chat.txt", 0xFFFFFFF0u);
                                  return path;
                                },
                                kDefaultLargestExpansion,
                                ChatMessages,
                                "unusable: ",
                                {"chat.txt", "4294967280 bytes", "1 GiB", "decompression bomb",
                                 "--max-size=SIZE"}},
                      ZipAttack{"ChatInflatingAThousandfoldPastTheBound",
                                [](const std::string& path) {
                                  return WriteZip(path, {{"chat.txt", ChatOf(8 * kMiB)}});
                                },
                                kMiB,
                                ChatMessages,
                                "unusable: ",
                                {"1 MiB", "decompression bomb"}},
                      ZipAttack{"ChatWithinARaisedBound",
                                [](const std::string& path) {
                                  return WriteZip(path, {{"chat.txt", ChatOf(8 * kMiB)}});
                                },
                                16 * kMiB,
                                ChatMessages,
                                "ok: 2 messages",
                                {}},
                      ZipAttack{"ChatPastTheBoundThatDeflatesLess",
                                [](const std::string& path) {
                                  return WriteZip(path, {{"chat.txt", PlainChatOf(4 * kMiB)}});
                                },
                                kMiB,
                                ChatMessages,
                                "ok: ",
                                {}},
                      ZipAttack{"ChatStatingLessThanItHolds",
                                [](const std::string& path) {
                                  WriteZip(path, {{"chat.txt", ChatOf(8 * kMiB)}});
                                  StateEntrySize(path, "chat.txt", 1000);
                                  return path;
                                },
                                kMiB,
                                ChatMessages,
                                "error: ",
                                {"chat.txt", "holds more than the 1000 bytes it states"}},
                      ZipAttack{"ChatStatedLargerThanTheMemoryWithTheBoundRaised",
                                [](const std::string& path) {
                                  WriteZip(path, {{"chat.txt", ChatOf(100)}});
                                  StateEntrySize(path, "chat.txt", 0xFFFFFFF0u);
                                  return path;
                                },
                                std::uint64_t{1} << 50,
                                ChatMessages,
                                "unusable: ",
                                {"chat.txt", "memory"},
                                true},
                      ZipAttack{"SmsExportInflatingAThousandfoldPastTheBound",
                                [](const std::string& path) {
                                  return WriteZip(path, {{"messages.ndjson", NdjsonOf(8 * kMiB)}});
                                },
                                kMiB,
                                SmsConversations,
                                "unusable: ",
                                {"messages.ndjson", "decompression bomb"}},
                      ZipAttack{"SmsExportStatingLessThanItHolds",
                                [](const std::string& path) {
                                  WriteZip(path, {{"messages.ndjson", NdjsonOf(8 * kMiB)}});
                                  StateEntrySize(path, "messages.ndjson", 1000);
                                  return path;
                                },
                                kMiB,
                                SmsConversations,
                                "unusable: ",
                                {"messages.ndjson", "decompression bomb"}},
                      ZipAttack{"SmsExportWithinARaisedBound",
                                [](const std::string& path) {
                                  return WriteZip(path, {{"messages.ndjson", NdjsonOf(8 * kMiB)}});
                                },
                                16 * kMiB,
                                SmsConversations,
                                "ok: 1 conversations",
                                {}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pairloom::hostile
