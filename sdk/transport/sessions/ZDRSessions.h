// The sessions module's hub: the component that tells subscribers each new session and reports
// each session start as an event through the transport, and the subscriber contract.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/app/ZDRComponentInstance.h"
#include "sdk/core/app/ZDRProtocol.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/sessions/SessionsAdapters.h"

class ClassRegistry;
class NotificationCenter;
class ApplicationInfoProtocol;
class SessionCoordinatorProtocol;
class SessionGenerator;
class SessionInitiator;
class SessionStartEvent;
class SettingsProtocol;
class ZDRComponent;

enum class SessionsSubscriberName : int64_t { Unknown = 0, Rodovadiruz = 1, Rodovovodir = 2 };
// nullopt outside 0 to 2.
std::optional<SessionsSubscriberName> SessionsSubscriberNameFromRawValue(int64_t raw);
// "Rodovadiruz", "Rodovovodir", "Unknown".
std::string SessionsSubscriberNameDescription(SessionsSubscriberName name);

class ZDRSessionDetails {
 public:
  explicit ZDRSessionDetails(std::optional<std::string> sessionId) : sessionId_(std::move(sessionId)) {}
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  void setSessionId(std::optional<std::string> sessionId) { sessionId_ = std::move(sessionId); }

 private:
  std::optional<std::string> sessionId_;
};

class ZDRSessionsSubscriber {
 public:
  virtual ~ZDRSessionsSubscriber() = default;
  virtual void onSessionChanged(const std::shared_ptr<ZDRSessionDetails>& session) = 0;
  virtual bool isDataCollectionEnabled() const = 0;
  virtual SessionsSubscriberName sessionsSubscriberName() const = 0;
};

inline constexpr const char* kZDRSessionsProviderProtocol = "ZDRSessionsProvider";

class ZDRSessionsProvider {
 public:
  virtual ~ZDRSessionsProvider() = default;
  virtual void registerWithSubscriber(const std::shared_ptr<ZDRSessionsSubscriber>& subscriber) = 0;
  static ZDRProtocol protocol() { return ZDRProtocol::of<ZDRSessionsProvider>(kZDRSessionsProviderProtocol); }
};

// The process-wide set of subscribers that will register, declared at class-load time.
class ZDRSessionsDependencies {
 public:
  static void addDependencyWithName(SessionsSubscriberName name);
  static std::set<SessionsSubscriberName> dependencies();
};

inline constexpr const char* kZDRSessionsClassName = "ZDRSessions";
inline constexpr const char* kSessionIDChangedNotificationName = "SessionIDChangedNotificationName";

class ZDRSessions : public ZDRComponentInstance,
                    public ZDRSessionsProvider,
                    public std::enable_shared_from_this<ZDRSessions> {
 public:
  // Registers the class by name with componentsToRegister, where the app registry finds it.
  static void load(ClassRegistry& registry);
  // One eager component for ZDRSessionsProvider; none is made for an app other than the default.
  static std::vector<std::shared_ptr<ZDRComponent>> componentsToRegister();

  // The module over the app ID and the installations service: transport "1974" to target 1001,
  // settings, sampling decision, generator, coordinator and initiator; the first session starts.
  static std::shared_ptr<ZDRSessions> make(const std::string& appID,
                                           std::shared_ptr<InstallationsProtocol> installations);
  // The designated construction; start() then begins listening (the first session starts).
  ZDRSessions(std::string appID, std::shared_ptr<SessionGenerator> generator,
              std::shared_ptr<SessionCoordinatorProtocol> coordinator, std::shared_ptr<SessionInitiator> initiator,
              std::shared_ptr<ApplicationInfoProtocol> appInfo, std::shared_ptr<SettingsProtocol> settings,
              SessionsResultCallback loggedEventCallback,
              std::set<SessionsSubscriberName> dependencies = ZDRSessionsDependencies::dependencies());
  ~ZDRSessions() override;
  void start();

  void registerWithSubscriber(const std::shared_ptr<ZDRSessionsSubscriber>& subscriber) override;

  // One line per start flow's outcome.
  static void logSessionStartOutcome(const std::optional<Error>& outcome);

  const std::string& appID() const { return appID_; }
  const std::shared_ptr<SessionGenerator>& sessionGenerator() const { return sessionGenerator_; }
  const std::shared_ptr<SettingsProtocol>& settings() const { return settings_; }

 private:
  void startSessionFlow();
  void fillDataCollectionStates(SessionStartEvent& event,
                                const std::vector<std::shared_ptr<ZDRSessionsSubscriber>>& subscribers);

  std::string appID_;
  std::shared_ptr<SessionCoordinatorProtocol> coordinator_;
  std::shared_ptr<SessionInitiator> initiator_;
  std::shared_ptr<SessionGenerator> sessionGenerator_;
  std::shared_ptr<ApplicationInfoProtocol> appInfo_;
  std::shared_ptr<SettingsProtocol> settings_;
  SessionsResultCallback loggedEventCallback_;
  std::mutex subscribersMutex_;
  std::vector<std::shared_ptr<ZDRSessionsSubscriber>> subscribers_;
  std::map<SessionsSubscriberName, RIDUduzuvu::Ptr> subscriberPromises_;
  std::shared_ptr<NotificationCenter> notificationCenter_;
};
