// SPDX-License-Identifier: GPL-3.0-or-later
// Work run beside the calling thread, such as two folders listed at once: a folder's listing is
// the kernel's walk of its directory, and two walk at once in the time of one.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace pairloom {

// `work` on a thread of its own; where no thread can be had, run when its result is asked for.
// The future's result is the work's, or rethrows what the work threw; dropping the future
// waits for the thread.
template <class Work>
std::future<std::invoke_result_t<Work>> RunBeside(Work work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

}  // namespace pairloom
