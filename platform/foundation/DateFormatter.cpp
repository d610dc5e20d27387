// Date formatting over ICU: fixed formats in the POSIX locale and Gregorian calendar, styles in the locale.
#include "platform/foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/foundation/ICUText.h"
#include "platform/foundation/LocaleStyles.h"
#include "platform/foundation/Text.h"

struct DateFormatter::Impl {
  std::mutex mutex;  // ICU formatters are not safe for concurrent use
  std::unique_ptr<icu::DateFormat> format;
  // A fixed format's calendar (its zone, strict) alone, for dateFromFields: the formatter's symbols
  // and number formats, which a day and time given as numbers never use, cost ten times as much.
  std::unique_ptr<icu::Calendar> fields;
  bool built = false, fieldsBuilt = false;
};

namespace {

// Held while an Impl is made or filled in: a const call builds it lazily, and the setters (not safe
// to race with formatting, as on the platform) drop it.
std::mutex& buildMutex() {
  static std::mutex mutex;
  return mutex;
}

icu::DateFormat::EStyle icuStyle(DateFormatterStyle style) {
  switch (style) {
    case DateFormatterStyle::Short: return icu::DateFormat::kShort;
    case DateFormatterStyle::Medium: return icu::DateFormat::kMedium;
    case DateFormatterStyle::Long: return icu::DateFormat::kLong;
    case DateFormatterStyle::Full: return icu::DateFormat::kFull;
    default: return icu::DateFormat::kNone;
  }
}

}  // namespace

DateFormatter::DateFormatter() : locale_(Locale::currentLocale()), timeZone_(TimeZone::defaultTimeZone()) {}

DateFormatter::DateFormatter(const DateFormatter& other)
    : dateFormat_(other.dateFormat_), dateStyle_(other.dateStyle_), timeStyle_(other.timeStyle_),
      locale_(other.locale_), timeZone_(other.timeZone_) {}

DateFormatter& DateFormatter::operator=(const DateFormatter& other) {
  if (this != &other) {
    dateFormat_ = other.dateFormat_;
    dateStyle_ = other.dateStyle_;
    timeStyle_ = other.timeStyle_;
    locale_ = other.locale_;
    timeZone_ = other.timeZone_;
    invalidate();
  }
  return *this;
}

DateFormatter::DateFormatter(DateFormatter&& other) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&& other) noexcept = default;

DateFormatter::~DateFormatter() = default;

void DateFormatter::setDateFormat(std::string format) {
  dateFormat_ = std::move(format);
  invalidate();
}
void DateFormatter::setDateStyle(DateFormatterStyle style) {
  dateStyle_ = style;
  invalidate();
}
void DateFormatter::setTimeStyle(DateFormatterStyle style) {
  timeStyle_ = style;
  invalidate();
}
void DateFormatter::setLocale(const Locale& locale) {
  locale_ = locale;
  invalidate();
}
void DateFormatter::setTimeZone(const TimeZone& zone) {
  timeZone_ = zone;
  invalidate();
}

void DateFormatter::invalidate() { impl_.reset(); }

DateFormatter::Impl& DateFormatter::impl() const {
  std::lock_guard<std::mutex> lock(buildMutex());
  if (!impl_) impl_ = std::make_unique<Impl>();
  Impl& impl = *impl_;
  if (impl.built) return impl;
  impl.built = true;
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone_.name()));
  if (!dateFormat_.empty()) {
    icu::Locale posix("en_US_POSIX");
    auto format = std::make_unique<icu::SimpleDateFormat>(Text::toICU(dateFormat_), posix, status);
    if (U_FAILURE(status)) {
      delete zone;
      return impl;
    }
    auto* calendar = new icu::GregorianCalendar(zone, posix, status);  // takes the zone
    if (U_FAILURE(status)) {
      delete calendar;
      return impl;
    }
    format->adoptCalendar(calendar);
    format->setLenient(false);
    impl.format = std::move(format);
    return impl;
  }
  if (dateStyle_ == DateFormatterStyle::None && timeStyle_ == DateFormatterStyle::None) {
    delete zone;
    return impl;
  }
  icu::Locale locale = icu::Locale::createFromName(locale_.localeIdentifier().c_str());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle_), icuStyle(timeStyle_), locale));
  if (!format) {
    delete zone;
    return impl;
  }
  format->adoptTimeZone(zone);
  impl.format = std::move(format);
  return impl;
}

