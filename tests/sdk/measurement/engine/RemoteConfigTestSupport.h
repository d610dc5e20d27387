// Measurement configurations for tests: an app ID, version 7 and the given settings as text.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBSetting.h"

// Builds a configuration message in memory from name and value pairs, with a default app ID that a
// test can replace to get a configuration for another app.
inline constexpr const char* kTestMeasurementAppID = "1:123:ios:abc";

// Values stay text, as in {"name", "5"}. Pairs are added in the given order and a repeated name
// gives two entries, since nothing here merges them. With no pairs the settings array is still
// set, but empty.
inline std::shared_ptr<ZMPBMeasurementConfig>
makeTestMeasurementConfig(const std::vector<std::pair<std::string, std::string>>& settings,
                          const std::string& appID = kTestMeasurementAppID) {
  auto config = ZMPBMeasurementConfig::initWithMessageInfo();
  ZMPBSetString(config.get(), ZMPBMeasurementConfig::zud_app_id, appID);
  ZMPBSetInt64(config.get(), ZMPBMeasurementConfig::version, 7);
  Value::Array list;
  for (const auto& [name, value] : settings) {
    auto setting = ZMPBSetting::initWithMessageInfo();
    ZMPBSetString(setting.get(), ZMPBSetting::name, name);
    ZMPBSetString(setting.get(), ZMPBSetting::value, value);
    list.push_back(ZMPBMessageValue(setting));
  }
  ZMPBSetArray(config.get(), ZMPBMeasurementConfig::settings, list);
  return config;
}
