// The measurement engine: one shared instance per process that owns the worker queue
// "com.zoderi.dozu.worker", the upload alarm, the network client, the measurement database and the
// persisted and remote configuration; it decides enablement, runs the ordered start-up of its
// components once, and turns every facade entry into a block on the worker queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/foundation/network/ZUTNetworkConstants.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/pipeline/ZIDAppLifecycle.h"
#include "sdk/measurement/engine/rules/ZIDConsentRules.h"
#include "sdk/measurement/engine/upload/ZIDUploadScheduler.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

// Declares the engine that stands between the analytics facade and the measurement collaborators
// it owns. Collaborators are given the engine by reference and call back through the context and
// host interfaces it implements, so they must not be used after it is gone. Facade entries turn
// calls into worker blocks, while methods ending in OnWorkerQueue expect to be on that queue
// already. The factories do the wiring; the database, identity and remote configuration are left
// for start-up to supply. Flags shared between threads are atomic, and the other fields have no
// protection of their own.
class ZIDAlarm;
class ZIDAnalyticsDataReset;
class ZIDBatchUploader;
class ZIDPurchaseDuplicateFilter;
class ZIDEventWritePipeline;
class ZIDLaunchEvents;
class ZIDUserPropertyIntake;
class ZIDEvent;
class ZIDMeasurementComponents;
class ZIDMonitor;
class ZIDRemoteConfig;
class ZIDRemoteConfigExperiments;
class ZIDIdentity;
class ZUTNetwork;
class VIDEVAVivare;

// Creates the scheduler's queue in initWithAppID; a scheduler passed to the designated initializer
// brings its own label.
inline constexpr const char* kZIDMeasurementWorkerQueueLabel = "com.zoderi.dozu.worker";
// initWithAppID passes this as the database name. Changing it would point an updated app at a
// different file, away from the data it has already stored.
inline constexpr const char* kZIDMeasurementDatabaseFileName = "zoderi-app-measurement.sql";
// Used by both initializers, so an alarm made as a replacement carries the same name as one made
// up front.
inline constexpr const char* kZIDMeasurementTimerName = "Measurement timer";

