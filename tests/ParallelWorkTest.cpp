// SPDX-License-Identifier: GPL-3.0-or-later
// Work beside the calling thread: a parallel for runs every part once, joins them all before it
// returns, also after a failure, and rethrows the earliest part's failure; the one policy for its
// thread count keeps small work on the calling thread and never goes past its cap.
#include "base/ParallelWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pairloom {
namespace {

TEST(ParallelFor, RunsEveryPartOnceTheFirstOnTheCallingThread) {
  for (const std::size_t count : {0u, 1u, 2u, 7u, 40u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    std::thread::id firstOn;
    ParallelFor(count, [&](std::size_t i) {
      if (i == 0) firstOn = std::this_thread::get_id();
      runs[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
    if (count > 0) {
      EXPECT_EQ(firstOn, std::this_thread::get_id());
    }
  }
}

// A later part fails first in time, the earlier one after it: the earlier part's failure is the
// one the caller meets, and no part is still running when it does.
TEST(ParallelFor, RethrowsTheEarliestPartsFailureOnceEveryPartHasEnded) {
  constexpr std::size_t kParts = 6;
  std::vector<std::atomic<bool>> ended(kParts);
  try {
    ParallelFor(kParts, [&](std::size_t i) {
      if (i == 4) {
        ended[i] = true;
        throw std::runtime_error("part 4");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 2 ? 50 : 100));
      ended[i] = true;
      if (i == 2) throw std::runtime_error("part 2");
    });
    ADD_FAILURE() << "no failure came back";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "part 2");
  }
  for (std::size_t i = 0; i < kParts; ++i) EXPECT_TRUE(ended[i]) << "part " << i << " still ran";
}

TEST(ParallelParts, SmallWorkStaysOnePartAndNoWorkGoesPastTheCap) {
  const std::size_t most = MostParallelParts();
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, 8u);
  const struct {
    const char* label;
    std::size_t units, leastPerPart, expected;
  } kRows[] = {
      {"nothing to do", 0, 16, 1},
      {"less than one part's worth", 15, 16, 1},
      {"exactly two parts' worth", 32, 16, std::min<std::size_t>(2, most)},
      {"far more than the cap", 1'000'000, 16, most},
      {"no least size given", 5, 0, std::min<std::size_t>(5, most)},
  };
  for (const auto& row : kRows)
    EXPECT_EQ(ParallelParts(row.units, row.leastPerPart), row.expected) << row.label;
}

TEST(StartTask, GivesTheTasksResultOrItsFailure) {
  EXPECT_EQ(StartTask([] { return 42; }).get(), 42);
  std::future<int> failing = StartTask([]() -> int { throw std::runtime_error("task"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace
}  // namespace pairloom
