// The sessions component: subscribers, the start flow and its outcome lines.
#include "sdk/transport/sessions/ZDRSessions.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponent.h"
#include "sdk/core/app/ZDRComponentContainer.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/sessions/SessionGenerator.h"
#include "sdk/transport/sessions/SessionStartEvent.h"
#include "sdk/transport/sessions/SessionsSettings.h"

// ---- Subscriber names and dependencies ----

std::optional<SessionsSubscriberName> SessionsSubscriberNameFromRawValue(int64_t raw) {
  // The range is checked before the cast because the enum has a fixed underlying type: casting 3
  // would succeed and give a value without a name. The upper bound has to grow with the enum.
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<SessionsSubscriberName>(raw);
}

std::string SessionsSubscriberNameDescription(SessionsSubscriberName name) {
  // The default branch takes Unknown and also values without a name, so each input yields a text
  // that can go into a log line.
  switch (name) {
    case SessionsSubscriberName::Rodovadiruz: return "Rodovadiruz";
    case SessionsSubscriberName::Rodovovodir: return "Rodovovodir";
    default: return "Unknown";
  }
}

namespace {
// Guards the set below. declaredDependencies() takes no lock itself, so its callers must hold this
// mutex while they use the reference.
std::mutex gDependenciesMutex;
std::set<SessionsSubscriberName>& declaredDependencies() {
  // Built at the first call, so a declaration made during static initialisation of another unit
  // finds it ready. It is never deleted, so it can still be used while the process exits.
  static auto* names = new std::set<SessionsSubscriberName>();
  return *names;
}
}  // namespace

// Declare a name before the ZDRSessions object is made: the constructor's default argument takes
// the set at that moment, and a name added later gets no promise, so no start flow waits for it.
void ZDRSessionsDependencies::addDependencyWithName(SessionsSubscriberName name) {
  std::lock_guard lock(gDependenciesMutex);
  // Declaring the same name twice leaves one entry, hence one promise to wait for.
  declaredDependencies().insert(name);
}

std::set<SessionsSubscriberName> ZDRSessionsDependencies::dependencies() {
  std::lock_guard lock(gDependenciesMutex);
  // The copy is made while the lock is held, so the caller can iterate over it while other threads
  // go on declaring names.
  return declaredDependencies();
}

// ---- Component ----

void ZDRSessions::load(ClassRegistry& registry) {
  ZDRLibrary::registerLibraryClass(registry, kZDRSessionsClassName, [] { return componentsToRegister(); });
}

std::vector<std::shared_ptr<ZDRComponent>> ZDRSessions::componentsToRegister() {
  return {ZDRComponent::componentWithProtocol(
      ZDRSessionsProvider::protocol(), ZDRInstantiationTimingAlwaysEager, {},
      [](ZDRComponentContainer& container, bool* isCacheable) -> std::shared_ptr<ZDRComponentInstance> {
        auto app = container.app();
        // An app other than the default leaves here with null and with isCacheable untouched; the
        // flag is set only on the path that makes an instance.
        if (!app || !app->isDefaultApp()) return nullptr;
        *isCacheable = true;
        auto installations = ZUVOdazeruveruro::installationsWithApp(app);
        auto options = app->options();
        // Missing options and options without an app ID end in the same fallback, so neither stops
        // the component from being made.
        std::string appID = options ? options->zoderiAppID().value_or("") : "";
        return make(appID, std::make_shared<Installations>(installations));
      })};
}

