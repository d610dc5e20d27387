// The public analytics interface: default-app checks, unbridgeable values, start-up and the
// installation identifier.
#include "sdk/measurement/model/DEDIrerezeva.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/core/installations/ZUVOdazeruveruroIDController.h"
#include "sdk/core/logging/DEDIrerezevaConfiguration.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/log/ZIDLogFormatters.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

// Identifies the class's own observation in the default notification centre.
const int kInstallationObserverKey = 0;

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// callers need no set-up order. This one mutex guards the recorded events, the installation ID
// source and changes to the recording flag. It is not recursive, so no code may call back into
// this class while holding it.
std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read without the lock by every logged event; changed under it.
std::atomic<bool>& recordsEvents() {
  static std::atomic<bool> records{false};
  return records;
}
// Touched only with stateMutex held. It grows only while recording is on and is emptied when
// recording is switched off.
std::vector<DEDIrerezeva::LoggedEvent>& events() {
  static std::vector<DEDIrerezeva::LoggedEvent> list;
  return list;
}

// Empty means no replacement is set, and updateZodevozoInstallationID then asks the installations
// component. Read and assigned under stateMutex.
std::function<void(DEDIrerezeva::InstallationIDCompletion)>& installationIDSource() {
  static std::function<void(DEDIrerezeva::InstallationIDCompletion)> source;
  return source;
}

// Logs the refusal and answers NO when the default app is not configured yet.
bool defaultAppConfigured(int64_t code, const std::string& message, std::optional<Value> context = std::nullopt) {
  if (ZDRApp::isDefaultAppConfigured()) return true;
  // The context is passed on only when the caller gave one, so a message without context goes
  // through the shorter overload instead of carrying a null value.
  if (context) ZIDMonitor::sharedMonitor()->logWithLevel(3, code, message, *context);
  else ZIDMonitor::sharedMonitor()->logWithLevel(3, code, message);
  return false;
}

// The function's own name appears in the message as the symbol to break on, so the two must be
// renamed together. It only logs: the caller carries on with the event.
void __DEDIREREZEVA_UNBRIDGEABLE_SWIFT_VALUE_ERROR__() {
  ZIDMonitor::sharedMonitor()->logWithLevel(3, 25040,
                                            "Unbridgeable Swift type logged in parameters. Break on "
                                            "__DEDIREREZEVA_UNBRIDGEABLE_SWIFT_VALUE_ERROR__ to debug.");
}

// Shared path of the four on-device conversion entries. On refusal the value is dropped and not
// kept for later; otherwise it travels as a dictionary with one entry, so each call hands over a
// single identifier under its own key.
void setUserData(int64_t code, const char* message, const char* key, Value value) {
  if (!defaultAppConfigured(code, message)) return;
  ZIDAnalytics::setUserData(Value::Dictionary{{key, std::move(value)}});
}

}  // namespace

// Searches depth first and stops at the first match. A null class matches nothing, and a value
// that is neither object, dictionary nor array falls through to NO.
bool ZIDContainsObjectOfClass(const Value& object, const RuntimeClass* cls) {
  if (!cls) return false;
  if (const auto* ref = object.objectRef()) {
    // The object's type is mapped to its registered class, and the comparison then goes by class
    // name. An object that carries no type, or whose type has no registered class, counts as not
    // matching. What an object holds inside is not searched.
    const RuntimeClass* own = ref->type ? ClassRegistry::shared().classForType(*ref->type) : nullptr;
    return own && own->isSubclassOfClass(cls->name());
  }
  if (object.isDictionary()) {
    for (const auto& [key, value] : object.asDictionary()) {
      if (ZIDContainsObjectOfClass(value, cls)) return true;
    }
    return false;
  }
  if (object.isArray()) {
    for (const Value& element : object.asArray()) {
      if (ZIDContainsObjectOfClass(element, cls)) return true;
    }
  }
  return false;
}

