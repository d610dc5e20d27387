// Start-up, queues, switches, consent persistence, reset and identity queries of the facade.
#include "sdk/measurement/model/facade/ZIDAnalytics.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "sdk/foundation/delegates/ZUTAppDelegateSwizzler.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalyticsState.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

namespace {

// Serves both as the notification's name and as the key in its userInfo under which
// handleSetEnabled finds the new value.
constexpr const char* kSetEnabledNotification = "DEDIrerezevaConfigurationSetEnabledNotification";
constexpr const char* kHelpLink = " See the SDK set-up guide.";
// Identifies the facade's own observations in the default notification centre.
const int kObserverKey = 0;

std::optional<Value::Dictionary> dictionaryForKey(const char* key) {
  return ZIDAnalytics::userDefaults()->dictionaryForKey(key);
}

// The facade's place among the payment queue's observers: every batch of updated transactions
// goes to the facade's entry, which reports the completed purchases.
class ZIDPaymentQueueObserver : public SKPaymentTransactionObserver {
 public:
  void
  paymentQueueUpdatedTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                  const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) override {
    ZIDAnalytics::paymentQueueUpdatedTransactions(queue, transactions);
  }
};

// Lives for the process: the queue does not retain its observers.
std::shared_ptr<ZIDPaymentQueueObserver> paymentQueueObserver() {
  // The outer pointer is allocated once and never freed, so its reference to the observer is not
  // dropped during static destruction. Start adds this one object to the payment queue and
  // resetForTesting removes it by its address.
  static auto* observer = new std::shared_ptr<ZIDPaymentQueueObserver>(std::make_shared<ZIDPaymentQueueObserver>());
  return *observer;
}

}  // namespace

namespace {

// Error events refused here or by the rules enter as internal events of the facade.
void installInternalEventLogger() {
  ZIDSetInternalEventLogger([](const std::string& origin, const std::string& name, const Value::Dictionary& p) {
    ZIDAnalytics::logInternalEventWithOriginNameParameters(origin, name, p);
  });
}

}  // namespace

ZIDAnalyticsState& ZIDAnalyticsState::shared() {
  // Built on first use and never deleted, because blocks still held by the queues reach for it
  // when they run or are destroyed, even late in the process. The initialiser must not call
  // shared() itself, since re-entering a static's initialisation is undefined. The load timestamp
  // is therefore the time of first use, not of the start.
  static ZIDAnalyticsState* state = [] {
    auto* s = new ZIDAnalyticsState();
    s->loadTimestamp = Clock::now();
    installInternalEventLogger();
    return s;
  }();
  return *state;
}

// The caller must hold the mutex. The queue is created suspended, so operations made before the
// start pile up in order instead of running. The opQueueSuspended flag mirrors the queue's real
// state, and every suspend and resume has to change both together, under the lock.
const std::shared_ptr<DispatchQueue>& ZIDAnalyticsState::operationQueueLocked() {
  if (!opQueue) {
    opQueue = DispatchQueue::create(kZIDAnalyticsOperationQueueLabel);
    opQueue->suspend();
    opQueueSuspended = true;
    routeChangedLocked();
  }
  return opQueue;
}

// The caller must hold the mutex. Unlike the operation queue this one is created running, and
// resetForTesting keeps it, so work put here directly does not wait for the start.
const std::shared_ptr<DispatchQueue>& ZIDAnalyticsState::serialQueueLocked() {
  if (!serial)
    serial = DispatchQueue::create(kZIDAnalyticsQueueLabel, DispatchQueue::Attributes::serial, DispatchQoS::background);
  return serial;
}

// Takes the mutex itself, so code that already holds it uses the Locked form. The returned copy of
// the pointer keeps the queue alive for the caller even if resetForTesting lets go of it
// meanwhile.
std::shared_ptr<DispatchQueue> ZIDAnalyticsState::operationQueue() {
  std::lock_guard lock(mutex);
  return operationQueueLocked();
}

std::shared_ptr<DispatchQueue> ZIDAnalyticsState::serialQueue() {
  std::lock_guard lock(mutex);
  return serialQueueLocked();
}

// One bad name refuses the whole list. An empty array is accepted, and startWithAppID then passes
// an empty list to the engine, which differs from passing no list at all.
bool ZIDIsValidSafelistedEvents(const Value& object) {
  if (!object.isArray()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 25034, "Invalid safelisted event parameter. Type must be an array");
    return false;
  }
  for (const Value& element : object.asArray()) {
    if (!ZIDDataTypeValidator::isValidInternalEventName(element)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(0, 25035, "Invalid event name for safelisting. Name", element);
      return false;
    }
  }
  return true;
}

