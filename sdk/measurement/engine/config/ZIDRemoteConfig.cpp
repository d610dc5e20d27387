// The remote measurement configuration: creation, caches, the experiment link and the typed
// settings with their readers.
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/foundation/Date.h"
#include "platform/foundation/NumberFormatter.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEventConfig.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

namespace {

// The same key serves the experiment flag and its entry in cachedExperimentFlags_;
// refreshCachedExperimentFlags writes that entry and regionalDefaultsEnabled looks it up.
constexpr const char* kRegionalDefaultsFlag = "regional_defaults_enabled";
constexpr const char* kSessionStitchingTokenFlag = "session_stitching_token_feature_enabled";

// Applied to downloaded numbers before the bounds are checked, so 1500 becomes 1.5. Dividing by
// 1000.0 and not by an integer keeps the fraction.
Value secondsFromMilliseconds(const Value& number) {
  return Value(static_cast<double>(number.integerValue()) / 1000.0);
}

}  // namespace

// ---- Creation ----

ZIDRemoteConfig::ZIDRemoteConfig(Token, std::string appID, std::weak_ptr<ZIDDatabase> database,
                                 std::shared_ptr<ZIDRemoteConfigExperiments> experiments, bool isDefault)
    : appID_(std::move(appID)), database_(std::move(database)), experiments_(std::move(experiments)),
      isDefaultInstance_(isDefault), numberFormatter_(std::make_unique<NumberFormatter>()) {
  numberFormatter_->setNumberStyle(NumberFormatterStyle::Decimal);
}

// Defined here because the header only forward-declares NumberFormatter, and unique_ptr needs the
// complete type to delete it.
ZIDRemoteConfig::~ZIDRemoteConfig() = default;

// Static local initialisation builds the instance once even when several threads ask first. It
// skips the factory, so no experiments are linked and no stored configuration is loaded.
std::shared_ptr<ZIDRemoteConfig> ZIDRemoteConfig::defaultInstance() {
  static const std::shared_ptr<ZIDRemoteConfig> instance =
      std::make_shared<ZIDRemoteConfig>(Token{}, std::string(), std::weak_ptr<ZIDDatabase>(), nullptr, true);
  return instance;
}

std::shared_ptr<ZIDRemoteConfig>
ZIDRemoteConfig::initWithAppID(const std::string& appID, const std::shared_ptr<ZIDDatabase>& database,
                               std::shared_ptr<ZIDRemoteConfigExperiments> experiments) {
  if (appID.empty()) {
    ZIDMonitorLog(1, 29000, "Cannot init remote configuration without valid Zoderi App ID");
    return nullptr;
  }
  if (!database) {
    ZIDMonitorLog(1, 29001, "Cannot init remote configuration without valid database");
    return nullptr;
  }
  return initWithAppIDDatabaseMeasurementConfig(appID, database, nullptr, std::move(experiments));
}

std::shared_ptr<ZIDRemoteConfig>
ZIDRemoteConfig::initWithAppIDDatabaseMeasurementConfig(const std::string& appID,
                                                        const std::shared_ptr<ZIDDatabase>& database,
                                                        const std::shared_ptr<ZMPBMeasurementConfig>& measurementConfig,
                                                        std::shared_ptr<ZIDRemoteConfigExperiments> experiments) {
  // Both must be missing: an empty app ID with a database still makes an ordinary instance. A call
  // with neither creates a separate defaults-only object, not the one defaultInstance shares.
  bool isDefault = !database && appID.empty();
  // The object must already be owned by a shared_ptr when setDelegate takes its weak reference,
  // which is why this setup happens in the factory and not in the constructor.
  auto config = std::make_shared<ZIDRemoteConfig>(Token{}, appID, database, std::move(experiments), isDefault);
  if (config->experiments_) {
    config->experiments_->setDelegate(config);
    Error error;
    // A failure whose error has no domain passes without a log. Creation carries on after either
    // kind of failure, and the flags are still refreshed from whatever the experiments answer.
    if (!config->experiments_->activateLatestSnapshot(&error) && !error.domain().empty()) {
      ZIDMonitorLog(2, 29023, "Cannot activate stale snapshot. Error", {error.description()});
    }
    config->refreshCachedExperimentFlags();
  }
  if (!isDefault) {
    if (measurementConfig) {
      config->updateMeasurementConfig(measurementConfig);
    } else if (auto stored = config->measurementConfigFromDatabase()) {
      {
        // A stored configuration is put in place directly, without going through
        // updateMeasurementConfig, and then parsed. The lock covers just the pointer assignment.
        std::lock_guard lock(config->mutex_);
        config->remoteConfigProto_ = stored;
      }
      config->parseRemoteConfigFromMeasurementConfig(stored);
    }
  }
  return config;
}