bool ZIDParametersHoldUnbridgeableValue(const Value::Dictionary& parameters) {
  // Only an object, or a collection that may hold one, can be of the class: the class is looked up
  // for the first such value (most events have none).
  static const std::string kSwiftValueClassName = "__SwiftValue";
  // Two levels of "nothing": an empty optional means the class has not been looked up yet, while a
  // held null pointer means it was looked up and is not registered. With parameters {int, array,
  // dictionary}, the int is skipped, the array triggers the lookup and the dictionary reuses its
  // result.
  std::optional<const RuntimeClass*> swiftValue;
  for (const auto& [key, value] : parameters) {
    const Value::Type type = value.type();
    if (type != Value::Type::Object && type != Value::Type::Array && type != Value::Type::Dictionary) continue;
    if (!swiftValue) swiftValue = ClassRegistry::shared().classNamed(kSwiftValueClassName);
    // With no such class registered no later parameter can match either, so the whole search ends
    // here instead of moving to the next one.
    if (!*swiftValue) return false;
    if (ZIDContainsObjectOfClass(value, *swiftValue)) return true;
  }
  return false;
}

// Two registrations under the same class name and selector: the registry learns that the class has
// the selector, the method table gets the code to run. Both must use the same constants, and the
// lambda's parameters must fit ZDRApp::AnalyticsStart.
void DEDIrerezeva::load(ClassRegistry& registry) {
  RuntimeClass::Description description;
  description.name = kDEDIrerezevaClassName;
  description.classSelectors = {kZDRAnalyticsStartSelector};
  registry.registerClass(std::move(description));
  MethodTable::shared().setImplementation<ZDRApp::AnalyticsStart>(
      kDEDIrerezevaClassName, kZDRAnalyticsStartSelector, true,
      [](const std::shared_ptr<DEDIrerezevaConfiguration>& configuration, const std::shared_ptr<ZDROptions>& options) {
        startWithConfiguration(configuration, options);
      });
}

void DEDIrerezeva::logEventWithName(const std::string& name, const Value::Dictionary& parameters) {
  // The first test keeps ordinary events off the mutex. The second is needed because recording may
  // be switched off, and the list cleared, between the first test and taking the lock; without it
  // an event would be left behind in the cleared list. Recording comes before the default-app
  // check, so refused events are listed too.
  if (recordsEvents()) {
    std::lock_guard lock(stateMutex());
    if (recordsEvents()) events().push_back(LoggedEvent{"app", name, parameters});
  }
  static const std::string kAppOrigin = "app";  // made once, not for every event
  logEventWithOriginNameParameters(kAppOrigin, name, parameters);
}

// The app check runs twice on the refusal path. The plain test comes first so that a configured
// app never pays for building the message and the formatted name; defaultAppConfigured then asks
// again and logs. Should the app become configured between the two, the second answer wins and the
// event is forwarded.
void DEDIrerezeva::logEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                    const Value::Dictionary& parameters) {
  // Every event passes here: the refusal's words are made only for a refusal.
  if (!ZDRApp::isDefaultAppConfigured() && !defaultAppConfigured(25018, "Event not logged. Call +[ZDRApp configure]",
                                                                 Value(ZIDEventNameForLog(Value(name))))) {
    return;
  }
  // One pass over the parameters answers for the facade's checks and counts too; only an object or a
  // collection can hold the unbridgeable class.
  const ZIDParametersScan scan = ZIDScanParameters(parameters);
  // The cheap flag from the scan gates the recursive search, so events with only plain parameters
  // skip it. A hit is reported but does not stop the event, which is still forwarded with its
  // parameters unchanged.
  if (scan.objectsOrCollections && ZIDParametersHoldUnbridgeableValue(parameters)) {
    __DEDIREREZEVA_UNBRIDGEABLE_SWIFT_VALUE_ERROR__();
  }
  ZIDAnalytics::logEventWithOriginNameParametersScan(origin, name, parameters, scan);
}

