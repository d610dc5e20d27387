// Preference values of the application or a suite, with the SDK's key and value checks.
#include "sdk/measurement/engine/storage/ZIDUserDefaults.h"

#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"

namespace {

// The platform preferences for the application identifier ("" = the application itself).
UserDefaults preferencesFor(const std::string& applicationID) { return UserDefaults(applicationID); }

}  // namespace

// The block runs once per process. Marking the instance as already excluded makes its
// synchronize() return before the backup step, so it only flushes unless a caller resets the flag.
std::shared_ptr<ZIDUserDefaults> ZIDUserDefaults::sharedUserDefaults() {
  static DispatchOnce once;
  static std::shared_ptr<ZIDUserDefaults> shared;
  dispatchOnce(once, [] {
    shared = std::make_shared<ZIDUserDefaults>();
    shared->setIsPreferenceFileExcluded(true);
  });
  return shared;
}

ZIDUserDefaults::ZIDUserDefaults() : ZIDUserDefaults(std::string()) {}

// Both members start from the same text: applicationID_ selects the preferences to read and write,
// suiteName_ the file that synchronize() excludes from backup.
ZIDUserDefaults::ZIDUserDefaults(const std::string& suiteName) : suiteName_(suiteName), applicationID_(suiteName) {}

bool ZIDUserDefaults::isPreferenceFileExcluded() const {
  std::lock_guard lock(lock_);
  return isPreferenceFileExcluded_;
}

void ZIDUserDefaults::setIsPreferenceFileExcluded(bool excluded) {
  std::lock_guard lock(lock_);
  isPreferenceFileExcluded_ = excluded;
}

Value ZIDUserDefaults::objectForKey(const std::string& key) const {
  if (key.empty()) {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 41001, "Cannot get object for invalid user default key.");
    return Value();
  }
  return preferencesFor(applicationID_).objectForKey(key);
}

void ZIDUserDefaults::setObject(const Value& object, const std::string& key) {
  if (key.empty()) {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 41002, "Cannot set object for invalid user default key.");
    return;
  }
  UserDefaults preferences = preferencesFor(applicationID_);
  // Null means removal. It returns ahead of the type check, so clearing a key is not reported as
  // an invalid value.
  if (object.isNull()) {
    preferences.removeObjectForKey(key);
    return;
  }
  const std::string invalid =
      "Cannot set invalid object to user defaults. Must be a string or number or an array. Value ";
  // Values are screened twice: here by the SDK's own rule, then by the platform, which throws.
  // Both refusals log 41003 and return normally, so the caller gets no sign of them.
  if (!ZIDIsStorableConfigValue(object)) {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 41003, invalid + object.description());
    return;
  }
  try {
    preferences.setObject(object, key);
  } catch (const Exception&) {
    // A collection holding something a property list cannot carry.
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 41003, invalid + object.description());
  }
}

// Removes every key found in the domain, including keys that were not written through this class.
// Nothing is flushed here; that takes a synchronize().
void ZIDUserDefaults::clearAllData() {
  UserDefaults preferences = preferencesFor(applicationID_);
  auto domain = preferences.persistentDomainForName(preferences.domainName());
  if (!domain || domain->empty()) return;
  for (const std::string& key : domain->keys()) preferences.removeObjectForKey(key);
}

void ZIDUserDefaults::synchronize() {
  // A failed flush is only logged; the backup step below still runs.
  if (!preferencesFor(applicationID_).synchronize()) {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Error, 41004, "Cannot synchronize user defaults to disk");
  }
  std::string path = ZIDPreferencesPlistPath(suiteName_);
  // The lock covers the test, the exclusion and the flag update, so concurrent calls do not
  // exclude the file twice.
  std::lock_guard lock(lock_);
  if (isPreferenceFileExcluded_ || path.empty()) return;
  // With no file yet the flag stays false, so a later call tries again, just as after a failed
  // exclusion.
  if (!FileManager::defaultManager()->fileExistsAtPath(path)) return;
  Error error;
  if (ZIDExcludePathFromBackup(path, &error)) {
    isPreferenceFileExcluded_ = true;
  } else {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 41000,
                    "Failed to exclude preferences file from backup. Error code " + error.description());
  }
}