// The context base is virtual so that the engine holds a single copy of it even where another base
// shares it. Playing several host roles at once is why the factories pass the same engine twice to
// some collaborators. Because of enable_shared_from_this, an engine has to be owned by a
// shared_ptr: scheduleOnWorker gets its weak pointer from there, and on an object without such an
// owner that pointer would be empty and its blocks would never run.
class ZIDMeasurement : public virtual ZIDEventRoadContext,
                       public ZIDMeasurementInterface,
                       public ZIDConsentRulesHost,
                       public ZIDUploadSchedulingHost,
                       public ZIDAppLifecycleHost,
                       public ZUTNetworkLoggerDelegate,
                       public ZUTNetworkReachabilityDelegate,
                       public std::enable_shared_from_this<ZIDMeasurement> {
 public:
  // ---- Class level ----
  static void initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                bool isAnalyticsCollectionDeactivated,
                                                const std::vector<std::string>& safelistedEvents);
  // Tells only whether an engine exists; it does not say that the engine is enabled or that its
  // components have started. Use isEnabled() and didInitializeComponents() on the instance for
  // those.
  static bool hasSharedInstance();
  static std::shared_ptr<ZIDMeasurement> sharedInstance();
  // The shared instance once made, else nullptr (nothing logged): hasSharedInstance and
  // sharedInstance in one look, for callers that ask for every event.
  static std::shared_ptr<ZIDMeasurement> createdSharedInstance();
  static std::shared_ptr<ZIDMonitor> monitor();
  // The shared instance's configuration, else the defaults-only one.
  static std::shared_ptr<ZIDRemoteConfig> remoteConfigOfSharedInstance();
  // The components above the engine (the assembly layer installs them); read when an engine is
  // made, and an engine is not made without them. nullptr removes them.
  static void setComponents(std::shared_ptr<ZIDMeasurementComponents> components);
  // May be nullptr, so check it before use. Code that already has an engine should prefer
  // installedComponents(), which stays with the set that engine was made with.
  static std::shared_ptr<ZIDMeasurementComponents> components();
  // Tests: forgets the shared instance and the creation attempt (waits for the worker queue).
  static void resetSharedInstanceForTesting();

  // Convenience initializer: network, scheduler and alarm made here; nullptr for an empty app ID.
  static std::shared_ptr<ZIDMeasurement> initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::vector<std::string>& safelistedEvents,
                                                       std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager);
  // Designated initializer.
  static std::shared_ptr<ZIDMeasurement>
  initWithDatabaseName(const std::string& databaseName, std::shared_ptr<ZIDPersistedConfig> persistedConfig,
                       std::shared_ptr<ZUTNetwork> network, std::shared_ptr<ZIDScheduler> scheduler,
                       std::shared_ptr<ZIDAlarm> alarm, const std::string& appID, bool isAnalyticsCollectionEnabled,
                       bool isAnalyticsCollectionDeactivated, const std::vector<std::string>& safelistedEvents,
                       std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager);
  ~ZIDMeasurement() override;

  // ---- ZIDMeasurementContext ----
  std::shared_ptr<ZIDDatabase> database() override;
  // Dereferences an object made during creation. The reference is good only while the engine
  // lives.
  ZIDMeasurementSettings& remoteSettings() override;
  // Not null on an engine from the factories, because creation refuses to go on without one.
  std::shared_ptr<ZIDPersistedConfig> persistedConfig() override { return persistedConfig_; }
  ZIDScheduler& scheduler() override { return *scheduler_; }
  bool isDebugModeEnabled() override;

  // ---- Facade entries (any thread; each schedules a worker block "ZIDMeasurement:<n>") ----
  bool wasEnabledDuringInitialization() override { return wasEnabledDuringInitialization_; }
  // An atomic load, so a caller on another thread gets a current answer without queueing a block.
  // It can turn true right after the call returns.
  bool didInitializeComponents() override { return didInitializeComponents_.load(); }
  // A snapshot of an atomic flag. Because changes go through the worker queue, code that needs the
  // state to hold while it works should check it again inside its worker block.
  bool isEnabled() override { return enabled_.load(); }
  void setEnabled(bool enabled) override;
  void setSessionTimeoutInterval(double seconds) override;
  void sessionIDWithCompletion(std::function<void(int64_t sessionID, std::optional<Error> error)> completion) override;
  bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) override;
  void setUserData(const Value::Dictionary& userData) override;
  void handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) override;
  void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                          Value::Dictionary parameters, double timestamp, bool enabled, bool ignoreEnabled,
                          bool ignoreInterceptor, ZIDLogEventInterceptor interceptor,
                          std::optional<Value::Dictionary> addedScreenParameters) override;
  void logEvents(std::shared_ptr<ZIDLoggedEvents> events) override;
  void setUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) override;
  void removeUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) override;
  void userPropertiesIncludingInternal(bool includingInternal,
                                       std::function<void(const Value::Dictionary&)> callback) override;
  void maxUserPropertiesForOrigin(const std::string& origin, std::function<void(int64_t)> callback) override;
  void setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) override;
  Value shouldDisableAdPersonalization() override;
  void filterPurchaseTransactions(const ZIDPaymentTransactions& transactions,
                                  std::function<void(const ZIDPaymentTransactions&)> callback) override;
  // Further entries of the engine.
  void logEvent(const std::shared_ptr<ZIDEvent>& event);
  void userAttributeWithName(const std::string& name, std::function<void(std::shared_ptr<ZIDUserAttribute>)> callback);
  void reportSessionStart();
  void handleDeepLink(const std::string& url, int64_t clickTimestampInMs, double eventTimestampInSeconds);

  // ---- Network delegates ----
  void reachabilityDidChange() override;
  void ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                         const std::optional<std::string>& message,
                                                         const std::vector<Value>& contexts) override;
  void ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                        const std::optional<std::string>& message,
                                                        const Value& context) override;
  void ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                 const std::optional<std::string>& message) override;
  // The monitor level of a network log level.
  static int monitorLevelForNetworkLevel(int networkLevel);

  // ---- Worker queue ----
  void setEnabledOnWorkerQueue(bool enabled);
  // Expects to be on the worker queue, like the other methods of this section; code on other
  // threads goes through a facade entry instead.
  bool startMeasurementOnWorkerQueue();
  void updateSchedule() override;
  void uploadData() override;
  void uploadDataOrRegisterAlarm() override;
  bool shouldUseBackgroundSession() override;

  // ---- ZIDUploadSchedulingHost ----
  ZIDAlarm& alarm() override;
  bool hasDataToUpload() override;
  bool isNetworkConnected() override;
  void setObservesReachability(bool observes) override;
  void terminateBackgroundTask() override;
  bool holdsBackgroundTask() override;
  bool isInFirstSKANPostbackWindow() override;

  // ---- ZIDAppLifecycleHost ----
  bool isNetworkReadyForRequest() override;
  void fetchSKANCV() override;
  // This and the other reference getters dereference without a check. They are valid once a
  // factory has returned the engine, since the collaborators are created there, and they must not
  // be kept longer than the engine.
  ZIDAppLifecycle& lifecycle() { return *lifecycle_; }
  void fetchRemoteConfig() override;
  void setPersonalizedAdsUserPropertyOnWorkerQueue() override;
  ZIDEventWritePipeline& pipeline() { return *pipeline_; }
  ZIDBatchUploader& batchUploader() { return *batchUploader_; }
  ZIDUserPropertyIntake& userPropertyIntake() { return *userPropertyIntake_; }

  // ---- ZIDEventRoadContext ----
  ZIDRecordFacts recordFacts() override;
  ZIDBundleIdentity& bundleIdentity() override;
  void updateIdentifiers() override;
  bool isSessionExpired() override;
  void reportSessionStartOnWorkerQueue(double timestamp, bool appInBackground) override;
  bool shouldSetLastAdvertisingIDResetUserProperty() override;
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() override;
  bool hasUserPropertyUserIDOnWorkerQueue() override;
  bool updateSessionStitchingToken(bool sessionExpired, bool userIDAvailable,
                                   std::optional<std::string>& token) override;
  void notifyEventListenersOfEvents(std::shared_ptr<const std::vector<std::shared_ptr<ZIDEvent>>> events) override;
  bool shouldUpdateNPAUserProperty() override;
  void setShouldUpdateNPAUserProperty(bool value) override;
  void updateConsentSettingsUtilWithRemoteConfig() override;
  bool takeShouldRequestDeferredDeepLinkAfterConfigFetch() override;
  bool deferredAnalyticsCollection() override;
  void clearDeferredAnalyticsCollection() override;
  void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                  const Value::Dictionary& parameters) override;
  void updateAdPersonalizationConsentFromNPAValue(int64_t value) override;
  void updatePersistedAppIDFromZUDAndReRer() override;
  void setDeferredAnalyticsCollectionIfUnset(bool value) override;
  bool updateLifetimeValueWithEvent(const std::shared_ptr<ZIDEvent>& event) override;
  void setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) override;
  // Answered by the installed components (the reporters).
  bool isAppActive() override;
  void extendSession() override;
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(const std::shared_ptr<ZIDEvent>& event) override;
  void beginAudienceBundlingPass() override;
  void clearEvaluationResultsForSessionScopedFilters() override;
  bool evaluateFiltersForUserProperty(const ZMPBUserAttribute& property, bool withEvaluationTime,
                                      double evaluationTime) override;
  bool evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& event) override;
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> audienceResultsForBundling() override;
  bool isReceiptValidForDevice() override;
  void retrievePSMResponse() override;
  void scheduleSKANCVFetchAfterDataUpload() override;
  void setSKANRetryCount(int32_t count) override;
  bool updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) override;
  void requestDeferredDeepLink() override;
  void setTCFIsDMARegion(bool isDMARegion) override;
  bool isVersionSameAsOriginalVersion() override;
  Value::Dictionary screenParameters() override;
  void reportStoredCampaignEventOnWorkerQueue(int64_t clickTimestampMillis) override;
  void registerAppForAdNetworkAttribution() override;
  void resetSessionStitchingToken() override;
  void resetPSMCounts() override;
  void resetSessionReporter() override;
  void resetIdentityAfterWipeout() override;

  // ---- ZIDConsentRulesHost ----
  std::string appID() override { return appID_; }
  std::optional<std::string> identityAppIDFromZUD() override;
  std::optional<std::string> identityAppIDFromReRer() override;
  std::string identifiersOrigin() override;
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value) override;
  void tcfClientSetConsentFromData() override;

  // ---- Owned state ----
  std::shared_ptr<ZIDRemoteConfig> remoteConfig() override;  // defaults-only until start-up made one
  // The raw pointer, null until start-up has made a configuration. remoteConfigOfSharedInstance()
  // and the provider inside settings_ rely on seeing that null, so a fallback added here would
  // hide the difference from them; remoteConfig() is the variant with the fallback.
  std::shared_ptr<ZIDRemoteConfig> remoteConfigInstance() { return remoteConfig_; }
  ZIDConsentRules& consentRules() { return *consentRules_; }
  // Can be nullptr, since creation carries on after logging that the client could not be made.
  std::shared_ptr<ZUTNetwork> network() override { return network_; }
  // Returns a reference to the member, so copy the pointer if the scheduler has to outlive the
  // engine.
  const std::shared_ptr<ZIDScheduler>& schedulerInstance() const { return scheduler_; }
  // Null until start-up assigns it. The bundle identity does not depend on this field, as it is
  // built from the shared identity during creation.
  std::shared_ptr<ZIDIdentity> identity() const { return identity_; }
  // May be nullptr: creation passes on whatever manager it is given and does not check it.
  std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager() const { return experimentManager_; }
  // Safe to dereference because no engine is made without components. It stays the set from
  // creation time even after setComponents installs another one or removes it.
  ZIDMeasurementComponents& installedComponents() { return *components_; }
  const std::string& databaseName() const { return databaseName_; }
  // The list given at creation, returned by reference; no setter is offered for it here.
  const std::vector<std::string>& safelistedEvents() override { return safelistedEvents_; }
  double initTimestamp() override { return initTimestamp_; }
  // Changes the field only. The persisted load timestamp written at creation stays as it was, so a
  // value meant to survive into the next engine has to be stored there as well.
  void setInitTimestamp(double timestamp) override { initTimestamp_ = timestamp; }
  // The keychain item "_pfo" of the main bundle's identifier: it outlives a reinstall.
  std::optional<std::string> previousFirstOpenCount() override;
  void setPreviousFirstOpenCount(const std::optional<std::string>& count) override;
  double facadeLoadTimestamp() override;
  bool isAnalyticsCollectionEnabled() const { return isAnalyticsCollectionEnabled_; }
  // Changes the creation flag without re-evaluating enablement; a caller has to ask
  // shouldEnableMeasurement() and apply the answer itself. The flag also has no say while the
  // persisted state is 1 or 2: with state 2, passing true here still leaves the decision at false.
  void setIsAnalyticsCollectionEnabled(bool value) { isAnalyticsCollectionEnabled_ = value; }
  bool isAnalyticsCollectionDeactivated() const { return isAnalyticsCollectionDeactivated_; }
  bool isNetworkRequestPending() const { return isNetworkRequestPending_.load(); }
  // The assignment is an atomic store. Testing the flag and then setting it are still two steps,
  // so two threads doing both could each see false.
  void setIsNetworkRequestPending(bool value) { isNetworkRequestPending_ = value; }
  double suspendedUploadTimestamp() const { return suspendedUploadTimestamp_; }
  // A plain double without a lock, so reads and writes belong on one thread, in practice the
  // worker queue. The same goes for the event end timestamp below.
  void setSuspendedUploadTimestamp(double value) { suspendedUploadTimestamp_ = value; }
  int64_t lastEventEndTimestampMsec() const { return lastEventEndTimestampMsec_; }
  void setLastEventEndTimestampMsec(int64_t value) { lastEventEndTimestampMsec_ = value; }
  // Returns a copy, so the caller's string is unaffected by a later setPreviousZUDAppID. The copy
  // itself is not synchronized with that setter.
  std::string previousZUDAppID() override { return previousZUDAppID_; }
  void setPreviousZUDAppID(const std::string& value) override { previousZUDAppID_ = value; }
  bool shouldRequestDeferredDeepLinkAfterConfigFetch() const { return shouldRequestDeferredDeepLinkAfterConfigFetch_; }
  // Plain bool, unlike the atomic flags, so set it where it is also read.
  void setShouldRequestDeferredDeepLinkAfterConfigFetch(bool v) { shouldRequestDeferredDeepLinkAfterConfigFetch_ = v; }
  // Reports only that a client object is present, not what state it is in.
  bool hasTCFClient() const { return tcfClient_ != nullptr; }

  // The enablement the persisted state, the creation flags and deactivation decide.
  bool shouldEnableMeasurement();
  // (ms / 3600000 + 1) * 3600000.
  static int64_t timestampMillisRoundedUpToNextHour(int64_t millis);

  // Lets the constructor be public, as std::make_shared requires, while marking it as the
  // factories' own entry.
  struct Token {};
  // Leaves the pointers null and the flags at their defaults. An engine built this way and not
  // filled in by initWithDatabaseName would dereference null in scheduler(), remoteSettings() and
  // the other reference getters.
  ZIDMeasurement(Token);

 private:
  // Runs the block on the worker queue under "ZIDMeasurement:<blockNumber>" while the engine lives.
  void scheduleOnWorker(int blockNumber, std::function<void(ZIDMeasurement&)> block);
  bool initializeComponentsOnWorkerQueue();
  // The remote consent defaults and the on-device conversion's checks, then the launch's reports, in
  // the caller's transaction.
  void prepareAndReportLaunchOnWorkerQueue();
  // The launch's first-open, session and update reports, in the caller's transaction.
  void reportLaunchOnWorkerQueue();

  // Kept so that the file can be opened later; storing the name does not open anything.
  std::string databaseName_;
  // Atomic because didInitializeComponents() reads it from arbitrary threads while start-up
  // belongs to the worker queue.
  std::atomic<bool> didInitializeComponents_{false};
  std::mutex initializeComponentsLock_;
  std::shared_ptr<ZIDAlarm> alarm_;
  // Still null when the wiring in initWithDatabaseName is finished, so database() can return null
  // on a fresh engine.
  std::shared_ptr<ZIDDatabase> database_;
  std::shared_ptr<ZIDIdentity> identity_;
  std::shared_ptr<ZUTNetwork> network_;
  std::shared_ptr<ZIDPersistedConfig> persistedConfig_;
  // Null until start-up supplies it. remoteConfig() covers that gap with the default instance,
  // remoteConfigInstance() shows it.
  std::shared_ptr<ZIDRemoteConfig> remoteConfig_;
  std::shared_ptr<ZIDScheduler> scheduler_;
  std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager_;
  // A strong reference, so the components last as long as the engine even when the class-level set
  // is replaced.
  std::shared_ptr<ZIDMeasurementComponents> components_;
  // Members are destroyed in reverse order of declaration, so the collaborators from here down go
  // before the scheduler, network client and configuration above, which they reach through the
  // engine. Fields declared after them, such as appID_, are already gone by then, so a
  // collaborator's destructor should not call back into the engine for those.
  std::unique_ptr<ZIDConsentRules> consentRules_;
  // Holds a provider that refers to the engine weakly, which keeps this ownership from becoming a
  // cycle.
  std::unique_ptr<ZIDMeasurementSettings> settings_;
  std::unique_ptr<ZIDBundleIdentity> bundleIdentity_;
  std::shared_ptr<ZIDEventWritePipeline> pipeline_;
  std::unique_ptr<ZIDUserPropertyIntake> userPropertyIntake_;
  // Made from references to the pipeline and the user property intake, so it is declared after
  // both and is destroyed before them.
  std::unique_ptr<ZIDLaunchEvents> launchEvents_;
  // Refers to the launch events and to the pipeline's intake, hence its place below them; moving
  // it up would leave it with dangling references during destruction.
  std::unique_ptr<ZIDAnalyticsDataReset> dataReset_;
  std::shared_ptr<ZIDBatchUploader> batchUploader_;
  std::shared_ptr<ZIDUploadScheduler> uploadScheduler_;
  std::shared_ptr<ZIDAppLifecycle> lifecycle_;
  std::shared_ptr<ZIDPurchaseDuplicateFilter> duplicateFilter_;
  int64_t lastEventEndTimestampMsec_ = 0;
  std::string previousZUDAppID_;
  // Filled at creation from the persisted load timestamp, or from the facade's load time when no
  // number is stored. The 0 here lasts only until then.
  double initTimestamp_ = 0;
  double suspendedUploadTimestamp_ = 0;
  std::string appID_;
  // An atomic int instead of a bool because a third state is needed for "not known yet".
  std::atomic<int> installedFromAppStore_{-1};  // -1 until recordFacts first works it out
  std::vector<std::string> safelistedEvents_;
  bool shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
  std::shared_ptr<VIDEVAVivare> tcfClient_;
  // Starts as false, so isEnabled() answers no until enablement has been applied.
  std::atomic<bool> enabled_{false};
  // Records the decision taken at creation, whereas enabled_ follows the present state. The two
  // can differ: an engine created as enabled and later switched off still has true here.
  bool wasEnabledDuringInitialization_ = false;
  // Only the fallback in shouldEnableMeasurement(), used when the persisted state is neither 1 nor
  // 2.
  bool isAnalyticsCollectionEnabled_ = false;
  // Checked first in shouldEnableMeasurement(), so true here overrides even a persisted state of
  // 1. It is set by the factory and has no setter in this class.
  bool isAnalyticsCollectionDeactivated_ = false;
  // Atomic so that the getter and setter may be called from different threads, for example when a
  // request finishes away from the worker queue.
  std::atomic<bool> isNetworkRequestPending_{false};
};
