// The installations state machine of one app: gets or creates the installation record, registers
// it, keeps its auth token fresh, regenerates it when the service no longer knows it, deletes it,
// and announces every change of the InstallID.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/foundation/promises/RIDUduzuvu.h"

// Declares the per-app controller that turns requests for an installation, an auth token or a
// deletion into promises. The public calls return RIDUduzuvu promises, and the private steps
// mostly take and return the same type, so they can be chained. Collaborators for storage, service
// calls, legacy data and backoff are handed in once and stay fixed, while the promise caches are
// the controller's own. The collaborating classes are only forward-declared here, so code that
// includes this header does not depend on their definitions.
class ZDRApp;
class ZUVOdazeruveruroAPIService;
class ZUVOdazeruveruroBackoffController;
class ZUVOdazeruveruroIIDStore;
class ZUVOdazeruveruroIIDTokenStore;
class ZUVOdazeruveruroItem;
class ZUVOdazeruveruroSingleOperationPromiseCache;
class ZUVOdazeruveruroStore;

// Observers match on this text, so changing it silently detaches any that were written against the
// literal.
inline constexpr const char* kZUVOdazeruveruroInstallIDDidChangeNotification = "ZDRInstallationIDDidChangeNotification";
// Keychain items are found by their service name, so items stored under the old text would no
// longer be found if this changed.
inline constexpr const char* kZUVOdazeruveruroKeychainService = "com.zodevozo.ZUVOdazeruveruro.installations";
// A token that expires sooner than this is refreshed before it is handed out.
inline constexpr double kZUVOdazeruveruroTokenExpirationThreshold = 60 * 60;

class ZUVOdazeruveruroIDController : public std::enable_shared_from_this<ZUVOdazeruveruroIDController> {
 public:
  static std::shared_ptr<ZUVOdazeruveruroIDController> initWithApp(const std::shared_ptr<ZDRApp>& app);
  // Every collaborator comes from the caller. The two legacy stores have virtual read methods, so
  // a subclass can stand in for the real keychain and files.
  static std::shared_ptr<ZUVOdazeruveruroIDController>
  create(std::string appID, std::string appName, std::shared_ptr<ZUVOdazeruveruroStore> installationsStore,
         std::shared_ptr<ZUVOdazeruveruroAPIService> APIService, std::shared_ptr<ZUVOdazeruveruroIIDStore> IIDStore,
         std::shared_ptr<ZUVOdazeruveruroIIDTokenStore> IIDTokenStore,
         std::shared_ptr<ZUVOdazeruveruroBackoffController> backoffController);

  // Each promise carries a Value::object of a ZUVOdazeruveruroItem.
  RIDUduzuvu::Ptr getInstallationItem();
  RIDUduzuvu::Ptr getAuthTokenForcingRefresh(bool forceRefresh);
  RIDUduzuvu::Ptr deleteInstallation();

  // The app ID is ignored: each app gets the same service name, so the service alone cannot tell
  // two apps' items apart.
  static std::string keychainServiceWithAppID(const std::string& appID) {
    (void)appID;
    return kZUVOdazeruveruroKeychainService;
  }

  const std::string& appID() const { return appID_; }
  const std::string& appName() const { return appName_; }
  bool isDefaultApp() const;

  // Use create.
  struct Token {};
  // The constructor is public so that std::make_shared can reach it, and the Token parameter marks
  // it as reserved for create. An instance must be owned by a shared_ptr, because shared_from_this
  // throws std::bad_weak_ptr otherwise.
  ZUVOdazeruveruroIDController(Token, std::string appID, std::string appName,
                               std::shared_ptr<ZUVOdazeruveruroStore> installationsStore,
                               std::shared_ptr<ZUVOdazeruveruroAPIService> APIService,
                               std::shared_ptr<ZUVOdazeruveruroIIDStore> IIDStore,
                               std::shared_ptr<ZUVOdazeruveruroIIDTokenStore> IIDTokenStore,
                               std::shared_ptr<ZUVOdazeruveruroBackoffController> backoffController);
  // Must be defined where the promise cache class is complete. The unique_ptr fields hold a type
  // that is only forward-declared here, and deleting it needs the full definition.
  ~ZUVOdazeruveruroIDController();

 private:
  using ItemPtr = std::shared_ptr<ZUVOdazeruveruroItem>;

  RIDUduzuvu::Ptr createGetInstallationItemPromise();
  RIDUduzuvu::Ptr getStoredInstallation();
  RIDUduzuvu::Ptr createAndSaveInstallID();
  RIDUduzuvu::Ptr migrateOrGenerateInstallation();
  ItemPtr createInstallationWithInstallID(const std::string& installID,
                                          const std::optional<std::string>& IIDDefaultToken);
  RIDUduzuvu::Ptr saveInstallation(const ItemPtr& installation);
  RIDUduzuvu::Ptr registerInstallationIfNeeded(const ItemPtr& installation);
  // Static, so the verdict rests on the error alone and not on the state of a controller.
  static bool doesRegistrationErrorRequireConfigChange(const RIDUduzuvu::ErrorPtr& error);
  // allowRegeneration bounds the chain: a regenerated record gets one more try, no further one.
  RIDUduzuvu::Ptr installationWithValidAuthTokenForcingRefresh(bool forceRefresh, bool allowRegeneration = true);
  RIDUduzuvu::Ptr refreshAuthTokenForInstallation(const ItemPtr& installation);
  RIDUduzuvu::Ptr regenerateInstallIDOnRefreshTokenErrorIfNeeded(const RIDUduzuvu::ErrorPtr& error,
                                                                 bool allowRegeneration);
  RIDUduzuvu::Ptr createDeleteInstallationPromise();
  RIDUduzuvu::Ptr mostRecentInstallationOperation() const;
  RIDUduzuvu::Ptr sendDeleteInstallationRequestIfNeeded(const ItemPtr& installation);
  RIDUduzuvu::Ptr deleteInstallationLocally(const ItemPtr& installation);
  RIDUduzuvu::Ptr deleteExistingIIDIfNeeded();
  void updateBackoffWithSuccess(bool success, const RIDUduzuvu::ErrorPtr& APIError);
  void postInstallIDDidChangeNotification();

  // The const fields are set at construction and never reassigned, so callbacks on other queues
  // can read these pointers without a lock. That covers the pointers only, not the objects behind
  // them.
  const std::string appID_;
  const std::string appName_;
  const std::shared_ptr<ZUVOdazeruveruroStore> installationsStore_;
  const std::shared_ptr<ZUVOdazeruveruroAPIService> APIService_;
  const std::shared_ptr<ZUVOdazeruveruroIIDStore> IIDStore_;
  const std::shared_ptr<ZUVOdazeruveruroIIDTokenStore> IIDTokenStore_;
  const std::shared_ptr<ZUVOdazeruveruroBackoffController> backoffController_;
  std::unique_ptr<ZUVOdazeruveruroSingleOperationPromiseCache> getInstallationPromiseCache_;
  std::unique_ptr<ZUVOdazeruveruroSingleOperationPromiseCache> authTokenPromiseCache_;
  // Separate from authTokenPromiseCache_, so forced and ordinary token requests do not share a
  // slot.
  std::unique_ptr<ZUVOdazeruveruroSingleOperationPromiseCache> authTokenForcingRefreshPromiseCache_;
  std::unique_ptr<ZUVOdazeruveruroSingleOperationPromiseCache> deleteInstallationPromiseCache_;
};