void ZIDRemoteConfig::reset() {
  {
    std::lock_guard lock(mutex_);
    cachedValueByRemoteConfigKeys_.clear();
    cachedEventConfigByEventName_.clear();
    // The flag mirrors whether the map has entries and must change together with it;
    // eventConfigWithName trusts it without taking the lock.
    hasEventConfigs_.store(false, std::memory_order_release);
    // Without this the 32-bit settings would go on answering from keptSettings_ with values read
    // before the caches were emptied.
    cachesChanged();
    cachedDataControls_.clear();
    cachedExperimentFlags_.clear();
    cachedConsentDefaults_.clear();
    cachedConsentDelegations_.clear();
    cachedCorePlatformServices_.clear();
    cachedRegionalDefaults_.clear();
    isDMARegion_ = true;
    // The default instance keeps its configuration pointer through a reset; its caches are emptied
    // like those of an ordinary one.
    if (!isDefaultInstance_) remoteConfigProto_.reset();
  }
  // Runs after mutex_ is released, so the experiment manager's code is not executed while other
  // threads wait for the configuration lock.
  if (experiments_) experiments_->reset();
}

// ---- Experiments ----

void ZIDRemoteConfig::clientDidReceiveNewSnapshot() {
  // Arrival is merely noted here. The flags in use do not change until activateNewSnapshot is
  // called.
  std::lock_guard lock(mutex_);
  hasNewSnapshot_ = true;
}

void ZIDRemoteConfig::clientDidReceiveFetchError(const Error& error) {
  ZIDMonitorLog(2, 29025, "Cannot fetch experiment. Error", {error.description()});
}

bool ZIDRemoteConfig::shouldFetchExperimentsForClient() const {
  std::function<bool()> block;
  {
    std::lock_guard lock(mutex_);
    // The block is copied under the lock and called outside it, so it can take its time or use
    // this object without holding up other readers. An unset block answers false.
    block = shouldFetchExperimentsBlock_;
  }
  return block && block();
}

void ZIDRemoteConfig::setShouldFetchExperimentsBlock(std::function<bool()> block) {
  std::lock_guard lock(mutex_);
  shouldFetchExperimentsBlock_ = std::move(block);
}

bool ZIDRemoteConfig::activateNewSnapshot() {
  {
    std::lock_guard lock(mutex_);
    // The mark set by clientDidReceiveNewSnapshot gates the work. It is cleared only after a
    // successful activation, so a failed attempt leaves it set and the next call tries again.
    if (!hasNewSnapshot_) return false;
  }
  if (!experiments_) return false;
  Error error;
  if (!experiments_->activateLatestSnapshot(&error)) {
    ZIDMonitorLog(2, 29024, "Cannot activate snapshot. Error", {error.description()});
    return false;
  }
  // Must follow activation, since flagValue answers from the active snapshot; refreshed earlier,
  // the cache would keep the previous snapshot's flag.
  refreshCachedExperimentFlags();
  std::lock_guard lock(mutex_);
  hasNewSnapshot_ = false;
  return true;
}

void ZIDRemoteConfig::refreshCachedExperimentFlags() {
  // The experiments are asked before the lock is taken, so their code does not run under mutex_.
  Value flag = experiments_ ? experiments_->flagValue(kRegionalDefaultsFlag) : Value();
  std::lock_guard lock(mutex_);
  // A flag absent from the snapshot is removed, not stored as null, so that
  // regionalDefaultsEnabled falls through to the downloaded setting.
  if (flag.isNull()) cachedExperimentFlags_.erase(kRegionalDefaultsFlag);
  else cachedExperimentFlags_[kRegionalDefaultsFlag] = flag;
}

std::vector<int64_t> ZIDRemoteConfig::experimentIDs() const {
  return experiments_ ? experiments_->experimentIDs() : std::vector<int64_t>{};
}

// ---- Per-event configuration ----

