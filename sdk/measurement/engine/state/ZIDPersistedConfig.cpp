// Persisted measurement state over the SDK's property-list file.
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"

#include <cmath>

#include "platform/dispatch/DispatchLastAtExit.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "sdk/measurement/engine/state/ZIDPersistentDictionary.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/storage/ZIDUserDefaults.h"

namespace {

// These strings name the values in the persisted store. A renamed key no longer finds what earlier
// launches saved under the old one.
constexpr const char* kAppInstanceIDKey = "/zoderi/measurement/app_instance_id";
constexpr const char* kAppIDFromZUDKey = "/zoderi/measurement/zud_app_id";
constexpr const char* kAppIDFromReRerKey = "/zoderi/measurement/rerer_app_id";
constexpr const char* kHashedResettableDeviceIDKey = "/zoderi/measurement/hashed_idfa";
constexpr const char* kDiversionKeyKey = "/zoderi/measurement/diversion_key";
constexpr const char* kSetLastAdvertisingIDResetKey = "/zoderi/measurement/set_last_advertising_id_reset";
constexpr const char* kUnmatchedFirstOpenKey = "/zoderi/measurement/unmatched_first_open";
constexpr const char* kAllowPersonalizedAdsKey = "/zoderi/measurement/allow_personalized_ads";
constexpr const char* kLastSuccessfulUploadKey = "/zoderi/measurement/last_successful_upload";
constexpr const char* kLastFailedUploadKey = "/zoderi/measurement/last_failed_upload";
constexpr const char* kLastBackoffKey = "/zoderi/measurement/last_backoff";
constexpr const char* kLastUploadedEventMillisKey = "/zoderi/measurement/last_uploaded_event_millis";
constexpr const char* kLastDeleteStaleKey = "/zoderi/measurement/last_delete_stale";
constexpr const char* kLastMonitorDataSampledKey = "/zoderi/measurement/last_monitor_data_sampled_timestamp";
constexpr const char* kConfigETagKey = "/zoderi/measurement/config_etag";
constexpr const char* kLastModifiedSinceKey = "/zoderi/measurement/last_modified_since_key";
constexpr const char* kFirstOpenTimestampKey = "/zoderi/measurement/first_open_timestamp_ms";
constexpr const char* kPreviousFirstOpenCountKey = "/zoderi/measurement/previous_first_open_count";
constexpr const char* kLoadTimestampKey = "/zoderi/measurement/load_timestamp";
constexpr const char* kAppVersionKey = "/zoderi/measurement/app_version";
constexpr const char* kOSVersionKey = "/zoderi/measurement/os_version";
constexpr const char* kMidnightOffsetKey = "/zoderi/measurement/midnight_offset";
constexpr const char* kSessionNumberKey = "/zoderi/measurement/session_number";
constexpr const char* kLastEngagementEndKey = "/zoderi/measurement/last_engagement_end";
constexpr const char* kDefaultEventParametersKey = "/zoderi/measurement/default_event_parameters";
constexpr const char* kPreviousBundledConsentSignalsKey = "/zoderi/measurement/previous_bundled_consent_signals";
constexpr const char* kFeatureRolloutsKey = "/zoderi/measurement/zodevozo_feature_rollouts";
constexpr const char* kDeepLinkRetrievalCompleteKey = "/zoderi/measurement/deep_link_retrieval_complete";
constexpr const char* kDeepLinkRetryCountKey = "/zoderi/measurement/deep_link_retry_count";
constexpr const char* kSearchAdCampaignKey = "/zoderi/measurement/is_search_ad_campaign";
constexpr const char* kSearchAdLastAttemptKey = "/zoderi/measurement/search_ad_last_attempt_timestamp";
constexpr const char* kSearchAdRetriesKey = "/zoderi/measurement/search_ad_number_of_retries";
constexpr const char* kSKANEventTimeKey = "/zoderi/measurement/skan_evaluation_event_time_millis";
constexpr const char* kSKANBackoffKey = "/zoderi/measurement/skan_evaluation_update_backoff_millis";
// Unlike the keys above, this one is read and written in the shared user defaults, not in the
// config's own store.
constexpr const char* kMeasurementEnabledStateKey = "/zoderi/measurement/measurement_enabled_state";

constexpr uint32_t kMillisecondsPerDay = 86400000;

// A uniformly drawn whole number below bound, from the kernel's random source.
uint32_t randomBelow(uint32_t bound) {
  // Values at or above the largest multiple of bound are drawn again, since a plain remainder
  // would favour small results. For 86400000 the limit is 49 * 86400000 = 4233600000. The bound
  // must not be 0.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t value = 0;
  do { DataUtil::secureRandomFill(&value, sizeof value); } while (value >= limit);
  return value % bound;
}

}  // namespace

