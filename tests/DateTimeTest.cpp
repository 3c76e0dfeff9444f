// SPDX-License-Identifier: GPL-3.0-or-later
// The date-time value: day numbers, the validating encoder and its inverse.
#include "base/DateTime.h"

#include <gtest/gtest.h>

namespace pairloom {
namespace {

TEST(DateTime, KnownDayNumbers) {
  struct Case {
    DateTimeFields fields;
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0}, 2.0},
      {{1, 1, 1, 0, 0}, -693593.0},
      {{2023, 2, 28, 15, 30}, 44985.0 + 930.0 / 1440.0},
      {{9999, 12, 31, 23, 59}, 2958465.0 + 1439.0 / 1440.0},
      // The time is added to a negative day number too.
      {{1899, 12, 29, 12, 0}, -1.0 + 0.5},
  };
  for (const auto& c : cases) {
    double value = 0;
    ASSERT_TRUE(TryEncodeDateTime(c.fields, value)) << c.fields.year;
    EXPECT_DOUBLE_EQ(value, c.value) << c.fields.year << "-" << c.fields.month;
    const DateTimeFields back = DecodeDateTime(value);
    EXPECT_EQ(back.year, c.fields.year);
    EXPECT_EQ(back.month, c.fields.month);
    EXPECT_EQ(back.day, c.fields.day);
    EXPECT_EQ(back.hour, c.fields.hour);
    EXPECT_EQ(back.minute, c.fields.minute);
  }
}

TEST(DateTime, RejectsEveryOutOfRangeField) {
  const DateTimeFields invalid[] = {
      {0, 1, 1, 0, 0},     {10000, 1, 1, 0, 0}, {2023, 0, 1, 0, 0},  {2023, 13, 1, 0, 0},
      {2023, 1, 0, 0, 0},  {2023, 1, 32, 0, 0}, {2023, 4, 31, 0, 0}, {2023, 2, 29, 0, 0},
      {1900, 2, 29, 0, 0}, {2023, 1, 1, 24, 0}, {2023, 1, 1, 0, 60}, {2023, 1, 1, -1, 0},
  };
  for (const auto& f : invalid) {
    double value = 0;
    EXPECT_FALSE(TryEncodeDateTime(f, value))
        << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute;
  }
  double value = 0;
  EXPECT_TRUE(TryEncodeDateTime({2024, 2, 29, 0, 0}, value));
  EXPECT_TRUE(TryEncodeDateTime({2000, 2, 29, 0, 0}, value));
}

TEST(DateTime, EveryDayRoundTripsAcrossTheRange) {
  // One pass over all days of years 1 to 9999 catches any slip in the calendar arithmetic.
  double previous = 0;
  bool first = true;
  for (int year = 1; year <= 9999; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        double value = 0;
        ASSERT_TRUE(TryEncodeDateTime({year, month, day, 23, 59}, value));
        if (!first) {
          ASSERT_NEAR(value - previous, 1.0, 1e-6) << year << "-" << month << "-" << day;
        }
        first = false;
        previous = value;
        const DateTimeFields back = DecodeDateTime(value);
        ASSERT_TRUE(back.year == year && back.month == month && back.day == day &&
                    back.hour == 23 && back.minute == 59)
            << year << "-" << month << "-" << day;
      }
}

}  // namespace
}  // namespace pairloom