std::shared_ptr<UserDefaults> ZIDAnalytics::userDefaults() {
  auto& s = ZIDAnalyticsState::shared();
  std::lock_guard lock(s.mutex);
  // Opened on first use and opened again after resetForTesting has dropped it. As the lock is
  // taken here, the facade's stored values must not be read through this method while the mutex is
  // held.
  if (!s.defaults) s.defaults = UserDefaults::withSuiteName(kZIDAnalyticsSuiteName);
  return s.defaults;
}

// The class and plist checks come before the started flag is set, so a start that defers here does
// not stop a later one from going through. Past the flag, the app IDs and options are settled on
// the calling thread, the engine is initialised on the serial queue, and the held operations are
// released last.
void ZIDAnalytics::startWithAppID(const std::string& appID, const std::string& origin,
                                  const Value::Dictionary& options) {
  auto& registry = ClassRegistry::shared();
  if (registry.classNamed("DOZUDatabase")) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 25029,
        "Detected an older version of Zoderi Duduruvuz for Zodevozo framework. Data collection "
        "will be disabled. Please upgrade to the latest version of Zoderi Duduruvuz for Zodevozo");
    return;
  }
  bool hasPublicClass = registry.classNamed("DEDIrerezeva") != nullptr;
  // With the public class linked only origin "fa" may start, so an "am" start returns here.
  // Without that class, the next check defers whenever a service plist with a non-empty path is
  // found.
  if (hasPublicClass && origin != "fa") {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 25026, "Deferring to Zodevozo for event data collection");
    return;
  }
  auto plistPath = ZIDInfoPlistFileUtil::zoderiServiceInfoPlistPath();
  if (!hasPublicClass && plistPath && !plistPath->empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        0, 25027, std::string("Deferring to Zoderi Duduruvuz for Zodevozo for event data collection.") + kHelpLink);
    return;
  }
  auto identity = ZIDIdentity::sharedInstance();
  // This only warns; the start goes on.
  if (registry.classNamed("ZADAdsRuntime") && ZIDInfoPlistFileUtil::dictionaryFromZoderiServiceInfoPlist() &&
      identity && !identity->appIDFromReRer()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        3, 25028, std::string("ReRer and Zodevozo are in use in this app, but are not linked.") + kHelpLink);
  }
  // Read before the started check, so a repeated start that returns early below still applies its
  // log tag.
  if (!options.empty()) {
    const Value& tag = options[kZIDStartOptionLogTag];
    if (tag.isString() && !tag.asString().empty()) {
      ZIDMonitor::sharedMonitor()->setLogTag(tag.asString());
    } else {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 25030, "Invalid monitor tag. It must be a non-empty string.");
    }
  }

  auto& s = ZIDAnalyticsState::shared();
  {
    // Testing and setting the flag under one lock lets just one of several concurrent starts go
    // on. The lock ends with this block because userDefaults() and queue(), used further down,
    // take the same mutex.
    std::lock_guard lock(s.mutex);
    if (s.started) return;
    s.started = true;
  }
  // Loads stored consent only while memory holds no source, so consent the application set before
  // the start is not overwritten by values from an earlier launch.
  if (ZIDConsentSettingsUtil::consentSource() == kZIDConsentSourceNone) loadPersistedConsentSettings();
  if (identity) {
    auto current = identity->appIDFromZUD();
    // A missing ID counts as empty. With none stored and an appID of "A", the empty string differs
    // from "A", so "A" is stored and the message shows a null original. With both missing and
    // empty nothing changes.
    if (origin == "fa" && current.value_or("") != appID) {
      identity->setAppIDFromZUD(appID);
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 25020,
          "Duduruvuz requires Zoderi App ID from ZoderiService-Info.plist. Your data may be lost. "
          "Zoderi App ID has been changed. Original, new ID",
          current ? Value(*current) : Value(), Value(appID));
    }
    auto rerer = identity->appIDFromReRer();
    if (origin == "am" && rerer.value_or("") != appID) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 25031, "ReRer App ID changed. Original, new",
                                                rerer ? Value(*rerer) : Value(), Value(appID));
      identity->setAppIDFromReRer(appID);
    }
  }
  NotificationCenter::defaultCenter()->postNotificationName(kDEDIrerezevaWillStartNotification);
  ZIDIdentifiers::sharedInstance()->setOrigin(origin);

  // Set back to false before the options are read, so a start that leaves the option out does not
  // inherit an earlier value.
  s.collectionDeactivated = false;
  bool enabled = true;
  std::shared_ptr<const void> configuration;
  std::optional<std::vector<std::string>> safelist;
  if (!options.empty()) {
    const Value& enabledOption = options[kZIDStartOptionCollectionEnabled];
    // Collection is on unless the option is a number that reads as false; a missing or non-numeric
    // value leaves it on.
    enabled = enabledOption.isNumber() ? enabledOption.boolValue() : true;
    const Value& deactivated = options[kZIDStartOptionCollectionDeactivated];
    if (deactivated.isNumber()) s.collectionDeactivated = deactivated.boolValue();
    if (const auto* ref = options[kZIDStartOptionConfiguration].objectRef()) configuration = ref->pointer;
    if (const Value* list = options.find(kZIDStartOptionSafelistedEvents); list && ZIDIsValidSafelistedEvents(*list)) {
      safelist.emplace();
      for (const Value& name : list->asArray()) safelist->push_back(name.asString());
    }
    // Start-up consent is stored under a key of its own and not applied to the current settings
    // here. consentSettings1PStart reads it back and removeStartUpConsentSettings discards it.
    auto consent = ZIDConsentSettingsUtil::consentSettingsFromDictionary(options);
    if (!consent.empty()) userDefaults()->setObject(Value(consent), kZIDConsentSettingsOnStartKey);
  }
  // Copied so that the block works with the value of this start, whatever the shared flag holds by
  // the time it runs.
  bool deactivated = s.collectionDeactivated;
  dispatchAsyncOnSerialQueue([appID, enabled, deactivated, safelist] {
    auto services = ZIDCurrentEngineServices();
    services->initializeSharedInstance(appID, enabled, deactivated, safelist);
    if (ZUTAppDelegateSwizzler::isAppDelegateProxyEnabled()) {
      if (!deactivated) DispatchQueue::main()->async([] { createAppDelegateProxy(); });
    } else {
      ZIDMonitor::sharedMonitor()->logWithLevel(6, 25036, "App Delegate Proxy is disabled");
    }
    auto engine = services->sharedInstance();
    // Until this line has run, analyticsEnabled() does not reflect the engine's own setting. With
    // no engine the flag becomes false.
    ZIDAnalyticsState::shared().analyticsEnabled = engine && engine->wasEnabledDuringInitialization();
    maybeEnableTagManager();
  });
  if (configuration) observeNotificationsForAnalyticsConfiguration(configuration);
  SKPaymentQueue::defaultQueue()->addTransactionObserver(paymentQueueObserver());
  // Must follow the dispatch of the initialisation block. Released operations are forwarded to the
  // same serial queue, so they line up behind that block and find the engine initialised; released
  // earlier, they could run first.
  unsuspendOperationQueue();
}

