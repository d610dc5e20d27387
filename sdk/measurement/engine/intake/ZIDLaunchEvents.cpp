// The engine's launch events.
#include "sdk/measurement/engine/intake/ZIDLaunchEvents.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/Bundle.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Turns what is found at app launch into user properties, events and persisted values. The
// first-open path looks for "_fot" in the database: when it is there, only a session start is
// reported; otherwise "_fi" and "_fot" are written through the property intake and read back
// before "_f" goes to the write pipeline. The update checks compare the persisted app or OS
// version with the current one and log an event on a change. Methods that need the context's
// database or persisted config give up when it is absent.
Value integer(int64_t value) { return ZIDValue::wrap(ZIDValue::initWithInt64(value)); }

// Whether the property is stored: nullopt (logged) when the query failed.
std::optional<bool> stored(ZIDDatabase& database, const std::string& name, int64_t errorCode, const char* errorMessage,
                           int64_t absentCode, const char* absentMessage) {
  Error error;
  auto property = database.userAttributeWithName(name, &error);
  // A missing property with an error set means the query failed; without an error it is really
  // absent. The two cases get different log codes and results, so callers must test the optional
  // before its value.
  if (!property && ZIDErrorIsSet(error)) {
    ZIDMonitorLog(1, errorCode, errorMessage, {error.description()});
    return std::nullopt;
  }
  if (!property) {
    ZIDMonitorLog(1, absentCode, absentMessage);
    return false;
  }
  return true;
}

}  // namespace

// Works by whole-hour division plus one: 5,000,000 ms is 1 whole hour, so the result is 7,200,000,
// and exactly 3,600,000 also gives 7,200,000. A value within an hour of the int64 maximum comes
// back unchanged, because adding an hour would overflow.
int64_t ZIDTimestampMillisRoundedUpToNextHour(int64_t milliseconds) {
  constexpr int64_t kHour = 3600 * 1000;
  if (milliseconds > std::numeric_limits<int64_t>::max() - kHour) return milliseconds;
  return (milliseconds / kHour + 1) * kHour;
}

bool ZIDLaunchEvents::shouldAllowAdNetworkRegistration() {
  // Only a number that reads as false opts out; any other type leaves registration on.
  Value flag =
      Bundle::mainBundle()->objectForInfoDictionaryKey("ZODERI_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED");
  return !flag.isNumber() || flag.boolValue();
}

void ZIDLaunchEvents::reportFirstOpenOnWorkerQueue() {
  auto database = context_.database();
  auto persisted = context_.persistedConfig();
  if (!database || !persisted) return;
  Error error;
  auto hasFirstOpen = database->containsUserAttributeWithName("_fot", &error);
  // An empty optional is a failed query, not a missing property. Stopping here leaves the deferred
  // flag and load timestamp untouched, so a failure is not taken for a first open.
  if (!hasFirstOpen) {
    ZIDMonitorLog(1, 23019, "Failed to query first open property. Error", {error.description()});
    return;
  }
  int64_t previousCount = ZIDFirstOpenCountValue(context_.previousFirstOpenCount());
  double initTimestamp = context_.initTimestamp();
  if (*hasFirstOpen) {
    // Raises the count to at least 1, so that if "_fot" is ever missing again, the branch below
    // still treats the install as a first one.
    if (previousCount < 1) context_.setPreviousFirstOpenCount(std::string("1"));
    context_.clearDeferredAnalyticsCollection();
    context_.reportSessionStartOnWorkerQueue(initTimestamp, false);
    persisted->setLoadTimestampValue(Value());
    return;
  }
  // Feeds two opposite flags: a previous count of 0 with a changed version gives "_fi" 0 and
  // "_uwa" 1; a count of 1 gives "_fi" 1 and "_uwa" 0.
  bool firstInstall = previousCount >= 1 || context_.isVersionSameAsOriginalVersion();
  int64_t storedFirstOpen = persisted->firstOpenTimestampMilliseconds();
  // A stored time of 0 means none was kept. Stored milliseconds become seconds, so
  // 1,700,000,000,500 gives 1700000000.5.
  double firstInstallSetTime = storedFirstOpen != 0 ? double(storedFirstOpen) / 1000 : initTimestamp;
  properties_.setUserAttributeOnWorkerQueue(ZIDUserAttribute::initWithOrigin(
      "auto", "_fi", ZIDValue::initWithInt64(firstInstall ? 1 : 0), firstInstallSetTime));
  // The setter returns nothing, so reading the property back is the only way to learn here whether
  // the write took effect.
  auto fiStored =
      stored(*database, "_fi", 23161, "Failed to query first open after install property after setting it. Error",
             23162, "Failed to set first open after install property");
  // Leaving before "_fot" is written keeps the marker absent, so the next call runs the whole
  // first-open path again.
  if (!fiStored || !*fiStored) return;
  int64_t firstOpenMillis = static_cast<int64_t>(initTimestamp * 1000);
  // The value is rounded up to an hour, while the exact launch time is passed as the set time.
  // Once this is stored, later calls take the short branch above.
  properties_.setUserAttributeOnWorkerQueue(ZIDUserAttribute::initWithOrigin(
      "auto", "_fot", ZIDValue::initWithInt64(ZIDTimestampMillisRoundedUpToNextHour(firstOpenMillis)), initTimestamp));
  auto fotStored = stored(*database, "_fot", 23020, "Failed to query first open property after setting it. Error",
                          23021, "Failed to set first open property");
  if (!fotStored || !*fotStored) return;

  auto config = context_.remoteConfig();
  Value::Dictionary parameters;
  std::string previousAppID = context_.previousZUDAppID();
  if (!previousAppID.empty()) parameters.set("_pzmp", ZIDValue::wrap(ZIDValue::initWithString(Value(previousAppID))));
  parameters.set("_pfo", integer(previousCount));
  parameters.set("_uwa", integer(firstInstall ? 0 : 1));
  // Must be read before the flag is cleared below, or "_dac" would be lost.
  if (context_.deferredAnalyticsCollection()) parameters.set("_dac", integer(1));
  if (config->efficientEngagementReportingEnabled()) parameters.set("_et", integer(1));
  Value::Dictionary screen = context_.screenParameters();
  // A null event is skipped, and the remaining launch steps still run.
  if (auto firstOpen = ZIDEvent::initWithOrigin("auto", false, "_f", initTimestamp, 0, parameters)) {
    if (!screen.empty()) firstOpen->addScreenParameters(screen);
    pipeline_.handleInternalEventOnWorkerQueue(firstOpen);
  }
  context_.clearDeferredAnalyticsCollection();
  persisted->setLoadTimestampValue(Value());
  context_.reportSessionStartOnWorkerQueue(initTimestamp, false);
  // The engagement event is sent only while redundant engagement removal is off; "_fr" is added
  // only with efficient reporting.
  if (!config->redundantEngagementRemovalEnabled()) {
    Value::Dictionary engagement{{"_et", integer(1)}};
    if (config->efficientEngagementReportingEnabled()) engagement.set("_fr", integer(1));
    if (auto event = ZIDEvent::initWithOrigin("auto", false, "_e", initTimestamp, 0, engagement)) {
      if (!screen.empty()) event->addScreenParameters(screen);
      pipeline_.handleInternalEventOnWorkerQueue(event);
    }
  }
  // Written after the older value was read above for the "_fi" set time; a later run without
  // "_fot" will pick this one up.
  persisted->setFirstOpenTimestampMilliseconds(firstOpenMillis);
  // One millisecond earlier than the first open, so the campaign event is dated before it.
  context_.reportStoredCampaignEventOnWorkerQueue(firstOpenMillis - 1);
  if (shouldAllowAdNetworkRegistration()) {
    context_.registerAppForAdNetworkAttribution();
  } else {
    ZIDMonitorLog(7, 23217, "Opted out of registration for ad network attribution");
  }
}

