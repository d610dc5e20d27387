// App metadata, options file, delegate interception, legacy switch, stored deep link.
#include "sdk/measurement/model/app/ZIDAppMetadata.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

namespace {

// Keeps the engine's bundle index in range, finds the options property list, forwards delegate
// callbacks and ages the stored deep link. The options path is sought in the main bundle and then
// in a settable framework bundle, whose path is shared state behind one mutex. Intercepted
// callbacks hand their URL to the analytics facade, or their background session to the network
// layer. The deep link is kept in user defaults as a URL and a time, written and removed together,
// so its expiry is judged from the time alone.
std::mutex& bundleMutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to the shared string, so a caller holds bundleMutex() while it reads or
// assigns it.
std::string& frameworkBundlePath() {
  static std::string path;
  return path;
}

}  // namespace

// The index is checked before anything is allocated, so together with the wrap in
// incrementLastBundleIndex it stays between 0 and INT32_MAX.
std::shared_ptr<ZIDAppMetadata> ZIDAppMetadata::initWithLastBundleIndex(int32_t lastBundleIndex,
                                                                        double lastBundleStartTimestamp,
                                                                        double lastBundleEndTimestamp) {
  if (lastBundleIndex < 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 4000, "Failed to create app metadata object. Received negative last bundle index.");
    return nullptr;
  }
  auto metadata = std::make_shared<ZIDAppMetadata>();
  metadata->lastBundleIndex_ = lastBundleIndex;
  metadata->lastBundleStartTimestamp_ = lastBundleStartTimestamp;
  metadata->lastBundleEndTimestamp_ = lastBundleEndTimestamp;
  return metadata;
}

void ZIDAppMetadata::incrementLastBundleIndex() {
  // Compared before adding, because signed overflow is undefined in C++. Example: 41 becomes 42,
  // and 2147483647 becomes 0.
  lastBundleIndex_ = lastBundleIndex_ == INT32_MAX ? 0 : lastBundleIndex_ + 1;
  // The index is never negative, so adding one gives at least 1 and a 0 here can only come from
  // the wrap.
  if (lastBundleIndex_ == 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 4001, "Bundle index overflow. Bundle index reset to 0.");
  }
}

void ZIDInfoPlistFileUtil::setFrameworkBundlePath(const std::string& path) {
  std::lock_guard lock(bundleMutex());
  frameworkBundlePath() = path;
}

std::optional<std::string> ZIDInfoPlistFileUtil::zoderiServiceInfoPlistPath() {
  if (auto path = Bundle::mainBundle()->pathForResource("ZoderiService-Info", "plist")) return path;
  // The path is copied under the lock and used after it, so the mutex is not held during the
  // bundle lookup.
  std::string framework;
  {
    std::lock_guard lock(bundleMutex());
    framework = frameworkBundlePath();
  }
  if (framework.empty()) return std::nullopt;
  return Bundle::bundleWithPath(framework)->pathForResource("ZoderiService-Info", "plist");
}

// An empty result covers a missing path, a file that cannot be read and content of the wrong shape
// alike; the caller cannot tell them apart.
std::optional<Value::Dictionary> ZIDInfoPlistFileUtil::dictionaryFromZoderiServiceInfoPlist() {
  auto path = zoderiServiceInfoPlistPath();
  if (!path || path->empty()) return std::nullopt;
  // Core reads the main bundle's options list when it is configured: the same file unchanged is
  // not read again.
  if (auto options = ZDROptions::defaultOptionsDictionaryReadFrom(*path)) return options;
  auto data = FileManager::defaultManager()->contentsAtPath(*path);
  if (!data) return std::nullopt;
  auto plist = PropertyListSerialization::propertyListWithData(*data);
  // A property list may also have an array at its root, which holds no named options and is
  // refused.
  if (!plist || !plist->isDictionary()) return std::nullopt;
  return plist->asDictionary();
}

std::shared_ptr<ZIDAppDelegateInterceptor> ZIDAppDelegateInterceptor::sharedInstance() {
  static auto instance = std::make_shared<ZIDAppDelegateInterceptor>();
  return instance;
}

// Names the four callbacks overridden below. A new override needs its selector here too, or a
// proxy that asks first would not deliver the call.
bool ZIDAppDelegateInterceptor::respondsToSelector(const std::string& selector) const {
  return selector == kUIApplicationOpenURLOptionsSelector ||
         selector == kUIApplicationOpenURLSourceApplicationAnnotationSelector ||
         selector == kUIApplicationContinueUserActivitySelector ||
         selector == kUIApplicationHandleEventsForBackgroundURLSessionSelector;
}