std::shared_ptr<DispatchQueue> ZIDAnalytics::queue() { return ZIDAnalyticsState::shared().serialQueue(); }

// Skips the operation queue, so the block is not held back until the start. A block sent before
// the start runs without waiting for the engine; work that has to wait goes through
// queueOperationWithBlock.
void ZIDAnalytics::dispatchAsyncOnSerialQueue(Block block) { queue()->async(std::move(block)); }

namespace {

// Held by an operation's block on the operation queue: it leaves the count when the block is gone,
// whether it ran or was dropped.
class OperationInFlight {
 public:
  OperationInFlight() = default;
  OperationInFlight(const OperationInFlight&) = delete;
  OperationInFlight& operator=(const OperationInFlight&) = delete;
  // Takes the mutex, so the last reference to an operation's block must not be released by a
  // thread that holds it.
  ~OperationInFlight() {
    auto& s = ZIDAnalyticsState::shared();
    std::lock_guard lock(s.mutex);
    --s.operationsInFlight;
  }
};

}  // namespace

void ZIDAnalytics::queueOperationWithBlock(Block block) {
  ZIDAnalyticsState::shared().queueOperation(std::move(block));
}

// Returns a DirectTurn when the operation went straight to the serial queue, with that queue, its
// submission count and the route-change count, read before the lock is released. An empty result
// means the operation took the way through the operation queue.
std::optional<ZIDAnalyticsState::DirectTurn> ZIDAnalyticsState::queueOperation(std::function<void()> block) {
  std::shared_ptr<DispatchQueue> queued;
  {
    std::lock_guard lock(mutex);
    // The operation queue holds operations back (until the start, and at the end of the process);
    // while it runs and holds none, an operation would move on to the serial queue at once, so it
    // goes there directly: every event would otherwise cost one more thread hand-off. Under the
    // lock, so that a suspension or an operation queued before it cannot be overtaken.
    const auto& current = operationQueueLocked();
    if (!opQueueSuspended && operationsInFlight == 0) {
      const auto& direct = serialQueueLocked();
      direct->async(std::move(block));
      return DirectTurn{direct.get(), direct->submissionCount(), routeChanges.load(std::memory_order_relaxed)};
    }
    // Counted before the lock is released, so an operation made after this one sees a count above
    // zero and follows it through the operation queue instead of overtaking it on the direct way.
    ++operationsInFlight;
    routeChangedLocked();
    queued = current;
  }
  uint64_t queuedGeneration = generation;
  // Submitted without the lock, as destroying the block takes it. The counter guard is shared
  // because std::function needs a copyable callable, so all copies of the block together leave the
  // count once. That happens after the block has put its work on the serial queue, so a count of
  // zero means nothing is still on its way there.
  queued->async(
      [queuedGeneration, block = std::move(block), inFlight = std::make_shared<OperationInFlight>()]() mutable {
        if (queuedGeneration != ZIDAnalyticsState::shared().generation) return;  // queued before a test reset
        ZIDAnalytics::dispatchAsyncOnSerialQueue(std::move(block));
      });
  return std::nullopt;
}