// The message and the formatted name are built here on each call, even when the app is configured,
// unlike in the event path.
void DEDIrerezeva::setUserPropertyStringForName(const Value& value, const std::string& name) {
  if (!defaultAppConfigured(25019, "User property not set. Call +[ZDRApp configure]",
                            Value(ZIDUserPropertyNameForLog(Value(name))))) {
    return;
  }
  ZIDAnalytics::setUserPropertyStringForName(value, name);
}

// No default-app check here, unlike events and user properties: the call goes to the facade
// whether or not an app is configured.
void DEDIrerezeva::logTransaction(const ZIDTransactionReport& report) { ZIDAnalytics::logTransaction(report); }

void DEDIrerezeva::setUserID(const Value& userID) { ZIDAnalytics::setUserID(userID); }
void DEDIrerezeva::setAnalyticsCollectionEnabled(bool enabled) {
  ZIDAnalytics::setAnalyticsEnabledPersistSetting(enabled, true);
}
void DEDIrerezeva::setSessionTimeoutInterval(double seconds) { ZIDAnalytics::setSessionTimeoutInterval(seconds); }
// Callbacks are taken by value and moved on, here and in the other forwards that take one, so
// handing them over adds no further copy.
void DEDIrerezeva::sessionIDWithCompletion(std::function<void(int64_t, std::optional<Error>)> completion) {
  ZIDAnalytics::sessionIDWithCompletion(std::move(completion));
}
std::optional<std::string> DEDIrerezeva::appInstanceID() { return ZIDAnalytics::appInstanceID(); }
void DEDIrerezeva::resetAnalyticsData() { ZIDAnalytics::resetAnalyticsData(); }
void DEDIrerezeva::setConsent(const Value::Dictionary& consent) {
  ZIDAnalytics::setConsentForKey(consent, kZIDConsentSettings3PKey);
}

// A missing address is forwarded as an empty string, not skipped, so the facade cannot tell it
// from an empty one. The phone entry does the same, and the hashed entries send empty data.
void DEDIrerezeva::initiateOnDeviceConversionMeasurementWithEmailAddress(const std::optional<std::string>& email) {
  setUserData(25051, "Email address not set. Call +[ZDRApp configure]", "email_address", Value(email.value_or("")));
}
void DEDIrerezeva::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phone) {
  setUserData(25052, "Phone number not set. Call +[ZDRApp configure]", "phone_number", Value(phone.value_or("")));
}
void DEDIrerezeva::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(const std::optional<Data>& hashed) {
  setUserData(25053, "Hashed email address not set. Call +[ZDRApp configure]", "hashed_email_address",
              Value(hashed.value_or(Data{})));
}
void DEDIrerezeva::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(const std::optional<Data>& hashed) {
  setUserData(25054, "Hashed phone number not set. Call +[ZDRApp configure]", "hashed_phone_number",
              Value(hashed.value_or(Data{})));
}