// Builds the parts from the bottom up, since each takes the ones before it: the logger needs the
// transport, the settings need the application's facts, and the generator needs a decision drawn
// from the settings.
std::shared_ptr<ZDRSessions> ZDRSessions::make(const std::string& appID,
                                               std::shared_ptr<InstallationsProtocol> installations) {
  auto transport = RAVAZIRodozuvez::initWithMappingID("1974", {}, kZTRTargetFLL);
  auto console = std::make_shared<DevEventConsoleLogger>(kDevEventConsoleLoggerArgument);
  auto logger = std::make_shared<EventZTRLogger>(std::make_shared<ZoderiDataTransport>(transport), console);
  auto bundle = Bundle::mainBundle();
  std::optional<Value::Dictionary> infoDict;
  // An empty info dictionary is passed on as no dictionary at all, so the application's facts get
  // nullopt in both cases.
  if (bundle && !bundle->infoDictionary().empty()) infoDict = bundle->infoDictionary();
  // The application's facts read one variable of the environment: a copy of the whole of it cost
  // more than the rest of making the component.
  std::map<std::string, std::string> environment;
  if (auto run = ProcessInfo::processInfo()->environmentValue(kApplicationInfoRunEnvironmentVariable))
    environment.emplace(kApplicationInfoRunEnvironmentVariable, std::move(*run));
  auto appInfo =
      std::make_shared<ApplicationInfo>(appID, std::make_shared<NetworkInfo>(), std::move(environment), infoDict);
  auto settings = std::make_shared<SessionsSettings>(appInfo, installations);
  // Sampling is decided here, from the settings as they stand now. The refresh in the start flow
  // comes later and does not run this decision again.
  auto generator = std::make_shared<SessionGenerator>(shouldCollectEvents(*settings));
  auto coordinator = std::make_shared<SessionCoordinator>(installations, logger);
  auto initiator = std::make_shared<SessionInitiator>(settings);
  auto sessions = std::make_shared<ZDRSessions>(appID, generator, coordinator, initiator, appInfo, settings,
                                                &ZDRSessions::logSessionStartOutcome);
  // Started only once the shared pointer exists, because the flow calls shared_from_this(), which
  // throws on an object that no shared pointer owns yet.
  sessions->start();
  return sessions;
}

// Creates one pending promise per expected subscriber; the map gets no further entries afterwards.
// An empty callback is replaced by logSessionStartOutcome, so the flow can report without checking
// for one.
ZDRSessions::ZDRSessions(std::string appID, std::shared_ptr<SessionGenerator> generator,
                         std::shared_ptr<SessionCoordinatorProtocol> coordinator,
                         std::shared_ptr<SessionInitiator> initiator, std::shared_ptr<ApplicationInfoProtocol> appInfo,
                         std::shared_ptr<SettingsProtocol> settings, SessionsResultCallback loggedEventCallback,
                         std::set<SessionsSubscriberName> dependencies)
    : appID_(std::move(appID)), coordinator_(std::move(coordinator)), initiator_(std::move(initiator)),
      sessionGenerator_(std::move(generator)), appInfo_(std::move(appInfo)), settings_(std::move(settings)),
      loggedEventCallback_(loggedEventCallback ? std::move(loggedEventCallback) : &ZDRSessions::logSessionStartOutcome),
      notificationCenter_(std::make_shared<NotificationCenter>()) {
  std::string names;
  for (SessionsSubscriberName name : dependencies) {
    subscriberPromises_[name] = RIDUduzuvu::pendingPromise();
    // The separator goes in front of every name but the first. The set is ordered by value, so
    // both names give "Rodovadiruz, Rodovovodir".
    names += (names.empty() ? "" : ", ") + SessionsSubscriberNameDescription(name);
  }
  ZDRSessionsLog(ZDRLoggerLevelDebug,
                 "Version " + ZDRZodevozoVersion() + ". Expecting subscriptions from: [" + names + "]");
}

ZDRSessions::~ZDRSessions() = default;

void ZDRSessions::start() {
  initiator_->beginListening([this] { startSessionFlow(); });
}