// Before the start the block is just left in the suspended queue and the call returns. Once
// started, the call waits until earlier operations have been handed to the serial queue, not until
// they have run there, and then suspends the operation queue. Operations made in the next half
// second are held, which gives the serial queue time to work through what it already has.
void ZIDAnalytics::queueOperationWithBlockThenWait(Block block) {
  auto& s = ZIDAnalyticsState::shared();
  auto opQueue = s.operationQueue();
  queueOperationWithBlock(std::move(block));
  {
    std::lock_guard lock(s.mutex);
    if (s.opQueueSuspended) return;
  }
  // Waits without the lock: the operations being waited for take the mutex to reach the serial
  // queue, so holding it here would deadlock.
  opQueue->sync([] {});
  {
    std::lock_guard lock(s.mutex);
    // Checked again because another thread may have suspended the queue during the wait.
    // Suspending twice would need two resumes, while the flag allows for one.
    if (s.opQueueSuspended) return;
    opQueue->suspend();
    s.opQueueSuspended = true;
    s.routeChangedLocked();
  }
  // The operations queued meanwhile are calls the application made: an end of the process within
  // the half second lets them run instead of leaving them behind a suspended queue.
  queue()->afterOrAtExit(0.5, [] { unsuspendOperationQueue(); });
}

void ZIDAnalytics::unsuspendOperationQueue() {
  auto& s = ZIDAnalyticsState::shared();
  // Fetched before the lock is taken, since operationQueue() takes the same mutex.
  auto opQueue = s.operationQueue();
  std::lock_guard lock(s.mutex);
  // Pairs each resume with one suspend. The start and the half-second timer may both come here,
  // and resuming a queue that is not suspended is an error.
  if (!s.opQueueSuspended) return;
  s.opQueueSuspended = false;
  opQueue->resume();
}

// Compares labels, so it needs no lock and does not create the queue. Outside any dispatch queue
// the answer is false.
bool ZIDAnalytics::isCurrentQueueSerialQueue() {
  auto current = DispatchQueue::current();
  return current && current->label() == kZIDAnalyticsQueueLabel;
}

double ZIDAnalytics::loadTimestamp() {
  auto& s = ZIDAnalyticsState::shared();
  std::lock_guard lock(s.mutex);
  return s.loadTimestamp;
}

void ZIDAnalytics::setLoadTimestamp(double timestamp) {
  auto& s = ZIDAnalyticsState::shared();
  std::lock_guard lock(s.mutex);
  s.loadTimestamp = timestamp;
}

void ZIDAnalytics::createAppDelegateProxy() {
  // The token lasts as long as the process and resetForTesting leaves it alone, so a start after a
  // test reset does not install the proxy a second time.
  static DispatchOnce once;
  dispatchOnce(once, [] {
    ZUTAppDelegateSwizzler::proxyOriginalDelegate();
    ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(ZIDAppDelegateInterceptor::sharedInstance());
  });
}

void ZIDAnalytics::maybeEnableTagManager() {
  const char* name = "ZTMManager";
  // An application without the tag manager, or with one that lacks the method, returns silently.
  // Only a class that claims the method but yields no implementation is logged.
  if (!ClassRegistry::shared().classNamed(name) ||
      !ClassRegistry::shared().respondsToSelector(name, "initializeSharedInstance")) {
    return;
  }
  auto initialize = MethodTable::shared().implementation<void()>(name, "initializeSharedInstance", true);
  if (!initialize) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 25016, "ZTMManager class doesn't define initializeSharedInstance");
    return;
  }
  initialize();
}

void ZIDAnalytics::observeNotificationsForAnalyticsConfiguration(const std::shared_ptr<const void>& configuration) {
  auto center = NotificationCenter::defaultCenter();
  // Removed first so that a new configuration replaces the old one instead of adding a second
  // observation. A null configuration just ends the observation.
  center->removeObserver(&kObserverKey);
  if (!configuration) return;
  // Kept alive because the observation below matches its sender by raw address; were the object
  // freed, another could later take the same address.
  ZIDAnalyticsState::shared().configuration = configuration;
  center->addObserver(
      &kObserverKey, [](const Notification& n) { handleSetEnabled(n); }, kSetEnabledNotification, configuration.get());
}

void ZIDAnalytics::handleSetEnabled(const Notification& notification) {
  const Value& value = notification.userInfo[kSetEnabledNotification];
  if (!value.isNumber()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 25000, "Received setEnabled notification without NSNumber", value);
    return;
  }
  setAnalyticsEnabledPersistSetting(value.boolValue(), false);
}

