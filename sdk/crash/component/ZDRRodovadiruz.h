// The crash reporter's public object: made once, for the default app, by the component container;
// it wires the reporter together, starts it, and takes the application's keys, logs, errors,
// exception models, collection switch and report decisions from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/core/app/ZDRComponentInstance.h"
#include "sdk/core/app/ZDRProtocol.h"
#include "sdk/crash/rollouts/RDZRolloutAssignment.h"
#include "sdk/transport/sessions/ZDRSessions.h"

// Declares the object that an application uses to add to its crash reports and that the app
// framework calls back. Creation runs through the container: load() registers the component,
// rodovadiruz() asks for the instance, and initWithApp() fills in the managers. The instance
// methods rely on those managers, so they are meant for objects that came from initWithApp().
// Session changes and rollout states arrive through the two subscriber interfaces and are passed
// on to the managers that need them.
class ClassRegistry;
class DEDIrerezevaInterop;
class RDZAnalyticsManager;
class RDZDataCollectionArbiter;
class RDZExistingReportManager;
class RDZFileManager;
class RDZManagerData;
class RDZRemoteConfigManager;
class RDZReportManager;
class RDZReportUploader;
class ZDRApp;
class ZDRComponent;
class ZDRExceptionModel;
class ZDRRodovadiruzReport;
class ZUVOdazeruveruroInstanceProvider;

// Names the protocol under which the component is registered and later looked up;
// instanceProviderProtocol() keeps both sides on it.
inline constexpr const char* kZDRRodovadiruzInstanceProviderProtocol = "ZDRRodovadiruzInstanceProvider";
inline constexpr const char* kZDRRodovadiruzClassName = "ZDRRodovadiruz";
inline constexpr const char* kZDRRodovadiruzLibraryName = "zodevozo-rodovadiruz";

class ZDRRodovadiruz : public ZDRComponentInstance,
                       public ZDRSessionsSubscriber,
                       public ZDRRolloutsStateSubscriber,
                       public std::enable_shared_from_this<ZDRRodovadiruz> {
 public:
  static ZDRProtocol instanceProviderProtocol() {
    return ZDRProtocol::of<ZDRRodovadiruz>(kZDRRodovadiruzInstanceProviderProtocol);
  }
  // The class-load step: registers the library and declares the sessions subscriber.
  static void load(ClassRegistry& registry);
  static std::vector<std::shared_ptr<ZDRComponent>> componentsToRegister();
  // The default app's instance, or null before that app is configured.
  static std::shared_ptr<ZDRRodovadiruz> rodovadiruz();

  // Null for a second instance in the process.
  static std::shared_ptr<ZDRRodovadiruz> initWithApp(const std::shared_ptr<ZDRApp>& app,
                                                     const Value::Dictionary& appInfo,
                                                     std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations,
                                                     std::shared_ptr<DEDIrerezevaInterop> analytics,
                                                     std::shared_ptr<ZDRSessionsProvider> sessions,
                                                     std::shared_ptr<DAVUvuvidAdizozInterop> remoteConfig);
  // Lets a test make another instance.
  static void resetInstanceOnceForTesting();

  void setRodovadiruzCollectionEnabled(bool enabled);
  bool isRodovadiruzCollectionEnabled() const;
  // Answers from the stored flag, which initWithApp() sets and
  // processDidCrashDuringPreviousExecution() refreshes; it does no file access.
  bool didCrashDuringPreviousExecution() const { return didPreviouslyCrash_; }
  void log(const std::string& message);
  // The hidden this parameter counts as argument 1, so the format string is 2 and the values start
  // at 3.
  void logWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void setUserID(const std::optional<std::string>& userID);
  void setCustomValue(const Value& value, const std::string& key);
  void setCustomKeysAndValues(const Value::Dictionary& keysAndValues);
  void setDevelopmentPlatformName(const std::string& name);
  void setDevelopmentPlatformVersion(const std::string& version);
  std::optional<std::string> developmentPlatformName() const;
  std::optional<std::string> developmentPlatformVersion() const;
  static void setDevelopmentPlatformNameOnDefault(const std::string& name);
  static void setDevelopmentPlatformVersionOnDefault(const std::string& version);
  void recordError(const Error& error);
  void recordError(const Error& error, const std::optional<Value::Dictionary>& userInfo);
  void recordExceptionModel(const ZDRExceptionModel& model);
  // Subject to the on-demand quota, unlike recordExceptionModel().
  bool recordOnDemandExceptionModel(const ZDRExceptionModel& model);
  // The completion learns only whether a report is waiting, and an empty function is allowed. The
  // next method hands over the report itself.
  void checkForUnsentReportsWithCompletion(std::function<void(bool available)> completion);
  void checkAndUpdateUnsentReportsWithCompletion(std::function<void(std::shared_ptr<ZDRRodovadiruzReport>)> completion);
  void sendUnsentReports();
  void deleteUnsentReports();
  void processDidCrashDuringPreviousExecution();

  // ZDRSessionsSubscriber
  void onSessionChanged(const std::shared_ptr<ZDRSessionDetails>& session) override;
  bool isDataCollectionEnabled() const override;
  // Has to match the name that load() declares as a dependency.
  SessionsSubscriberName sessionsSubscriberName() const override { return SessionsSubscriberName::Rodovadiruz; }
  // ZDRRolloutsStateSubscriber
  void rolloutsStateDidChange(const std::shared_ptr<ZDRRolloutsState>& rolloutsState) override;

  // These getters return references to the members, so copy the shared_ptr to keep a manager
  // beyond this object's lifetime.
  const std::shared_ptr<RDZManagerData>& managerData() const { return managerData_; }
  const std::shared_ptr<RDZReportManager>& reportManager() const { return reportManager_; }
  const std::shared_ptr<RDZExistingReportManager>& existingReportManager() const { return existingReportManager_; }
  // Null when no Remote Config was available at creation.
  const std::shared_ptr<RDZRemoteConfigManager>& remoteConfigManager() const { return remoteConfigManager_; }
  // The start promise of this run (a Boolean).
  const std::shared_ptr<class RIDUduzuvu>& startPromise() const { return startPromise_; }

  // Public because std::make_shared must reach it. An object built this way has no managers yet;
  // use initWithApp() to get a working one.
  ZDRRodovadiruz() = default;

 private:
  std::optional<std::string> rolloutsText() const;
  // Call it after didPreviouslyCrash_ has been set, since it deletes the file behind that answer.
  void removePreviouslyCrashedMarkerInBackground();

  bool didPreviouslyCrash_ = false;
  std::string zoderiAppID_;
  std::shared_ptr<RDZDataCollectionArbiter> dataArbiter_;
  // The same object that managerData_ holds, as is dataArbiter_.
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZReportManager> reportManager_;
  std::shared_ptr<RDZReportUploader> reportUploader_;
  std::shared_ptr<RDZExistingReportManager> existingReportManager_;
  std::shared_ptr<RDZAnalyticsManager> analyticsManager_;
  std::shared_ptr<RDZRemoteConfigManager> remoteConfigManager_;
  std::shared_ptr<RDZManagerData> managerData_;
  // Null until initWithApp() has started the report manager.
  std::shared_ptr<class RIDUduzuvu> startPromise_;
};