void ZIDLaunchEvents::reportAppUpdateOnWorkerQueue() {
  auto persisted = context_.persistedConfig();
  if (!persisted) return;
  std::string current = context_.recordFacts().appVersion;
  std::optional<std::string> previous = persisted->appVersion();
  if (previous && *previous == current) return;
  // Saved before logging, so a repeated call sees equal versions and logs nothing more. With no
  // previous version, or an empty one, the current one is stored silently; going from "1.2" to
  // "1.3" logs "_au" with "_pv" "1.2".
  persisted->setAppVersion(current);
  if (previous && !previous->empty()) {
    context_.logInternalEventWithOrigin("auto", "_au",
                                        {{"_pv", ZIDValue::wrap(ZIDValue::initWithString(Value(*previous)))}});
  }
}

void ZIDLaunchEvents::reportOSUpdateOnWorkerQueue() {
  auto persisted = context_.persistedConfig();
  if (!persisted) return;
  std::string current = ZIDEnvironmentInfo::sharedInstance()->deviceOSVersion();
  std::optional<std::string> previous = persisted->osVersion();
  if (previous && *previous == current) return;
  // Same order as for the app version: save first, then log "_ou" only when a non-empty earlier
  // version is known.
  persisted->setOSVersion(current);
  if (previous && !previous->empty()) {
    context_.logInternalEventWithOrigin("auto", "_ou",
                                        {{"_po", ZIDValue::wrap(ZIDValue::initWithString(Value(*previous)))}});
  }
}

void ZIDLaunchEvents::backfillSessionNumber() {
  auto persisted = context_.persistedConfig();
  auto database = context_.database();
  // Zero stands for a number not yet set; any other value is kept and never overwritten here.
  if (!persisted || !database || persisted->sessionNumber() != 0) return;
  Error error;
  auto aggregates = database->eventAggregatesWithName("_s", &error);
  if (aggregates) {
    // Seeds the number from the lifetime count of "_s" events. No aggregates and no error simply
    // leaves it at 0.
    persisted->setSessionNumber(aggregates->lifetimeCount());
  } else if (ZIDErrorIsSet(error)) {
    ZIDMonitorLog(1, 23063, "Unable to query event aggregates. Name, error", {"_s", error.description()});
  }
}

double ZIDLaunchEvents::firstOpenTimestamp() {
  auto database = context_.database();
  if (!database) return 0;
  Error error;
  auto properties = database->userAttributesIncludingInternal(true, &error);
  if (!properties) {
    ZIDMonitorLog(1, 23123, "Unable to query current user properties. Error", {error.description()});
    return 0;
  }
  if (properties->empty()) {
    ZIDMonitorLog(2, 23124, "Cannot extract first open timestamp. Empty user properties");
    return 0;
  }
  // Starts at the largest double so that the first property replaces it. "_fot" wins wherever it
  // stands in the list: set times 500 and 300 without it give 300, but with "_fot" at 400 the
  // result is 400.
  double earliest = std::numeric_limits<double>::max();
  for (const auto& property : *properties) {
    if (property->name() == "_fot") return property->lastSetTimestamp();
    earliest = std::min(earliest, property->lastSetTimestamp());
  }
  return earliest;
}
