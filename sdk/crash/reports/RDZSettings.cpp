// Settings cache: load, validate against the cache key, write a fresh key, delete; and the getters.
#include "sdk/crash/reports/RDZSettings.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"

RDZSettings::RDZSettings(std::shared_ptr<RDZFileManager> fileManager,
                         std::shared_ptr<RDZApplicationIdentifierModel> appIDModel)
    : fileManager_(std::move(fileManager)), appIDModel_(std::move(appIDModel)) {}

void RDZSettings::reloadFromCacheWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp) {
  auto data = fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath());
  if (!data) {
    RDZDebugLog("[Rodovadiruz:Settings] No settings were cached");
    return;
  }
  Error error;
  bool loaded;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto parsed = JSONSerialization::JSONObjectWithData(*data, 0, &error);
    // The document is a JSON object; anything else counts as unreadable.
    if (parsed && !parsed->isDictionary()) {
      parsed.reset();
      error = Error::withDescription("RDZSettings", 0, "The settings document is not a JSON object.");
    }
    settingsDictionary_ = parsed;
    loaded = settingsDictionary_.has_value();
  }
  if (!loaded) {
    RDZErrorLog("Could not load settings file data with error: %s", error.localizedDescription().c_str());
    deleteCachedSettings();
    return;
  }
  auto key = loadCacheKey();
  if (!key) {
    RDZErrorLog("Could not load settings cache key");
    deleteCachedSettings();
    return;
  }
  const Value& appID = (*key)["zoderi_app_id"];
  if (!appID.isString() || appID.asString() != zoderiAppID) {
    RDZDebugLog("[Rodovadiruz:Settings] Invalidating settings cache because Zoderi App ID changed");
    deleteCachedSettings();
    return;
  }
  double createdAt = static_cast<double>(static_cast<uint32_t>((*key)["created_at"].doubleValue()));
  if (createdAt + static_cast<double>(cacheDurationSeconds()) < currentTimestamp) {
    RDZDebugLog("[Rodovadiruz:Settings] Settings TTL expired");
    setCacheKeyExpired(true);
  }
  std::string buildInstanceID = appIDModel_ ? appIDModel_->buildInstanceID() : std::string();
  std::string appVersion = appIDModel_ ? appIDModel_->synthesizedVersion() : std::string();
  if (!(*key)["build_instance_id"].isString() || (*key)["build_instance_id"].asString() != buildInstanceID) {
    RDZDebugLog("[Rodovadiruz:Settings] Settings expired because build instance changed");
    setCacheKeyExpired(true);
  }
  if (!(*key)["app_version"].isString() || (*key)["app_version"].asString() != appVersion) {
    RDZDebugLog("[Rodovadiruz:Settings] Settings expired because app version changed");
    setCacheKeyExpired(true);
  }
}

void RDZSettings::cacheSettingsWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp) {
  Value key = Value::dictionary({
      {"created_at", Value(currentTimestamp)},
      {"zoderi_app_id", Value(zoderiAppID)},
      {"build_instance_id", Value(appIDModel_ ? appIDModel_->buildInstanceID() : std::string())},
      {"app_version", Value(appIDModel_ ? appIDModel_->synthesizedVersion() : std::string())},
  });
  Error error;
  auto data = JSONSerialization::dataWithJSONObject(key, 0, &error);
  if (!data) {
    RDZErrorLog("Could not create settings cache key with error: %s", error.localizedDescription().c_str());
    return;
  }
  std::string path = fileManager_->settingsCacheKeyPath();
  if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  fileManager_->createFileAtPath(path, *data);
  setCacheKeyExpired(false);
  reloadFromCacheWithZoderiAppID(zoderiAppID, currentTimestamp);
}

std::optional<Value> RDZSettings::loadCacheKey() const {
  auto data = fileManager_->dataWithContentsOfFile(fileManager_->settingsCacheKeyPath());
  if (!data) return std::nullopt;
  auto key = JSONSerialization::JSONObjectWithData(*data, JSONReadingFragmentsAllowed);
  if (!key || !key->isDictionary()) return std::nullopt;
  return key;
}

void RDZSettings::deleteCachedSettings() {
  // Removed before returning: a removal left pending on another queue could delete the files that
  // the next download writes right after.
  for (const std::string& path : {fileManager_->settingsFilePath(), fileManager_->settingsCacheKeyPath()}) {
    if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  isCacheKeyExpired_ = true;
  settingsDictionary_.reset();
}

void RDZSettings::setCacheKeyExpired(bool expired) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  isCacheKeyExpired_ = expired;
}

std::optional<Value> RDZSettings::settingsDictionary() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return settingsDictionary_;
}

Value RDZSettings::appSettings() const { return member(nullptr, "app"); }
Value RDZSettings::sessionSettings() const { return member(nullptr, "session"); }
Value RDZSettings::featuresSettings() const { return member(nullptr, "features"); }
Value RDZSettings::zodedeSettings() const { return member(nullptr, "zodede"); }

Value RDZSettings::member(const char* section, const char* key) const {
  auto document = settingsDictionary();
  if (!document) return Value();
  const Value& scope = section != nullptr ? (*document)[section] : *document;
  if (!scope.isDictionary()) return Value();
  return scope[key];
}

bool RDZSettings::isCacheExpired() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !settingsDictionary_ || isCacheKeyExpired_;
}

namespace {

uint32_t u32(const Value& value, uint32_t fallback) {
  return value.isNumber() ? static_cast<uint32_t>(value.unsignedValue()) : fallback;
}
bool flag(const Value& value, bool fallback) { return value.isNumber() ? value.boolValue() : fallback; }
double real(const Value& value, double fallback) { return value.isNumber() ? value.doubleValue() : fallback; }

}  // namespace

uint32_t RDZSettings::cacheDurationSeconds() const { return u32(member(nullptr, "cache_duration"), 3600); }
bool RDZSettings::errorReportingEnabled() const { return flag(member("features", "collect_logged_exceptions"), true); }
bool RDZSettings::customExceptionsEnabled() const { return errorReportingEnabled(); }
bool RDZSettings::collectReportsEnabled() const { return flag(member("features", "collect_reports"), true); }
bool RDZSettings::metricKitCollectionEnabled() const { return flag(member("features", "collect_metric_kit"), false); }
uint32_t RDZSettings::logBufferSize() const { return u32(member("session", "log_buffer_size"), 64000); }
uint32_t RDZSettings::errorLogBufferSize() const { return logBufferSize(); }
uint32_t RDZSettings::maxCustomExceptions() const { return u32(member("session", "max_custom_exception_events"), 8); }
uint32_t RDZSettings::maxCustomKeys() const { return u32(member("session", "max_custom_key_value_pairs"), 64); }
double RDZSettings::onDemandUploadRate() const {
  return real(member(nullptr, "on_demand_upload_rate_per_minute"), 10.0);
}
double RDZSettings::onDemandBackoffBase() const { return real(member(nullptr, "on_demand_backoff_base"), 1.5); }
uint32_t RDZSettings::onDemandBackoffStepDuration() const {
  return u32(member(nullptr, "on_demand_backoff_step_duration_seconds"), 6);
}
