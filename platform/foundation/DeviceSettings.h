// The device and process facts the platform would report, from one settings object with fixed
// defaults so that runs repeat; tests change them with setCurrent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// As the platform numbers them.
enum class UserInterfaceIdiom : int { Unspecified = -1, Phone = 0, Pad = 1 };

struct DeviceSettings {
  std::string systemName = "iOS";      // the OS name
  std::string systemVersion = "17.0";  // "major.minor[.patch]"
  std::string systemBuild = "21A329";  // OS build ("kern.osversion")
  std::string model = "iPhone";        // device model as the device object reports it
  std::string localizedModel = "iPhone";
  std::string machine = "iPhone15,2";  // hardware machine name ("hw.machine")
  std::string deviceName = "iPhone";
  UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
  std::string identifierForVendor = "6F1C2A3E-4B5D-4E6F-8A9B-0C1D2E3F4A5B";
  std::string localeIdentifier = "en_US";
  std::vector<std::string> preferredLanguages{"en-US"};
  std::string timeZoneName = "UTC";
  std::string processName = "Corvantis";
  std::string hostName = "localhost";
  bool isSimulator = false;
  bool lowPowerModeEnabled = false;
  int thermalState = 0;         // nominal
  uint64_t physicalMemory = 0;  // 0: the host's
  unsigned processorCount = 0;  // 0: the host's

  // A copy of the settings in force (thread-safe).
  static DeviceSettings current();
  // Single fields of the settings in force, without a copy of the others: the time zone and the
  // language are asked for every logged event, the locale and the languages for every date and
  // localized text a listing shows.
  static std::string currentTimeZoneName();
  static std::optional<std::string> currentPreferredLanguage();  // the first one; nullopt when none
  static std::vector<std::string> currentPreferredLanguages();
  static std::string currentLocaleIdentifier();
  static void setCurrent(const DeviceSettings& settings);
  static void resetToDefaults() { setCurrent(DeviceSettings{}); }
};
