// SPDX-License-Identifier: GPL-3.0-or-later
// A failing operator new for the core tests: the calling thread's allocations fail once after a
// given number, so that a test can reach each allocation of a call in turn. Other threads, and
// this one when nothing is asked, allocate as usual.
#pragma once

namespace pairloom::testing {

// The allocation after `count` more on this thread throws std::bad_alloc, once; -1 asks for
// none. True when a failure asked before had not come yet.
bool FailAllocationsAfter(long count);

}  // namespace pairloom::testing
