// Points in time as seconds since 1970 (the platform's NSDate), read from the replaceable clock.
#pragma once

#include <cstdint>
#include <string>

// Seconds between 1970-01-01 and the platform's reference date 2001-01-01 (UTC).
inline constexpr double kTimeIntervalSince1970To2001 = 978307200.0;

class Date {
 public:
  constexpr Date() = default;
  constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

  static Date now();  // wall time of the current clock source
  static constexpr Date dateWithTimeIntervalSince1970(double s) { return Date(s); }
  static constexpr Date dateWithTimeIntervalSinceReferenceDate(double s) {
    return Date(s + kTimeIntervalSince1970To2001);
  }
  static Date dateWithTimeIntervalSinceNow(double s);
  static constexpr Date distantPast() { return Date(-62135596800.0); }   // 0001-01-01
  static constexpr Date distantFuture() { return Date(64092211200.0); }  // 4001-01-01

  constexpr double timeIntervalSince1970() const { return seconds_; }
  constexpr double timeIntervalSinceReferenceDate() const { return seconds_ - kTimeIntervalSince1970To2001; }
  constexpr double timeIntervalSinceDate(const Date& other) const { return seconds_ - other.seconds_; }
  double timeIntervalSinceNow() const;
  constexpr Date dateByAddingTimeInterval(double s) const { return Date(seconds_ + s); }
  // Milliseconds since 1970, truncated, as the SDK stores timestamps.
  int64_t milliseconds() const { return static_cast<int64_t>(seconds_ * 1000.0); }

  constexpr auto operator<=>(const Date&) const = default;

 private:
  double seconds_ = 0;
};

// The proleptic Gregorian calendar by days counted from 1970-01-01 (negative before it), for any
// year: the day of a date, the date of a day, and the days of a month (1 to 12).
int64_t daysFromCivil(int64_t year, int month, int day);
void civilFromDays(int64_t days, int64_t* year, int* month, int* day);
int daysInMonth(int64_t year, int month);
// The date and the time of day of a time counted in whole seconds from 1970-01-01 00:00:00.
struct CivilTime {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
CivilTime civilFromSeconds(int64_t seconds);

// The forms in which the system writes a time as UTC calendar text (proleptic Gregorian calendar,
// four-digit years, seconds rounded down):
enum class UTCStampStyle {
  ISO8601,       // "2026-12-13T03:04:05Z": property lists, receipts
  Description,   // "2026-12-13 03:04:05 +0000": the platform's description of a date
  Milliseconds,  // "2026-12-13 03:04:05.678": log lines
};
std::string UTCStamp(double secondsSince1970, UTCStampStyle style);
