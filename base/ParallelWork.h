// SPDX-License-Identifier: GPL-3.0-or-later
// Work run beside the calling thread, such as two folders listed at once: a folder's listing is
// the kernel's walk of its directory, and two walk at once in the time of one; or a large file's
// parts read and parsed at once, a slice a processor.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace pairloom {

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
