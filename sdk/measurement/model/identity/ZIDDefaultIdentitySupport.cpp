// The optional platform identity support and its fallbacks.
#include "sdk/measurement/model/identity/ZIDDefaultIdentitySupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {

// Reaches the platform's identity object through a class looked up by name, once at construction,
// and gives fallback answers when there is none. The process-wide instance lives in a slot that
// one mutex guards, so a lookup is repeated only after the slot is emptied. Most questions go
// straight to the platform object. Reading the device identifier instead takes a turn on a queue,
// and the caller waits only briefly and then takes the last value that any read has left in shared
// state.
constexpr double kPlatformReadWait = 0.010;

std::mutex& supportMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ZIDDefaultIdentitySupport>& supportSlot() {
  static std::shared_ptr<ZIDDefaultIdentitySupport> support;
  return support;
}

}  // namespace

std::shared_ptr<ZIDDefaultIdentitySupport> ZIDDefaultIdentitySupport::sharedInstance() {
  std::lock_guard lock(supportMutex());
  if (!supportSlot()) supportSlot() = std::make_shared<ZIDDefaultIdentitySupport>();
  return supportSlot();
}

void ZIDDefaultIdentitySupport::resetSharedInstance() {
  std::lock_guard lock(supportMutex());
  supportSlot() = nullptr;
}

ZIDDefaultIdentitySupport::ZIDDefaultIdentitySupport() : queue_(DispatchQueue::create("ZIDDefaultIdentitySupport")) {
  auto monitor = ZIDMonitor::sharedMonitor();
  if (ClassRegistry::shared().respondsToSelector(kZIDPlatformIdentitySupportClassName, "sharedInstance")) {
    if (auto shared = MethodTable::shared().implementation<Value()>(kZIDPlatformIdentitySupportClassName,
                                                                    "sharedInstance", true)) {
      platform_ = shared().asObject<ZIDIdentitySupport>();
    }
  }
  if (!platform_) {
    monitor->logWithLevel(4, 44003,
                          "ZoderiRuvEvavivadodaIdentitySupport dependency is not currently linked. IDFA will not be "
                          "accessible.");
    return;
  }
  monitor->logWithLevel(7, 44000, "ZoderiRuvEvavivadodaIdentitySupport dependency is linked.");
  if (platform_->hasLimitedAdTracking()) {
    monitor->logWithLevel(7, 44001, "The AdSupport Framework is linked.");
  } else {
    monitor->logWithLevel(4, 44002,
                          "The AdSupport Framework is not currently linked. Some features will not function "
                          "properly. See the SDK set-up guide.");
  }
}

bool ZIDDefaultIdentitySupport::iOS14OrAbove() {
  std::string version = ZUTAppEnvironmentUtil::systemVersion();
  return Value(version).integerValue() >= 14;
}

bool ZIDDefaultIdentitySupport::hasAppDataConsentStatus() { return platform_ && platform_->hasAppDataConsentStatus(); }

int64_t ZIDDefaultIdentitySupport::appDataConsentStatus() { return platform_ ? platform_->appDataConsentStatus() : -1; }

bool ZIDDefaultIdentitySupport::hasLimitedAdTracking() { return platform_ && platform_->hasLimitedAdTracking(); }

// From iOS 14 on, the answer is derived from the identifier: null or kZIDAllZeroAdvertisingID
// counts as limited. That path can wait for the platform as resettableDeviceID does, and a null
// from a first read that came late also answers true.
bool ZIDDefaultIdentitySupport::limitedAdTracking() {
  if (iOS14OrAbove()) {
    auto id = resettableDeviceID();
    return !id || *id == kZIDAllZeroAdvertisingID;
  }
  return platform_ && platform_->limitedAdTracking();
}

std::optional<std::string> ZIDDefaultIdentitySupport::resettableDeviceID() {
  if (!platform_) return std::nullopt;
  auto done = DispatchSemaphore::create(0);
  // The block captures these shared pointers and not the object, so a read that outlasts the wait
  // can still finish after the object is gone.
  auto platform = platform_;
  auto mutex = mutex_;
  auto lastID = lastID_;
  queue_->async([platform, mutex, lastID, done] {
    auto id = platform->resettableDeviceID();
    {
      // The caller may have stopped waiting and be reading lastID_ at this moment, so the write
      // needs the lock.
      std::lock_guard lock(*mutex);
      *lastID = id;
    }
    done->signal();
  });
  // Whether the wait timed out doesn't matter here: lastID_ then holds an earlier read's value, or
  // null when none has finished.
  done->wait(DispatchTime::now() + kPlatformReadWait);
  std::lock_guard lock(*mutex_);
  return *lastID_;
}
