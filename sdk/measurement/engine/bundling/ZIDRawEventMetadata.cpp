// The metadata record of written raw events and its fingerprint.
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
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

// The identity's answers that the consent rules read.
struct IdentityAnswers {
  bool iOS14OrAbove = false;
  int64_t appleConsentStatus = 0;
  bool hasLimitedAdTracking = false;
  bool limitedAdTracking = false;
  std::optional<std::string> resettableDeviceID, identifierForVendor, appInstanceID;
  bool operator==(const IdentityAnswers&) const = default;
};

void takeAnswers(ZIDBundleIdentity& identity, IdentityAnswers& answers) {
  answers.iOS14OrAbove = identity.iOS14OrAbove();
  answers.appleConsentStatus = identity.appleConsentStatus();
  answers.hasLimitedAdTracking = identity.hasLimitedAdTracking();
  answers.limitedAdTracking = identity.limitedAdTracking();
  answers.resettableDeviceID = identity.resettableDeviceID();
  answers.identifierForVendor = identity.identifierForVendor();
  answers.appInstanceID = identity.appInstanceID();
}

// An identity that gives the answers taken from another.
class AnsweringIdentity final : public ZIDBundleIdentity {
 public:
  explicit AnsweringIdentity(const IdentityAnswers& answers) : answers_(answers) {}
  bool iOS14OrAbove() override { return answers_.iOS14OrAbove; }
  int64_t appleConsentStatus() override { return answers_.appleConsentStatus; }
  bool hasLimitedAdTracking() override { return answers_.hasLimitedAdTracking; }
  bool limitedAdTracking() override { return answers_.limitedAdTracking; }
  std::optional<std::string> resettableDeviceID() override { return answers_.resettableDeviceID; }
  std::optional<std::string> identifierForVendor() override { return answers_.identifierForVendor; }
  std::optional<std::string> appInstanceID() override { return answers_.appInstanceID; }
  // The consent rules of a metadata record do not read it.
  std::string ephemeralAppInstanceID() override { return {}; }

 private:
  const IdentityAnswers& answers_;
};

// The server's settings that the DMA rules read, as they were read.
class AnsweringSettings final : public ZIDMeasurementSettings {
 public:
  AnsweringSettings(bool isDMARegion, const std::set<std::string>& services)
      : isDMARegion_(isDMARegion), services_(services) {}
  bool isDMARegion() const override { return isDMARegion_; }
  std::set<std::string> corePlatformServices() const override { return services_; }

 private:
  bool isDMARegion_;
  const std::set<std::string>& services_;
};

}  // namespace

// What a metadata record is made from that belongs to the app, the device, the identity, the
// consent and the server's settings, read as values: within a group of the intake, read once for
// the group.
struct ZIDRawEventMetadataFacts {
  ZIDRecordFacts facts;
  std::string consentSignals;
  bool gateIDFAOnATTMASEnabled = false;
  IdentityAnswers identity;
  // Set when the identity gives no snapshot of its answers: it is then asked while the record is made.
  ZIDBundleIdentity* askedIdentity = nullptr;
  bool DMAConsentEnabled = false;
  std::string consentDiagnostics;
  bool adUserDataDenied = false;
  bool isDMARegion = false;
  std::set<std::string> corePlatformServices;
  std::string deviceModel, osVersion;
  int32_t timeZoneOffsetMinutes = 0;
  std::optional<std::string> userDefaultLanguage;
  bool operator==(const ZIDRawEventMetadataFacts&) const = default;
};

// Everything a metadata record is made from, read as values.
struct ZIDRawEventMetadataCache::Inputs {
  // Which reading of the shared facts the record was made with (each reading that differs from
  // the one before has a number of its own).
  uint64_t factsGeneration = 0;
  // What the events themselves change (a session start moves the session number the token is
  // made from; their properties are stored as they go): read for every event.
  std::optional<std::string> sessionStitchingToken;
  // The stored properties' messages are immutable: the same objects mean the same properties.
  std::vector<std::shared_ptr<ZMPBUserAttribute>> properties;
  bool operator==(const Inputs&) const = default;
};

