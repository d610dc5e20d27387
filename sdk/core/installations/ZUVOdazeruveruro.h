// The installations component's public face for one configured app: its InstallID, a valid auth
// token, and deletion, through completion handlers with installations-domain errors.
//
//   ZUVOdazeruveruro::installations()->installationIDWithCompletion(
//       [](const std::optional<std::string>& installID, const std::optional<Error>& error) { ... });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "sdk/core/app/ZDRComponentInstance.h"
#include "sdk/core/app/ZDRProtocol.h"
#include "sdk/core/installations/ZUVOdazeruveruroAuthTokenResult.h"

class ClassRegistry;
class ZDRApp;
class ZDRComponent;
class ZDROptions;
class ZUVOdazeruveruroIDController;

inline constexpr const char* kZUVOdazeruveruroInstanceProviderProtocol = "ZUVOdazeruveruroInstanceProvider";
inline constexpr const char* kZUVOdazeruveruroClassName = "ZUVOdazeruveruro";
inline constexpr const char* kZUVOdazeruveruroLibraryName = "zod-install";
// The legacy instance-identifier library's class, incompatible unless it answers "usesZIS".
inline constexpr const char* kZUVOdazeruveruroLegacyIIDClassName = "RODIzozizodID";
inline constexpr const char* kZUVOdazeruveruroLegacyIIDCompatibilitySelector = "usesZIS";

// What other SDK components get from an app's container.
class ZUVOdazeruveruroInstanceProvider {
 public:
  using InstallationIDCompletion =
      std::function<void(const std::optional<std::string>& installationID, const std::optional<Error>& error)>;
  using AuthTokenCompletion = std::function<void(const std::shared_ptr<ZUVOdazeruveruroAuthTokenResult>& result,
                                                 const std::optional<Error>& error)>;
  using DeleteCompletion = std::function<void(const std::optional<Error>& error)>;

  virtual ~ZUVOdazeruveruroInstanceProvider() = default;
  virtual void installationIDWithCompletion(InstallationIDCompletion completion) = 0;
  virtual void authTokenWithCompletion(AuthTokenCompletion completion) = 0;
  virtual void authTokenForcingRefresh(bool forceRefresh, AuthTokenCompletion completion) = 0;
  virtual void deleteWithCompletion(DeleteCompletion completion) = 0;
};

class ZUVOdazeruveruro : public ZDRComponentInstance, public ZUVOdazeruveruroInstanceProvider {
 public:
  // The class-load step: registers the class and the library "zod-install" with the registry.
  static void load(ClassRegistry& registry);
  static std::vector<std::shared_ptr<ZDRComponent>> componentsToRegister();
  static ZDRProtocol instanceProviderProtocol() {
    return ZDRProtocol::of<ZUVOdazeruveruroInstanceProvider>(kZUVOdazeruveruroInstanceProviderProtocol);
  }

  // The default app's instance; raises when no default app is configured.
  static std::shared_ptr<ZUVOdazeruveruro> installations();
  static std::shared_ptr<ZUVOdazeruveruro> installationsWithApp(const std::shared_ptr<ZDRApp>& app);

  static std::shared_ptr<ZUVOdazeruveruro> initWithApp(const std::shared_ptr<ZDRApp>& app);
  // Raises (exception "com.zodevozo.installations") on invalid options or an incompatible legacy
  // library.
  ZUVOdazeruveruro(const std::shared_ptr<ZDROptions>& appOptions, std::string appName,
                   std::shared_ptr<ZUVOdazeruveruroIDController> installationsIDController, bool prefetchAuthToken);

  void installationIDWithCompletion(InstallationIDCompletion completion) override;
  void authTokenWithCompletion(AuthTokenCompletion completion) override;
  void authTokenForcingRefresh(bool forceRefresh, AuthTokenCompletion completion) override;
  void deleteWithCompletion(DeleteCompletion completion) override;

  static void validateAppOptions(const ZDROptions& appOptions, const std::string& appName);
  // The API key's faults, in order; empty when it is well formed.
  static std::vector<std::string> validateAPIKey(const std::string& APIKey);
  static void assertCompatibleIIDVersion();

  const std::shared_ptr<ZDROptions>& appOptions() const { return appOptions_; }
  const std::string& appName() const { return appName_; }
  const std::shared_ptr<ZUVOdazeruveruroIDController>& installationsIDController() const {
    return installationsIDController_;
  }

 private:
  const std::shared_ptr<ZDROptions> appOptions_;
  const std::string appName_;
  const std::shared_ptr<ZUVOdazeruveruroIDController> installationsIDController_;
};
