// Locales by identifier (the platform's NSLocale) and the device's current locale setting.
#pragma once

#include <string>

class Locale {
 public:
  explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
  static Locale localeWithLocaleIdentifier(std::string identifier) { return Locale(std::move(identifier)); }

  // The device locale: the device settings' locale identifier ("en_US" by default).
  static Locale currentLocale();
  // Changes the device settings' locale identifier.
  static void setCurrentLocale(const Locale& locale);
  // "en_US_POSIX": fixed English names and Gregorian calendar, for machine-readable text.
  static Locale POSIXLocale() { return Locale("en_US_POSIX"); }

  const std::string& localeIdentifier() const { return identifier_; }
  // The parts of the identifier ("en", "US"); empty when absent.
  std::string languageCode() const;
  std::string countryCode() const;
  // The currency of the locale's region ("USD" for en_US), empty when it has none.
  std::string currencyCode() const;

  bool operator==(const Locale& other) const { return identifier_ == other.identifier_; }

 private:
  std::string identifier_;
};