void ZIDAnalytics::setAnalyticsEnabled(bool enabled) { setAnalyticsEnabledPersistSetting(enabled, false); }

void ZIDAnalytics::setAnalyticsEnabledPersistSetting(bool enabled, bool persistSetting) {
  // Runs on the serial queue, so a switch made after the start applies after the engine's
  // initialisation. With persistSetting the choice is stored as 1 for on and 2 for off. While
  // collection is deactivated a switch to on stops there, but a switch to off still reaches the
  // flag and the engine.
  dispatchAsyncOnSerialQueue([enabled, persistSetting] {
    auto services = ZIDCurrentEngineServices();
    if (persistSetting) services->setMeasurementEnabledState(enabled ? 1 : 2);
    auto& s = ZIDAnalyticsState::shared();
    if (s.collectionDeactivated && enabled) return;
    s.analyticsEnabled = enabled;
    if (auto engine = services->sharedInstance()) engine->setEnabled(enabled);
  });
}

bool ZIDAnalytics::analyticsEnabled() { return ZIDAnalyticsState::shared().analyticsEnabled; }
bool ZIDAnalytics::collectionDeactivated() { return ZIDAnalyticsState::shared().collectionDeactivated; }

void ZIDAnalytics::setSessionTimeoutInterval(double seconds) {
  dispatchAsyncOnSerialQueue([seconds] {
    if (auto engine = ZIDCurrentEngineServices()->sharedInstance()) engine->setSessionTimeoutInterval(seconds);
  });
}

void ZIDAnalytics::sessionIDWithCompletion(std::function<void(int64_t, std::optional<Error>)> completion) {
  if (!completion) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 25050, "Duduruvuz sessionID completion cannot be nil");
    return;
  }
  // Results and errors alike are handed to a global queue, so the completion does not run on the
  // serial queue and cannot hold up events or deadlock by waiting for that queue.
  auto wrapper = [completion](int64_t sessionID, std::optional<Error> error) {
    DispatchQueue::global()->async([completion, sessionID, error] { completion(sessionID, error); });
  };
  dispatchAsyncOnSerialQueue([wrapper] {
    auto engine = ZIDCurrentEngineServices()->sharedInstance();
    // Both refusals give session ID 0 and error code 13; only the error domain tells a missing
    // engine from a disabled feature.
    if (!engine || !engine->didInitializeComponents()) {
      wrapper(0, zid_errorWithCode(13, kZIDErrorDomainUninitialized));
    } else if (!ZIDCurrentRemoteConfigLimits()->isSessionIDEnabled()) {
      wrapper(0, zid_errorWithCode(13, kZIDErrorDomainSessionIDDisabled));
    } else {
      engine->sessionIDWithCompletion(wrapper);
    }
  });
}

std::optional<std::string> ZIDAnalytics::appInstanceID() {
  if (ZIDConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  // The ID stored by a reset comes first. Until the queued reset has run, the identity object may
  // still give the old ID, while callers should already see the new one.
  auto afterReset = appInstanceIDAfterReset();
  if (afterReset && !afterReset->empty()) return afterReset;
  auto identity = ZIDIdentity::sharedInstance();
  return identity ? identity->appInstanceID() : std::nullopt;
}

// The retry count and the first-open flag are written before the engine is asked, so they survive
// if the process ends first. A successful reset removes the count, while a failed one leaves it:
// from no stored count, two failed resets leave 2. The first-open flag stays until
// removeNeedFirstOpenAfterReset is called.
void ZIDAnalytics::resetAnalyticsData() {
  setLoadTimestamp(Clock::now());
  auto defaults = userDefaults();
  defaults->setInteger(defaults->integerForKey(kZIDResetRetryCountKey) + 1, kZIDResetRetryCountKey);
  defaults->setBool(true, kZIDNeedFirstOpenAfterResetKey);
  std::string newID = ZIDIdentity::randomAppInstanceID();
  if (newID.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 25039, "Cannot generate a new app instance ID");
    return;
  }
  std::optional<std::string> used;
  // With storage denied the new ID is neither stored nor passed on, and the engine is reset with
  // an empty one.
  if (!ZIDConsentSettingsUtil::isAnalyticsStorageDenied()) {
    used = newID;
    defaults->setObject(Value(newID), kZIDAppInstanceIDAfterResetKey);
  }
  queueOperationWithBlock([used] {
    auto engine = ZIDCurrentEngineServices()->sharedInstance();
    if (!engine || !engine->resetAnalyticsDataWithAppInstanceID(used)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 25037, "Failed to reset Duduruvuz data");
      return;
    }
    auto defaults = userDefaults();
    defaults->removeObjectForKey(kZIDResetRetryCountKey);
    // Removes only the ID this reset stored. If a first reset stores "a" and a second stores "b"
    // before the first block runs, that block finds "b" and leaves it for the second to clear.
    if (used && defaults->stringForKey(kZIDAppInstanceIDAfterResetKey) == used) {
      defaults->removeObjectForKey(kZIDAppInstanceIDAfterResetKey);
    }
  });
}