namespace {

using Inputs = ZIDRawEventMetadataCache::Inputs;

using Facts = ZIDRawEventMetadataFacts;

// Reads the shared facts into `facts`; false when the identity gives no snapshot of its answers
// (it is then asked while the record is made, and no record made from it is kept).
bool readFacts(ZIDEventRoadContext& context, Facts& facts) {
  auto config = context.remoteConfig();
  facts.facts = context.recordFacts();
  ZIDBundleIdentity& identity = context.bundleIdentity();
  auto snapshot = identity.snapshot();
  facts.askedIdentity = snapshot ? nullptr : &identity;
  if (snapshot) takeAnswers(*snapshot, facts.identity);
  facts.consentSignals = ZIDConsentSettingsUtil::consentSignals();
  facts.gateIDFAOnATTMASEnabled = config->gateIDFAOnATTMASEnabled();
  facts.DMAConsentEnabled = config->DMAConsentEnabled();
  if (facts.DMAConsentEnabled) {
    facts.consentDiagnostics = ZIDConsentSettingsUtil::consentDiagnostics();
    facts.adUserDataDenied = ZIDConsentSettingsUtil::isAdUserDataDenied();
    ZIDMeasurementSettings& settings = context.remoteSettings();
    facts.isDMARegion = settings.isDMARegion();
    facts.corePlatformServices = settings.corePlatformServices();
  } else {
    facts.consentDiagnostics.clear();
    facts.adUserDataDenied = facts.isDMARegion = false;
    facts.corePlatformServices.clear();
  }
  auto environment = ZIDEnvironmentInfo::sharedInstance();
  facts.deviceModel = environment->deviceModel();
  facts.osVersion = environment->deviceOSVersion();
  facts.timeZoneOffsetMinutes = environment->timeZoneOffsetMinutes();
  facts.userDefaultLanguage = environment->userDefaultLanguage();
  return snapshot != nullptr;
}

// Whether the properties name a user ID (the store is asked when the list was cut at the listing
// limit), and whether the list was cut.
bool userIDAvailable(ZIDEventRoadContext& context, const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes,
                     bool* listCut) {
  *listCut = userAttributes.size() >= size_t(kZIDUserAttributesTableLimit);
  bool available = std::any_of(userAttributes.begin(), userAttributes.end(), [](const auto& attribute) {
    return attribute && std::string_view(attribute->name()) == "_id";
  });
  return available || (*listCut && context.hasUserPropertyUserIDOnWorkerQueue());
}

// Reads the event's own inputs into `inputs`, beside shared facts read before; false when the
// record must be made anew whatever they are (the property list was cut at the listing limit and
// completed from the store, which the inputs do not follow). `token` is the session's token as the
// caller keeps it, brought up to date here for a session in the state `sessionExpired` tells unless
// `tokenRead` says it was for this event already.
bool readEventInputs(ZIDEventRoadContext& context, const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes,
                     bool DMAConsentEnabled, Inputs& inputs, bool* userIDFound, bool sessionExpired,
                     std::optional<std::string>& token, bool tokenRead) {
  // The stored user properties are at hand: the user ID is looked up in the store only when the
  // list was cut at the listing limit.
  bool listCut = false;
  *userIDFound = userIDAvailable(context, userAttributes, &listCut);
  if (!tokenRead) context.updateSessionStitchingToken(sessionExpired, *userIDFound, token);
  inputs.sessionStitchingToken = token;

  inputs.properties.clear();
  bool hasNPA = false;
  for (const auto& attribute : userAttributes) {
    if (!attribute) continue;
    hasNPA = hasNPA || std::string_view(attribute->name()) == "_npa";
    if (const auto& proto = attribute->sharedProtoUserAttribute()) inputs.properties.push_back(proto);
  }
  // The list holds every stored property unless it was cut at the listing limit: only then can a
  // stored "_npa" be missing from it.
  if (DMAConsentEnabled && !hasNPA && listCut) {
    if (auto database = context.database()) {
      if (auto npa = database->userAttributeWithName("_npa", nullptr)) {
        if (const auto& proto = npa->sharedProtoUserAttribute()) inputs.properties.push_back(proto);
      }
    }
  }
  return !listCut;
}

std::shared_ptr<ZMPBMeasurementBundle> makeRecord(const Facts& inputs, const Inputs& eventInputs) {
  auto record = ZMPBMeasurementBundle::initWithMessageInfo();
  if (!record) return nullptr;
  const ZIDRecordFacts& facts = inputs.facts;
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::platform, "ios");
  ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::protocol_version, 1);
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::app_id, facts.appID);
  if (!facts.installedFromAppStore) ZMPBSetString(record.get(), ZMPBMeasurementBundle::app_store, "manual_install");
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::app_version, facts.appVersion);
  setNonEmpty(*record, ZMPBMeasurementBundle::zud_app_id, facts.appIDFromZUD);
  setNonEmpty(*record, ZMPBMeasurementBundle::rerer_app_id, facts.appIDFromReRer);
  ZMPBSetInt64(record.get(), ZMPBMeasurementBundle::sdk_version, ZIDIdentity::ruvEvavivadodaLibraryVersion());
  setNonEmpty(*record, ZMPBMeasurementBundle::zodevozo_installation_id, facts.installationID);
  setNonEmpty(*record, ZMPBMeasurementBundle::session_stitching_token, eventInputs.sessionStitchingToken);
  if (facts.appVersionMajor)
    ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::app_version_major, int32_t(*facts.appVersionMajor));
  if (facts.appVersionMinor)
    ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::app_version_minor, int32_t(*facts.appVersionMinor));
  if (facts.appVersionRelease)
    ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::app_version_release, int32_t(*facts.appVersionRelease));
  AnsweringIdentity answering(inputs.identity);
  ZIDApplyConsentToBundle(*record, inputs.consentSignals, inputs.gateIDFAOnATTMASEnabled,
                          inputs.askedIdentity ? *inputs.askedIdentity : answering, true);
  if (inputs.DMAConsentEnabled) {
    AnsweringSettings settings(inputs.isDMARegion, inputs.corePlatformServices);
    ZIDApplyDMAConsentToBundle(*record, inputs.consentDiagnostics, inputs.adUserDataDenied, nullptr, settings, true);
  }
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::device_model, inputs.deviceModel);
  ZMPBSetString(record.get(), ZMPBMeasurementBundle::os_version, inputs.osVersion);
  ZMPBSetInt32(record.get(), ZMPBMeasurementBundle::time_zone_offset_minutes, inputs.timeZoneOffsetMinutes);
  setNonEmpty(*record, ZMPBMeasurementBundle::user_default_language, inputs.userDefaultLanguage);
  if (!eventInputs.properties.empty())
    ZMPBSetMessageArray(record.get(), ZMPBMeasurementBundle::user_attributes, eventInputs.properties);
  return record;
}

}  // namespace

