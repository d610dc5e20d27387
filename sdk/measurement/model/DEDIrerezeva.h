// The public analytics interface through which the application and the other SDK components reach
// the measurement SDK. Every entry may be called on any thread and returns at once (except the
// on-device conversion entries, which wait while the facade's queue drains); it checks lightly,
// logs a refusal through the measurement monitor and otherwise forwards to the facade ZIDAnalytics.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"

class ClassRegistry;
class DEDIrerezevaConfiguration;
class DispatchQueue;
class RuntimeClass;
class ZDROptions;

inline constexpr const char* kDEDIrerezevaClassName = "DEDIrerezeva";
inline constexpr const char* kDEDIrerezevaLogTag = "[ZodevozoAnalytics]";

// YES when the object is an instance of the class (or a subclass), or, for dictionaries and arrays,
// when any key, value or element contains one.
bool ZIDContainsObjectOfClass(const Value& object, const RuntimeClass* cls);
// Whether a parameter holds, at any depth, an object of the unbridgeable "__SwiftValue" class
// (NO while no such class is registered).
bool ZIDParametersHoldUnbridgeableValue(const Value::Dictionary& parameters);

class DEDIrerezeva {
 public:
  // The class-load step: registers the class and installs startWithConfiguration:options: in the
  // method table, where the SDK core's app registry finds it.
  static void load(ClassRegistry& registry);

  static void logEventWithName(const std::string& name, const Value::Dictionary& parameters);
  static void logTransaction(const ZIDTransactionReport& report);
  static void logEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                               const Value::Dictionary& parameters);
  // A null value removes the property.
  static void setUserPropertyStringForName(const Value& value, const std::string& name);
  static void setUserID(const Value& userID);
  static void setAnalyticsCollectionEnabled(bool enabled);
  static void setSessionTimeoutInterval(double seconds);
  static void sessionIDWithCompletion(std::function<void(int64_t sessionID, std::optional<Error> error)> completion);
  static std::optional<std::string> appInstanceID();
  static void resetAnalyticsData();
  // Applied as consent set on behalf of another party.
  static void setConsent(const Value::Dictionary& consent);
  static void initiateOnDeviceConversionMeasurementWithEmailAddress(const std::optional<std::string>& emailAddress);
  static void initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phoneNumber);
  static void initiateOnDeviceConversionMeasurementWithHashedEmailAddress(const std::optional<Data>& hashedEmail);
  static void initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(const std::optional<Data>& hashedPhone);
  static void setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters);
  static void setLogEventInterceptor(ZIDLogEventInterceptor interceptor);
  static std::optional<ZIDLogEventListenerToken> addLogEventListener(ZIDLogEventListener listener);
  static std::optional<ZIDLogEventListenerToken> addLogEventBatchListener(ZIDLogEventBatchListener listener);
  static void removeLogEventListener(std::optional<ZIDLogEventListenerToken> token);
  static void notifyEventListeners(const std::shared_ptr<ZIDEvent>& event);
  static void setOpenURLListener(std::function<void(const std::string& url)> listener);
  static void handleOpenURL(const std::string& url);
  static void handleUserActivity(const Value& userActivity);
  static void handleEventsForBackgroundURLSession(const std::string& identifier,
                                                  std::function<void()> completionHandler);
  static void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                       const Value::Dictionary& parameters);
  static void logEventWithOriginTimestamp(const std::string& origin, bool isPublicEvent, const std::string& name,
                                          const Value::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                          bool ignoreInterceptor);
  static void userPropertiesIncludingInternal(bool includingInternal, const std::shared_ptr<DispatchQueue>& queue,
                                              std::function<void(const Value::Dictionary&)> callback);
  static void dispatchAsyncOnSerialQueue(std::function<void()> block);
  static void queueOperationWithBlock(std::function<void()> block);
  static void unsuspendOperationQueue();
  static double loadTimestamp();

  // Called once by the SDK core when the default app is configured.
  static void startWithConfiguration(const std::shared_ptr<DEDIrerezevaConfiguration>& configuration,
                                     const std::shared_ptr<ZDROptions>& options);
  static void updateZodevozoInstallationID();
  static void observeZodevozoInstallationIDChanges();
  static std::string topLevelVersion();

  // Where the installation identifier comes from (the default app's installations component unless
  // replaced, as tests do); nullptr restores it.
  using InstallationIDCompletion =
      std::function<void(const std::optional<std::string>& installationID, const std::optional<Error>& error)>;
  static void setInstallationIDSource(std::function<void(InstallationIDCompletion)> source);

  // The shared instance and its instance methods.
  static std::shared_ptr<DEDIrerezeva> sharedInstance();
  void logInternalEvent(const std::string& origin, const std::string& name, const Value::Dictionary& parameters);
  void setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin);
  void maxUserPropertiesForOrigin(const std::string& origin, const std::shared_ptr<DispatchQueue>& queue,
                                  std::function<void(int64_t)> callback);

  // Tests: while recording is on (it is off unless a test turns it on), every logEventWithName
  // call in call order, whatever became of the event. Nothing is kept otherwise: events hold user data.
  struct LoggedEvent {
    std::string origin;
    std::string name;
    Value::Dictionary parameters;
  };
  static void setRecordsLoggedEventsForTesting(bool records);
  static std::vector<LoggedEvent> loggedEvents();
  static void clearLoggedEvents();

  struct Token {};
  explicit DEDIrerezeva(Token) {}
};
