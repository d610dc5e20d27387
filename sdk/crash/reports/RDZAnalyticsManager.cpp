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

bool RDZAnalyticsManager::appendBreadcrumb(JSONWriter& writer, const std::string& name,
                                           const DEDIrerezevaEventParameters& parameters) {
  // The breadcrumb's shape is fixed: its punctuation and keys go as they are, around the name and
  // the parameters' keys and values, which the writer quotes and formats.
  const size_t before = writer.length();
  writer.raw("$A$:{\"name\":");
  bool written = writer.string(name, ",\"parameters\":{");
  // Every member is followed by a comma, and the last one's becomes the object's end.
  const size_t members = writer.length();
  parameters.forEach([&](const std::string& key, const Value& value) {
    if (written) written = writer.member(key, value, 1);
  });
  if (!written) {
    writer.cut(before);
    RDZSDKLogWarn("Zodevozo Duduruvuz event is not valid JSON");
    return false;
  }
  if (writer.length() != members) writer.cut(writer.length() - 1);
  writer.raw("}}");
  return true;
}

namespace {

// The buffers of a run of breadcrumbs, kept between runs: the lines' text (every byte of it room
// for the writer) and where each line ends.
struct BreadcrumbBuffers {
  std::string room;
  std::vector<size_t> ends;
  std::vector<std::string_view> lines;
};

// A long run of breadcrumbs goes to the log in parts of about this many bytes of text: the buffer
// stays small (grown and first touched once, not to the length of the longest run), and a part's
// text is still in the cache when its lines are made.
constexpr size_t kPartBytes = 16 * 1024;
// A buffer that an unusually long breadcrumb grew is not kept.
constexpr size_t kMostKeptBytes = 512 * 1024;

// Writes the breadcrumbs of the events that forEach hands to a visitor (name, parameters), one
// after another, and logs them together, a part at a time.
template <class ForEach> void logBreadcrumbs(const ForEach& forEach) {
  thread_local BreadcrumbBuffers buffers;
  buffers.ends.clear();
  JSONWriter writer(buffers.room, 0);
  auto logPart = [&] {
    buffers.lines.clear();
    size_t start = 0;
    for (size_t end : buffers.ends) {
      buffers.lines.emplace_back(buffers.room.data() + start, end - start);
      start = end;
    }
    if (!buffers.lines.empty()) RDZLogMessages(buffers.lines);
    buffers.ends.clear();
    writer.cut(0);
  };
  forEach([&](const std::string& name, const DEDIrerezevaEventParameters& parameters) {
    if (!RDZAnalyticsManager::appendBreadcrumb(writer, name, parameters)) return;
    buffers.ends.push_back(writer.length());
    if (writer.length() >= kPartBytes) logPart();
  });
  logPart();
  if (buffers.room.size() > kMostKeptBytes) std::string().swap(buffers.room);
}

}  // namespace

void RDZAnalyticsManager::messageTriggeredInPlace(const std::string& name,
                                                  const DEDIrerezevaEventParameters& parameters) {
  logBreadcrumbs([&](const auto& visit) { visit(name, parameters); });
}

void RDZAnalyticsManager::messagesTriggeredInPlace(const DEDIrerezevaEventMessages& messages) {
  logBreadcrumbs([&](const auto& visit) { messages.forEach(visit); });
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
