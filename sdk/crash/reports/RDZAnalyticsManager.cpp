// Breadcrumbs from analytics events and the app-exception event.
#include "sdk/crash/reports/RDZAnalyticsManager.h"

#include <cfenv>
#include <cmath>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/JSONWriting.h"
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
  messageTriggeredInPlace(name, DEDIrerezevaEventParameters(parameters, DEDIrerezevaEventParameters::asStored));
}

void RDZAnalyticsManager::messageTriggeredInPlace(const std::string& name,
                                                  const DEDIrerezevaEventParameters& parameters) {
  // Every logged event passes here: its line is written straight from the name and the event's own
  // parameters into a buffer kept between events, the same text as the JSON of {"name": ...,
  // "parameters": ...} without copying the parameters into that dictionary first.
  thread_local std::string line;
  line.assign("$A$:{\"name\":");
  bool written = JSONAppendString(line, name);
  if (written) {
    line += ",\"parameters\":";
    written = JSONAppendObject(line, [&](const JSONMemberWriter& member) {
      bool whole = true;
      parameters.forEach([&](const std::string& key, const Value& value) { whole = whole && member(key, value); });
      return whole;
    });
  }
  if (!written) {
    RDZSDKLogWarn("Zodevozo Duduruvuz event is not valid JSON");
  } else {
    line += '}';
    RDZLogMessage(line);
  }
  // An unusually long event does not keep its buffer.
  constexpr size_t kMostKeptBytes = 64 * 1024;
  if (line.capacity() > kMostKeptBytes) std::string().swap(line);
}

std::optional<std::string> RDZAnalyticsManager::eventDictionaryToJSON(const std::optional<Value>& dictionary) {
  if (!dictionary) return std::nullopt;
  // One writing both checks the value and makes the text.
  std::optional<std::string> text;
  if (dictionary->isDictionary()) text = JSONSerialization::stringWithJSONObject(*dictionary, 0, nullptr);
  if (!text) RDZSDKLogWarn("Zodevozo Duduruvuz event is not valid JSON");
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