int64_t ZIDAnalytics::resetRetryCount() { return userDefaults()->integerForKey(kZIDResetRetryCountKey); }

void ZIDAnalytics::setResetRetryCount(int64_t count) {
  // Zero and negative counts remove the key, which resetRetryCount then reads as 0.
  if (count < 1) userDefaults()->removeObjectForKey(kZIDResetRetryCountKey);
  else userDefaults()->setInteger(count, kZIDResetRetryCountKey);
}

bool ZIDAnalytics::needFirstOpenAfterReset() { return userDefaults()->boolForKey(kZIDNeedFirstOpenAfterResetKey); }
void ZIDAnalytics::setNeedFirstOpenAfterReset(bool need) {
  userDefaults()->setBool(need, kZIDNeedFirstOpenAfterResetKey);
}
void ZIDAnalytics::removeNeedFirstOpenAfterReset() {
  userDefaults()->removeObjectForKey(kZIDNeedFirstOpenAfterResetKey);
}

std::optional<std::string> ZIDAnalytics::appInstanceIDAfterReset() {
  return userDefaults()->stringForKey(kZIDAppInstanceIDAfterResetKey);
}

void ZIDAnalytics::setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID) {
  if (appInstanceID) userDefaults()->setObject(Value(*appInstanceID), kZIDAppInstanceIDAfterResetKey);
  else userDefaults()->removeObjectForKey(kZIDAppInstanceIDAfterResetKey);
}

Value ZIDAnalytics::deferredAnalyticsCollection() {
  return userDefaults()->objectForKey(kZIDDeferredAnalyticsCollectionKey);
}

void ZIDAnalytics::setDeferredAnalyticsCollection(const Value& deferred) {
  if (deferred.isNull()) userDefaults()->removeObjectForKey(kZIDDeferredAnalyticsCollectionKey);
  else userDefaults()->setObject(deferred, kZIDDeferredAnalyticsCollectionKey);
}

void ZIDAnalytics::setConsent(const Value::Dictionary& consent) { setConsentForKey(consent, kZIDConsentSettingsKey); }

// Filters the values, checks the source's priority, updates the settings in memory and then
// persists them. Each step can end the call, so nothing is changed or stored when no valid value
// remains or the source ranks too low.
void ZIDAnalytics::setConsentForKey(const Value::Dictionary& consent, const std::string& key) {
  using C = ZIDConsentSettingsUtil;
  // Brings in the source stored by an earlier launch first, so that the priority check below does
  // not treat this call as the first consent ever given.
  if (C::consentSource() == kZIDConsentSourceNone) loadPersistedConsentSettings();
  Value::Dictionary settings;
  for (const auto& [type, value] : C::consentSettingsFromDictionary(consent)) {
    // Invalid values are dropped one at a time: with one type "granted" and another "yes", the
    // first is kept and the second logged.
    if (value.isString() &&
        (value.asString() == kZIDConsentValueGranted || value.asString() == kZIDConsentValueDenied)) {
      settings.set(type, value);
    } else {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          3, 25042, "Valid consent values are 'granted' and 'denied'. Ignoring invalid consent setting", value);
    }
  }
  if (settings.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 25041, "Discarding empty consent settings");
    return;
  }
  // Any key other than the TCF and third-party ones counts as the application's.
  int64_t source = key == kZIDConsentSettingsTCFKey  ? kZIDConsentSourceTCF
                   : key == kZIDConsentSettings3PKey ? kZIDConsentSourceThirdParty
                                                     : kZIDConsentSourceApplication;
  if (!C::isConsentSourceHigherPriority(source)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 25043, "Ignoring lower priority consent settings");
    return;
  }
  // Has to be read before the update, which may change it; the change check below compares against
  // this earlier state.
  bool wasAdUserDataDenied = C::isAdUserDataDenied();
  C::updateSettingsConsentSource(settings, source);
  // Stores the settings as read back after the update, not just the types given in this call.
  persistConsentSettings(C::consentSettings(), source);
  if (key == kZIDConsentSettings3PKey) ZIDMonitor::sharedMonitor()->logWithLevel(8, 25055, C::description());
  auto remote = ZIDCurrentRemoteConfigLimits();
  if (remote->dcuEventFeatureEnabled() && !remote->consentDefaults().empty() &&
      C::didAdUserDataConsentChange(wasAdUserDataDenied)) {
    logInternalEventWithOriginNameParameters("auto", "_dcu", {{"_r", Value(1)}});
  }
  if (remote->DMAConsentEnabled() && settings.contains(kZIDConsentTypeAdPersonalization)) {
    Value personalization = C::adPersonalization();
    if (!personalization.isNull()) {
      setUserPropertyStringForName(Value(personalization.boolValue() ? "YES" : "NO"), "allow_personalized_ads");
    }
  }
}

