// SPDX-License-Identifier: GPL-3.0-or-later
// Date-time values: a double of days since 30 December 1899 (day 0), the time of day
// added as a fraction. Local time, no zone. Years 1 to 9999, Gregorian rule for all.
#pragma once

#include <cstdint>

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

// A message's time to the millisecond: local wall time in ms since day 0 (30 December 1899,
// 00:00), so that exports, whose times have seconds, and folders, whose names have minutes,
// merge on one scale. An integer, so that no rounding can move a message across a minute.
using MessageTime = std::int64_t;

inline constexpr MessageTime kMillisecondsPerMinute = 60 * 1000;
inline constexpr MessageTime kMillisecondsPerDay = 24 * 60 * kMillisecondsPerMinute;
// 1 January 1970 00:00, for times kept as milliseconds since the Unix epoch.
inline constexpr MessageTime kUnixEpochMessageTime = 25569 * kMillisecondsPerDay;

// The last millisecond of 9999 as ms since the Unix epoch: an export's times lie between 0 and
// this (the years 1970 to 9999), or the message has none Pairloom can use.
inline constexpr std::int64_t kLastUnixMilliseconds = 253402300799999;
constexpr bool IsExportTime(std::int64_t unixMs) {
  return 0 <= unixMs && unixMs <= kLastUnixMilliseconds;
}

struct MessageTimeFields {
  DateTimeFields date;  // year to minute
  int second = 0;
  int millisecond = 0;
};

// The time of a value made by TryEncodeDateTime (whole minutes).
MessageTime MessageTimeOf(TDateTime value);
// False when a field is out of range, as TryEncodeDateTime; seconds 0 to 59, ms 0 to 999.
bool TryEncodeMessageTime(const MessageTimeFields& fields, MessageTime& result);
// Any value, also before day 0 or after 9999 (the fields then say so).
MessageTimeFields DecodeMessageTime(MessageTime value);

}  // namespace pairloom
