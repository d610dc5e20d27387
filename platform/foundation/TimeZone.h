// Time zones by identifier or fixed offset (the platform's NSTimeZone) and the device's setting.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Date.h"

class TimeZone {
 public:
  // nullopt for an identifier that is not a known zone ("Europe/Paris", "UTC", "GMT+2" are known).
  static std::optional<TimeZone> timeZoneWithName(const std::string& name);
  static TimeZone timeZoneForSecondsFromGMT(int seconds);
  static TimeZone UTC() { return TimeZone("UTC"); }

  // The process default: the zone given to setDefault, else the device settings' time zone
  // when it is a known zone ("UTC" by default), else "UTC".
  static TimeZone defaultTimeZone();
  static void setDefault(const TimeZone& zone);
  static void resetDefault();  // back to the device settings' zone
  static TimeZone localTimeZone() { return defaultTimeZone(); }

  const std::string& name() const { return name_; }
  int secondsFromGMTForDate(Date date) const;
  // The offset of a zone that has no rules ("UTC", "GMT" and the "GMT+hhmm" / "GMT-hhmm" names that
  // timeZoneForSecondsFromGMT makes), known without ICU's zone data; nullopt for any other zone.
  std::optional<int> fixedSecondsFromGMT() const;
  int secondsFromGMT() const;  // at the current time
  bool operator==(const TimeZone& other) const { return name_ == other.name_; }

 private:
  explicit TimeZone(std::string name) : name_(std::move(name)) {}
  std::string name_;  // an identifier ICU knows ("GMT+0130" for fixed offsets)
};
