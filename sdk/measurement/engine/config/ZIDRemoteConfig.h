// The engine's view of the server-controlled measurement configuration: typed settings with
// defaults and bounds (downloaded as text, parsed and checked on first read), per-event
// configuration, consent configuration, data controls, the event-editing host built from the
// configuration's programs, the link to on-device experiments, and the service endpoints.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/StringKeyedMap.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSettings.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

class NumberFormatter;
class ZIDDatabase;
class ZMPBEventConfig;
class ZMPBMeasurementConfig;
class ZMPEventEditing;

// What the configuration needs of the experiment manager and of its client for this SDK.
class ZIDRemoteConfig;
class ZIDRemoteConfigExperiments {
 public:
  virtual ~ZIDRemoteConfigExperiments() = default;
  // Makes the newest received snapshot the active one; false (with error) when that fails.
  virtual bool activateLatestSnapshot(Error* error) = 0;
  // The active value of a flag, null when the snapshot has none.
  virtual Value flagValue(const std::string& name) = 0;
  virtual std::vector<int64_t> experimentIDs() = 0;
  virtual void reset() = 0;
  // The configuration becomes the client's delegate: it hears of new snapshots and fetch errors and
  // answers whether experiments may be fetched. Held weakly.
  virtual void setDelegate(std::weak_ptr<ZIDRemoteConfig> configuration) = 0;
};

