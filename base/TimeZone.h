// SPDX-License-Identifier: GPL-3.0-or-later
// A time zone by its IANA name, or the system's, turning UTC instants into the zone's wall
// clock across daylight-saving changes. Any number of zones at once, from any thread: nothing
// process-wide (TZ) is touched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/DateTime.h"

namespace pairloom {

class TimeZone {
 public:
  static TimeZone System();
  static std::optional<TimeZone> Named(const std::string& iana);  // nullopt for an unknown zone

  // ms since 1970-01-01 00:00 of the zone's wall clock.
  std::int64_t LocalWallTime(std::int64_t utcMs) const;
  // Which of an hour's two readings, where the clocks go back and repeat it.
  enum class Repeated { kEarlier, kLater };
  // The instant (UTC ms) a wall-clock reading of the zone (ms since 1970-01-01 00:00) stands
  // for: in an hour the clocks repeat, the earlier of the two (or the later, as asked); in an
  // hour they skip, the reading as the clock before the change would show it, which comes out
  // later by the change.
  std::int64_t UtcOfWallTime(std::int64_t wallMs, Repeated repeated = Repeated::kEarlier) const;
  std::string Name() const;

  class Rules;  // the zone's offsets, kept by the implementation

 private:
  explicit TimeZone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const Rules> rules_;  // shared by copies, never changed
};

// An export's time (UTC ms) as local wall time in `zone`; one outside the years 1970 to 9999
// as the nearer end of them.
MessageTime LocalMessageTime(std::int64_t utcMs, const TimeZone& zone);

}  // namespace pairloom