std::shared_ptr<ZMPBMeasurementBundle>
ZIDCreateRawEventMetadata(ZIDEventRoadContext& context,
                          const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes) {
  Facts facts;
  readFacts(context, facts);
  Inputs inputs;
  bool userIDFound = false;
  std::optional<std::string> token;
  readEventInputs(context, userAttributes, facts.DMAConsentEnabled, inputs, &userIDFound, context.isSessionExpired(),
                  token, false);
  return makeRecord(facts, inputs);
}

ZIDRawEventMetadataCache::ZIDRawEventMetadataCache()
    : facts_(std::make_unique<Facts>()), spareFacts_(std::make_unique<Facts>()) {}
ZIDRawEventMetadataCache::~ZIDRawEventMetadataCache() = default;

void ZIDRawEventMetadataCache::setInGroup(bool inGroup) {
  inGroup_ = inGroup;
  // A group's first event reads the facts afresh, and so does every event outside a group.
  factsCurrent_ = false;
}

std::shared_ptr<ZMPBMeasurementBundle> ZIDRawEventMetadataCache::metadata(
    ZIDEventRoadContext& context,
    const std::shared_ptr<const std::vector<std::shared_ptr<ZIDUserAttribute>>>& userAttributes, bool sessionExpired) {
  static const std::vector<std::shared_ptr<ZIDUserAttribute>> kNoAttributes;
  const auto& attributes = userAttributes ? *userAttributes : kNoAttributes;
  // Within a group the shared facts are read by its first event: every event of the group was
  // logged before the group began, so they all take the state as it stood then. What the group's
  // own events change (their session, their properties) is read for each of them.
  if (!factsCurrent_) {
    const bool fromSnapshot = readFacts(context, *spareFacts_);
    if (!factsRead_ || !(*spareFacts_ == *facts_)) {
      std::swap(facts_, spareFacts_);
      ++factsGeneration_;
      factsRead_ = true;
    }
    factsFromSnapshot_ = fromSnapshot;
    factsCurrent_ = inGroup_ && fromSnapshot;
  }
  // The kept inputs came from this very list (a list is never changed, and a kept one is never cut
  // at the listing limit) and from these facts: the properties are theirs, only the token may differ.
  // Their token is token_, which the identity compares in place: an unchanged one is not copied.
  bool tokenRead = false;
  if (userAttributes && userAttributes == inputsList_ && record_ && inputs_ && factsFromSnapshot_ &&
      inputs_->factsGeneration == factsGeneration_) {
    if (!context.updateSessionStitchingToken(sessionExpired, inputsUserIDAvailable_, token_)) return record_;
    tokenRead = true;
  }
  // The inputs are read into the spare set, which becomes the kept one when they changed.
  if (!spare_) spare_ = std::make_unique<Inputs>();
  spare_->factsGeneration = factsGeneration_;
  bool userIDFound = false;
  const bool reusable = readEventInputs(context, attributes, facts_->DMAConsentEnabled, *spare_, &userIDFound,
                                        sessionExpired, token_, tokenRead) &&
                        factsFromSnapshot_;
  if (reusable && record_ && inputs_ && *spare_ == *inputs_) {
    inputsList_ = userAttributes;
    inputsUserIDAvailable_ = userIDFound;
    return record_;
  }
  record_ = makeRecord(*facts_, *spare_);
  encoding_ = record_ ? record_->protoBuffer().value_or(Data{}) : Data{};
  if (reusable) {
    std::swap(inputs_, spare_);
    inputsList_ = userAttributes;
    inputsUserIDAvailable_ = userIDFound;
  } else {
    inputs_.reset();
    inputsList_.reset();
  }
  return record_;
}