std::shared_ptr<ZMPBEventConfig> ZIDRemoteConfig::eventConfigWithName(const std::string& name) const {
  if (name.empty()) {
    ZIDMonitorLog(5, 29006, "Cannot find event config with empty event name");
    return nullptr;
  }
  // Pairs with the release store made when the map changes. With no event configurations the
  // answer is null without locking.
  if (!hasEventConfigs_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = cachedEventConfigByEventName_.find(name);
  return found == cachedEventConfigByEventName_.end() ? nullptr : found->second;
}

bool ZIDRemoteConfig::isEventBlocklisted(const std::string& name) const {
  auto config = eventConfigWithName(name);
  // An event's own configuration can only add a block: when its field is false or unset, the
  // public or internal switch below still decides.
  if (config && ZMPBHasField(config.get(), ZMPBEventConfig::blocklisted) &&
      ZMPBGetBool(config.get(), ZMPBEventConfig::blocklisted))
    return true;
  // A leading underscore marks an internal event: "_abc" follows blocklistInternal and "abc"
  // follows blocklistPublic. An empty name is treated as internal.
  bool isPublic = !name.empty() && name[0] != '_';
  return isPublic ? blocklistPublic() : blocklistInternal();
}

bool ZIDRemoteConfig::isEventCustomConversion(const std::string& name) const {
  auto config = eventConfigWithName(name);
  return config && ZMPBHasField(config.get(), ZMPBEventConfig::custom_conversion) &&
         ZMPBGetBool(config.get(), ZMPBEventConfig::custom_conversion);
}

// Reports that the field is present, whatever its value. A rate of 0 gives true here while
// samplingRateForEvent answers 1.
bool ZIDRemoteConfig::eventHasSamplingRate(const std::string& name) const {
  auto config = eventConfigWithName(name);
  return config && ZMPBHasField(config.get(), ZMPBEventConfig::sampling_rate);
}

int32_t ZIDRemoteConfig::samplingRateForEvent(const std::string& name) const {
  auto config = eventConfigWithName(name);
  if (!config) return 1;
  int32_t rate = ZMPBGetInt32(config.get(), ZMPBEventConfig::sampling_rate);
  // Rates outside 2 to 65535 fall back to 1, so 0, -5 and 70000 all give 1, while 10 stays 10.
  // Callers therefore never receive zero or a negative rate.
  return rate >= 2 && rate <= 65535 ? rate : 1;
}

// ---- Configuration-wide values ----

int64_t ZIDRemoteConfig::version() const {
  auto proto = remoteConfigProto();
  // An unset version gives -1, which keeps it distinct from a configuration that carries version
  // 0.
  if (!proto || !ZMPBHasField(proto.get(), ZMPBMeasurementConfig::version)) return -1;
  return ZMPBGetInt64(proto.get(), ZMPBMeasurementConfig::version);
}

std::optional<std::string> ZIDRemoteConfig::uploadSubdomain() const {
  auto proto = remoteConfigProto();
  if (!proto) return std::nullopt;
  return ZMPBGetString(proto.get(), ZMPBMeasurementConfig::upload_subdomain);
}

std::vector<std::string> ZIDRemoteConfig::dataControls() const {
  std::lock_guard lock(mutex_);
  return cachedDataControls_;
}

double ZIDRemoteConfig::lastRemoteConfigUpdateTimestamp() const {
  if (isDefaultInstance_) {
    ZIDMonitorLog(2, 29008, "Cannot fetch the last configuration update timestamp from the default instance");
    return 0;
  }
  // The database is held weakly, so it may be gone by now. That case, a failed query and a missing
  // timestamp all give 0, which isExpired then measures as an age counted from 1970.
  auto database = database_.lock();
  if (!database) return 0;
  Error error;
  auto timestamp = database->lastRemoteConfigUpdateTimestamp(&error);
  if (!timestamp && !error.domain().empty()) {
    ZIDMonitorLog(4, 29009, "Failed to query last configuration update timestamp. Error", {error.description()});
  }
  return timestamp.value_or(0);
}

bool ZIDRemoteConfig::isExpired() const {
  if (isDefaultInstance_) {
    ZIDMonitorLog(2, 29007, "Cannot fetch the last update timestamp from the default configuration");
    return false;
  }
  double now = Date::now().timeIntervalSince1970();
  // The absolute difference also expires a timestamp that lies in the future, as after the clock
  // was set back. With an interval of 3600, a stamp 4000 seconds ahead expires just like one 4000
  // seconds old, and exactly 3600 counts as expired.
  return std::fabs(now - lastRemoteConfigUpdateTimestamp()) >= remoteConfigCacheTimeInterval();
}

Value::Dictionary ZIDRemoteConfig::consentDefaults() const {
  std::lock_guard lock(mutex_);
  return cachedConsentDefaults_;
}

Value::Dictionary ZIDRemoteConfig::consentDelegations() const {
  std::lock_guard lock(mutex_);
  return cachedConsentDelegations_;
}

std::set<std::string> ZIDRemoteConfig::corePlatformServices() const {
  std::lock_guard lock(mutex_);
  return cachedCorePlatformServices_;
}

bool ZIDRemoteConfig::isDMARegion() const {
  std::lock_guard lock(mutex_);
  return isDMARegion_;
}

Value::Dictionary ZIDRemoteConfig::regionalDefaults() const {
  std::lock_guard lock(mutex_);
  return cachedRegionalDefaults_;
}

std::shared_ptr<ZMPBMeasurementConfig> ZIDRemoteConfig::remoteConfigProto() const {
  std::lock_guard lock(mutex_);
  return remoteConfigProto_;
}

std::shared_ptr<ZMPEventEditing> ZIDRemoteConfig::eventEditing() const {
  // Lets callers skip the lock when no event-editing host is set.
  if (!hasEventEditing_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(mutex_);
  return eventEditing_;
}

// ---- Readers ----

void ZIDRemoteConfig::cacheValue(const Value& value, std::string_view key) const {
  // Null and empty text are refused, so an existing entry is left as it was and the generation
  // does not move.
  if (key.empty() || value.isNull() || (value.isString() && value.asString().empty())) {
    ZIDMonitorLog(5, 29019, "Cannot cache empty configuration value");
    return;
  }
  // Taken again by numberFromCacheWithKey's own thread, which already holds it; this nesting is
  // why the mutex is recursive.
  std::lock_guard lock(mutex_);
  auto found = cachedValueByRemoteConfigKeys_.find(key);
  if (found != cachedValueByRemoteConfigKeys_.end()) found->second = value;
  else cachedValueByRemoteConfigKeys_.emplace(std::string(key), value);
  // One changed key outdates the kept answers of all settings, since they share a single
  // generation.
  cachesChanged();
}

void ZIDRemoteConfig::cachesChanged() const {
  // A relaxed load is enough because writers are serialised by mutex_. The release store below
  // publishes the change to keptSetting, which reads without the lock.
  uint32_t next = cacheGeneration_.load(std::memory_order_relaxed) + 1;
  // After 4294967295 the counter would wrap to 0, the generation of a zero-initialised slot, and a
  // setting never read would appear to have the kept answer 0.
  if (next == 0) next = 1;
  cacheGeneration_.store(next, std::memory_order_release);
}

// The generation is read before the setting: a change made between the two leaves the answer
// kept under the older generation, which the next read no longer takes.
template <class Read> int32_t ZIDRemoteConfig::keptSetting(SettingSlot slot, Read read) const {
  // Generation and answer share one 64-bit atomic, generation in the upper half, so a reader
  // cannot pair one write's generation with another's answer. A first read that caches its number
  // raises the generation itself, so its answer is stored already outdated; the second read finds
  // the cached number, changes nothing, and its answer is the one that lasts.
  std::atomic<uint64_t>& kept = keptSettings_[size_t(slot)];
  const uint32_t generation = cacheGeneration_.load(std::memory_order_acquire);
  const uint64_t answer = kept.load(std::memory_order_acquire);
  if (uint32_t(answer >> 32) == generation) return int32_t(uint32_t(answer));
  const int32_t value = read();
  // The cast to uint32_t stops sign extension: -1 must fill just the lower half, or it would
  // overwrite the generation with ones.
  kept.store(uint64_t(generation) << 32 | uint32_t(value), std::memory_order_release);
  return value;
}

Value ZIDRemoteConfig::cachedValueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = cachedValueByRemoteConfigKeys_.find(key);
  return found == cachedValueByRemoteConfigKeys_.end() ? Value() : found->second;
}

// Resolves a setting once and writes the outcome back, so later reads find a number. A missing
// entry takes the default; text is parsed, converted by block, then checked against the bounds.
// The default is used as given, neither converted nor checked, so callers must pass it in the
// final unit and within range.
Value ZIDRemoteConfig::numberFromCacheWithKey(std::string_view key, const Value& defaultValue,
                                              const std::optional<Value>& maxValue,
                                              const std::optional<Value>& minValue,
                                              const std::function<Value(const Value&)>& block) const {
  if (key.empty()) {
    ZIDMonitorLog(7, 29020, "Cannot get setting with empty key from cache");
    return Value();
  }
  // Held from look-up to write-back, so two threads cannot resolve the same text at once, and the
  // shared number formatter is used by one thread at a time.
  std::lock_guard lock(mutex_);
  // The typed readers answer a number cached before (the usual case) from cachedNumber; here the
  // setting is first read, or was cached as downloaded text. A number that another queue cached
  // since then is answered as it stands.
  auto found = cachedValueByRemoteConfigKeys_.find(key);
  if (found == cachedValueByRemoteConfigKeys_.end() || found->second.isNull()) {
    cacheValue(defaultValue, key);
    return defaultValue;
  }
  if (found->second.isNumber()) return found->second;
  Value cached = found->second;
  Value parsed;
  if (cached.isString()) {
    // Text that does not parse leaves parsed null, which the range test below turns into the
    // default.
    if (auto number = numberFormatter_->numberFromString(cached.asString())) parsed = *number;
  } else {
    ZIDMonitorLog(2, 29018, "Cannot parse number from non-string", {cached.description()});
  }
  // Conversion comes before the range test because the bounds are in the converted unit. For a
  // time limited to 1 to 60 seconds, the text "5000" becomes 5 and passes; compared unconverted it
  // would be rejected.
  if (!parsed.isNull() && block) parsed = block(parsed);
  // Both bounds are inclusive and an absent one is not checked. A value out of range is replaced
  // by the default, not clamped to the nearer bound.
  bool outOfRange = parsed.isNull() || !parsed.isNumber() ||
                    (minValue && parsed.doubleValue() < minValue->doubleValue()) ||
                    (maxValue && parsed.doubleValue() > maxValue->doubleValue());
  Value result = outOfRange ? defaultValue : parsed;
  // The default is cached for bad input too, so the faulty text is replaced and not parsed again
  // on each read.
  cacheValue(result, key);
  return result;
}

template <class Number> std::optional<Number> ZIDRemoteConfig::cachedNumber(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = cachedValueByRemoteConfigKeys_.find(key);
  // Downloaded text also gives nullopt, which sends the typed reader on to numberFromCacheWithKey
  // to parse it.
  if (found == cachedValueByRemoteConfigKeys_.end() || !found->second.isNumber()) return std::nullopt;
  // Chosen at compile time by the reader's type: a cached 1.5 seconds must be read as a double to
  // keep its fraction.
  if constexpr (std::is_floating_point_v<Number>) return found->second.doubleValue();
  else return found->second.integerValue();
}

int32_t ZIDRemoteConfig::intValueFromCacheWithKey(std::string_view key, int32_t defaultValue, int32_t maxValue,
                                                  int32_t minValue) const {
  if (auto cached = cachedNumber<int64_t>(key)) return static_cast<int32_t>(*cached);
  return static_cast<int32_t>(
      numberFromCacheWithKey(key, Value(defaultValue), Value(maxValue), Value(minValue)).integerValue());
}

int64_t ZIDRemoteConfig::int64ValueFromCacheWithKey(std::string_view key, int64_t defaultValue, int64_t maxValue,
                                                    int64_t minValue) const {
  if (auto cached = cachedNumber<int64_t>(key)) return *cached;
  return numberFromCacheWithKey(key, Value(static_cast<long long>(defaultValue)),
                                Value(static_cast<long long>(maxValue)), Value(static_cast<long long>(minValue)))
      .integerValue();
}

int64_t ZIDRemoteConfig::int64ValueFromCacheWithKey(std::string_view key, int64_t defaultValue) const {
  // Without bounds, any number that parses is accepted; the default serves for missing or
  // unparsable text.
  if (auto cached = cachedNumber<int64_t>(key)) return *cached;
  return numberFromCacheWithKey(key, Value(static_cast<long long>(defaultValue)), std::nullopt, std::nullopt)
      .integerValue();
}

bool ZIDRemoteConfig::boolValueFromCacheWithKey(std::string_view key, bool defaultValue) const {
  // Booleans are integers limited to 0 and 1. Downloaded "1" is true and "0" is false, while "2"
  // is out of range and gives the default.
  return intValueFromCacheWithKey(key, defaultValue ? 1 : 0, 1, 0) == 1;
}

double ZIDRemoteConfig::timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue,
                                                              double maxValue, double minValue) const {
  // Already in seconds once cached, so it must not pass through the millisecond conversion again.
  if (auto cached = cachedNumber<double>(key)) return *cached;
  // Default and bounds are given in seconds but the downloaded text is in milliseconds: "3600000"
  // is cached and answered as 3600.
  return numberFromCacheWithKey(key, Value(defaultValue), Value(maxValue), Value(minValue), secondsFromMilliseconds)
      .doubleValue();
}

