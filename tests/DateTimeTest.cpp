// SPDX-License-Identifier: GPL-3.0-or-later
// The date-time value: day numbers, the validating encoder and its inverse.
#include "base/DateTime.h"

#include <gtest/gtest.h>

#include "tests/support/Rows.h"

namespace pairloom {
namespace {

using pairloom::testing::PrintTo;

struct DayNumberRow {
  const char* label;
  DateTimeFields fields;
  double value;
};

class KnownDayNumbers : public ::testing::TestWithParam<DayNumberRow> {};

TEST_P(KnownDayNumbers, EncodeAndDecodeBackAndForth) {
  const DayNumberRow& row = GetParam();
  double value = 0;
  ASSERT_TRUE(TryEncodeDateTime(row.fields, value));
  EXPECT_DOUBLE_EQ(value, row.value);
  const DateTimeFields back = DecodeDateTime(value);
  EXPECT_EQ(back.year, row.fields.year);
  EXPECT_EQ(back.month, row.fields.month);
  EXPECT_EQ(back.day, row.fields.day);
  EXPECT_EQ(back.hour, row.fields.hour);
  EXPECT_EQ(back.minute, row.fields.minute);
}

INSTANTIATE_TEST_SUITE_P(
    DateTime, KnownDayNumbers,
    ::testing::Values(DayNumberRow{"day 0", {1899, 12, 30, 0, 0}, 0.0},
                      DayNumberRow{"1 January 1900", {1900, 1, 1, 0, 0}, 2.0},
                      DayNumberRow{"1 January of year 1", {1, 1, 1, 0, 0}, -693593.0},
                      DayNumberRow{"an afternoon", {2023, 2, 28, 15, 30}, 44985.0 + 930.0 / 1440.0},
                      DayNumberRow{
                          "the last minute", {9999, 12, 31, 23, 59}, 2958465.0 + 1439.0 / 1440.0},
                      // The time is added to a negative day number too.
                      DayNumberRow{"noon before day 0", {1899, 12, 29, 12, 0}, -1.0 + 0.5}),
    testing::ByLabel());

struct InvalidFieldsRow {
  const char* label;
  DateTimeFields fields;
};

class OutOfRangeFields : public ::testing::TestWithParam<InvalidFieldsRow> {};

TEST_P(OutOfRangeFields, AreRejected) {
  double value = 0;
  EXPECT_FALSE(TryEncodeDateTime(GetParam().fields, value));
}

INSTANTIATE_TEST_SUITE_P(
    DateTime, OutOfRangeFields,
    ::testing::Values(InvalidFieldsRow{"year 0", {0, 1, 1, 0, 0}},
                      InvalidFieldsRow{"year 10000", {10000, 1, 1, 0, 0}},
                      InvalidFieldsRow{"month 0", {2023, 0, 1, 0, 0}},
                      InvalidFieldsRow{"month 13", {2023, 13, 1, 0, 0}},
                      InvalidFieldsRow{"day 0", {2023, 1, 0, 0, 0}},
                      InvalidFieldsRow{"32 January", {2023, 1, 32, 0, 0}},
                      InvalidFieldsRow{"31 April", {2023, 4, 31, 0, 0}},
                      InvalidFieldsRow{"29 February 2023", {2023, 2, 29, 0, 0}},
                      InvalidFieldsRow{"29 February 1900", {1900, 2, 29, 0, 0}},
                      InvalidFieldsRow{"hour 24", {2023, 1, 1, 24, 0}},
                      InvalidFieldsRow{"minute 60", {2023, 1, 1, 0, 60}},
                      InvalidFieldsRow{"hour minus 1", {2023, 1, 1, -1, 0}}),
    testing::ByLabel());

TEST(DateTime, LeapDaysOfLeapYearsAreValid) {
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
