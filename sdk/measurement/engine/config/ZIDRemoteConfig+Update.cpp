// Taking in a downloaded measurement configuration: checks, storage, parse into the caches,
// reload at start-up, and the configuration and upload endpoints.
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBConsentConfig.h"
#include "sdk/measurement/messages/ZMPBConsentDefaultEntry.h"
#include "sdk/measurement/messages/ZMPBConsentDelegationEntry.h"
#include "sdk/measurement/messages/ZMPBCorePlatformServiceEntry.h"
#include "sdk/measurement/messages/ZMPBDataControl.h"
#include "sdk/measurement/messages/ZMPBEventConfig.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBPsmSetting.h"
#include "sdk/measurement/messages/ZMPBSetting.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/util/NSDictionary+ZIDAdditions.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"

namespace {

// Takes a measurement configuration from download to use: it is checked against this app, stored
// in the database, kept as the current message and then parsed into the caches. Each stage runs
// only if the one before it succeeded, so a rejected or unstored configuration leaves the caches
// as they were. The caches, the current message and the consent-status callback share mutex_. The
// rest reads a stored configuration back, without parsing it, and builds the download and upload
// URLs from the current endpoints.
template <class Entry> std::vector<std::shared_ptr<Entry>> messages(const NANOMessageBase* message, int32_t slot) {
  return ZMPBGetMessageArray<Entry>(message, slot).value_or(std::vector<std::shared_ptr<Entry>>{});
}

// type name -> value name of consent-default entries; entries without names are skipped.
Value::Dictionary consentDefaultsFrom(const NANOMessageBase* consent, int32_t slot) {
  Value::Dictionary names;
  for (const auto& entry : messages<ZMPBConsentDefaultEntry>(consent, slot)) {
    auto type = ZIDConsentTypeName(ZMPBGetInt32(entry.get(), ZMPBConsentDefaultEntry::consent_type));
    auto value = ZIDConsentValueName(ZMPBGetInt32(entry.get(), ZMPBConsentDefaultEntry::consent_value));
    if (type && value) names.set(*type, *value);
  }
  return names;
}

}  // namespace

bool ZIDRemoteConfig::updateMeasurementConfig(const std::shared_ptr<ZMPBMeasurementConfig>& config) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("updateMeasurementConfig:");
  if (isDefaultInstance_) {
    ZIDMonitorLog(2, 29002, "Cannot update the default measurement configuration");
    return false;
  }
  if (!config) {
    ZIDMonitorLog(5, 29003, "Cannot set empty measurement config to database");
    return false;
  }
  auto identifiers = ZIDIdentifiers::sharedInstance();
  // For this origin both app ID fields have to match, this one and the one checked below. A
  // missing ID counts as empty text and so fails against a non-empty appID_.
  if (identifiers && identifiers->origin() == "am" &&
      ZMPBGetString(config.get(), ZMPBMeasurementConfig::rerer_app_id).value_or("") != appID_) {
    ZIDMonitorLog(2, 29022, "Cannot set measurement config when ReRer App ID does not match");
    return false;
  }
  if (ZMPBGetString(config.get(), ZMPBMeasurementConfig::zud_app_id).value_or("") != appID_) {
    ZIDMonitorLog(2, 29004, "Cannot set measurement config when Zoderi App ID does not match");
    return false;
  }
  auto database = database_.lock();
  Error error;
  // The database comes first: if the write fails, memory keeps the previous configuration and the
  // two do not drift apart. A database already released counts as a failure too, with an unfilled
  // error in the log.
  if (!database || !database->updateRemoteConfig(config, &error)) {
    ZIDMonitorLog(1, 29005, "Cannot store config into the database", {error.description()});
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    remoteConfigProto_ = config;
  }
  parseRemoteConfigFromMeasurementConfig(config);
  return true;
}

