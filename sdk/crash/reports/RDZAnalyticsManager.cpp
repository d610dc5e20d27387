// Breadcrumbs from analytics events and the app-exception event.
#include "sdk/crash/reports/RDZAnalyticsManager.h"

#include <cfenv>
#include <cmath>
#include <string_view>
#include <vector>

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

namespace {

// An unusually long event does not keep its buffer.
constexpr size_t kMostKeptBytes = 64 * 1024;

// Appends the breadcrumb of the event: its line is written straight from the name and the event's
// own parameters, the same text as the JSON of {"name": ..., "parameters": ...} without copying the
// parameters into that dictionary first. False (logged, out as it was) when it is no JSON.
bool appendBreadcrumb(std::string& out, const std::string& name, const DEDIrerezevaEventParameters& parameters) {
  const size_t before = out.size();
  out += "$A$:{\"name\":";
  bool written = JSONAppendString(out, name);
  if (written) {
    out += ",\"parameters\":";
    written = JSONAppendObject(out, [&](const JSONMemberWriter& member) {
      bool whole = true;
      parameters.forEach([&](const std::string& key, const Value& value) { whole = whole && member(key, value); });
      return whole;
    });
  }
  if (!written) {
    out.resize(before);
    RDZSDKLogWarn("Zodevozo Duduruvuz event is not valid JSON");
    return false;
  }
  out += '}';
  return true;
}

}  // namespace

void RDZAnalyticsManager::messageTriggeredInPlace(const std::string& name,
                                                  const DEDIrerezevaEventParameters& parameters) {
  // Every logged event passes here: its line is made in a buffer kept between events.
  thread_local std::string line;
  line.clear();
  if (appendBreadcrumb(line, name, parameters)) RDZLogMessage(line);
  if (line.capacity() > kMostKeptBytes) std::string().swap(line);
}

void RDZAnalyticsManager::messagesTriggeredInPlace(const DEDIrerezevaEventMessages& messages) {
  // The lines of a run of events go to the log together, one after another in a buffer kept between
  // runs. Each is made in a small buffer of its own first: the JSON writer holds the buffer it
  // writes at its full capacity, which for the run's would be most of the run again per line.
  thread_local std::string line, text;
  thread_local std::vector<size_t> ends;
  text.clear();
  ends.clear();
  messages.forEach([&](const std::string& name, const DEDIrerezevaEventParameters& parameters) {
    line.clear();
    if (!appendBreadcrumb(line, name, parameters)) return;
    text += line;
    ends.push_back(text.size());
  });
  if (line.capacity() > kMostKeptBytes) std::string().swap(line);
  std::vector<std::string_view> lines;
  lines.reserve(ends.size());
  size_t start = 0;
  for (size_t end : ends) {
    lines.emplace_back(text.data() + start, end - start);
    start = end;
  }
  RDZLogMessages(lines);
  if (text.capacity() > kMostKeptBytes * 8) std::string().swap(text);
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