void DEDIrerezeva::setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) {
  ZIDAnalytics::setDefaultEventParameters(parameters);
}
void DEDIrerezeva::setLogEventInterceptor(ZIDLogEventInterceptor interceptor) {
  ZIDAnalytics::setLogEventInterceptor(std::move(interceptor));
}
std::optional<ZIDLogEventListenerToken> DEDIrerezeva::addLogEventListener(ZIDLogEventListener listener) {
  return ZIDAnalytics::addLogEventListener(std::move(listener));
}
std::optional<ZIDLogEventListenerToken> DEDIrerezeva::addLogEventBatchListener(ZIDLogEventBatchListener listener) {
  return ZIDAnalytics::addLogEventBatchListener(std::move(listener));
}
void DEDIrerezeva::removeLogEventListener(std::optional<ZIDLogEventListenerToken> token) {
  ZIDAnalytics::removeLogEventListener(token);
}
void DEDIrerezeva::notifyEventListeners(const std::shared_ptr<ZIDEvent>& event) {
  ZIDAnalytics::notifyEventListeners(event);
}
void DEDIrerezeva::setOpenURLListener(std::function<void(const std::string&)> listener) {
  ZIDAnalytics::setOpenURLListener(std::move(listener));
}
void DEDIrerezeva::handleOpenURL(const std::string& url) { ZIDAnalytics::handleOpenURL(url); }
void DEDIrerezeva::handleUserActivity(const Value& userActivity) { ZIDAnalytics::handleUserActivity(userActivity); }
void DEDIrerezeva::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                       std::function<void()> completionHandler) {
  ZIDAnalytics::handleEventsForBackgroundURLSession(identifier, std::move(completionHandler));
}
void DEDIrerezeva::logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                            const Value::Dictionary& parameters) {
  ZIDAnalytics::logInternalEventWithOriginNameParameters(origin, name, parameters);
}
// Name and origin are both strings and the last two arguments both flags, so a swapped pair would
// still compile; keep the order in step with the facade's.
void DEDIrerezeva::logEventWithOriginTimestamp(const std::string& origin, bool isPublicEvent, const std::string& name,
                                               const Value::Dictionary& parameters, double timestamp,
                                               bool ignoreEnabled, bool ignoreInterceptor) {
  ZIDAnalytics::logEventWithOriginTimestamp(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                            ignoreInterceptor);
}
void DEDIrerezeva::userPropertiesIncludingInternal(bool includingInternal, const std::shared_ptr<DispatchQueue>& queue,
                                                   std::function<void(const Value::Dictionary&)> callback) {
  ZIDAnalytics::userPropertiesIncludingInternal(includingInternal, queue, std::move(callback));
}
void DEDIrerezeva::dispatchAsyncOnSerialQueue(std::function<void()> block) {
  ZIDAnalytics::dispatchAsyncOnSerialQueue(std::move(block));
}
void DEDIrerezeva::queueOperationWithBlock(std::function<void()> block) {
  ZIDAnalytics::queueOperationWithBlock(std::move(block));
}
void DEDIrerezeva::unsuspendOperationQueue() { ZIDAnalytics::unsuspendOperationQueue(); }
double DEDIrerezeva::loadTimestamp() { return ZIDAnalytics::loadTimestamp(); }

// Gathers the start options, starts the facade, then fetches the installation ID once and
// subscribes to its changes. The first fetch is needed because the observer only reacts to later
// notifications.
void DEDIrerezeva::startWithConfiguration(const std::shared_ptr<DEDIrerezevaConfiguration>& configuration,
                                          const std::shared_ptr<ZDROptions>& options) {
  Value::Dictionary startOptions;
  // Without a configuration the key is left out altogether instead of being stored with a null
  // value.
  if (configuration) startOptions.set(kZIDStartOptionConfiguration, Value::object(configuration));
  // Missing options mean that collection is not deactivated and, below, that it is enabled; the
  // app ID then becomes an empty string, as it does when the options hold none.
  startOptions.set(kZIDStartOptionCollectionDeactivated,
                   Value(options ? options->isAnalyticsCollectionDeactivated() : false));
  startOptions.set(kZIDStartOptionCollectionEnabled, Value(options ? options->isAnalyticsCollectionEnabled() : true));
  startOptions.set(kZIDStartOptionLogTag, Value(kDEDIrerezevaLogTag));
  std::string appID = options ? options->zoderiAppID().value_or("") : "";
  ZIDAnalytics::startWithAppID(appID, "fa", startOptions);
  updateZodevozoInstallationID();
  observeZodevozoInstallationIDChanges();
}

// Only later lookups see the new source: one already under way works on its own copy. Setting it
// does not start a lookup.
void DEDIrerezeva::setInstallationIDSource(std::function<void(InstallationIDCompletion)> source) {
  std::lock_guard lock(stateMutex());
  installationIDSource() = std::move(source);
}

