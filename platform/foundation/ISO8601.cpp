// Reading ISO 8601 times by their fields, each checked against its range.
#include "platform/foundation/ISO8601.h"

#include <cstddef>
#include <cstdint>

#include "platform/foundation/Date.h"

namespace {

// Reads exactly `count` digits at `at`.
bool digits(std::string_view text, size_t& at, size_t count, int64_t& value) {
  // Too little text fails before at moves, but a non-digit midway leaves at and value partly
  // advanced, so a caller must give up after false.
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t end = at + count; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

// Steps past c only when it is there; on a mismatch at stays put, which lets the caller use it for
// optional parts such as the sign, the fraction and the zone's colon.
bool literal(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<double> parseISO8601(std::string_view text) {
  size_t at = 0;
  bool negativeYear = literal(text, at, '-');
  // Four digits, more for years past 9999.
  size_t yearDigits = 0;
  while (at + yearDigits < text.size() && text[at + yearDigits] >= '0' && text[at + yearDigits] <= '9') ++yearDigits;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (yearDigits < 4 || yearDigits > 6 || !digits(text, at, yearDigits, year)) return std::nullopt;
  if (negativeYear) year = -year;
  // Each call moves at for the next one, so the order of the chain is the format itself; fields
  // have fixed widths, and "2024-1-05" is refused.
  if (!literal(text, at, '-') || !digits(text, at, 2, month) || !literal(text, at, '-') || !digits(text, at, 2, day) ||
      !literal(text, at, 'T') || !digits(text, at, 2, hour) || !literal(text, at, ':') ||
      !digits(text, at, 2, minute) || !literal(text, at, ':') || !digits(text, at, 2, second))
    return std::nullopt;
  // A leap second (":60") is the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  double fraction = 0;
  if (literal(text, at, '.')) {
    double scale = 0.1;
    size_t start = at;
    // Each digit weighs a tenth of the one before: ".25" gives 2 * 0.1 + 5 * 0.01 = 0.25.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      fraction += (text[at] - '0') * scale;
    if (at == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (!literal(text, at, 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    int sign = text[at++] == '-' ? -1 : 1;
    int64_t zoneHours = 0, zoneMinutes = 0;
    if (!digits(text, at, 2, zoneHours)) return std::nullopt;
    // The result is ignored because the colon is optional: "+05:30" and "+0530" both give 19800
    // seconds.
    literal(text, at, ':');
    if (!digits(text, at, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    offset = sign * (zoneHours * 3600 + zoneMinutes * 60);
  }
  // Anything left after the zone refuses the whole text.
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00 at +05:30 is 06:30Z.
  int64_t seconds = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 + hour * 3600 +
                    minute * 60 + second - offset;
  return static_cast<double>(seconds) + fraction;
}