void ZIDAnalytics::persistConsentSettings(const Value::Dictionary& settings, int64_t source) {
  // Apart from the TCF source, which is tested first, 20 still goes under the third-party key and
  // 21 under the application's. The caps in loadPersistedConsentSettings follow the same split.
  const char* key = source == kZIDConsentSourceTCF ? kZIDConsentSettingsTCFKey
                    : source < 21                  ? kZIDConsentSettings3PKey
                                                   : kZIDConsentSettingsKey;
  userDefaults()->setObject(Value(settings), key);
  userDefaults()->setInteger(source, kZIDConsentSourceKey);
}

int64_t ZIDAnalytics::persistedConsentSource() {
  Value source = userDefaults()->objectForKey(kZIDConsentSourceKey);
  return source.isNumber() ? source.integerValue() : kZIDConsentSourceNone;
}

void ZIDAnalytics::loadPersistedConsentSettings() {
  UserDefaults::ReadScope lookOnce;
  int64_t persisted = persistedConsentSource();
  if (persisted == kZIDConsentSourceNone) return;
  const std::pair<const char*, int64_t> candidates[] = {
      {kZIDConsentSettingsTCFKey, 5}, {kZIDConsentSettings3PKey, 20}, {kZIDConsentSettingsKey, 40}};
  // The first stored dictionary in this order wins and the others are ignored. Its source is
  // capped to fit the key it came from: a stored source of 30 with a TCF dictionary present
  // becomes 5, while 30 with only the application's dictionary stays 30.
  for (const auto& [key, cap] : candidates) {
    if (auto settings = dictionaryForKey(key)) {
      ZIDConsentSettingsUtil::setConsentSettings(*settings);
      ZIDConsentSettingsUtil::setConsentSource(std::min(persisted, cap));
      return;
    }
  }
  // A source without any dictionary is still taken over.
  ZIDConsentSettingsUtil::setConsentSource(persisted);
}

std::optional<Value::Dictionary> ZIDAnalytics::consentSettingsTCF() {
  return dictionaryForKey(kZIDConsentSettingsTCFKey);
}
std::optional<Value::Dictionary> ZIDAnalytics::consentSettings3P() {
  return dictionaryForKey(kZIDConsentSettings3PKey);
}
std::optional<Value::Dictionary> ZIDAnalytics::consentSettings1P() { return dictionaryForKey(kZIDConsentSettingsKey); }
std::optional<Value::Dictionary> ZIDAnalytics::consentSettings1PStart() {
  return dictionaryForKey(kZIDConsentSettingsOnStartKey);
}
Value ZIDAnalytics::deferredResetOnDeniedConsent() { return userDefaults()->objectForKey(kZIDDeferredConsentResetKey); }
void ZIDAnalytics::removeStartUpConsentSettings() { userDefaults()->removeObjectForKey(kZIDConsentSettingsOnStartKey); }
void ZIDAnalytics::removeDeferredResetOnDeniedConsent() {
  userDefaults()->removeObjectForKey(kZIDDeferredConsentResetKey);
}

// Both copies have to go. Stored settings left behind would be loaded again by the next start or
// setConsent that finds no source in memory.
void ZIDAnalytics::clearConsent() {
  auto defaults = userDefaults();
  for (const char* key : {kZIDConsentSourceKey, kZIDConsentSettings3PKey, kZIDConsentSettingsKey,
                          kZIDConsentSettingsOnStartKey, kZIDDeferredConsentResetKey, kZIDConsentSettingsTCFKey}) {
    defaults->removeObjectForKey(key);
  }
  ZIDConsentSettingsUtil::clearAllSettings();
}

void ZIDAnalytics::setUserData(const Value::Dictionary& userData) {
  // Uses the waiting form so that operations made right after this call are held for a moment
  // while the serial queue takes in the user data.
  queueOperationWithBlockThenWait([userData] { setUserDataOnSerialQueue(userData); });
}

void ZIDAnalytics::setUserDataOnSerialQueue(const Value::Dictionary& userData) {
  auto engine = ZIDCurrentEngineServices()->sharedInstance();
  if (!analyticsEnabled()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 25044, "Duduruvuz is disabled. User data not set.");
    return;
  }
  if (engine) engine->setUserData(userData);
}

void ZIDAnalytics::handleOpenURL(const std::string& url) {
  // Taken at the call, so the engine gets the time the URL was opened, not the time a busy serial
  // queue reached the block.
  double now = Clock::now();
  dispatchAsyncOnSerialQueue([url, now] {
    if (auto engine = ZIDCurrentEngineServices()->sharedInstance()) engine->handleNonFirstOpenEventURL(url, now);
    // Called even without an engine. The listener is set, read and cleared on the serial queue,
    // which is why no lock guards it here.
    if (auto& listener = ZIDAnalyticsState::shared().openURLListener) listener(url);
  });
}