// ---- Typed settings ----

#define ZID_READ_TIME(slot, key, d, lo, hi) timeIntervalInSecondsFromCacheWithKey(key, d, hi, lo)
// The settings list gives the minimum first, while the readers take the maximum first, so hi and
// lo are swapped here. The lambda runs inside keptSetting before it returns, so capturing by
// reference is enough.
#define ZID_READ_INT32(slot, key, d, lo, hi) keptSetting(slot, [&] { return intValueFromCacheWithKey(key, d, hi, lo); })
// Read, bounded and kept as 32 bits, then widened for accessors that return int64_t.
#define ZID_READ_I32AS64(slot, key, d, lo, hi) static_cast<int64_t>(ZID_READ_INT32(slot, key, d, lo, hi))
// Not kept in a slot, which has room for 32 bits of answer; these settings, like the times, go to
// the locked cache on each read.
#define ZID_READ_INT64(slot, key, d, lo, hi) int64ValueFromCacheWithKey(key, d, hi, lo)
#define ZID_READ_BOOL(slot, key, d, lo, hi)                                                                            \
  (keptSetting(slot, [&] { return int32_t(boolValueFromCacheWithKey(key, d)); }) != 0)
// Turns each entry of the settings list into an accessor definition. The header includes the same
// list for the declarations and the SettingSlot enumerators, so an accessor's name also selects
// its slot.
#define ZID_SETTING(accessor, key, reader, defaultValue, minimum, maximum)                                             \
  ZID_SETTING_TYPE_##reader ZIDRemoteConfig::accessor() const {                                                        \
    return ZID_READ_##reader(SettingSlot::accessor, key, defaultValue, minimum, maximum);                              \
  }
