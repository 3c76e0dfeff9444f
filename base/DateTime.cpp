// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DateTime.h"

#include <cmath>

namespace pairloom {
namespace {

// Days from 1 January 1970 in the proleptic Gregorian calendar (H. Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls at the very end, where the month formula needs no leap case.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted first to get a floor: y
  // = -1 gives era -1 and year-of-era 399, never a negative value for the unsigned cast.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction yields the days before a March-based month: 0 for March, (153 + 2) / 5 = 31 for
  // April.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. The last term holds the final day of an era in
  // year 399: 146096 - 100 + 4 - 1 = 145999, whereas 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February return to the calendar year that DaysFromCivil took them from.
  year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (month <= 2));
}

constexpr long long kUnixEpochDay = 25569;  // 1 January 1970 as a day number
constexpr int kMinutesPerDay = 24 * 60;

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDateTime(const DateTimeFields& f, TDateTime& result) {
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59)
    return false;
  const long long day =
      DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) +
      kUnixEpochDay;
  // 1 January 1970 06:00 becomes 25569 + 360 / 1440 = 25569.25.
  result = static_cast<double>(day) +
           static_cast<double>(f.hour * 60 + f.minute) / static_cast<double>(kMinutesPerDay);
  return true;
}

DateTimeFields DecodeDateTime(TDateTime value) {
  DateTimeFields f;
  double day = std::floor(value);
  // Most minute fractions have no exact double, so truncating could lose a minute; rounding
  // recovers it. For -0.25 the floor is -1 and the rest 0.75, which is 18:00 on 29 December 1899.
  long long minutes = std::llround((value - day) * kMinutesPerDay);
  if (minutes >= kMinutesPerDay) {  // a fraction that rounds up to midnight
    day += 1;
    minutes -= kMinutesPerDay;
  }
  CivilFromDays(static_cast<long long>(day) - kUnixEpochDay, f.year, f.month, f.day);
  f.hour = static_cast<int>(minutes / 60);
  f.minute = static_cast<int>(minutes % 60);
  return f;
}

MessageTime MessageTimeOf(TDateTime value) {
  const DateTimeFields f = DecodeDateTime(value);
  MessageTime result = 0;
  // When the decoded year is outside 1 to 9999 the encoder leaves the 0 set above.
  TryEncodeMessageTime({f, 0, 0}, result);
  return result;
}

bool TryEncodeMessageTime(const MessageTimeFields& fields, MessageTime& result) {
  const DateTimeFields& f = fields.date;
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || fields.second < 0 || fields.second > 59 || fields.millisecond < 0 ||
      fields.millisecond > 999)
    return false;
  const long long day =
      DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) +
      kUnixEpochDay;
  result = day * kMillisecondsPerDay + ((f.hour * 60LL + f.minute) * 60 + fields.second) * 1000 +
           fields.millisecond;
  return true;
}

MessageTimeFields DecodeMessageTime(MessageTime value) {
  MessageTimeFields fields;
  // Floor division, so that a time before day 0 decodes to its own date.
  long long day = value / kMillisecondsPerDay;
  long long within = value % kMillisecondsPerDay;
  // The remainder takes the sign of the value: -1 gives day 0 and -1 ms, corrected to day -1 and
  // 86399999 ms, or 23:59:59.999.
  if (within < 0) {
    within += kMillisecondsPerDay;
    --day;
  }
  DateTimeFields& f = fields.date;
  CivilFromDays(day - kUnixEpochDay, f.year, f.month, f.day);
  fields.millisecond = static_cast<int>(within % 1000);
  within /= 1000;
  fields.second = static_cast<int>(within % 60);
  within /= 60;
  f.minute = static_cast<int>(within % 60);
  f.hour = static_cast<int>(within / 60);
  return fields;
}

}  // namespace pairloom