void ZIDAnalytics::handleUserActivity(const Value& userActivity) {
  double now = Clock::now();
  dispatchAsyncOnSerialQueue([userActivity, now] {
    auto services = ZIDCurrentEngineServices();
    auto url = services->deepLinkFromUserActivity(userActivity);
    if (!url || url->empty()) return;
    if (auto engine = services->sharedInstance()) engine->handleNonFirstOpenEventURL(*url, now);
  });
}

void ZIDAnalytics::setOpenURLListener(std::function<void(const std::string&)> listener) {
  dispatchAsyncOnSerialQueue([listener] { ZIDAnalyticsState::shared().openURLListener = listener; });
}

void ZIDAnalytics::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                       std::function<void()> completionHandler) {
  ZUTNetwork::handleEventsForBackgroundURLSessionID(identifier, std::move(completionHandler));
}

void ZIDAnalytics::paymentQueueUpdatedTransactions(const std::shared_ptr<SKPaymentQueue>& paymentQueue,
                                                   const ZIDPaymentTransactions& transactions) {
  ZIDPaymentTransactions copied = transactions;
  // Goes through the operation queue, so transactions reported before the start wait for it.
  // Whether collection is enabled is decided when the block runs, not when the transactions
  // arrive.
  queueOperationWithBlock([paymentQueue, copied] {
    if (!analyticsEnabled()) return;
    auto services = ZIDCurrentEngineServices();
    auto engine = services->sharedInstance();
    if (!engine) return;
    // The callback holds its own references to the services and the payment queue, so both remain
    // valid if the filter answers after this block has ended.
    engine->filterPurchaseTransactions(copied, [services, paymentQueue](const ZIDPaymentTransactions& filtered) {
      services->paymentQueueUpdatedFilteredTransactions(paymentQueue, filtered);
    });
  });
}

void ZIDAnalytics::logTransaction(const ZIDTransactionReport& report) {
  ZIDCurrentEngineServices()->reportTransaction(report);
}

void ZIDAnalytics::setScreenNameScreenClass(const std::optional<std::string>& screenName,
                                            const std::optional<std::string>& screenClass) {
  if (!Thread::isMainThread()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        3, 25025,
        "setScreenName:screenClass: must be called from the main thread to ensure that events "
        "are associated with the intended screen.");
    return;
  }
  ZIDCurrentEngineServices()->setScreenName(screenName, screenClass);
}

void ZIDAnalytics::drainForTesting() {
  auto& s = ZIDAnalyticsState::shared();
  auto opQueue = s.operationQueue();
  bool suspended;
  {
    std::lock_guard lock(s.mutex);
    suspended = s.opQueueSuspended;
  }
  // Waiting on a suspended queue would not return, so its operations are then left where they are.
  // Otherwise it is drained first, because its blocks put their work on the serial queue drained
  // next.
  if (!suspended) opQueue->sync([] {});
  queue()->sync([] {});
}

void ZIDAnalytics::resetForTesting() {
  auto& s = ZIDAnalyticsState::shared();
  installInternalEventLogger();
  NotificationCenter::defaultCenter()->removeObserver(&kObserverKey);
  SKPaymentQueue::defaultQueue()->removeTransactionObserver(paymentQueueObserver().get());
  std::shared_ptr<DispatchQueue> old;
  {
    std::lock_guard lock(s.mutex);
    old = s.opQueue;
    // Once detached, the next use creates a fresh suspended queue, as before the first start.
    s.opQueue = nullptr;
    // A queue still suspended is resumed so that it can be destroyed; its work is dropped.
    s.generation++;
    // Must come after the generation has changed: the released blocks compare their own generation
    // with it, find a different one and drop their work.
    if (old && s.opQueueSuspended) old->resume();
    s.opQueueSuspended = false;
    s.routeChangedLocked();
    s.started = false;
    s.defaults = nullptr;
    s.configuration = nullptr;
  }
  // Done without the lock, since the remaining blocks take the mutex when they are destroyed. Both
  // queues are drained before the flags below are cleared, so that a start block still running
  // cannot set them again afterwards.
  if (old) old->sync([] {});
  queue()->sync([] {});
  s.collectionDeactivated = false;
  s.analyticsEnabled = false;
  // Cleared on the serial queue, so no block there can be using the listener at the same time;
  // waiting for it also makes capturing by reference valid. The journal fields are changed under
  // the timestamp lock as well.
  queue()->sync([&] {
    s.interceptor = nullptr;
    s.listeners.reset();
    std::lock_guard journalLock(s.timestampLock);
    s.journal = nullptr;
    s.journaling = false;
    s.interceptorMayBeSet = false;
    s.openURLListener = nullptr;
  });
}
