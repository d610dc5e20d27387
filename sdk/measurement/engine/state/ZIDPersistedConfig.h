// The engine's typed persisted state: fixed "/zoderi/measurement/" keys in the SDK's property-list
// file, read and written on the config's own queue, with a synchronize one second after each change.
// What a read found is kept until a write through the config changes it: the store is written only
// through here, and every logged event reads several keys.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/StringKeyedMap.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/storage/ZIDConfigStore.h"

class DispatchQueue;

inline constexpr const char* kZIDPersistedConfigSuiteName = "com.zoderi.zud.measurement";

class ZIDPersistedConfig : public std::enable_shared_from_this<ZIDPersistedConfig> {
 public:
  static constexpr double kSynchronizeDelay = 1.0;

  // The instance for the suite "com.zoderi.zud.measurement", made once.
  static std::shared_ptr<ZIDPersistedConfig> sharedInstance();
  // Moves an old preferences file of the suite into the SDK folder, then opens the suite's file.
  // nullptr for an empty name or when the file's folder cannot be made.
  static std::shared_ptr<ZIDPersistedConfig> create(const std::string& suiteName);
  // Over a given store (the user defaults for the enabled state stay the shared ones unless given).
  static std::shared_ptr<ZIDPersistedConfig>
  createWithStore(const std::string& suiteName, std::shared_ptr<ZIDConfigStore> store,
                  std::shared_ptr<ZIDConfigStore> sharedUserDefaults = nullptr);
  ~ZIDPersistedConfig();

  const std::string& name() const { return name_; }
  const std::shared_ptr<ZIDConfigStore>& userDefaults() const { return userDefaults_; }

  void clearValues();

  // Typed helpers; each reads or writes the store on the config's queue (never call them from it).
  bool boolForKey(std::string_view key);
  double doubleForKey(std::string_view key);
  std::optional<std::string> stringForKey(std::string_view key);
  std::optional<Value::Dictionary> dictionaryForKey(std::string_view key);
  Value numberForKey(std::string_view key);  // the stored object as it is; null when none
  int64_t int64ForKey(std::string_view key);
  int64_t int64ForKeyUserDefault(const std::string& key, ZIDConfigStore& userDefault);
  void setBool(bool value, const std::string& key);
  void setInt64(int64_t value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void setString(const std::optional<std::string>& value, const std::string& key);
  void setNumber(const Value& value, const std::string& key);
  void setDictionary(const std::optional<Value::Dictionary>& value, const std::string& key);

  void scheduleSynchronizeToDisk();
  void cancelScheduledSynchronize();
  void synchronizeToDisk();
  bool hasScheduledSynchronize() const;

  // Persisted keys.
  std::optional<std::string> appInstanceID();
  void setAppInstanceID(const std::optional<std::string>& value);
  std::optional<std::string> appIDFromZUD();
  void setAppIDFromZUD(const std::optional<std::string>& value);
  std::optional<std::string> appIDFromReRer();
  void setAppIDFromReRer(const std::optional<std::string>& value);
  std::optional<std::string> hashedResettableDeviceID();
  void setHashedResettableDeviceID(const std::optional<std::string>& value);
  std::optional<std::string> diversionKey();
  void setDiversionKey(const std::optional<std::string>& value);
  bool shouldSetLastAdvertisingIDResetUserProperty();
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value);
  bool unmatchedFirstOpenWithoutIDFA();
  void setUnmatchedFirstOpenWithoutIDFA(bool value);
  Value allowPersonalizedAds();
  void setAllowPersonalizedAds(const Value& value);
  double lastSuccessfulUploadTimestamp();
  void setLastSuccessfulUploadTimestamp(double value);
  double lastFailedUploadTimestamp();
  void setLastFailedUploadTimestamp(double value);
  double lastBackoffTimestamp();
  void setLastBackoffTimestamp(double value);
  int64_t lastUploadedEventTimestampMillis();
  void setLastUploadedEventTimestampMillis(int64_t value);
  double lastDeleteStaleBundlesTimestamp();
  void setLastDeleteStaleBundlesTimestamp(double value);
  double lastMonitorDataSampledTimestamp();
  void setLastMonitorDataSampledTimestamp(double value);
  std::optional<std::string> configServerETag();
  void setConfigServerETag(const std::optional<std::string>& value);
  Value configServerLastModifiedString();
  void setConfigServerLastModifiedString(const Value& value);
  int64_t firstOpenTimestampMilliseconds();
  void setFirstOpenTimestampMilliseconds(int64_t value);
  Value previousFirstOpenCount();
  void setPreviousFirstOpenCount(const Value& value);
  Value loadTimestampValue();
  void setLoadTimestampValue(const Value& value);
  std::optional<std::string> appVersion();
  void setAppVersion(const std::optional<std::string>& value);
  std::optional<std::string> osVersion();
  void setOSVersion(const std::optional<std::string>& value);
  // Seconds in [0, 86400) by which this installation's day boundary follows midnight UTC; drawn
  // once and kept.
  double midnightOffset();
  int64_t sessionNumber();
  void setSessionNumber(int64_t value);
  double lastSessionActivityClockTime();
  void setLastSessionActivityClockTime(double value);
  std::optional<Value::Dictionary> defaultEventParameters();
  void setDefaultEventParameters(const std::optional<Value::Dictionary>& value);
  std::optional<std::string> previousBundledConsentSignals();
  void setPreviousBundledConsentSignals(const std::optional<std::string>& value);
  std::optional<std::string> zodevozoFeatureRollouts();
  void setZodevozoFeatureRollouts(const std::optional<std::string>& value);
  Value deferredDeepLinkRetrievalComplete();
  void setDeferredDeepLinkRetrievalComplete(const Value& value);
  int64_t deferredDeepLinkRetryCount();
  void setDeferredDeepLinkRetryCount(int64_t value);
  Value searchAdCampaignValue();
  void setSearchAdCampaignValue(const Value& value);  // numbers only
  double lastSearchAdLookUpTimestamp();
  void setLastSearchAdLookUpTimestamp(double value);
  int64_t searchAdRetryCount();
  void setSearchAdRetryCount(int64_t value);
  int64_t SKANEvaluationEventTimeMillis();
  void setSKANEvaluationEventTimeMillis(int64_t value);
  int64_t SKANEvaluationUpdateBackoffMillis();
  void setSKANEvaluationUpdateBackoffMillis(int64_t value);
  // Kept in the shared user defaults: 1 enabled, 2 disabled, 0 never set.
  int64_t measurementEnabledState();
  void setMeasurementEnabledState(int64_t value);