void ZIDRemoteConfig::parseRemoteConfigFromMeasurementConfig(const std::shared_ptr<ZMPBMeasurementConfig>& config) {
  auto settings =
      config ? ZMPBGetMessageArray<ZMPBSetting>(config.get(), ZMPBMeasurementConfig::settings) : std::nullopt;
  // Returning here leaves the caches from an earlier configuration untouched, since nothing has
  // been cleared yet.
  if (!settings) {
    ZIDMonitorLog(2, 29012, "Cannot parse empty measurement config. Using default values");
    return;
  }
  // Covers a configuration handed straight to the parser, which has not gone through the check in
  // updateMeasurementConfig.
  if (ZMPBGetString(config.get(), ZMPBMeasurementConfig::zud_app_id).value_or("") != appID_) return;

  // Held to the end of the method, so threads that take mutex_ see the old caches or the new ones
  // and no mixture. setUpEventEditingWithPrograms locks it again further down, so the mutex must
  // allow that on one thread.
  std::lock_guard lock(mutex_);
  // Cleared first, so that a setting the new configuration no longer carries does not survive from
  // the old one.
  cachedValueByRemoteConfigKeys_.clear();
  for (const auto& setting : *settings) {
    cacheValue(Value(ZMPBGetString(setting.get(), ZMPBSetting::value).value_or("")),
               ZMPBGetString(setting.get(), ZMPBSetting::name).value_or(""));
  }

  cachedEventConfigByEventName_.clear();
  const auto& internalNames = ZIDPublicToInternalEventNameMap();
  for (const auto& eventConfig : messages<ZMPBEventConfig>(config.get(), ZMPBMeasurementConfig::event_config)) {
    std::string name = ZMPBGetString(eventConfig.get(), ZMPBEventConfig::name).value_or("");
    if (name.empty()) {
      ZIDMonitorLog(5, 29013, "Cannot cache event configuration with an empty configuration name");
      continue;
    }
    auto internal = internalNames.find(name);
    // Entries are kept under the internal event name where the map has one. If an event is listed
    // under both its public and its internal name, both land on one key and the later entry wins.
    cachedEventConfigByEventName_[internal != internalNames.end() ? internal->second : name] = eventConfig;
  }
  hasEventConfigs_.store(!cachedEventConfigByEventName_.empty(), std::memory_order_release);
  cachesChanged();

  if (ZMPBHasField(config.get(), ZMPBMeasurementConfig::version)) {
    ZIDMonitorLog(7, 29014, "Successfully parsed a configuration. Version",
                  {std::to_string(ZMPBGetInt64(config.get(), ZMPBMeasurementConfig::version))});
  }

  // A program that fails to decode or load drops the editing host (29026); every other setting
  // of the configuration still applies.
  auto programs = ZMPBGetArray(config.get(), ZMPBMeasurementConfig::dynamic_event_editing);
  // The callee reads the first program unchecked, so an empty array must not get through.
  if (programs && !programs->empty()) setUpEventEditingWithPrograms(*programs);

  cachedDataControls_.clear();
  for (const auto& control : messages<ZMPBDataControl>(config.get(), ZMPBMeasurementConfig::data_controls)) {
    if (auto name = ZMPBGetString(control.get(), ZMPBDataControl::name)) cachedDataControls_.push_back(*name);
  }

  if (ZMPBHasField(config.get(), ZMPBMeasurementConfig::consent_config)) {
    auto consent = ZMPBGetMessage<ZMPBConsentConfig>(config.get(), ZMPBMeasurementConfig::consent_config);
    if (consent) {
      cachedConsentDefaults_ = consentDefaultsFrom(consent.get(), ZMPBConsentConfig::defaults);
      cachedConsentDelegations_.clear();
      for (const auto& entry : messages<ZMPBConsentDelegationEntry>(consent.get(), ZMPBConsentConfig::delegations)) {
        auto type = ZIDConsentTypeName(ZMPBGetInt32(entry.get(), ZMPBConsentDelegationEntry::consent_type));
        auto delegate =
            ZIDConsentTypeName(ZMPBGetInt32(entry.get(), ZMPBConsentDelegationEntry::delegate_consent_type));
        // A delegation needs a known name on both sides; with either one unknown the entry is
        // dropped.
        if (type && delegate) cachedConsentDelegations_.set(*type, *delegate);
      }
      cachedCorePlatformServices_.clear();
      for (const auto& entry :
           messages<ZMPBCorePlatformServiceEntry>(consent.get(), ZMPBConsentConfig::core_platform_services)) {
        if (auto name = ZMPBGetString(entry.get(), ZMPBCorePlatformServiceEntry::service_name))
          cachedCorePlatformServices_.insert(*name);
      }
      isDMARegion_ = ZMPBGetBool(consent.get(), ZMPBConsentConfig::field_4);
      // Enforced defaults use the same entry type as the plain defaults but go into a cache of
      // their own, so the two sets stay distinguishable.
      cachedRegionalDefaults_ = consentDefaultsFrom(consent.get(), ZMPBConsentConfig::enforced_defaults);
    }
  }

  if (ZMPBHasField(config.get(), ZMPBMeasurementConfig::psm_setting)) {
    auto psm = ZMPBGetMessage<ZMPBPsmSetting>(config.get(), ZMPBMeasurementConfig::psm_setting);
    const std::pair<int32_t, const char*> fields[] = {
        {ZMPBPsmSetting::psm_prefix_email, "measurement.psm_prefix_email"},
        {ZMPBPsmSetting::psm_prefix_phone, "measurement.psm_prefix_phone"},
        {ZMPBPsmSetting::psm_signin_delay, "measurement.psm_signin_delay"}};
    for (const auto& [slot, key] : fields) {
      // These join the ordinary settings under their measurement.* keys, as numbers where the
      // settings above are cached as text. An unset field is skipped, so it does not show up as a
      // configured 0.
      if (psm && ZMPBHasField(psm.get(), slot)) cacheValue(Value(ZMPBGetInt32(psm.get(), slot)), key);
    }
  }
}

