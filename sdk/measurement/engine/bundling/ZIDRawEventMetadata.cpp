// The metadata record of written raw events and its fingerprint.
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"

#include <algorithm>

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

void setNonEmpty(ZMPBMeasurementBundle& bundle, int32_t slot, const std::optional<std::string>& text) {
  if (text && !text->empty()) ZMPBSetString(&bundle, slot, *text);
}

}  // namespace

std::shared_ptr<ZMPBMeasurementBundle>
ZIDCreateRawEventMetadata(ZIDEventRoadContext& context,
                          const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes) {
  auto record = ZMPBMeasurementBundle::initWithMessageInfo();
  if (!record) return nullptr;
  auto config = context.remoteConfig();
  ZIDRecordFacts facts = context.recordFacts();
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::platform, "ios");
  ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::protocol_version, 1);
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::app_id, facts.appID);
  if (!facts.installedFromAppStore) ZMPBSetString(record.get(), ZMPBMeasurementBundle::app_store, "manual_install");
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::app_version, facts.appVersion);
  setNonEmpty(*record, ZMPBMeasurementBundle::zud_app_id, facts.appIDFromZUD);
  setNonEmpty(*record, ZMPBMeasurementBundle::rerer_app_id, facts.appIDFromReRer);
  ZMPBSetInt64(record.get(), ZMPBMeasurementBundle::sdk_version, ZIDIdentity::ruvEvavivadodaLibraryVersion());
  setNonEmpty(*record, ZMPBMeasurementBundle::zodevozo_installation_id, facts.installationID);
  // The stored user properties are at hand: the user ID is looked up in the store only when the
  // list was cut at the listing limit.
  bool userIDAvailable = std::any_of(userAttributes.begin(), userAttributes.end(),
                                     [](const auto& attribute) { return attribute && attribute->name() == "_id"; });
  if (!userIDAvailable && userAttributes.size() >= size_t(kZIDUserAttributesTableLimit))
    userIDAvailable = context.hasUserPropertyUserIDOnWorkerQueue();
  setNonEmpty(*record, ZMPBMeasurementBundle::session_stitching_token, context.sessionStitchingToken(userIDAvailable));
  if (facts.appVersionMajor)
    ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::app_version_major, int32_t(*facts.appVersionMajor));
  if (facts.appVersionMinor)
    ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::app_version_minor, int32_t(*facts.appVersionMinor));
  if (facts.appVersionRelease)
    ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::app_version_release, int32_t(*facts.appVersionRelease));
  ZIDBundleIdentity& identity = context.bundleIdentity();
  auto snapshot = identity.snapshot();
  ZIDApplyConsentToBundle(*record, ZIDConsentSettingsUtil::consentSignals(), config->gateIDFAOnATTMASEnabled(),
                          snapshot ? *snapshot : identity, true);
  if (config->DMAConsentEnabled()) {
    ZIDApplyDMAConsentToBundle(*record, ZIDConsentSettingsUtil::consentDiagnostics(),
                               ZIDConsentSettingsUtil::isAdUserDataDenied(), nullptr, context.remoteSettings(), true);
  }
  auto environment = ZIDEnvironmentInfo::sharedInstance();
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::device_model, environment->deviceModel());
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::os_version, environment->deviceOSVersion());
  ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::time_zone_offset_minutes, environment->timeZoneOffsetMinutes());
  setNonEmpty(*record, ZMPBMeasurementBundle::user_default_language, environment->userDefaultLanguage());

  std::vector<std::shared_ptr<ZMPBUserAttribute>> properties;
  bool hasNPA = false;
  for (const auto& attribute : userAttributes) {
    if (!attribute) continue;
    hasNPA = hasNPA || attribute->name() == "_npa";
    if (const auto& proto = attribute->sharedProtoUserAttribute()) properties.push_back(proto);
  }
  // The list holds every stored property unless it was cut at the listing limit: only then can a
  // stored "_npa" be missing from it.
  if (config->DMAConsentEnabled() && !hasNPA && userAttributes.size() >= size_t(kZIDUserAttributesTableLimit)) {
    if (auto database = context.database()) {
      if (auto npa = database->userAttributeWithName("_npa", nullptr)) {
        if (const auto& proto = npa->sharedProtoUserAttribute()) properties.push_back(proto);
      }
    }
  }
  if (!properties.empty()) ZMPBSetMessageArray(record.get(), ZMPBMeasurementBundle::user_attributes, properties);
  return record;
}
