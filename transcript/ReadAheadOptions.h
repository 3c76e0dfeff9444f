// SPDX-License-Identifier: GPL-3.0-or-later
// How many files a run reads ahead of the builder, and with how many threads. Apart from the
// read-ahead itself, so that what a run may be told costs its callers no thread headers.
#pragma once

#include <cstddef>

namespace pairloom {

struct ReadAheadOptions {
  static constexpr int kChosenByMachine = -1;
  // Reader threads. 0: no read-ahead, each file is read on the calling thread when its line is
  // made.
  int readers = kChosenByMachine;
  // Files being read or read and not yet taken.
  std::size_t maxFiles = 16384;
  // Bytes held for the builder: texts not yet taken and the room set aside for reads under way.
  // The one file the builder is waiting for may go beyond it, so that a larger file is read,
  // but only then: one at a time.
  std::size_t maxBytes = 4u << 20;
};

}  // namespace pairloom
