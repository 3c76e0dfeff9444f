// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace pairloom::testing {
namespace {

thread_local long allocationsBeforeFailure = -1;

}  // namespace

bool FailAllocationsAfter(long count) {
  const bool pending = allocationsBeforeFailure >= 0;
  allocationsBeforeFailure = count;
  return pending;
}

}  // namespace pairloom::testing

// In a file of their own, so that the compiler sees no pairing of malloc with delete to warn of.
void* operator new(std::size_t size) {
  long& left = pairloom::testing::allocationsBeforeFailure;
  if (left == 0) {
    left = -1;
    throw std::bad_alloc();
  }
  if (left > 0) --left;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
