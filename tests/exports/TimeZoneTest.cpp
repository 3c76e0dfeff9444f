// SPDX-License-Identifier: GPL-3.0-or-later
// Time zones: wall clocks on both sides of daylight-saving changes, unknown names, and one zone
// shared by several threads.
#include "base/TimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace pairloom {
namespace {

// ms since 1970-01-01 00:00 of the given calendar time, read as UTC or as a wall clock alike.
std::int64_t Ms(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
  using namespace std::chrono;
  const sys_days date =
      year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  return duration_cast<milliseconds>(date.time_since_epoch() + hours(hour) + minutes(minute) +
                                     seconds(second))
      .count();
}

TEST(TimeZone, WallTimeAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    const char* label;
    std::int64_t utc;
    std::int64_t wall;
  } cases[] = {
      // Berlin springs forward at 01:00 UTC on 28 March 2021: 02:00 CET is 03:00 CEST.
      {"Europe/Berlin", "winter", Ms(2021, 1, 15, 12, 0), Ms(2021, 1, 15, 13, 0)},
      {"Europe/Berlin", "last ms before spring", Ms(2021, 3, 28, 1, 0) - 1,
       Ms(2021, 3, 28, 2, 0) - 1},
      {"Europe/Berlin", "first ms of summer", Ms(2021, 3, 28, 1, 0), Ms(2021, 3, 28, 3, 0)},
      // Back at 01:00 UTC on 31 October: 02:30 happens twice.
      {"Europe/Berlin", "02:30 the first time", Ms(2021, 10, 31, 0, 30), Ms(2021, 10, 31, 2, 30)},
      {"Europe/Berlin", "02:30 the second time", Ms(2021, 10, 31, 1, 30), Ms(2021, 10, 31, 2, 30)},
      // New York: 14 March 2021 07:00 UTC, and 7 November 06:00 UTC.
      {"America/New_York", "before spring", Ms(2021, 3, 14, 6, 59), Ms(2021, 3, 14, 1, 59)},
      {"America/New_York", "after spring", Ms(2021, 3, 14, 7, 0), Ms(2021, 3, 14, 3, 0)},
      {"America/New_York", "01:30 EDT", Ms(2021, 11, 7, 5, 30), Ms(2021, 11, 7, 1, 30)},
      {"America/New_York", "01:30 EST", Ms(2021, 11, 7, 6, 30), Ms(2021, 11, 7, 1, 30)},
      // A zone without daylight saving, and one with a half-hour offset.
      {"Europe/Moscow", "Moscow", Ms(2021, 7, 1, 21, 15), Ms(2021, 7, 2, 0, 15)},
      {"Asia/Kolkata", "Kolkata", Ms(2021, 7, 1, 0, 0), Ms(2021, 7, 1, 5, 30)},
      {"UTC", "UTC", Ms(2000, 2, 29, 23, 59), Ms(2000, 2, 29, 23, 59)},
      // Before the epoch, where ms are negative.
      {"Europe/Berlin", "1969", Ms(1969, 12, 31, 22, 0), Ms(1969, 12, 31, 23, 0)},
  };
  for (const Case& c : cases) {
    const std::optional<TimeZone> zone = TimeZone::Named(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    EXPECT_EQ(zone->LocalWallTime(c.utc), c.wall) << c.zone << ", " << c.label;
  }
}

TEST(TimeZone, InstantOfAWallClockReading) {
  struct Case {
    const char* zone;
    const char* label;
    std::int64_t wall;
    std::int64_t utc;
  } cases[] = {
      {"Europe/Berlin", "winter", Ms(2019, 1, 1, 11, 25), Ms(2019, 1, 1, 10, 25)},
      {"Europe/Berlin", "summer", Ms(2023, 7, 1, 12, 0), Ms(2023, 7, 1, 10, 0)},
      // Clocks go back at 01:00 UTC on 29 October 2023: 02:00 to 03:00 is read twice.
      {"Europe/Berlin", "repeated 02:10, the earlier", Ms(2023, 10, 29, 2, 10),
       Ms(2023, 10, 29, 0, 10)},
      {"Europe/Berlin", "03:00 after the repeat", Ms(2023, 10, 29, 3, 0), Ms(2023, 10, 29, 2, 0)},
      // Clocks skip 02:00 to 03:00 on 26 March 2023: 02:30 is read as 03:30 CEST.
      {"Europe/Berlin", "in the skipped hour", Ms(2023, 3, 26, 2, 30), Ms(2023, 3, 26, 1, 30)},
      {"Europe/Berlin", "after the skip", Ms(2023, 3, 26, 3, 30), Ms(2023, 3, 26, 1, 30)},
      {"America/New_York", "repeated 01:30, the earlier", Ms(2021, 11, 7, 1, 30),
       Ms(2021, 11, 7, 5, 30)},
      {"Asia/Kolkata", "half an hour", Ms(2021, 7, 1, 5, 30), Ms(2021, 7, 1, 0, 0)},
      {"UTC", "UTC", Ms(2000, 2, 29, 23, 59), Ms(2000, 2, 29, 23, 59)},
  };
  for (const Case& c : cases) {
    const std::optional<TimeZone> zone = TimeZone::Named(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    EXPECT_EQ(zone->UtcOfWallTime(c.wall), c.utc) << c.zone << ", " << c.label;
  }
}

TEST(TimeZone, UnknownNamesAreRefused) {
  for (const char* name : {"", "Not/AZone", "Europe/Berlinn", "berlin"}) {
    EXPECT_FALSE(TimeZone::Named(name)) << '"' << name << '"';
  }
}

TEST(TimeZone, NamesAndTheSystemZone) {
  EXPECT_EQ(TimeZone::Named("America/New_York")->Name(), "America/New_York");
  const TimeZone system = TimeZone::System();
  EXPECT_FALSE(system.Name().empty());
  // Whatever the machine's zone, its offset is within a day.
  const std::int64_t now = Ms(2024, 6, 1, 12, 0);
  EXPECT_LE(std::llabs(system.LocalWallTime(now) - now), 24LL * 3600 * 1000);
}

// The same zone from several threads at once (ThreadSanitizer watches this in CI).
TEST(TimeZone, OneZoneFromManyThreads) {
  const TimeZone berlin = *TimeZone::Named("Europe/Berlin");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::int64_t utc = Ms(2021, 3, 28, 1, 0) + (i % 2 == 0 ? -1 : 0);
        const std::int64_t expected =
            i % 2 == 0 ? Ms(2021, 3, 28, 2, 0) - 1 : Ms(2021, 3, 28, 3, 0);
        if (berlin.LocalWallTime(utc) != expected) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace pairloom