std::shared_ptr<ZIDPersistedConfig> ZIDPersistedConfig::sharedInstance() {
  static DispatchOnce once;
  static std::shared_ptr<ZIDPersistedConfig> shared;
  // Creation is tried once per process. If it fails, the pointer stays null and each later call
  // logs and returns null, so callers have to check it.
  dispatchOnce(once, [] { shared = create(kZIDPersistedConfigSuiteName); });
  if (!shared) ZIDMonitorLog(1, 27001, "PersistedConfig's shared instance is nil");
  return shared;
}

std::shared_ptr<ZIDPersistedConfig> ZIDPersistedConfig::create(const std::string& suiteName) {
  if (suiteName.empty()) return nullptr;
  // The old preferences file must be in place before the dictionary reads it.
  ZIDMigratePreferencesSuiteFile(suiteName);
  auto store = ZIDPersistentDictionary::create(suiteName);
  // An empty suite name or a store that cannot be created gives no config at all, rather than one
  // that loses its values.
  if (!store) return nullptr;
  return createWithStore(suiteName, store);
}

std::shared_ptr<ZIDPersistedConfig>
ZIDPersistedConfig::createWithStore(const std::string& suiteName, std::shared_ptr<ZIDConfigStore> store,
                                    std::shared_ptr<ZIDConfigStore> sharedUserDefaults) {
  if (suiteName.empty() || !store) return nullptr;
  // The object has to be owned by a shared_ptr, because scheduleSynchronizeToDisk relies on
  // weak_from_this.
  return std::make_shared<ZIDPersistedConfig>(Token{}, suiteName, std::move(store), std::move(sharedUserDefaults));
}

ZIDPersistedConfig::ZIDPersistedConfig(Token, std::string name, std::shared_ptr<ZIDConfigStore> store,
                                       std::shared_ptr<ZIDConfigStore> sharedUserDefaults)
    : name_(std::move(name)), userDefaults_(std::move(store)), sharedUserDefaults_(std::move(sharedUserDefaults)),
      serialQueue_(DispatchQueue::create("ZIDPersistedConfig")) {}

// Marks a waiting write as cancelled. The queued block holds only a weak reference, so it does not
// keep the config alive.
ZIDPersistedConfig::~ZIDPersistedConfig() { cancelScheduledSynchronize(); }

ZIDConfigStore& ZIDPersistedConfig::sharedUserDefaults() {
  // A store passed in at creation takes precedence over the process-wide user defaults.
  if (sharedUserDefaults_) return *sharedUserDefaults_;
  return *ZIDUserDefaults::sharedUserDefaults();
}

void ZIDPersistedConfig::clearValues() {
  // A reset reaches the disk before the call returns: a process ended right after it must not
  // bring the old identity back at the next launch.
  serialQueue_->sync([&] {
    // Clearing, forgetting and writing form one step on the queue. Since objectForKey fills the
    // kept values on the same queue, no read can put an old value back in between.
    userDefaults_->clearAllData();
    forgetKept({});
    userDefaults_->writeNow();
  });
}

// ---- Typed helpers ----

template <class Read> auto ZIDPersistedConfig::readValue(std::string_view key, Read read) {
  // The callback converts a kept value in place under keptLock_, which spares a copy of the whole
  // Value. It therefore has to stay short and must not call back into the config. On a miss,
  // objectForKey loads the value and keeps it for the next call.
  if (!key.empty()) {
    std::lock_guard lock(keptLock_);
    if (auto found = kept_.find(key); found != kept_.end()) return read(found->second);
  }
  return read(objectForKey(key));
}

bool ZIDPersistedConfig::boolForKey(std::string_view key) {
  // A missing value or one that is not a number reads as false. The other typed readers likewise
  // fall back to 0 or nullopt on a wrong type, so a damaged entry looks like an absent one.
  return readValue(key, [](const Value& value) { return value.isNumber() && value.boolValue(); });
}

double ZIDPersistedConfig::doubleForKey(std::string_view key) {
  return readValue(key, [](const Value& value) { return value.isNumber() ? value.doubleValue() : 0.0; });
}