bool ZIDAppDelegateInterceptor::applicationOpenURLOptions(UIApplication*, const std::string& url,
                                                          const Value::Dictionary&) {
  ZIDAnalytics::handleOpenURL(url);
  return false;
}

bool ZIDAppDelegateInterceptor::applicationOpenURLSourceApplicationAnnotation(UIApplication*, const std::string& url,
                                                                              const std::string&, const Value&) {
  ZIDAnalytics::handleOpenURL(url);
  return false;
}

bool ZIDAppDelegateInterceptor::applicationContinueUserActivity(UIApplication*, const NSUserActivity& userActivity,
                                                                RestorationHandler) {
  // The activity arrives by reference, so it is copied into a shared object that a Value can hold.
  auto url = ZIDCurrentEngineServices()->deepLinkFromUserActivity(
      Value::object(std::make_shared<NSUserActivity>(userActivity)));
  if (url && !url->empty()) ZIDAnalytics::handleOpenURL(*url);
  return false;
}

// The completion handler is moved on to the network layer and is not called here.
void ZIDAppDelegateInterceptor::applicationHandleEventsForBackgroundURLSession(
    UIApplication*, const std::string& identifier, std::function<void()> completionHandler) {
  ZUTNetwork::handleEventsForBackgroundURLSessionID(identifier, std::move(completionHandler));
}

// The class is looked up by name at run time, so this code builds and runs without it; when it is
// absent nothing is invoked.
bool ZIDBackwardCompatibilityUtil::disableVAZMeasurement() {
  auto& registry = ClassRegistry::shared();
  const char* name = "VAZMeasurement";
  if (!registry.classNamed(name) || !registry.respondsToSelector(name, "sharedInstance") ||
      !registry.instancesRespondToSelector(name, "setIsEnabled:")) {
    return false;
  }
  auto sharedInstance = MethodTable::shared().implementation<Value()>(name, "sharedInstance", true);
  auto setIsEnabled = MethodTable::shared().implementation<void(const Value&, bool)>(name, "setIsEnabled:");
  if (!sharedInstance || !setIsEnabled) return false;
  // setIsEnabled takes its receiver as first argument, so the shared instance has to be fetched
  // first, and a null one ends the attempt.
  Value instance = sharedInstance();
  if (instance.isNull()) return false;
  setIsEnabled(instance, false);
  return true;
}

// Overwrites an earlier link and restarts its age from now.
void ZIDStoreDeepLink(UserDefaults& userDefaults, const std::string& url) {
  userDefaults.setObject(Value(url), kZIDStoredDeepLinkKey);
  userDefaults.setDouble(Clock::now(), kZIDStoredDeepLinkTimestampKey);
}

void ZIDRemoveStoredDeepLink(UserDefaults& userDefaults) {
  userDefaults.removeObjectForKey(kZIDStoredDeepLinkKey);
  userDefaults.removeObjectForKey(kZIDStoredDeepLinkTimestampKey);
}

bool ZIDIsStoredDeepLinkExpired(UserDefaults& userDefaults, double timeToLive) {
  Value stored = userDefaults.objectForKey(kZIDStoredDeepLinkTimestampKey);
  // Without a numeric time there is nothing to measure, so a link that was never stored counts as
  // not expired.
  if (!stored.isNumber()) return false;
  // The absolute difference also expires a link when the clock was set back. With timeToLive 100
  // and a stored time of 1000, both 1150 and 850 differ by 150 and expire it, while 1100 differs
  // by exactly 100 and does not.
  return std::fabs(Clock::now() - stored.doubleValue()) > timeToLive;
}

bool ZIDRemoveExpiredStoredDeepLink(const ZIDRemoteConfigLimits& remoteConfig) {
  auto defaults = UserDefaults::standardUserDefaults();
  if (!ZIDIsStoredDeepLinkExpired(*defaults, remoteConfig.attributionCacheTTLInterval())) return false;
  ZIDRemoveStoredDeepLink(*defaults);
  return true;
}

bool ZIDIsAppActive() { return ZIDCurrentEngineServices()->isAppActive(); }

bool ZIDIsActivePrewarm() {
  const char* value = std::getenv("ActivePrewarm");
  // getenv returns null for an unset variable, so that is ruled out before the text becomes a
  // Value.
  return value && Value(value).boolValue();
}

bool ZIDHasSceneManifest() { return Bundle::mainBundle()->infoDictionary().contains("UIApplicationSceneManifest"); }

int64_t ZIDPreviousHourStartMillis(int64_t millis) {
  constexpr int64_t kHour = 3600000;
  // Integer division drops the part within the hour. Example: 7500000 / 3600000 is 2, giving
  // 7200000, and one hour less is 3600000; a time exactly on the hour, 7200000, gives 3600000 too.
  return millis / kHour * kHour - kHour;
}
