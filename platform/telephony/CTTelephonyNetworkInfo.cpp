// Cellular facts from process-wide settings.
#include "platform/telephony/CTTelephonyNetworkInfo.h"

#include <mutex>

namespace {
// Answers the radio technology and carrier from two process-wide values that TelephonySettings
// changes. Every CTTelephonyNetworkInfo sees the same values, and each access holds this mutex.
std::mutex gMutex;
std::optional<std::string> gTechnology;
std::optional<CTCarrier> gCarrier;
}  // namespace

std::optional<std::string> CTTelephonyNetworkInfo::currentRadioAccessTechnology() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gTechnology;
}

std::shared_ptr<CTCarrier> CTTelephonyNetworkInfo::subscriberCellularProvider() const {
  std::lock_guard<std::mutex> lock(gMutex);
  // Hands out a fresh copy, so a caller that edits its carrier changes neither the setting nor
  // what others receive.
  return gCarrier ? std::make_shared<CTCarrier>(*gCarrier) : nullptr;
}

namespace TelephonySettings {
void setRadioAccessTechnology(std::optional<std::string> technology) {
  std::lock_guard<std::mutex> lock(gMutex);
  gTechnology = std::move(technology);
}
void setCarrier(std::optional<CTCarrier> carrier) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCarrier = std::move(carrier);
}
void reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gTechnology.reset();
  gCarrier.reset();
}
}  // namespace TelephonySettings
