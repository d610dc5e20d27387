// Small helpers shared by the facade, the engine and the reporters: the engine's record of the last
// uploaded bundle, the options property list, the application-delegate interceptor, the legacy
// measurement switch, the stored deep link and a few facts about the application's state and time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIApplicationDelegate.h"

class UserDefaults;
class ZIDRemoteConfigLimits;

inline constexpr const char* kZIDStoredDeepLinkKey = "/zoderi/measurement/deep_link";
inline constexpr const char* kZIDStoredDeepLinkTimestampKey = "/zoderi/measurement/deep_link_timestamp_seconds";

class ZIDAppMetadata {
 public:
  // nullptr (logged) for a negative index.
  static std::shared_ptr<ZIDAppMetadata>
  initWithLastBundleIndex(int32_t lastBundleIndex, double lastBundleStartTimestamp, double lastBundleEndTimestamp);
  // Wraps to 0 after the 32-bit maximum (logged).
  void incrementLastBundleIndex();
  int32_t lastBundleIndex() const { return lastBundleIndex_; }
  double lastBundleStartTimestamp() const { return lastBundleStartTimestamp_; }
  void setLastBundleStartTimestamp(double t) { lastBundleStartTimestamp_ = t; }
  double lastBundleEndTimestamp() const { return lastBundleEndTimestamp_; }
  void setLastBundleEndTimestamp(double t) { lastBundleEndTimestamp_ = t; }

 private:
  int32_t lastBundleIndex_ = 0;
  double lastBundleStartTimestamp_ = 0;
  double lastBundleEndTimestamp_ = 0;
};

class ZIDInfoPlistFileUtil {
 public:
  ZIDInfoPlistFileUtil() = delete;
  // "ZoderiService-Info.plist" in the main bundle, else in the SDK's own resources.
  static std::optional<std::string> zoderiServiceInfoPlistPath();
  static std::optional<Value::Dictionary> dictionaryFromZoderiServiceInfoPlist();
  // Where the SDK's own resources are looked for (empty: none); tests and packaging set it.
  static void setFrameworkBundlePath(const std::string& path);
};

// Receives the application-delegate calls the facade cares about, through the app-delegate proxy;
// each answers NO so that the application's own delegate decides.
class ZIDAppDelegateInterceptor : public UIApplicationDelegate {
 public:
  static std::shared_ptr<ZIDAppDelegateInterceptor> sharedInstance();
  bool respondsToSelector(const std::string& selector) const override;
  bool applicationOpenURLOptions(UIApplication* app, const std::string& url, const Value::Dictionary& options) override;
  bool applicationOpenURLSourceApplicationAnnotation(UIApplication* app, const std::string& url,
                                                     const std::string& sourceApplication,
                                                     const Value& annotation) override;
  // The restoration handler is not called.
  bool applicationContinueUserActivity(UIApplication* app, const NSUserActivity& userActivity,
                                       RestorationHandler restorationHandler) override;
  void applicationHandleEventsForBackgroundURLSession(UIApplication* app, const std::string& identifier,
                                                      std::function<void()> completionHandler) override;
};

class ZIDBackwardCompatibilityUtil {
 public:
  ZIDBackwardCompatibilityUtil() = delete;
  // Switches off a linked legacy "VAZMeasurement"; YES when one was switched off.
  static bool disableVAZMeasurement();
};

void ZIDStoreDeepLink(UserDefaults& userDefaults, const std::string& url);
void ZIDRemoveStoredDeepLink(UserDefaults& userDefaults);
bool ZIDIsStoredDeepLinkExpired(UserDefaults& userDefaults, double timeToLive);
// With the application's defaults and the remote attribution cache time; YES when it was expired.
bool ZIDRemoveExpiredStoredDeepLink(const ZIDRemoteConfigLimits& remoteConfig);

bool ZIDIsAppActive();
bool ZIDIsActivePrewarm();
bool ZIDHasSceneManifest();
// The start of the hour before the one holding the time, in milliseconds.
int64_t ZIDPreviousHourStartMillis(int64_t millis);
