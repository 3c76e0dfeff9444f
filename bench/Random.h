// SPDX-License-Identifier: GPL-3.0-or-later
// The one random generator of the benchmarks' archives: splitmix64, small, fast and fully
// specified, so that a seed gives the same bytes on any machine and every generator draws alike.
#pragma once

#include <cstdint>

namespace pairloom::bench {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound); the tiny modulo bias does not matter here.
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }
  bool Percent(std::uint32_t p) { return Below(100) < p; }
  bool PerMille(std::uint32_t p) { return Below(1000) < p; }

 private:
  std::uint64_t state_;
};

}  // namespace pairloom::bench