std::string DateFormatter::stringFromDate(Date date) const {
  Impl& i = impl();
  std::lock_guard<std::mutex> lock(i.mutex);
  if (!i.format) return {};
  icu::UnicodeString out;
  i.format->format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), out);
  return Text::fromUTF16(std::u16string_view(out.getBuffer(), static_cast<size_t>(out.length())));
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
  Impl& i = impl();
  std::lock_guard<std::mutex> lock(i.mutex);
  if (!i.format || text.empty()) return std::nullopt;
  icu::UnicodeString input = Text::toICU(text);
  icu::ParsePosition position(0);
  UDate when = i.format->parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return Date(when / 1000.0);
}

std::optional<Date> DateFormatter::dateFromFields(int year, int month, int day, int hour, int minute,
                                                  int second) const {
  if (dateFormat_.empty()) return std::nullopt;
  // In a zone without rules the calendar's answer is arithmetic, for the years its calendar is the
  // Gregorian one: no ICU calendar, zone or data to build for a photo's date in UTC or at a fixed
  // offset.
  if (auto offset = timeZone_.fixedSecondsFromGMT(); offset && year >= 1583 && year <= 9999) {
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
      return std::nullopt;
    return Date(
        static_cast<double>(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset));
  }
  {
    std::lock_guard<std::mutex> lock(buildMutex());
    if (!impl_) impl_ = std::make_unique<Impl>();
    if (!impl_->fieldsBuilt) {
      impl_->fieldsBuilt = true;
      // The calendar a fixed format's parse sets these fields in (impl): the POSIX locale's
      // Gregorian calendar in the formatter's zone, strict as the format makes it.
      UErrorCode status = U_ZERO_ERROR;
      icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone_.name()));
      auto calendar = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale("en_US_POSIX"), status);  // takes it
      if (U_SUCCESS(status)) {
        calendar->setLenient(false);
        impl_->fields = std::move(calendar);
      }
    }
  }
  Impl& i = *impl_;
  std::lock_guard<std::mutex> lock(i.mutex);
  if (!i.fields) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  i.fields->clear();
  i.fields->set(year, month - 1, day, hour, minute, second);
  UDate when = i.fields->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Date(when / 1000.0);
}

std::string DateFormatter::localizedStringFromDate(Date date, DateFormatterStyle dateStyle,
                                                   DateFormatterStyle timeStyle) {
  // Making an ICU formatter costs far more than formatting with one: each thread keeps the last
  // formatter per pair of styles while the device's locale and time zone stay the same, with the
  // texts of the last few dates it formatted (the photos of a library share their capture dates
  // often, and a format costs some ten times a look through them).
  struct Kept {
    DateFormatterStyle dateStyle, timeStyle;
    DateFormatter formatter;
    std::array<std::pair<double, std::string>, 8> recent{};
    size_t used = 0, next = 0;
    const std::string& text(Date date) {
      double seconds = date.timeIntervalSince1970();
      for (size_t i = 0; i < used; ++i)
        if (recent[i].first == seconds) return recent[i].second;
      auto& slot = recent[next];
      slot = {seconds, formatter.stringFromDate(date)};
      next = (next + 1) % recent.size();
      used = std::max(used, next == 0 ? recent.size() : next);
      return slot.second;
    }
  };
  thread_local std::vector<Kept> kept;
  Locale locale = Locale::currentLocale();
  TimeZone zone = TimeZone::defaultTimeZone();
  // The short styles of most locales are numbers alone, written from a table made from ICU's
  // formatters, in a zone without rules: a photo's dates in a listing need nothing of ICU.
  const double seconds = std::floor(date.timeIntervalSince1970());
  if (dateStyle == DateFormatterStyle::Short && timeStyle == DateFormatterStyle::Short && std::isfinite(seconds) &&
      std::fabs(seconds) < 1e12) {
    if (auto offset = zone.fixedSecondsFromGMT())
      if (auto style = ShortDateStyle::forLocale(locale.localeIdentifier()))
        if (auto text = style->format(static_cast<int64_t>(seconds) + *offset)) return *text;
  }
  for (auto& k : kept) {
    if (k.dateStyle == dateStyle && k.timeStyle == timeStyle &&
        k.formatter.locale().localeIdentifier() == locale.localeIdentifier() &&
        k.formatter.timeZone().name() == zone.name())
      return k.text(date);
  }
  DateFormatter formatter;
  formatter.setDateStyle(dateStyle);
  formatter.setTimeStyle(timeStyle);
  std::erase_if(kept, [&](const Kept& k) { return k.dateStyle == dateStyle && k.timeStyle == timeStyle; });
  kept.push_back(Kept{dateStyle, timeStyle, std::move(formatter)});
  return kept.back().text(date);
}
