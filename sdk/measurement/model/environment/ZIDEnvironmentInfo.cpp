// Device facts and environment probes over the platform utilities.
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TimeZone.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

// Gathers device facts through the platform utilities and keeps the ones worth caching in a shared
// instance. Model and system version are fetched once per instance, while language and time zone
// are asked for on each call so that changes are noticed. The ZMAEU functions are stateless checks
// on the receipt, the bundle and the model.
std::shared_ptr<ZIDEnvironmentInfo> ZIDEnvironmentInfo::sharedInstance() {
  static auto instance = std::make_shared<ZIDEnvironmentInfo>();
  return instance;
}

std::string ZIDEnvironmentInfo::deviceModel() {
  // A failed read is not retried: the empty string is kept, and the failure is logged only once
  // per instance.
  dispatchOnce(once_, [this] {
    deviceModel_ = ZMAEU::deviceModel().value_or("");
    if (deviceModel_.empty()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 14000, "Failed to get device model", Value(std::strerror(errno)));
    }
  });
  return deviceModel_;
}

std::string ZIDEnvironmentInfo::deviceOSVersion() {
  dispatchOnce(osVersionOnce_, [this] { osVersion_ = ZUTAppEnvironmentUtil::systemVersion(); });
  return osVersion_;
}

std::optional<std::string> ZIDEnvironmentInfo::userDefaultLanguage() {
  auto language = DeviceSettings::currentPreferredLanguage();
  if (!language) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 14001, "Failed to get preferred language");
    return std::nullopt;
  }
  // Asked for every event: the lower-cased form of the same tag is kept (per thread, no lock).
  thread_local std::string lastTag, lastLowercased;
  // The comparison notices a language change on the next call. The empty check covers the first
  // call on a thread, when nothing has been converted yet.
  if (*language != lastTag || lastTag.empty()) {
    lastLowercased = Text::lowercaseString(*language);
    // Has to follow the conversion, because the move leaves the tag's text unspecified.
    lastTag = std::move(*language);
  }
  return lastLowercased;
}

int32_t ZIDEnvironmentInfo::timeZoneOffsetMinutes() {
  // The offset is whole minutes: 19800 seconds gives 330. It is read on each call, so a daylight
  // saving change is picked up.
  return static_cast<int32_t>(TimeZone::localTimeZone().secondsFromGMT() / 60);
}

std::optional<std::string> ZMAEU::appStoreRURL() {
  const Value& check = Bundle::mainBundle()->infoDictionary()["ZodevozoAppStoreReceiptURLCheckEnabled"];
  // Only a number that is false turns the lookup off; a missing key or a value of another type
  // leaves it on.
  if (check.isNumber() && !check.boolValue()) return std::nullopt;
  return ZUTAppEnvironmentUtil::appStoreReceiptURL();
}

bool ZMAEU::isASRS() {
  auto url = appStoreRURL();
  if (!url) return false;
  // Compares only the last path component, or the whole text when there is no slash. A URL ending
  // in "/sandboxReceipt" gives true and one ending in "/receipt" gives false.
  auto slash = url->find_last_of('/');
  return url->substr(slash == std::string::npos ? 0 : slash + 1) == "sandboxReceipt";
}

std::optional<std::string> ZMAEU::deviceModel() { return ZUTAppEnvironmentUtil::deviceModel(); }
std::string ZMAEU::systemVersion() { return ZUTAppEnvironmentUtil::systemVersion(); }

bool ZMAEU::isNOD() {
  auto model = deviceModel();
  // An unavailable model counts as false.
  return model && (*model == "x86_64" || *model == "i386");
}

bool ZMAEU::isAEX() { return Bundle::mainBundle()->bundlePath().ends_with(".appex"); }

// The platform utilities hold the one reading of the receipt, "SC_Info" and the encrypted image.
bool ZMAEU::isFAS() { return ZUTAppEnvironmentUtil::isFromAppStore(); }
