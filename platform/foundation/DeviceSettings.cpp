// The settings object behind the device and process facts.
#include "platform/foundation/DeviceSettings.h"

#include <mutex>

namespace {
std::mutex gSettingsMutex;
// Never destroyed: a thread that logs while the process ends reads them (every console line names
// the process) after the static objects' destructors have run.
DeviceSettings& stored() {
  static auto* settings = new DeviceSettings;
  return *settings;
}
}  // namespace

DeviceSettings DeviceSettings::current() {
  std::lock_guard lock(gSettingsMutex);
  return stored();
}

std::string DeviceSettings::currentTimeZoneName() {
  std::lock_guard lock(gSettingsMutex);
  return stored().timeZoneName;
}

std::optional<std::string> DeviceSettings::currentPreferredLanguage() {
  std::lock_guard lock(gSettingsMutex);
  const auto& languages = stored().preferredLanguages;
  if (languages.empty()) return std::nullopt;
  return languages.front();
}

std::vector<std::string> DeviceSettings::currentPreferredLanguages() {
  std::lock_guard lock(gSettingsMutex);
  return stored().preferredLanguages;
}

std::string DeviceSettings::currentLocaleIdentifier() {
  std::lock_guard lock(gSettingsMutex);
  return stored().localeIdentifier;
}

void DeviceSettings::setCurrent(const DeviceSettings& settings) {
  std::lock_guard lock(gSettingsMutex);
  stored() = settings;
}
