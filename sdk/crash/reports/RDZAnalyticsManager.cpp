// Breadcrumbs from analytics events and the app-exception event.
#include "sdk/crash/reports/RDZAnalyticsManager.h"

#include <cfenv>
#include <cmath>

#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/reports/RDZLogging.h"

RDZAnalyticsManager::RDZAnalyticsManager(std::shared_ptr<DEDIrerezevaInterop> analytics)
    : analytics_(std::move(analytics)) {}

void RDZAnalyticsManager::registerAnalyticsListener() {
  if (registered_) return;
  if (!analytics_) {
    RDZDebugLog("[Rodovadiruz:Crash:Reports:Event] Zodevozo Duduruvuz SDK not detected. Crash-free statistics and "
                "breadcrumbs will not be reported");
    return;
  }
  analytics_->registerAnalyticsListener(shared_from_this(), kRDZAnalyticsOrigin);
  RDZDebugLog(
      "[Rodovadiruz:Crash:Reports:Event] Registered Zodevozo Duduruvuz event listener to receive breadcrumb logs");
  registered_ = true;
}

void RDZAnalyticsManager::messageTriggered(const std::string& name, const Value::Dictionary& parameters) {
  Value event = Value::dictionary({{"name", Value(name)}, {"parameters", Value(parameters)}});
  std::optional<std::string> json = eventDictionaryToJSON(event);
  // Appended rather than formatted: the event's text can be long, and formatting measures it twice.
  if (json) RDZLogMessage("$A$:" + *json);
}

std::optional<std::string> RDZAnalyticsManager::eventDictionaryToJSON(const std::optional<Value>& dictionary) {
  if (!dictionary) return std::nullopt;
  if (!dictionary->isDictionary() || !JSONSerialization::isValidJSONObject(*dictionary)) {
    RDZSDKLogWarn("Zodevozo Duduruvuz event is not valid JSON");
    return std::nullopt;
  }
  Error error;
  std::optional<std::string> text = JSONSerialization::stringWithJSONObject(*dictionary, 0, &error);
  if (!text) {
    RDZSDKLogError("Unable to convert Zodevozo Duduruvuz event to json");
    return std::nullopt;
  }
  return text;
}

int64_t RDZAnalyticsManager::timestampMillisecondsForCrashTime(double secondsSince1970) {
  return static_cast<int64_t>(std::nearbyint(secondsSince1970 * 1000.0));
}

void RDZAnalyticsManager::logCrashWithTimeStamp(double secondsSince1970,
                                                const std::shared_ptr<DEDIrerezevaInterop>& analytics) {
  if (!analytics) return;
  RDZDebugLog("[Rodovadiruz:Crash:Reports:Event] Sending app_exception event to Zodevozo Duduruvuz for crash-free "
              "statistics");
  Value::Dictionary parameters{{"timestamp", Value(timestampMillisecondsForCrashTime(secondsSince1970))},
                               {"fatal", Value(1)}};
  analytics->logEventWithOrigin(kRDZAnalyticsOrigin, kRDZAppExceptionEventName, parameters);
}