std::shared_ptr<ZMPBMeasurementConfig> ZIDRemoteConfig::measurementConfigFromDatabase() {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase");
  if (isDefaultInstance_) {
    ZIDMonitorLog(2, 29015, "Cannot retrieve a measurement configuration from the database for the default instance");
    return nullptr;
  }
  auto database = database_.lock();
  if (!database) return nullptr;
  Error error;
  auto config = database->queryMeasurementConfigWithError(&error);
  if (!config) {
    // A null result has two meanings: with an error domain set the query failed, without one there
    // is simply nothing stored yet, which is normal before the first download.
    if (!error.domain().empty()) {
      ZIDMonitorLog(2, 29016, "Cannot retrieve configuration data from database. Error", {error.description()});
    } else {
      ZIDMonitorLog(7, 29017,
                    "Configuration was not found in database. The configuration will be fetched from the network when "
                    "necessary");
    }
  }
  return config;
}

std::optional<std::string> ZIDRemoteConfig::remoteConfigURLWithPlatform(const std::optional<std::string>& platform,
                                                                        int64_t SDKVersion,
                                                                        int64_t runtimeVersion) const {
  if (!platform) {
    ZIDMonitorLog(2, 29010, "Cannot create a URL to fetch a configuration with empty platform");
    return std::nullopt;
  }
  auto endpoints = ZIDMeasurementEndpoints::current();
  // The app ID comes from the options file: anything but unreserved characters and ":" is
  // percent-escaped, so that it stays one path segment.
  static const CharacterSet allowed = CharacterSet::URLUnreservedCharacterSet().formUnionWithCharacterSet(
      CharacterSet::characterSetWithCharactersInString(":"));
  // For example "1:2/3" becomes "1:2%2F3"; left as it is, the slash would split the ID into two
  // path segments.
  std::string escapedAppID = Text::addingPercentEncoding(appID_, allowed);
  Value::Dictionary query{{"platform", *platform},
                          {"zud_version", Value(static_cast<long long>(SDKVersion))},
                          {"runtime_version", Value(static_cast<long long>(runtimeVersion))}};
  return endpoints.scheme + "://" + endpoints.configHost + "/config/app/" + escapedAppID + "?" + zid_queryString(query);
}

void ZIDRemoteConfig::setAppDataConsentStatusBlock(std::function<int64_t()> block) {
  std::lock_guard lock(mutex_);
  appDataConsentStatusBlock_ = std::move(block);
}

std::string ZIDRemoteConfig::uploadURL() const {
  std::function<int64_t()> status;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it is released, so the callback is free to take locks
    // of its own or to call back into this object.
    status = appDataConsentStatusBlock_;
  }
  auto endpoints = ZIDMeasurementEndpoints::current();
  // Without a callback the standard family is used. The reference points into the local endpoints
  // copy, which therefore has to stay alive until the URL is built.
  const std::string& family = status && status() == 3 ? endpoints.uploadHostSecondFamily : endpoints.uploadHost;
  std::string subdomain = uploadSubdomain().value_or("");
  // An empty or absent subdomain adds no leading dot; "s1" with family "h" gives "s1.h".
  std::string host = subdomain.empty() ? family : subdomain + "." + family;
  return endpoints.scheme + "://" + host + kZIDUploadPath;
}
