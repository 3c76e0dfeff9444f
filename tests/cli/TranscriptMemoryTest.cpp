// SPDX-License-Identifier: GPL-3.0-or-later
// What a folder run of huge messages holds at its peak, measured in a child process: the
// transcript, the message being written and little more. A line made as a copy of its text, or a
// transcript that moves itself to grow, would hold a message or the transcript twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/TranscriptBuffer.h"
#include "tests/support/Support.h"
#include "transcript/TranscriptBuilder.h"

namespace pairloom::cli {
namespace {

long long StatusKib(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  long long kib = -1;
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, field, std::strlen(field)) == 0)
      kib = std::atoll(line + std::strlen(field));
  if (status != nullptr) std::fclose(status);
  return kib;
}

TEST(TranscriptMemory, HugeMessagesPeakAtTheTranscriptAndTheLargestMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks back: no peak to measure";
#endif
  constexpr long long kFile = 96LL << 20;
  const pairloom::testing::TempDir lead, follower;
  for (const auto& [dir, name] : {std::pair{&lead, "202001011200.txt"},
                                  {&lead, "202001021200.txt"},
                                  {&follower, "202001011300.txt"},
                                  {&follower, "202001031300.txt"}}) {
    const std::string path = dir->Folder() + name;
    pairloom::testing::WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), kFile), 0);  // sparse: nothing on the disk
  }
  const pairloom::testing::Participant leadSource("L", lead.Folder());
  const pairloom::testing::Participant followerSource("F", follower.Folder());
  const auto outcome = pairloom::testing::RunWithWatchdog(
      [&] {
        TranscriptBuffer buffer;
        buffer.ReserveForMessages(4, 1);
        pairloom::testing::CallLog log;
        pairloom::testing::RecordingProgress progress(log);
        // The peak from here on.
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear == nullptr || std::fputs("5", clear) < 0 || std::fclose(clear) != 0)
          throw std::runtime_error("cannot reset the peak resident set");
        const long long start = StatusKib("VmRSS:");
        BuildTranscript(leadSource, followerSource, buffer, progress, nullptr);
        const long long peak = StatusKib("VmHWM:") - start;
        std::size_t bytes = 0;
        for (const std::string_view piece : buffer.Pieces()) bytes += piece.size();
        return std::to_string(peak) + " " + std::to_string(bytes) + " " +
               std::to_string(buffer.LineCount());
      },
      {}, 60);
  ASSERT_TRUE(outcome.has_value()) << "the run did not end";
  ASSERT_EQ(outcome->kind, "ok") << outcome->text;
  long long peakKib = 0, bytes = 0, lines = 0;
  ASSERT_EQ(std::sscanf(outcome->text.c_str(), "%lld %lld %lld", &peakKib, &bytes, &lines), 3);
  // Three day groups: headers, blanks before the second and third, four message lines.
  EXPECT_EQ(lines, 3 + 2 + 4);
  EXPECT_EQ(bytes, 4 * (kFile + 10 + 2) + 3 * 12 + 2 * 2);
  EXPECT_LE(peakKib * 1024, bytes + kFile + (32LL << 20))
      << "peak " << (peakKib >> 10) << " MiB for a transcript of " << (bytes >> 20) << " MiB";
}

}  // namespace
}  // namespace pairloom::cli