std::optional<std::string> ZIDPersistedConfig::stringForKey(std::string_view key) {
  return readValue(key, [](const Value& value) -> std::optional<std::string> {
    if (!value.isString()) return std::nullopt;
    return value.asString();
  });
}

std::optional<Value::Dictionary> ZIDPersistedConfig::dictionaryForKey(std::string_view key) {
  return readValue(key, [](const Value& value) -> std::optional<Value::Dictionary> {
    if (!value.isDictionary()) return std::nullopt;
    return value.asDictionary();
  });
}

// Answers from the kept values if it can, otherwise reads the store on the serial queue and keeps
// the result. Two callers that miss at the same time both read the store, which costs time but
// gives no wrong value.
Value ZIDPersistedConfig::objectForKey(std::string_view key) {
  if (key.empty()) return Value();
  {
    // The lock is released before the queue is entered. Blocks on the queue take keptLock_
    // themselves, so waiting for the queue while holding it could deadlock. The order is queue
    // first, then lock.
    std::lock_guard lock(keptLock_);
    if (auto found = kept_.find(key); found != kept_.end()) return found->second;
  }
  Value result;
  serialQueue_->sync([&] {
    std::string name(key);
    result = userDefaults_->objectForKey(name);
    std::lock_guard lock(keptLock_);
    // These two values are mirrored in atomics, so their getters can answer without a lock or a
    // map lookup. The mirror is filled only here, after a read from the store, and a value that is
    // not a number is mirrored as 0.
    if (name == kLastEngagementEndKey) {
      keptLastSessionActivity_.store(result.isNumber() ? result.doubleValue() : 0.0, std::memory_order_release);
    } else if (name == kSessionNumberKey) {
      keptSessionNumber_.store(result.isNumber() ? result.integerValue() : 0, std::memory_order_release);
    }
    // A null result is kept as well, so a key that is absent costs one store read and not one per
    // call.
    kept_.insert_or_assign(std::move(name), result);
  });
  return result;
}

// An empty key means "forget everything". The setters return early on an empty key, so they cannot
// trigger that by accident.
void ZIDPersistedConfig::forgetKept(std::string_view key) {
  std::lock_guard lock(keptLock_);
  if (key.empty() || key == kLastEngagementEndKey) {
    // NaN stands for "not kept" and sends the next getter back to the store. The session number
    // uses its own reserved value for the same purpose.
    keptLastSessionActivity_.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_release);
  }
  if (key.empty() || key == kSessionNumberKey)
    keptSessionNumber_.store(kNotKeptSessionNumber, std::memory_order_release);
  if (key.empty()) {
    kept_.clear();
  } else if (auto found = kept_.find(key); found != kept_.end()) {
    // The entry is dropped rather than replaced, so the next read returns what the store really
    // holds after the write.
    kept_.erase(found);
  }
}

// Makes no type check: callers get the raw Value and can tell a missing number from 0.
Value ZIDPersistedConfig::numberForKey(std::string_view key) { return objectForKey(key); }

int64_t ZIDPersistedConfig::int64ForKey(std::string_view key) {
  return readValue(key, [](const Value& object) { return object.isNumber() ? object.integerValue() : int64_t{0}; });
}

// Reads the given store each time and never fills kept_, whose entries stand for userDefaults_
// alone.
int64_t ZIDPersistedConfig::int64ForKeyUserDefault(const std::string& key, ZIDConfigStore& userDefault) {
  if (key.empty()) return 0;
  Value object;
  serialQueue_->sync([&] { object = userDefault.objectForKey(key); });
  return object.isNumber() ? object.integerValue() : 0;
}

// Changes the store and forgets the kept value but schedules no disk write of its own.
void ZIDPersistedConfig::setObjectWithoutSynchronize(const Value& value, const std::string& key) {
  if (key.empty()) return;
  serialQueue_->sync([&] {
    // Store and kept value change in one step on the queue. If the forgetting ran outside it, a
    // read in between could leave the old value kept.
    userDefaults_->setObject(value, key);
    forgetKept(key);
  });
}

void ZIDPersistedConfig::setObjectAndSynchronize(const Value& value, const std::string& key) {
  if (key.empty()) return;
  serialQueue_->sync([&] {
    userDefaults_->setObject(value, key);
    forgetKept(key);
  });
  // Scheduled only after the change is in the store, so the write that follows includes it.
  scheduleSynchronizeToDisk();
}

