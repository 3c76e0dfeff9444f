// SPDX-License-Identifier: GPL-3.0-or-later
// Large arrays asked to be backed by large pages. A first write to each 4 KiB page of fresh
// memory stops the writing thread for a fault; a large page takes one fault per 2 MiB, which on
// a run that writes a few hundred megabytes of fresh records is much of its time.
#pragma once

#include <cstddef>

namespace pairloom {

// Only a hint, for memory not yet written: where the system refuses, nothing changes. The part
// of [start, start + size) that covers whole large pages is asked for.
void AskForLargePages(void* start, std::size_t size);

}  // namespace pairloom