// Connects the subscriber to session changes first, tells it the current session, and only then
// fulfils its promise, which may release a waiting start flow. A null subscriber is ignored.
void ZDRSessions::registerWithSubscriber(const std::shared_ptr<ZDRSessionsSubscriber>& subscriber) {
  if (!subscriber) return;
  ZDRSessionsLog(ZDRLoggerLevelDebug,
                 "Registering Sessions SDK subscriber with name: " +
                     SessionsSubscriberNameDescription(subscriber->sessionsSubscriberName()) +
                     ", data collection enabled: " + (subscriber->isDataCollectionEnabled() ? "true" : "false"));
  auto generator = sessionGenerator_;
  // Captures the generator and the subscriber instead of this, so the closure keeps both alive by
  // itself. Before the first session there is no current one, and the details carry nullopt.
  auto tell = [generator, subscriber] {
    const auto& current = generator->currentSession();
    subscriber->onSessionChanged(
        std::make_shared<ZDRSessionDetails>(current ? std::optional<std::string>(current->sessionId) : std::nullopt));
  };
  // Observing comes before the direct call below. In the reverse order a session generated between
  // the two steps would be missed; this way the subscriber may at worst hear of the same session
  // twice.
  notificationCenter_->addObserver(
      subscriber.get(), [tell](const Notification&) { tell(); }, kSessionIDChangedNotificationName, nullptr);
  // The notification of a session that began before this registration has already gone out, so the
  // subscriber is told directly.
  tell();
  RIDUduzuvu::Ptr promise;
  {
    std::lock_guard lock(subscribersMutex_);
    // Added before the promise is fulfilled, so that the flow finds the last awaited subscriber in
    // the list when it copies it.
    subscribers_.push_back(subscriber);
    auto it = subscriberPromises_.find(subscriber->sessionsSubscriberName());
    // A subscriber whose name was not declared has no promise. It still gets session changes, and
    // it counts in a flow that copies the list after this point.
    if (it != subscriberPromises_.end()) promise = it->second;
  }
  // Fulfilled after the lock is released, so nothing that the promise sets off can run while this
  // thread holds subscribersMutex_, which the flow takes as well.
  if (promise) promise->fulfill(Value());
}

// Runs once per session. The first part announces the session on the calling thread; the rest
// waits for the declared subscribers and then decides on a background queue whether the event is
// sent. The early exits each report one outcome.
void ZDRSessions::startSessionFlow() {
  SessionInfo info = sessionGenerator_->generateNewSession();
  // Posted after the generator has moved on, since the observers read its current session.
  // Subscribers thus learn the new session even if its event is later dropped.
  notificationCenter_->postNotificationName(kSessionIDChangedNotificationName);
  auto event = std::make_shared<SessionStartEvent>(info, *appInfo_, Time());

  std::vector<Value> promises;
  {
    std::lock_guard lock(subscribersMutex_);
    for (const auto& [name, promise] : subscriberPromises_) promises.push_back(Value::object(promise));
  }
  // With nothing declared there is nobody whose consent could be asked, so the flow reports this
  // at once, on the calling thread, and does not wait.
  if (promises.empty()) {
    loggedEventCallback_(ZodevozoSessionsError(NoDependenciesError));
    return;
  }
  // Keeps the object alive for as long as the continuation is parked.
  auto self = shared_from_this();
  // Parked until every declared subscriber has registered; nothing times the wait out.
  RIDUduzuvu::onQueueAll(RIDUduzuvu::defaultDispatchQueue(), promises)
      ->onQueueThen(DispatchQueue::global(DispatchQoS::background), [self, event, info](const Value&) -> Value {
        std::vector<std::shared_ptr<ZDRSessionsSubscriber>> subscribers;
        {
          std::lock_guard lock(self->subscribersMutex_);
          // Works on a copy, so the subscribers' own methods are called without the mutex held.
          subscribers = self->subscribers_;
        }
        // The data collection flags and the settings below are read with one look at each
        // preferences file, not one per key.
        UserDefaults::ReadScope lookOnce;
        bool anyEnabled = false;
        for (const auto& subscriber : subscribers) {
          if (subscriber->isDataCollectionEnabled()) {
            anyEnabled = true;
            break;
          }
        }
        // Checked before updateSettings(), so settings are not refreshed when no subscriber
        // collects data.
        if (!anyEnabled) {
          self->loggedEventCallback_(ZodevozoSessionsError(DataCollectionError));
          return Value();
        }
        ZDRSessionsLog(ZDRLoggerLevelDebug, "Data Collection is enabled for at least one Subscriber");
        self->settings_->updateSettings();
        self->fillDataCollectionStates(*event, subscribers);
        event->setSamplingRate(self->settings_->samplingRate());
        // Comes after the refresh, so a session that is sampled out still updates the settings. It
        // also comes before the switch below: when both apply, the sampling outcome is the one
        // reported.
        if (!info.shouldDispatchEvents) {
          self->loggedEventCallback_(ZodevozoSessionsError(SessionSamplingError));
          return Value();
        }
        if (!self->settings_->sessionsEnabled()) {
          self->loggedEventCallback_(ZodevozoSessionsError(DisabledViaSettingsError));
          return Value();
        }
        // From here the callback is in the coordinator's hands; the flow itself reports nothing
        // more.
        self->coordinator_->attemptLoggingSessionStart(event, self->loggedEventCallback_);
        return Value();
      });
}