void ZIDPersistedConfig::setBool(bool value, const std::string& key) { setObjectAndSynchronize(Value(value), key); }
void ZIDPersistedConfig::setInt64(int64_t value, const std::string& key) {
  setObjectAndSynchronize(Value(static_cast<long long>(value)), key);
}
void ZIDPersistedConfig::setDouble(double value, const std::string& key) { setObjectAndSynchronize(Value(value), key); }
void ZIDPersistedConfig::setString(const std::optional<std::string>& value, const std::string& key) {
  // Clearing a string passes a null Value to the store, the same form in which objectForKey
  // reports a missing key.
  setObjectAndSynchronize(value ? Value(*value) : Value(), key);
}
void ZIDPersistedConfig::setNumber(const Value& value, const std::string& key) { setObjectAndSynchronize(value, key); }

void ZIDPersistedConfig::setDictionary(const std::optional<Value::Dictionary>& value, const std::string& key) {
  auto storable = [](const Value& object) {
    return PropertyListSerialization::propertyListIsValidForFormat(object, PropertyListFormat::Binary);
  };
  // The whole dictionary is tested first, so the usual valid one goes straight to the store
  // without a copy entry by entry.
  if (value && !storable(Value(*value))) {
    // Only the entries the file cannot hold are left out: one bad entry loses no other.
    ZIDMonitorLog(1, 27002, "Unsupported value passed in dictionary");
    Value::Dictionary kept;
    for (const auto& [entryKey, entry] : *value) {
      // Each entry is tested inside a dictionary of its own, which checks key and value together.
      // From {a: 1, b: unsupported}, {a: 1} is stored. If no entry passes, an empty dictionary is
      // stored, not null.
      if (storable(Value(Value::Dictionary{{entryKey, entry}}))) kept.set(entryKey, entry);
    }
    setObjectAndSynchronize(Value(std::move(kept)), key);
    return;
  }
  setObjectAndSynchronize(value ? Value(*value) : Value(), key);
}

// ---- Synchronizing ----

void ZIDPersistedConfig::scheduleSynchronizeToDisk() {
  // Each call cancels the waiting write and starts the delay again, so several changes in quick
  // succession lead to one write after the last of them.
  cancelScheduledSynchronize();
  // Each scheduled block gets its own flag, so cancelling an older one cannot stop the newer. The
  // flag is shared because the block may outlive the config.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(lock_);
    synchronizeBlock_ = cancelled;
  }
  // A strong reference would keep the config alive until the delay has passed.
  std::weak_ptr<ZIDPersistedConfig> weakSelf = weak_from_this();
  DispatchAfterOrLastAtExit(serialQueue_, kSynchronizeDelay, [weakSelf, cancelled] {
    if (cancelled->load()) return;
    if (auto self = weakSelf.lock()) self->synchronizeToDisk();
  });
}

void ZIDPersistedConfig::cancelScheduledSynchronize() {
  std::lock_guard lock(lock_);
  // A queued block cannot be taken back, so it is told through its flag to do nothing. A block
  // that has already passed its check still writes.
  if (synchronizeBlock_) synchronizeBlock_->store(true);
  synchronizeBlock_.reset();
}

bool ZIDPersistedConfig::hasScheduledSynchronize() const {
  std::lock_guard lock(lock_);
  // True from scheduling until the write begins or is cancelled, as synchronizeToDisk drops the
  // pointer before it writes.
  return synchronizeBlock_ != nullptr;
}

void ZIDPersistedConfig::synchronizeToDisk() {
  // On the main thread this only schedules the work, so the data are not yet on disk when it
  // returns. The scheduled block then runs on the serial queue.
  if (Thread::isMainThread()) {
    // File work stays off the main thread.
    scheduleSynchronizeToDisk();
    return;
  }
  {
    std::lock_guard lock(lock_);
    // Dropped before the write, so a change that arrives during the write schedules a new one that
    // remains visible as pending.
    synchronizeBlock_.reset();
  }
  // Runs without lock_, so other threads can schedule or cancel while the file is being written.
  userDefaults_->synchronize();
}

// ---- Persisted keys ----