class ZIDRemoteConfig : public ZIDRemoteConfigLimits,
                        public ZIDDatabaseSettings,
                        public std::enable_shared_from_this<ZIDRemoteConfig> {
 public:
  // The process-wide defaults-only instance (no app ID, database or configuration).
  static std::shared_ptr<ZIDRemoteConfig> defaultInstance();
  // nullptr (logged) for an empty app ID or no database; loads the stored configuration.
  static std::shared_ptr<ZIDRemoteConfig>
  initWithAppID(const std::string& appID, const std::shared_ptr<ZIDDatabase>& database,
                std::shared_ptr<ZIDRemoteConfigExperiments> experiments = nullptr);
  // Designated: with a configuration it is checked, stored and parsed; without one the stored
  // configuration is loaded.
  static std::shared_ptr<ZIDRemoteConfig>
  initWithAppIDDatabaseMeasurementConfig(const std::string& appID, const std::shared_ptr<ZIDDatabase>& database,
                                         const std::shared_ptr<ZMPBMeasurementConfig>& measurementConfig,
                                         std::shared_ptr<ZIDRemoteConfigExperiments> experiments = nullptr);
  ~ZIDRemoteConfig() override;

  bool isDefaultInstance() const { return isDefaultInstance_; }
  const std::string& appID() const { return appID_; }
  // Empties every cache, forgets the configuration and resets the experiments; the event-editing
  // host stays.
  void reset();

  // ---- Experiments ----
  void clientDidReceiveNewSnapshot();
  void clientDidReceiveFetchError(const Error& error);
  // Whether the engine may fetch experiments now (answered by the engine; NO without one).
  bool shouldFetchExperimentsForClient() const;
  void setShouldFetchExperimentsBlock(std::function<bool()> block);
  bool activateNewSnapshot();
  std::vector<int64_t> experimentIDs() const;

  // ---- Per-event configuration ----
  std::shared_ptr<ZMPBEventConfig> eventConfigWithName(const std::string& name) const;
  bool isEventBlocklisted(const std::string& name) const;
  bool isEventCustomConversion(const std::string& name) const;
  bool eventHasSamplingRate(const std::string& name) const;
  int32_t samplingRateForEvent(const std::string& name) const;

  // ---- Configuration-wide values ----
  int64_t version() const;
  std::optional<std::string> uploadSubdomain() const;
  std::vector<std::string> dataControls() const;
  double lastRemoteConfigUpdateTimestamp() const;
  bool isExpired() const;
  Value::Dictionary consentDefaults() const override;
  Value::Dictionary consentDelegations() const;
  std::set<std::string> corePlatformServices() const;
  bool isDMARegion() const;
  Value::Dictionary regionalDefaults() const;
  std::shared_ptr<ZMPBMeasurementConfig> remoteConfigProto() const;
  std::shared_ptr<ZMPEventEditing> eventEditing() const;

  // ---- Typed settings ----
#define ZID_SETTING_TYPE_TIME double
#define ZID_SETTING_TYPE_INT32 int32_t
#define ZID_SETTING_TYPE_INT64 int64_t
#define ZID_SETTING_TYPE_I32AS64 int64_t
#define ZID_SETTING_TYPE_BOOL bool
#define ZID_SETTING(accessor, key, reader, defaultValue, minimum, maximum) ZID_SETTING_TYPE_##reader accessor() const;
#define ZID_OVERRIDING_SETTING(accessor, key, reader, defaultValue, minimum, maximum)                                  \
  ZID_SETTING_TYPE_##reader accessor() const override;
#include "sdk/measurement/engine/config/ZIDRemoteConfigSettings.inc"
#undef ZID_OVERRIDING_SETTING
#undef ZID_SETTING
  int32_t maxBundlesCreatedPerIteration() const;
  int32_t maxPSMStartCount() const;
  bool sessionStitchingTokenFeatureEnabled() const;
  bool regionalDefaultsEnabled() const;
  bool maxPublicEventParamValueLimitFeatureEnabled() const { return true; }
  int64_t maxInternalEventParameterValueLength() const override;

  // ---- Readers (the parsed and checked number replaces the downloaded text in the cache) ----
  // Null for an empty key.
  Value numberFromCacheWithKey(std::string_view key, const Value& defaultValue, const std::optional<Value>& maxValue,
                               const std::optional<Value>& minValue,
                               const std::function<Value(const Value&)>& block = nullptr) const;
  int32_t intValueFromCacheWithKey(std::string_view key, int32_t defaultValue, int32_t maxValue,
                                   int32_t minValue) const;
  int64_t int64ValueFromCacheWithKey(std::string_view key, int64_t defaultValue, int64_t maxValue,
                                     int64_t minValue) const;
  int64_t int64ValueFromCacheWithKey(std::string_view key, int64_t defaultValue) const;
  bool boolValueFromCacheWithKey(std::string_view key, bool defaultValue) const;
  double timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue, double maxValue,
                                               double minValue) const;
  // The cached value of a setting as it stands (text, number or null).
  Value cachedValueForKey(std::string_view key) const;

  // ---- Update, parse and endpoints ----
  bool updateMeasurementConfig(const std::shared_ptr<ZMPBMeasurementConfig>& config);
  void parseRemoteConfigFromMeasurementConfig(const std::shared_ptr<ZMPBMeasurementConfig>& config);
  std::shared_ptr<ZMPBMeasurementConfig> measurementConfigFromDatabase();
  // nullopt (logged) without a platform.
  std::optional<std::string> remoteConfigURLWithPlatform(const std::optional<std::string>& platform, int64_t SDKVersion,
                                                         int64_t runtimeVersion) const;
  std::string uploadURL() const;
  // The tracking-consent status that selects the upload host family (3: the second family).
  void setAppDataConsentStatusBlock(std::function<int64_t()> block);

  struct Token {};
  ZIDRemoteConfig(Token, std::string appID, std::weak_ptr<ZIDDatabase> database,
                  std::shared_ptr<ZIDRemoteConfigExperiments> experiments, bool isDefault);

 private:
  void cacheValue(const Value& value, std::string_view key) const;
  // After each change of the cached settings or event configurations, with the lock held: the
  // answers kept below were read from an older cache.
  void cachesChanged() const;
  // A 32-bit setting's answer kept beside the generation of the cache it was read from, so that
  // the settings read for every event (limits, blocklist switches) take neither the lock nor a
  // look-up while the cache stays as it was.
  enum class SettingSlot : uint8_t {
#define ZID_SETTING(accessor, key, reader, defaultValue, minimum, maximum) accessor,
#define ZID_OVERRIDING_SETTING ZID_SETTING
#include "sdk/measurement/engine/config/ZIDRemoteConfigSettings.inc"
#undef ZID_OVERRIDING_SETTING
#undef ZID_SETTING
    count
  };
  template <class Read> int32_t keptSetting(SettingSlot slot, Read read) const;
  void refreshCachedExperimentFlags();
  bool setUpEventEditingWithPrograms(const Value::Array& programs);

  const std::string appID_;
  const std::weak_ptr<ZIDDatabase> database_;
  const std::shared_ptr<ZIDRemoteConfigExperiments> experiments_;
  const bool isDefaultInstance_;
  std::unique_ptr<NumberFormatter> numberFormatter_;

  // Guards every cache below; setting reads may come from any queue.
  mutable std::recursive_mutex mutex_;
  // Looked up by the callers' constant keys without making a string of them: every event asks for
  // a dozen settings, whose keys share their long first words, so they are hashed, not compared.
  mutable StringKeyedMap<Value> cachedValueByRemoteConfigKeys_;
  // The number cached for key, when one is (every event asks for a dozen settings, each cached as
  // a number after its first read): the typed readers' one look-up, made without building the
  // default and bounds that numberFromCacheWithKey needs for a first read or downloaded text.
  // It is read in place, as the reader converts it (int64_t or double), instead of copied.
  template <class Number> std::optional<Number> cachedNumber(std::string_view key) const;
  std::map<std::string, std::shared_ptr<ZMPBEventConfig>> cachedEventConfigByEventName_;
  // Whether cachedEventConfigByEventName_ holds any: most configurations have none, and then an
  // event's look-up needs no lock.
  std::atomic<bool> hasEventConfigs_{false};
  // Never 0, which no kept answer carries until it is first read.
  mutable std::atomic<uint32_t> cacheGeneration_{1};
  mutable std::array<std::atomic<uint64_t>, size_t(SettingSlot::count)> keptSettings_{};
  std::map<std::string, Value> cachedExperimentFlags_;
  std::vector<std::string> cachedDataControls_;
  Value::Dictionary cachedConsentDefaults_;
  Value::Dictionary cachedConsentDelegations_;
  std::set<std::string> cachedCorePlatformServices_;
  bool isDMARegion_ = true;
  Value::Dictionary cachedRegionalDefaults_;
  std::shared_ptr<ZMPBMeasurementConfig> remoteConfigProto_;
  std::shared_ptr<ZMPEventEditing> eventEditing_;
  // Whether eventEditing_ is set: most configurations have no programs, and then each event's
  // look-up needs no lock.
  std::atomic<bool> hasEventEditing_{false};
  bool hasNewSnapshot_ = false;
  std::function<bool()> shouldFetchExperimentsBlock_;
  std::function<int64_t()> appDataConsentStatusBlock_;
};