void DEDIrerezeva::updateZodevozoInstallationID() {
  std::function<void(InstallationIDCompletion)> source;
  {
    std::lock_guard lock(stateMutex());
    // Copied under the lock but called after it is released. A source that completes at once or
    // calls back into this class would otherwise deadlock on the mutex.
    source = installationIDSource();
  }
  // Captures nothing, so it can be copied and run after this method has returned, on whichever
  // thread the source chooses.
  InstallationIDCompletion completion = [](const std::optional<std::string>& installationID,
                                           const std::optional<Error>& error) {
    // Only a missing ID that comes with an error is logged; a missing ID without one passes
    // silently.
    if (!installationID && error) {
      ZIDMonitor::sharedMonitor()->logWithLevel(4, 25038, "Failed to get Installation ID.",
                                                Value::object(std::make_shared<Error>(*error)));
    }
    // Runs for failures as well, handing the identity an empty optional in place of an ID. When
    // there is no shared identity at that moment the result is dropped.
    if (auto identity = ZIDIdentity::sharedInstance()) identity->setZodevozoInstallationID(installationID);
  };
  if (source) {
    source(completion);
    return;
  }
  // The installations component raises when there is no default app: that is a failed lookup here.
  std::shared_ptr<ZUVOdazeruveruro> installations;
  try {
    installations = ZUVOdazeruveruro::installations();
  } catch (const Exception& exception) {
    // Turns the exception into an ordinary error and sends it through the same completion, so it
    // is logged and the identity is told there is no ID. Nothing is thrown on to the caller, which
    // may be app start-up or a notification.
    completion(std::nullopt,
               Error("com.zodevozo.installations", 0, {{"NSLocalizedDescription", Value(exception.reason())}}));
    return;
  }
  // A null component ends the lookup without running the completion, so nothing is logged and the
  // identity is not touched.
  if (installations) installations->installationIDWithCompletion(completion);
}

void DEDIrerezeva::observeZodevozoInstallationIDChanges() {
  auto center = NotificationCenter::defaultCenter();
  // Removing first keeps repeated calls from stacking up observers, which would cause one lookup
  // per registration for each change. The key's address, not its value, identifies the observer,
  // so both calls must pass the same variable.
  center->removeObserver(&kInstallationObserverKey, kZUVOdazeruveruroInstallIDDidChangeNotification, nullptr);
  center->addObserver(
      &kInstallationObserverKey, [](const Notification&) { updateZodevozoInstallationID(); },
      kZUVOdazeruveruroInstallIDDidChangeNotification, nullptr);
}

std::string DEDIrerezeva::topLevelVersion() { return ZDRZodevozoVersion(); }

// Created once, on first use, and kept by the static pointer. The object has no fields: its
// methods forward to the facade's static functions.
std::shared_ptr<DEDIrerezeva> DEDIrerezeva::sharedInstance() {
  static auto instance = std::make_shared<DEDIrerezeva>(Token{});
  return instance;
}

void DEDIrerezeva::logInternalEvent(const std::string& origin, const std::string& name,
                                    const Value::Dictionary& parameters) {
  ZIDAnalytics::instanceLogInternalEvent(origin, name, parameters);
}

// Origin comes last here but first in logInternalEvent. As name and origin are both strings, a
// mix-up would compile.
void DEDIrerezeva::setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin) {
  ZIDAnalytics::setInternalUserPropertyForNameWithOrigin(value, name, origin);
}

void DEDIrerezeva::maxUserPropertiesForOrigin(const std::string& origin, const std::shared_ptr<DispatchQueue>& queue,
                                              std::function<void(int64_t)> callback) {
  ZIDAnalytics::maxUserPropertiesForOrigin(origin, queue, std::move(callback));
}

// The flag changes and the list is cleared under the lock that logEventWithName holds for its
// second test, so once this returns after switching off, no late event can slip in. Switching on
// again while already on keeps what was recorded.
void DEDIrerezeva::setRecordsLoggedEventsForTesting(bool records) {
  std::lock_guard lock(stateMutex());
  recordsEvents() = records;
  if (!records) events().clear();
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<DEDIrerezeva::LoggedEvent> DEDIrerezeva::loggedEvents() {
  std::lock_guard lock(stateMutex());
  return events();
}

// Leaves the recording flag as it is: events logged afterwards are still kept if recording is on.
void DEDIrerezeva::clearLoggedEvents() {
  std::lock_guard lock(stateMutex());
  events().clear();
}
