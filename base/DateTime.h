// SPDX-License-Identifier: GPL-3.0-or-later
// Date-time values: a double of days since 30 December 1899 (day 0), the time of day
// added as a fraction. Local time, no zone. Years 1 to 9999, Gregorian rule for all.
#pragma once

namespace pairloom {

using TDateTime = double;

struct DateTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

bool IsLeapYear(int year);
// 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// The validating encoder: false when a field is out of range. Seconds are always zero.
bool TryEncodeDateTime(const DateTimeFields& fields, TDateTime& result);

// Splits a value made by TryEncodeDateTime back into its fields. The day is the floor of the
// value, so that negative day numbers with a time fraction decode to their own date.
DateTimeFields DecodeDateTime(TDateTime value);

}  // namespace pairloom
