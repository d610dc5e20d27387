// A named, configured SDK app, and through its static members the process-wide registry of apps:
// configuration from the options property list, the default app, named apps, the registration of
// SDK libraries with the component container, and each app's data-collection switch.
//
//   ZDRApp::configure();                        // once, from the application's launch
//   auto app = ZDRApp::defaultApp();
//   auto sessions = ZDRComponentType::instanceForProtocol<ZDRSessionsProvider>(protocol, app->container().get());
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Error.h"

class DEDIrerezevaConfiguration;
class RuntimeClass;
class ZDRComponentContainer;
class ZDRHeartbeatLogger;
class ZDROptions;

inline constexpr const char* kZDRDefaultAppName = "__ZDRAPP_DEFAULT";
inline constexpr const char* kZDRAppReadyToConfigureSDKNotification = "ZDRAppReadyToConfigureSDKNotification";
inline constexpr const char* kZDRAppDeleteNotification = "ZDRAppDeleteNotification";
inline constexpr const char* kZDRAppNameKey = "ZDRAppNameKey";
inline constexpr const char* kZDRAppIsDefaultAppKey = "ZDRAppIsDefaultAppKey";
inline constexpr const char* kZDRZoderiAppIDKey = "ZDRZoderiAppIDKey";
// The user-defaults key of an app's data-collection switch is this prefix and the app's name.
inline constexpr const char* kZDRGlobalAppDataCollectionEnabledDefaultsKeyPrefix =
    "/zoderi/zodevozo/global_data_collection_enabled:";
inline constexpr const char* kZDRGlobalAppDataCollectionEnabledPlistKey = "ZodevozoDataCollectionDefaultEnabled";
inline constexpr const char* kZDRErrorDomain = "com.zodevozo.core";
inline constexpr int64_t kZDRErrorCodeMissingOptions = -100;
inline constexpr int64_t kZDRErrorCodeInvalidAppID = -101;
// The measurement facade the default app starts by class name, and its class operation.
inline constexpr const char* kZDRAnalyticsClassName = "DEDIrerezeva";
inline constexpr const char* kZDRAnalyticsStartSelector = "startWithConfiguration:options:";
// Where the messages that send the developer to the SDK console and documentation point.
inline constexpr const char* kZDRConsoleURL = "https://console.zodevozo.example/";
inline constexpr const char* kZDRDocumentationURL = "https://docs.zodevozo.example/ios/setup";

class ZDRApp : public std::enable_shared_from_this<ZDRApp> {
 public:
  // The class operation of the measurement facade, as installed in the method table.
  using AnalyticsStart = void(const std::shared_ptr<DEDIrerezevaConfiguration>& configuration,
                              const std::shared_ptr<ZDROptions>& options);

  // Configures the default app from "ZoderiService-Info.plist"; raises when there is none.
  static void configure();
  static void configureWithOptions(const std::shared_ptr<ZDROptions>& options);
  static void configureWithName(const std::string& name, const std::shared_ptr<ZDROptions>& options);

  // nullptr (logged) when not configured.
  static std::shared_ptr<ZDRApp> defaultApp();
  static std::shared_ptr<ZDRApp> appNamed(const std::string& name);
  static std::optional<std::map<std::string, std::shared_ptr<ZDRApp>>> allApps();
  static bool isDefaultAppConfigured();
  // Forgets every app and resets the user agent.
  static void resetApps();

  // For an SDK library's load function: adds the class to the component registrants (it must
  // adopt ZDRLibrary and answer componentsToRegister, else kInvalidArgumentException) and its
  // entry to the user agent.
  static void registerInternalLibrary(const RuntimeClass* library, const std::string& name);
  static void registerInternalLibrary(const RuntimeClass* library, const std::string& name, const std::string& version);
  static void registerLibrary(const std::string& name, const std::string& version);
  static std::string zodevozoUserAgent();

  static Error errorForMissingOptions();
  static Error errorForInvalidAppID();
  static bool validateAppID(const std::string& appID);
  static std::string actualBundleID();

  // The object notifications of the registry carry (the class itself on the platform).
  static const void* classObject();

  ~ZDRApp();

  // Removes this app from the registry; completion gets false when it was not registered.
  void deleteApp(const std::function<void(bool success)>& completion);

  bool isDataCollectionDefaultEnabled() const;
  void setDataCollectionDefaultEnabled(bool dataCollectionDefaultEnabled);

  const std::string& name() const { return name_; }
  bool isDefaultApp() const { return isDefaultApp_; }
  // A further copy of the app's locked options on every call.
  std::shared_ptr<ZDROptions> options() const;
  const std::shared_ptr<ZDRComponentContainer>& container() const { return container_; }
  const std::shared_ptr<ZDRHeartbeatLogger>& heartbeatLogger() const { return heartbeatLogger_; }

  // Returns the process-wide state to that of a new process: apps, user agent (also as the
  // heartbeats' source), the once-read Info.plist switch, the class-name registrations and the
  // configure hooks (tests).
  static void resetForTesting();

  // Use configureWithName.
  ZDRApp(std::string name, const std::shared_ptr<ZDROptions>& options);

 private:
  static std::shared_ptr<ZDRApp> initInstanceWithName(const std::string& name,
                                                      const std::shared_ptr<ZDROptions>& options);
  static void appWasConfiguredTwice(const std::shared_ptr<ZDRApp>& app, const std::shared_ptr<ZDROptions>& options);
  static void addAppToAppDictionary(const std::shared_ptr<ZDRApp>& app);
  static void sendNotificationsToSDKs(const std::shared_ptr<ZDRApp>& app);
  static void registerLibrariesKnownByClassName();
  static std::optional<bool> readDataCollectionSwitchFromPlist();

  bool configureCore();
  void checkExpectedBundleID() const;
  bool isAppIDValid() const;
  void appDidBecomeActive();
  void clearDataCollectionSwitchFromUserDefaults();
  std::string dataCollectionDefaultsKey() const;

  std::string name_;
  bool isDefaultApp_;
  std::shared_ptr<ZDROptions> options_;
  std::shared_ptr<ZDRComponentContainer> container_;
  std::shared_ptr<ZDRHeartbeatLogger> heartbeatLogger_;
  NotificationObserverToken didBecomeActiveToken_;
};
