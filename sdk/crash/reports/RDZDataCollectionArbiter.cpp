// The data-collection decision and its promise.
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"

#include "platform/foundation/Text.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/crash/reports/RDZUserDefaults.h"

namespace {

// A string counts by its boolean reading, as the platform reads "YES", "true" or a non-zero number.
bool plistBool(const Value& value) {
  if (value.isString()) {
    std::string text = value.asString();
    size_t start = text.find_first_not_of(" \t\n");
    // Text that is empty or only blanks reads as false.
    if (start == std::string::npos) return false;
    char c = text[start];
    // The first letter alone decides, so "yes" and "True" are both true, while "NO" falls through
    // to the digit test and fails.
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    // One sign is skipped: "-5" is judged by its 5 and is true. A lone sign stays in c and reads
    // as false.
    if ((c == '+' || c == '-') && start + 1 < text.size()) c = text[start + 1];
    return c >= '1' && c <= '9';
  }
  return value.boolValue();
}

}  // namespace

RDZDataCollectionArbiter::RDZDataCollectionArbiter(std::shared_ptr<ZDRApp> app, Value::Dictionary appInfo)
    : app_(std::move(app)), appInfo_(std::move(appInfo)) {
  if (isRodovadiruzCollectionEnabledWithApp(app_, appInfo_)) {
    dataCollectionEnabled_ = RIDUduzuvu::resolvedWith(Value());
    promiseResolved_ = true;
  } else {
    dataCollectionEnabled_ = RIDUduzuvu::pendingPromise();
  }
}

int64_t RDZDataCollectionArbiter::stickySetting() {
  return RDZUserDefaults::standardUserDefaults()->integerForKey(kRDZDataCollectionKey);
}

bool RDZDataCollectionArbiter::isRodovadiruzCollectionEnabledWithApp(const std::shared_ptr<ZDRApp>& app,
                                                                     const Value::Dictionary& appInfo) {
  int64_t stored = stickySetting();
  // A stored switch overrides the plist and the app: 1 is on, any other non-zero value is off.
  if (stored != 0) return stored == 1;
  if (const Value* value = appInfo.find(kRDZCollectionEnabledPlistKey)) {
    // A value of another type is passed over, and the app's default decides.
    if (value->isString() || value->isNumber()) return plistBool(*value);
  }
  return app ? app->isDataCollectionDefaultEnabled() : true;
}

bool RDZDataCollectionArbiter::isRodovadiruzCollectionEnabled() const {
  return isRodovadiruzCollectionEnabledWithApp(app_, appInfo_);
}

void RDZDataCollectionArbiter::setRodovadiruzCollectionEnabled(bool enabled) {
  auto defaults = RDZUserDefaults::standardUserDefaults();
  // Off is stored as 2 because 0 reads as unset and would hand the decision back to the plist or
  // the app.
  defaults->setInteger(enabled ? 1 : 2, kRDZDataCollectionKey);
  defaults->synchronize();
  std::lock_guard<std::mutex> lock(lock_);
  if (enabled) {
    // Enabling twice fulfills the promise only once.
    if (!promiseResolved_) {
      dataCollectionEnabled_->fulfill(Value());
      promiseResolved_ = true;
    }
  } else if (promiseResolved_) {
    // A fulfilled promise cannot become pending again, so a new one replaces it; callers holding
    // the old one still see it resolved. A promise still pending is kept, so its waiters are
    // released by a later enable.
    dataCollectionEnabled_ = RIDUduzuvu::pendingPromise();
    promiseResolved_ = false;
  }
}

RIDUduzuvu::Ptr RDZDataCollectionArbiter::waitForRodovadiruzCollectionEnabled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dataCollectionEnabled_;
}

bool RDZDataCollectionArbiter::isLegacyDataCollectionKeyInPlist() const {
  return appInfo_.contains(kRDZLegacyCollectionPlistKey);
}
