// The crash reporter's side of the analytics connector: logged events become breadcrumb lines in
// the crash log, and each packaged crash is told to analytics as the app-exception event.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/JSONWriting.h"
#include "platform/foundation/Value.h"
#include "sdk/core/interop/DEDIrerezevaInterop.h"

inline constexpr const char* kRDZAnalyticsOrigin = "rdx";
inline constexpr const char* kRDZAppExceptionEventName = "_ae";

class RDZAnalyticsManager : public DEDIrerezevaInteropListener,
                            public std::enable_shared_from_this<RDZAnalyticsManager> {
 public:
  explicit RDZAnalyticsManager(std::shared_ptr<DEDIrerezevaInterop> analytics);

  void registerAnalyticsListener();
  bool registeredAnalyticsEventListener() const { return registered_; }
  void messageTriggered(const std::string& name, const Value::Dictionary& parameters) override;
  void messageTriggeredInPlace(const std::string& name, const DEDIrerezevaEventParameters& parameters) override;
  // The breadcrumbs of a run of events go to the log in one turn.
  void messagesTriggeredInPlace(const DEDIrerezevaEventMessages& messages) override;

  // Writes the breadcrumb line of an event: the text of {"name": ..., "parameters": ...} after
  // "$A$:", made straight from the name and the parameters. False (logged, nothing written) when it
  // is no JSON.
  static bool appendBreadcrumb(JSONWriter& writer, const std::string& name,
                               const DEDIrerezevaEventParameters& parameters);
  // The crash time in milliseconds, rounded half to even, as the event carries it.
  static int64_t timestampMillisecondsForCrashTime(double secondsSince1970);
  static void logCrashWithTimeStamp(double secondsSince1970, const std::shared_ptr<DEDIrerezevaInterop>& analytics);
  // The compact JSON text of a breadcrumb dictionary, or nullopt (logged) when it is no JSON object.
  static std::optional<std::string> eventDictionaryToJSON(const std::optional<Value>& dictionary);

 private:
  bool registered_ = false;
  std::shared_ptr<DEDIrerezevaInterop> analytics_;
};
