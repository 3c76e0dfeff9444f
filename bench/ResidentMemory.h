// SPDX-License-Identifier: GPL-3.0-or-later
// What a benchmark process holds at a moment, beside the peak that GNU time reports.
#pragma once

#include <fstream>
#include <string>

namespace pairloom::bench {

// The resident set in KiB, from /proc/self/status; -1 where it can't be read.
inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    if (field == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

}  // namespace pairloom::bench