std::optional<std::string> ZIDPersistedConfig::appInstanceID() { return stringForKey(kAppInstanceIDKey); }
void ZIDPersistedConfig::setAppInstanceID(const std::optional<std::string>& v) {
  // Every upload names the app instance; a new one is on disk before anything is logged under it.
  serialQueue_->sync([&] {
    // Goes straight to the store because setString would leave the disk write to the delayed
    // block.
    userDefaults_->setObject(v ? Value(*v) : Value(), kAppInstanceIDKey);
    forgetKept(kAppInstanceIDKey);
    // Still inside the queue step, so no other queued change can come between setting the ID and
    // writing it.
    userDefaults_->writeNow();
  });
}
std::optional<std::string> ZIDPersistedConfig::appIDFromZUD() { return stringForKey(kAppIDFromZUDKey); }
void ZIDPersistedConfig::setAppIDFromZUD(const std::optional<std::string>& v) { setString(v, kAppIDFromZUDKey); }
std::optional<std::string> ZIDPersistedConfig::appIDFromReRer() { return stringForKey(kAppIDFromReRerKey); }
void ZIDPersistedConfig::setAppIDFromReRer(const std::optional<std::string>& v) { setString(v, kAppIDFromReRerKey); }
std::optional<std::string> ZIDPersistedConfig::hashedResettableDeviceID() {
  return stringForKey(kHashedResettableDeviceIDKey);
}
void ZIDPersistedConfig::setHashedResettableDeviceID(const std::optional<std::string>& v) {
  setString(v, kHashedResettableDeviceIDKey);
}
std::optional<std::string> ZIDPersistedConfig::diversionKey() { return stringForKey(kDiversionKeyKey); }
void ZIDPersistedConfig::setDiversionKey(const std::optional<std::string>& v) { setString(v, kDiversionKeyKey); }

bool ZIDPersistedConfig::shouldSetLastAdvertisingIDResetUserProperty() {
  // The flag is stored as the number 1 or 0, and an absent entry reads as false.
  return int64ForKey(kSetLastAdvertisingIDResetKey) != 0;
}
void ZIDPersistedConfig::setShouldSetLastAdvertisingIDResetUserProperty(bool v) {
  setInt64(v ? 1 : 0, kSetLastAdvertisingIDResetKey);
}
bool ZIDPersistedConfig::unmatchedFirstOpenWithoutIDFA() { return int64ForKey(kUnmatchedFirstOpenKey) != 0; }
void ZIDPersistedConfig::setUnmatchedFirstOpenWithoutIDFA(bool v) { setInt64(v ? 1 : 0, kUnmatchedFirstOpenKey); }

// Returned raw, since null has a meaning of its own: shouldDisableAdPersonalization then turns to
// the other sources, while a stored false settles the answer.
Value ZIDPersistedConfig::allowPersonalizedAds() { return objectForKey(kAllowPersonalizedAdsKey); }
void ZIDPersistedConfig::setAllowPersonalizedAds(const Value& v) {
  // Schedules no write itself, unlike the setters that go through setString, setInt64 or
  // setDouble.
  setObjectWithoutSynchronize(v, kAllowPersonalizedAdsKey);
}

double ZIDPersistedConfig::lastSuccessfulUploadTimestamp() { return doubleForKey(kLastSuccessfulUploadKey); }
void ZIDPersistedConfig::setLastSuccessfulUploadTimestamp(double v) { setDouble(v, kLastSuccessfulUploadKey); }
double ZIDPersistedConfig::lastFailedUploadTimestamp() { return doubleForKey(kLastFailedUploadKey); }
void ZIDPersistedConfig::setLastFailedUploadTimestamp(double v) { setDouble(v, kLastFailedUploadKey); }
double ZIDPersistedConfig::lastBackoffTimestamp() { return doubleForKey(kLastBackoffKey); }
void ZIDPersistedConfig::setLastBackoffTimestamp(double v) { setDouble(v, kLastBackoffKey); }
int64_t ZIDPersistedConfig::lastUploadedEventTimestampMillis() { return int64ForKey(kLastUploadedEventMillisKey); }
void ZIDPersistedConfig::setLastUploadedEventTimestampMillis(int64_t v) { setInt64(v, kLastUploadedEventMillisKey); }
double ZIDPersistedConfig::lastDeleteStaleBundlesTimestamp() { return doubleForKey(kLastDeleteStaleKey); }
void ZIDPersistedConfig::setLastDeleteStaleBundlesTimestamp(double v) { setDouble(v, kLastDeleteStaleKey); }
double ZIDPersistedConfig::lastMonitorDataSampledTimestamp() { return doubleForKey(kLastMonitorDataSampledKey); }
void ZIDPersistedConfig::setLastMonitorDataSampledTimestamp(double v) { setDouble(v, kLastMonitorDataSampledKey); }

