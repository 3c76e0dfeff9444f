// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace pairloom {

void AskForLargePages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const auto from = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const auto to = (begin + size) & ~(kLargePage - 1);
  if (start != nullptr && to > from)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace pairloom
