// Dates to text and back (the platform's NSDateFormatter): fixed formats such as
// "yyyy-MM-dd'T'HH:mm:ssZ" and localized date and time styles, over ICU.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

enum class DateFormatterStyle { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

class DateFormatter {
 public:
  // The device locale and time zone, no format and no styles.
  DateFormatter();
  DateFormatter(const DateFormatter& other);
  DateFormatter& operator=(const DateFormatter& other);
  // A moved formatter keeps the ICU formatter it has built.
  DateFormatter(DateFormatter&& other) noexcept;
  DateFormatter& operator=(DateFormatter&& other) noexcept;
  ~DateFormatter();

  // A fixed format (ICU/Unicode pattern letters). Fixed formats always use the POSIX locale and
  // the Gregorian calendar whatever the locale or the device calendar, so machine-readable text
  // such as "2024:05:01 10:00:00" reads and prints the same on every device.
  const std::string& dateFormat() const { return dateFormat_; }
  void setDateFormat(std::string format);
  // Styles apply when no fixed format is set; they follow the locale (and its calendar).
  DateFormatterStyle dateStyle() const { return dateStyle_; }
  void setDateStyle(DateFormatterStyle style);
  DateFormatterStyle timeStyle() const { return timeStyle_; }
  void setTimeStyle(DateFormatterStyle style);
  const Locale& locale() const { return locale_; }
  void setLocale(const Locale& locale);
  const TimeZone& timeZone() const { return timeZone_; }
  void setTimeZone(const TimeZone& zone);

  std::string stringFromDate(Date date) const;
  // nullopt unless the whole text matches the format (or styles) strictly.
  std::optional<Date> dateFromString(std::string_view text) const;
  // With a fixed format: the date at a day and time of the Gregorian calendar (month 1 to 12) in
  // the formatter's zone, checked as strictly as parsing checks the fields (nullopt for 31 April or
  // a time the zone skips). For callers that read the numbers of a fixed numeric form themselves:
  // a parse costs ten times more.
  std::optional<Date> dateFromFields(int year, int month, int day, int hour, int minute, int second) const;

  // Text of a date in the device locale and time zone with the given styles.
  static std::string localizedStringFromDate(Date date, DateFormatterStyle dateStyle, DateFormatterStyle timeStyle);

 private:
  struct Impl;
  Impl& impl() const;
  void invalidate();

  std::string dateFormat_;
  DateFormatterStyle dateStyle_ = DateFormatterStyle::None;
  DateFormatterStyle timeStyle_ = DateFormatterStyle::None;
  Locale locale_;
  TimeZone timeZone_;
  mutable std::unique_ptr<Impl> impl_;
};