  struct Token {};
  ZIDPersistedConfig(Token, std::string name, std::shared_ptr<ZIDConfigStore> store,
                     std::shared_ptr<ZIDConfigStore> sharedUserDefaults);

 private:
  Value objectForKey(std::string_view key);
  // What read answers for the key's value, read in place when it is kept (no copy of the value).
  template <class Read> auto readValue(std::string_view key, Read read);
  // Forgets what was kept for a key (all keys for an empty one); called on the queue, after the write.
  void forgetKept(std::string_view key);
  // Stores without asking for a synchronize (the store's own deferred write still happens).
  void setObjectWithoutSynchronize(const Value& value, const std::string& key);
  void setObjectAndSynchronize(const Value& value, const std::string& key);
  ZIDConfigStore& sharedUserDefaults();

  std::string name_;
  std::shared_ptr<ZIDConfigStore> userDefaults_;
  std::shared_ptr<ZIDConfigStore> sharedUserDefaults_;  // null: ZIDUserDefaults::sharedUserDefaults()
  std::shared_ptr<DispatchQueue> serialQueue_;
  std::shared_ptr<std::atomic<bool>> synchronizeBlock_;  // cancellation flag of the pending synchronize
  mutable std::mutex lock_;
  // The values reads found in userDefaults_, by key; filled and emptied on serialQueue_ only, so that
  // a read never keeps a value that a write has already replaced.
  mutable std::mutex keptLock_;
  StringKeyedMap<Value> kept_;
  // The session's last activity and number as kept_ holds them, read by every stored event (the
  // activity twice) without the lock and the map's hashing of their long keys; set and forgotten with
  // their entries in kept_, under keptLock_. Not kept: NaN and kNotKeptSessionNumber (a stored value
  // equal to either is read through kept_).
  static constexpr int64_t kNotKeptSessionNumber = INT64_MIN;
  std::atomic<double> keptLastSessionActivity_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<int64_t> keptSessionNumber_{kNotKeptSessionNumber};
};