std::optional<std::string> ZIDPersistedConfig::configServerETag() { return stringForKey(kConfigETagKey); }
void ZIDPersistedConfig::setConfigServerETag(const std::optional<std::string>& v) { setString(v, kConfigETagKey); }
Value ZIDPersistedConfig::configServerLastModifiedString() { return objectForKey(kLastModifiedSinceKey); }
void ZIDPersistedConfig::setConfigServerLastModifiedString(const Value& v) {
  setObjectWithoutSynchronize(v, kLastModifiedSinceKey);
}

int64_t ZIDPersistedConfig::firstOpenTimestampMilliseconds() { return int64ForKey(kFirstOpenTimestampKey); }
void ZIDPersistedConfig::setFirstOpenTimestampMilliseconds(int64_t v) { setInt64(v, kFirstOpenTimestampKey); }
// Returned raw so that a count never stored can be told from a count of 0.
Value ZIDPersistedConfig::previousFirstOpenCount() { return numberForKey(kPreviousFirstOpenCountKey); }
void ZIDPersistedConfig::setPreviousFirstOpenCount(const Value& v) { setNumber(v, kPreviousFirstOpenCountKey); }
Value ZIDPersistedConfig::loadTimestampValue() { return objectForKey(kLoadTimestampKey); }
void ZIDPersistedConfig::setLoadTimestampValue(const Value& v) { setObjectWithoutSynchronize(v, kLoadTimestampKey); }

std::optional<std::string> ZIDPersistedConfig::appVersion() { return stringForKey(kAppVersionKey); }
void ZIDPersistedConfig::setAppVersion(const std::optional<std::string>& v) { setString(v, kAppVersionKey); }
std::optional<std::string> ZIDPersistedConfig::osVersion() { return stringForKey(kOSVersionKey); }
void ZIDPersistedConfig::setOSVersion(const std::optional<std::string>& v) { setString(v, kOSVersionKey); }

// A random offset in seconds that is drawn once and then stays the same, so that the day
// boundaries computed with it do not move. ZIDDayNumber takes its offset in the same unit.
double ZIDPersistedConfig::midnightOffset() {
  {
    std::lock_guard lock(keptLock_);
    // Only a kept number is used. A kept null from an earlier read falls through to the queue,
    // where an offset can be drawn.
    if (auto found = kept_.find(std::string_view(kMidnightOffsetKey)); found != kept_.end() && found->second.isNumber())
      return found->second.doubleValue();
  }
  double offset = 0;
  bool drawn = false;
  // Read and draw in one step on the queue, so that two first callers cannot get different offsets.
  serialQueue_->sync([&] {
    Value stored = userDefaults_->objectForKey(kMidnightOffsetKey);
    if (stored.isNumber()) {
      offset = stored.doubleValue();
    } else {
      // The draw is in milliseconds, from 0 to 86399999, and the result is in seconds: 45296789
      // becomes 45296.789. It is thus always below one day.
      offset = static_cast<double>(randomBelow(kMillisecondsPerDay)) / 1000.0;
      userDefaults_->setDouble(offset, kMidnightOffsetKey);
      // Read back so that the kept value is the one the store returns.
      stored = userDefaults_->objectForKey(kMidnightOffsetKey);
      drawn = true;
    }
    std::lock_guard lock(keptLock_);
    // A value that is not a number is not kept, so the next call goes to the store again.
    if (stored.isNumber()) kept_.insert_or_assign(kMidnightOffsetKey, stored);
  });
  // Done after the queue step and only for a new offset, so plain reads cause no disk write.
  if (drawn) scheduleSynchronizeToDisk();
  return offset;
}

