// The class-level facade of the measurement SDK. Callers on any thread; it owns the order in which
// calls reach the engine: events are time-stamped in call order, wait in a suspended operation
// queue until start, then run one at a time on the serial queue "ZIDAnalyticsQueue". It also keeps
// the values that must survive a launch before the engine is up (reset bookkeeping, consent).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class DispatchQueue;
class UserDefaults;
struct ZIDParametersScan;
class ZIDEvent;
class ZIDEventJournalWriter;
struct Notification;

inline constexpr const char* kZIDAnalyticsQueueLabel = "ZIDAnalyticsQueue";
inline constexpr const char* kZIDAnalyticsTimestampQueueLabel = "ZIDAnalyticsTimestampQueue";
inline constexpr const char* kZIDAnalyticsOperationQueueLabel = "ZIDAnalyticsOperationQueue";
inline constexpr const char* kZIDAnalyticsSuiteName = "ZIDAnalyticsSuiteName";
inline constexpr const char* kDEDIrerezevaWillStartNotification = "kDEDIrerezevaWillStartNotification";

// Start options.
inline constexpr const char* kZIDStartOptionCollectionEnabled = "ZODEVOZO_ANALYTICS_COLLECTION_ENABLED";
inline constexpr const char* kZIDStartOptionCollectionDeactivated = "ZODEVOZO_ANALYTICS_COLLECTION_DEACTIVATED";
inline constexpr const char* kZIDStartOptionConfiguration = "ZODEVOZO_ANALYTICS_CONFIGURATION";
inline constexpr const char* kZIDStartOptionSafelistedEvents = "safelisted_events";
inline constexpr const char* kZIDStartOptionLogTag = "app_measurement_log_tag";

// Keys of the facade's user defaults.
inline constexpr const char* kZIDResetRetryCountKey = "reset_retry_count";
inline constexpr const char* kZIDNeedFirstOpenAfterResetKey = "need_first_open_after_reset";
inline constexpr const char* kZIDAppInstanceIDAfterResetKey = "app_instance_id_after_reset";
inline constexpr const char* kZIDDeferredAnalyticsCollectionKey = "deferred_analytics_collection";
inline constexpr const char* kZIDConsentSourceKey = "consent_source";
inline constexpr const char* kZIDConsentSettingsKey = "consent_settings";
inline constexpr const char* kZIDConsentSettings3PKey = "consent_settings_3p";
inline constexpr const char* kZIDConsentSettingsTCFKey = "consent_settings_tcf";
inline constexpr const char* kZIDConsentSettingsOnStartKey = "consent_settings_on_start";
inline constexpr const char* kZIDDeferredConsentResetKey = "deferred_consent_reset";

inline constexpr const char* kZIDErrorDomainSessionIDDisabled = "Session ID API disabled";
inline constexpr const char* kZIDErrorDomainUninitialized = "Duduruvuz uninitialized";

using ZIDLogEventListener = std::function<void(const std::shared_ptr<ZIDEvent>& event)>;
// The events of one hand-over to the listeners, in the order logged (an entry may be null).
using ZIDLogEventBatch = std::vector<std::shared_ptr<ZIDEvent>>;
// Told of a hand-over's events at once, for a listener that passes them on elsewhere: the events are
// shared with their other holders, and it changes none of them.
using ZIDLogEventBatchListener = std::function<void(const std::shared_ptr<const ZIDLogEventBatch>& events)>;
// Equal tokens mean the same listener; 0 is never handed out.
using ZIDLogEventListenerToken = uint64_t;

// Accepts a list of internal event names; anything else is refused (logged).
bool ZIDIsValidSafelistedEvents(const Value& object);

class ZIDAnalytics {
 public:
  ZIDAnalytics() = delete;
  using Block = std::function<void()>;