// Overriding settings need no separate form here, because override belongs on the in-class
// declaration and may not be repeated on the definition.
#define ZID_OVERRIDING_SETTING ZID_SETTING
#include "sdk/measurement/engine/config/ZIDRemoteConfigSettings.inc"
#undef ZID_OVERRIDING_SETTING
#undef ZID_SETTING
#undef ZID_READ_TIME
#undef ZID_READ_INT32
#undef ZID_READ_I32AS64
#undef ZID_READ_INT64
#undef ZID_READ_BOOL

int32_t ZIDRemoteConfig::maxBundlesCreatedPerIteration() const {
  return static_cast<int32_t>(
      timeIntervalInSecondsFromCacheWithKey("measurement.upload.max_bundles_created_per_iteration", 100, 10000, 1));
}

int32_t ZIDRemoteConfig::maxPSMStartCount() const {
  auto monitor = ZIDMonitor::sharedMonitor();
  // Debug mode answers the setting's upper bound, 10, without consulting the cache. It is checked
  // on each call, so switching the mode takes effect at once.
  if (monitor && monitor->isDebugModeEnabled()) return 10;
  return intValueFromCacheWithKey("measurement.psm_start_count", 3, 10, 0);
}

bool ZIDRemoteConfig::sessionStitchingTokenFeatureEnabled() const {
  // Asked of the experiments on each call, unlike the regional defaults flag, which is cached. A
  // non-null flag overrides the downloaded setting, even when it is false.
  Value flag = experiments_ ? experiments_->flagValue(kSessionStitchingTokenFlag) : Value();
  if (!flag.isNull()) return flag.boolValue();
  return boolValueFromCacheWithKey("measurement.session_stitching_token_enabled", false);
}

bool ZIDRemoteConfig::regionalDefaultsEnabled() const {
  {
    std::lock_guard lock(mutex_);
    auto found = cachedExperimentFlags_.find(kRegionalDefaultsFlag);
    // A cached flag, true or false, wins over the downloaded setting. With neither present, the
    // answer is true.
    if (found != cachedExperimentFlags_.end()) return found->second.boolValue();
  }
  return boolValueFromCacheWithKey("measurement.regional_defaults_enabled", true);
}

int64_t ZIDRemoteConfig::maxInternalEventParameterValueLength() const {
  // Internal events get at least 256 whatever the public limit: a public limit of 100 gives 256,
  // and one of 500 gives 500.
  return std::max<int64_t>(256, maxPublicEventParameterValueLength());
}
