// The device locale (from the device settings) and identifier parts (ICU).
#include "platform/foundation/Locale.h"

#include <unicode/locid.h>
#include <unicode/ucurr.h>

#include "platform/foundation/DeviceSettings.h"

Locale Locale::currentLocale() { return Locale(DeviceSettings::currentLocaleIdentifier()); }

void Locale::setCurrentLocale(const Locale& locale) {
  // Starts from a copy of the current settings, so storing it back changes the locale identifier
  // and carries the other settings over.
  DeviceSettings settings = DeviceSettings::current();
  settings.localeIdentifier = locale.identifier_;
  DeviceSettings::setCurrent(settings);
}

std::string Locale::languageCode() const { return icu::Locale::createFromName(identifier_.c_str()).getLanguage(); }

std::string Locale::countryCode() const { return icu::Locale::createFromName(identifier_.c_str()).getCountry(); }

std::string Locale::currencyCode() const {
  UErrorCode status = U_ZERO_ERROR;
  UChar buffer[8] = {};
  int32_t n = ucurr_forLocale(identifier_.c_str(), buffer, 8, &status);
  // ICU returns the full length even when the buffer is too small, so n is checked too; "USD"
  // gives 3.
  if (U_FAILURE(status) || n <= 0 || n >= 8) return {};
  std::string out;
  // ISO currency codes are ASCII letters, so narrowing each UTF-16 unit to a char loses nothing.
  for (int32_t i = 0; i < n; ++i) out += static_cast<char>(buffer[i]);
  return out;
}