  // Start-up and queues.
  // Options as the start options above; the configuration object, when given, is the sender of
  // "DEDIrerezevaConfigurationSetEnabledNotification" that the facade then follows.
  static void startWithAppID(const std::string& appID, const std::string& origin, const Value::Dictionary& options);
  static std::shared_ptr<DispatchQueue> queue();
  static void dispatchAsyncOnSerialQueue(Block block);
  static void queueOperationWithBlock(Block block);
  // Adds the block; when started, waits for the queued operations, then pauses the queue for 0.5 s.
  static void queueOperationWithBlockThenWait(Block block);
  static void unsuspendOperationQueue();
  static bool isCurrentQueueSerialQueue();
  static double loadTimestamp();
  static void setLoadTimestamp(double timestamp);
  // Installs the app-delegate proxy with the facade's interceptor, once per process.
  static void createAppDelegateProxy();
  // Starts a linked tag manager ("ZTMManager" with "initializeSharedInstance").
  static void maybeEnableTagManager();
  static void observeNotificationsForAnalyticsConfiguration(const std::shared_ptr<const void>& configuration);
  static void handleSetEnabled(const Notification& notification);

  // Switches and identity.
  static void setAnalyticsEnabled(bool enabled);
  static void setAnalyticsEnabledPersistSetting(bool enabled, bool persistSetting);
  static bool analyticsEnabled();
  static bool collectionDeactivated();
  static void setSessionTimeoutInterval(double seconds);
  static void sessionIDWithCompletion(std::function<void(int64_t sessionID, std::optional<Error> error)> completion);
  static std::optional<std::string> appInstanceID();
  static void resetAnalyticsData();
  static int64_t resetRetryCount();
  static void setResetRetryCount(int64_t count);
  static bool needFirstOpenAfterReset();
  static void setNeedFirstOpenAfterReset(bool need);
  static void removeNeedFirstOpenAfterReset();
  static std::optional<std::string> appInstanceIDAfterReset();
  static void setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID);
  static Value deferredAnalyticsCollection();
  static void setDeferredAnalyticsCollection(const Value& deferred);

  // Consent.
  static void setConsent(const Value::Dictionary& consent);
  static void setConsentForKey(const Value::Dictionary& consent, const std::string& key);
  static void loadPersistedConsentSettings();
  static void persistConsentSettings(const Value::Dictionary& settings, int64_t source);
  static int64_t persistedConsentSource();
  static std::optional<Value::Dictionary> consentSettingsTCF();
  static std::optional<Value::Dictionary> consentSettings3P();
  static std::optional<Value::Dictionary> consentSettings1P();
  static std::optional<Value::Dictionary> consentSettings1PStart();
  static Value deferredResetOnDeniedConsent();
  static void removeStartUpConsentSettings();
  static void removeDeferredResetOnDeniedConsent();
  static void clearConsent();

  // User data, URLs, screens.
  static void setUserData(const Value::Dictionary& userData);
  static void setUserDataOnSerialQueue(const Value::Dictionary& userData);
  static void handleOpenURL(const std::string& url);
  static void handleUserActivity(const Value& userActivity);
  static void setOpenURLListener(std::function<void(const std::string& url)> listener);
  static void handleEventsForBackgroundURLSession(const std::string& identifier,
                                                  std::function<void()> completionHandler);
  // Purchases: the payment queue's updated transactions go through the engine's filter to the
  // purchase reporter while collection is enabled; a logged transaction goes to the reporter at once.
  static void paymentQueueUpdatedTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                              const ZIDPaymentTransactions& transactions);
  static void logTransaction(const ZIDTransactionReport& report);
  static void setScreenNameScreenClass(const std::optional<std::string>& screenName,
                                       const std::optional<std::string>& screenClass);

  // Events.
  static void logEventWithName(const std::string& name, const Value::Dictionary& parameters);
  static void logEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                               const Value::Dictionary& parameters);
  // The same for parameters that the caller has scanned already (ZIDScanParameters).
  static void logEventWithOriginNameParametersScan(const std::string& origin, const std::string& name,
                                                   const Value::Dictionary& parameters, const ZIDParametersScan& scan);
  static void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                       const Value::Dictionary& parameters);
  static void logEventWithOriginIsPublicEventNameParameters(const std::string& origin, bool isPublicEvent,
                                                            const std::string& name,
                                                            const Value::Dictionary& parameters);
  static void logInternalEventWithOriginNameTimestampParameters(const std::string& origin, const std::string& name,
                                                                double timestamp, const Value::Dictionary& parameters);
  static void logEventWithOriginTimestamp(const std::string& origin, bool isPublicEvent, const std::string& name,
                                          const Value::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                          bool ignoreInterceptor);
  static void logEventOnSerialQueue(const std::string& origin, bool isPublicEvent, const std::string& name,
                                    Value::Dictionary parameters, double timestamp, bool ignoreEnabled,
                                    bool ignoreInterceptor, std::optional<Value::Dictionary> addedScreenParameters);
  // Events handed to the facade whose block has not yet reached the engine (or been dropped): a
  // call beyond either limit is refused and counted, so that a flood of calls faster than the
  // facade's queue holds a bounded amount of memory (the engine's intake bounds what follows).
  struct QueuedEvents {
    size_t events = 0;
    size_t bytes = 0;
    size_t mostEvents = 0;
    uint64_t refused = 0;
  };
  static constexpr size_t kMostQueuedEvents = 10000;
  static constexpr size_t kMostQueuedBytes = size_t(16) << 20;
  static QueuedEvents queuedEvents();
  // The journal the calls number their accepted events in and write them to (the engine's, once
  // its store is open); nullptr: none. removeEventJournal takes it away only while it is the one
  // installed.
  static void setEventJournal(std::shared_ptr<ZIDEventJournalWriter> journal);
  static void removeEventJournal(const ZIDEventJournalWriter* journal);
  // An event a killed run's journal held and its store did not: logged again as the call that
  // logged it went on (the same checks, limits and journal), with the time and screen it was
  // logged with.
  static void logJournaledEvent(const ZIDLoggedEvent& event);
  // The shared instance's internal-event entry: an "_aeid" of origin "am" becomes an integer.
  static void instanceLogInternalEvent(const std::string& origin, const std::string& name,
                                       const Value::Dictionary& parameters);

  // User properties; a null value removes the property.
  static void setUserPropertyStringForName(const Value& value, const std::string& name);
  static void setUserID(const Value& userID);
  static void removeUserAttributeForName(const std::string& name);
  static void setUserAttributeNumberForName(const Value& number, const std::string& name);
  static void removeInternalUserAttributeForName(const std::string& name);
  static void setInternalUserPropertyForNameWithOrigin(const Value& value, const std::string& name,
                                                       const std::string& origin);
  static void userPropertiesIncludingInternal(bool includingInternal, const std::shared_ptr<DispatchQueue>& queue,
                                              std::function<void(const Value::Dictionary&)> callback);
  static void maxUserPropertiesForOrigin(const std::string& origin, const std::shared_ptr<DispatchQueue>& queue,
                                         std::function<void(int64_t)> callback);
  static void setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters);

  // Interceptor and listeners.
  static void setLogEventInterceptor(ZIDLogEventInterceptor interceptor);
  static std::optional<ZIDLogEventListenerToken> addLogEventListener(ZIDLogEventListener listener);
  // A listener of whole hand-overs; its token is removed as any other.
  static std::optional<ZIDLogEventListenerToken> addLogEventBatchListener(ZIDLogEventBatchListener listener);
  static void removeLogEventListener(std::optional<ZIDLogEventListenerToken> token);
  static void notifyEventListeners(const std::shared_ptr<ZIDEvent>& event);
  // Several events in their order, in one operation of the facade's queue. The caller changes none
  // of them any more: listeners of whole hand-overs share them.
  static void notifyEventListenersOfEvents(std::shared_ptr<const ZIDLogEventBatch> events);
  static void notifyEventListenersOnSerialQueue(const std::shared_ptr<ZIDEvent>& event);
  static void notifyEventListenersOfEventsOnSerialQueue(const std::shared_ptr<const ZIDLogEventBatch>& events);

  static std::shared_ptr<UserDefaults> userDefaults();

  // Tests: waits until everything queued so far has reached and left the serial queue, and
  // returns the facade to its state before start.
  static void drainForTesting();
  static void resetForTesting();
};