void ZDRSessions::fillDataCollectionStates(SessionStartEvent& event,
                                           const std::vector<std::shared_ptr<ZDRSessionsSubscriber>>& subscribers) {
  for (const auto& subscriber : subscribers) {
    SessionsSubscriberName name = subscriber->sessionsSubscriberName();
    bool enabled = subscriber->isDataCollectionEnabled();
    // The numbers match ENABLED (2) and DISABLED (3) of the event's DataCollectionState. The flag
    // is read again here, not taken over from the check in the flow.
    uint32_t state = enabled ? 2 : 3;
    switch (name) {
      case SessionsSubscriberName::Rodovadiruz: event.setRodovadiruzState(state); break;
      // This subscriber's state goes into the performance field, and the network facts are added
      // only while it collects data.
      case SessionsSubscriberName::Rodovovodir:
        event.setPerformanceState(state);
        if (enabled) event.setNetworkFacts(*appInfo_->networkInfo());
        break;
      default:
        ZDRSessionsLog(ZDRLoggerLevelWarning, "Attempted to set Data Collection status for unknown Subscriber: " +
                                                  SessionsSubscriberNameDescription(name));
        break;
    }
  }
}

void ZDRSessions::logSessionStartOutcome(const std::optional<Error>& outcome) {
  if (!outcome) {
    ZDRSessionsLog(ZDRLoggerLevelInfo, "Successfully logged Session Start event");
    return;
  }
  auto payload = outcome->underlyingError();
  // Three cases: an underlying error of the sessions domain gets that domain's description, one of
  // another domain gets its own, and a missing one gives an empty text.
  std::string payloadText =
      payload ? (payload->domain() == kZodevozoSessionsErrorDomain ? ZodevozoSessionsErrorDescription(*payload)
                                                                   : payload->description())
              : std::string();
  // An error of another domain is switched on as 0 and not by its own code, which could equal one
  // of the codes below and print the wrong line.
  switch (outcome->domain() == kZodevozoSessionsErrorDomain ? outcome->code() : 0) {
    case SessionInstallationsError:
      ZDRSessionsLog(ZDRLoggerLevelError,
                     "Error getting Zodevozo Installation ID: " + payloadText + ". Skipping this Session Event");
      break;
    case DataTransportError:
      ZDRSessionsLog(ZDRLoggerLevelError,
                     "Error logging Session Start event to ZoderiDataTransport: " + payloadText + ".");
      break;
    case SessionSamplingError: ZDRSessionsLog(ZDRLoggerLevelDebug, "Sessions SDK has sampled this session"); break;
    case DisabledViaSettingsError: ZDRSessionsLog(ZDRLoggerLevelDebug, "Sessions SDK is disabled via Settings"); break;
    case DataCollectionError:
      ZDRSessionsLog(ZDRLoggerLevelDebug,
                     "Data Collection is disabled for all subscribers. Skipping this Session Event");
      break;
    case NoDependenciesError:
      ZDRSessionsLog(ZDRLoggerLevelError,
                     "Sessions SDK did not have any dependent SDKs register as dependencies. Events will not be sent.");
      break;
    default: ZDRSessionsLog(ZDRLoggerLevelError, "Session start failed: " + outcome->description()); break;
  }
}
