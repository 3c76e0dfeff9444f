// SPDX-License-Identifier: GPL-3.0-or-later
// Work run beside the calling thread: a task on a thread of its own, such as the follower's
// folder listed while the lead's is (two walks of directories take the time of one), and a
// parallel for, such as a large file's parts read and parsed at once. How many threads a
// parallel for takes is decided here alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/OsServices.h"

namespace pairloom {

// The most parts one parallel for runs at once: the processors this process may use, and no
// more than eight, past which the threads that make texts wait on the allocator's growth of
// their heaps (under the process's one memory map lock) more than they gain, and parallel reads
// from the page cache gain nothing (bench/README.md).
inline std::size_t MostParallelParts() {
  constexpr std::size_t kMostParts = 8;
  return std::min(static_cast<std::size_t>(ProcessorsForThisProcess()), kMostParts);
}

// How many parts `units` of work are cut into for a parallel for, each of at least
// `leastPerPart` units, so that a small job stays on the calling thread.
inline std::size_t ParallelParts(std::size_t units, std::size_t leastPerPart) {
  return std::clamp<std::size_t>(units / std::max<std::size_t>(leastPerPart, 1), 1,
                                 MostParallelParts());
}

// `work` on a thread of its own; where no thread can be had, run when its result is asked for.
// The future's result is the work's, or rethrows what the work threw; dropping the future
// waits for the thread.
template <class Work>
std::future<std::invoke_result_t<Work>> StartTask(Work work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

// `work(i)` for every `i` below `count`: the first on the calling thread, the others beside it.
// Returns once every slice has ended; rethrows the failure of the lowest slice that failed.
template <class Work>
void ParallelFor(std::size_t count, const Work& work) {
  std::vector<std::future<void>> beside;
  beside.reserve(count > 0 ? count - 1 : 0);
  for (std::size_t i = 1; i < count; ++i) beside.push_back(StartTask([&work, i] { work(i); }));
  std::exception_ptr failure;
  try {
    if (count > 0) work(std::size_t{0});
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::future<void>& slice : beside) {
    try {
      slice.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pairloom
