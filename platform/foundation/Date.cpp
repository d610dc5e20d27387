// Times as UTC calendar text, and the calendar's day arithmetic.
#include "platform/foundation/Date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

// Converts between day counts and Gregorian dates in integer arithmetic, and writes UTC text on
// top of that. Both directions start the year on March 1, so that the leap day comes last, and
// work in eras of 400 years, or 146097 days. UTCStamp rounds down to whole seconds and hands them
// to civilFromSeconds, which splits off the time of day and leaves the date to civilFromDays.
// Times outside years 0000 to 9999 go through gmtime_r and snprintf instead.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first: year -1 belongs to era -1
  // as its year 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // From March on, month lengths repeat every five months with 153 days in all; the formula gives
  // 0 for March 1 and 31 for April 1.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date yields 0.
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;  // from 0000-03-01, so that a leap day ends its year
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<int64_t>(days - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on day 146096, the
  // era's closing February 29, which would otherwise land in year 400 instead of 399.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

CivilTime civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400, inDay = seconds % 86400;
  // The remainder is negative before 1970: -1 becomes second 86399 of day -1, which is 1969-12-31
  // 23:59:59.
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  CivilTime time;
  civilFromDays(days, &time.year, &time.month, &time.day);
  time.hour = static_cast<int>(inDay / 3600);
  time.minute = static_cast<int>(inDay / 60 % 60);
  time.second = static_cast<int>(inDay % 60);
  return time;
}

int daysInMonth(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table directly, so it must be 1 to 12. 2000 is a leap year, 1900 is not.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

namespace {

char* putDigits(char* at, int64_t value, int width) {
  // Fills from the right with leading zeros, so 7 at width 2 is "07"; the value must not be
  // negative.
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + width;
}

}  // namespace

std::string UTCStamp(double secondsSince1970, UTCStampStyle style) {
  // A log line carries one: written digit by digit, without the C library's formatting and its
  // calendar (some 4,000 instructions a stamp), for every time of a four-digit year.
  constexpr double kFirst = -62167219200.0, kPastLast = 253402300800.0;  // 0000-01-01, 10000-01-01
  if (secondsSince1970 >= kFirst && secondsSince1970 < kPastLast) {
    // Floor, not truncation, keeps the fraction positive before 1970: -0.5 is written as
    // 23:59:59.500 of the day before.
    const double whole = std::floor(secondsSince1970);
    const CivilTime time = civilFromSeconds(static_cast<int64_t>(whole));
    char text[32];
    char* at = putDigits(text, time.year, 4);
    *at++ = '-';
    at = putDigits(at, time.month, 2);
    *at++ = '-';
    at = putDigits(at, time.day, 2);
    *at++ = style == UTCStampStyle::ISO8601 ? 'T' : ' ';
    at = putDigits(at, time.hour, 2);
    *at++ = ':';
    at = putDigits(at, time.minute, 2);
    *at++ = ':';
    at = putDigits(at, time.second, 2);
    if (style == UTCStampStyle::ISO8601) {
      *at++ = 'Z';
    } else if (style == UTCStampStyle::Description) {
      for (char c : std::string_view(" +0000")) *at++ = c;
    } else {
      int millis = static_cast<int>((secondsSince1970 - whole) * 1000.0);
      *at++ = '.';
      at = putDigits(at, millis < 0 ? 0 : (millis > 999 ? 999 : millis), 3);
    }
    // The buffer has no terminating zero, so the end pointer sets the length.
    return std::string(text, at);
  }
  double whole = std::floor(secondsSince1970);
  time_t seconds = static_cast<time_t>(whole);
  struct tm t {};
  gmtime_r(&seconds, &t);
  char text[80];
  // The C library counts years from 1900 and months from 0.
  int year = t.tm_year + 1900, month = t.tm_mon + 1;
  switch (style) {
    case UTCStampStyle::ISO8601:
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, t.tm_mday, t.tm_hour, t.tm_min,
                    t.tm_sec);
      break;
    case UTCStampStyle::Description:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", year, month, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
      break;
    case UTCStampStyle::Milliseconds: {
      int millis = static_cast<int>((secondsSince1970 - whole) * 1000.0);
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec, millis < 0 ? 0 : (millis > 999 ? 999 : millis));
      break;
    }
  }
  return text;
}
