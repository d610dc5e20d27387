// Time zones over ICU's zone data, and the process-wide device time zone setting.
#include "platform/foundation/TimeZone.h"

#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/DeviceSettings.h"

namespace {

std::mutex gZoneMutex;
std::optional<TimeZone>& explicitDefault() {
  static std::optional<TimeZone> zone;
  return zone;
}

// Making a zone reads ICU's zone data, which costs far more than using a zone made before; the
// zones made are kept by name and used under the cache's lock, as ICU zones are not shared between
// threads. Few names are ever asked for; the cache starts over should many be. use(zone) runs with
// the zone, or with nullptr when ICU cannot make it.
template <class Use> auto withICUZone(const std::string& name, const Use& use) {
  static std::mutex cacheMutex;
  static std::map<std::string, std::unique_ptr<icu::TimeZone>> cache;
  constexpr size_t kCachedZones = 64;
  std::lock_guard<std::mutex> lock(cacheMutex);
  auto found = cache.find(name);
  if (found == cache.end()) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!zone) return use(static_cast<const icu::TimeZone*>(nullptr));
    if (cache.size() >= kCachedZones) cache.clear();
    found = cache.emplace(name, std::move(zone)).first;
  }
  return use(static_cast<const icu::TimeZone*>(found->second.get()));
}

// The offset of a zone that needs no zone data: "UTC", "GMT" and the "GMT+hhmm" / "GMT-hhmm" names
// that timeZoneForSecondsFromGMT makes. The device's default zone is one of them, so a start that
// only stamps dates in it does not read ICU's zone data.
std::optional<int> fixedOffset(const std::string& name) {
  if (name == "UTC" || name == "GMT") return 0;
  if (name.size() != 8 || name.compare(0, 3, "GMT") != 0 || (name[3] != '+' && name[3] != '-')) return std::nullopt;
  for (size_t i = 4; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  int hours = (name[4] - '0') * 10 + (name[5] - '0'), minutes = (name[6] - '0') * 10 + (name[7] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  int seconds = hours * 3600 + minutes * 60;
  return name[3] == '-' ? -seconds : seconds;
}

bool isKnown(const std::string& name) {
  if (name.empty()) return false;
  if (fixedOffset(name)) return true;
  return withICUZone(name, [](const icu::TimeZone* zone) {
    icu::UnicodeString id;
    // ICU answers unknown names with the "Etc/Unknown" zone.
    return zone && zone->getID(id) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID, -1, US_INV);
  });
}

}  // namespace

std::optional<TimeZone> TimeZone::timeZoneWithName(const std::string& name) {
  if (!isKnown(name)) return std::nullopt;
  return TimeZone(name);
}

TimeZone TimeZone::timeZoneForSecondsFromGMT(int seconds) {
  if (seconds == 0) return TimeZone("GMT");
  int a = std::abs(seconds);
  char buf[32];
  snprintf(buf, sizeof buf, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  return TimeZone(buf);
}

TimeZone TimeZone::defaultTimeZone() {
  {
    std::lock_guard<std::mutex> lock(gZoneMutex);
    if (explicitDefault()) return *explicitDefault();
  }
  if (auto zone = timeZoneWithName(DeviceSettings::currentTimeZoneName())) return *zone;
  return UTC();
}

void TimeZone::setDefault(const TimeZone& zone) {
  std::lock_guard<std::mutex> lock(gZoneMutex);
  explicitDefault() = zone;
}

void TimeZone::resetDefault() {
  std::lock_guard<std::mutex> lock(gZoneMutex);
  explicitDefault().reset();
}

std::optional<int> TimeZone::fixedSecondsFromGMT() const { return fixedOffset(name_); }

int TimeZone::secondsFromGMTForDate(Date date) const {
  if (auto fixed = fixedOffset(name_)) return *fixed;
  return withICUZone(name_, [&](const icu::TimeZone* zone) {
    if (!zone) return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (raw + dst) / 1000;
  });
}

int TimeZone::secondsFromGMT() const { return secondsFromGMTForDate(Date::now()); }