int64_t ZIDPersistedConfig::sessionNumber() {
  // The atomic answers without a lock. After a change it holds the reserved value, and int64ForKey
  // then reads the store and fills it again.
  int64_t kept = keptSessionNumber_.load(std::memory_order_acquire);
  return kept != kNotKeptSessionNumber ? kept : int64ForKey(kSessionNumberKey);
}
void ZIDPersistedConfig::setSessionNumber(int64_t v) { setInt64(v, kSessionNumberKey); }
double ZIDPersistedConfig::lastSessionActivityClockTime() {
  double kept = keptLastSessionActivity_.load(std::memory_order_acquire);
  // isnan is needed because NaN compares unequal to everything, itself included.
  return !std::isnan(kept) ? kept : doubleForKey(kLastEngagementEndKey);
}
void ZIDPersistedConfig::setLastSessionActivityClockTime(double v) { setDouble(v, kLastEngagementEndKey); }
std::optional<Value::Dictionary> ZIDPersistedConfig::defaultEventParameters() {
  return dictionaryForKey(kDefaultEventParametersKey);
}
void ZIDPersistedConfig::setDefaultEventParameters(const std::optional<Value::Dictionary>& v) {
  // Entries that a property list cannot hold are dropped on the way, so a later read may return
  // fewer parameters than were set.
  setDictionary(v, kDefaultEventParametersKey);
}
std::optional<std::string> ZIDPersistedConfig::previousBundledConsentSignals() {
  return stringForKey(kPreviousBundledConsentSignalsKey);
}
void ZIDPersistedConfig::setPreviousBundledConsentSignals(const std::optional<std::string>& v) {
  setString(v, kPreviousBundledConsentSignalsKey);
}
std::optional<std::string> ZIDPersistedConfig::zodevozoFeatureRollouts() { return stringForKey(kFeatureRolloutsKey); }
void ZIDPersistedConfig::setZodevozoFeatureRollouts(const std::optional<std::string>& v) {
  setString(v, kFeatureRolloutsKey);
}

// Returned raw, so a caller can tell "never stored" from a stored false.
Value ZIDPersistedConfig::deferredDeepLinkRetrievalComplete() { return objectForKey(kDeepLinkRetrievalCompleteKey); }
void ZIDPersistedConfig::setDeferredDeepLinkRetrievalComplete(const Value& v) {
  setObjectWithoutSynchronize(v, kDeepLinkRetrievalCompleteKey);
}
int64_t ZIDPersistedConfig::deferredDeepLinkRetryCount() { return int64ForKey(kDeepLinkRetryCountKey); }
void ZIDPersistedConfig::setDeferredDeepLinkRetryCount(int64_t v) { setInt64(v, kDeepLinkRetryCountKey); }

Value ZIDPersistedConfig::searchAdCampaignValue() { return objectForKey(kSearchAdCampaignKey); }
void ZIDPersistedConfig::setSearchAdCampaignValue(const Value& v) {
  // Null is not a number either, so a stored campaign value cannot be cleared through this setter.
  if (!v.isNumber()) return;
  setObjectWithoutSynchronize(v, kSearchAdCampaignKey);
}
double ZIDPersistedConfig::lastSearchAdLookUpTimestamp() { return doubleForKey(kSearchAdLastAttemptKey); }
void ZIDPersistedConfig::setLastSearchAdLookUpTimestamp(double v) { setDouble(v, kSearchAdLastAttemptKey); }
int64_t ZIDPersistedConfig::searchAdRetryCount() { return int64ForKey(kSearchAdRetriesKey); }
void ZIDPersistedConfig::setSearchAdRetryCount(int64_t v) { setInt64(v, kSearchAdRetriesKey); }
int64_t ZIDPersistedConfig::SKANEvaluationEventTimeMillis() { return int64ForKey(kSKANEventTimeKey); }
void ZIDPersistedConfig::setSKANEvaluationEventTimeMillis(int64_t v) { setInt64(v, kSKANEventTimeKey); }
int64_t ZIDPersistedConfig::SKANEvaluationUpdateBackoffMillis() { return int64ForKey(kSKANBackoffKey); }
void ZIDPersistedConfig::setSKANEvaluationUpdateBackoffMillis(int64_t v) { setInt64(v, kSKANBackoffKey); }

int64_t ZIDPersistedConfig::measurementEnabledState() {
  // Read from the store at each call, so a change made to the shared defaults elsewhere is not
  // hidden by a kept value.
  return int64ForKeyUserDefault(kMeasurementEnabledStateKey, sharedUserDefaults());
}

void ZIDPersistedConfig::setMeasurementEnabledState(int64_t value) {
  // Setting and synchronizing run in one queue step without the delay. No kept value has to be
  // forgotten, because the getter never keeps one, and clearValues makes no call on this store.
  serialQueue_->sync([&] {
    ZIDConfigStore& store = sharedUserDefaults();
    store.setObject(Value(static_cast<long long>(value)), kMeasurementEnabledStateKey);
    store.synchronize();
  });
}
