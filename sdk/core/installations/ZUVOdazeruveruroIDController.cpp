// The installations state machine: each step is a promise on the promise library's default queue.
#include "sdk/core/installations/ZUVOdazeruveruroIDController.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/network/HTTPURLResponse.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"
#include "sdk/core/installations/ZUVOdazeruveruroAPIService.h"
#include "sdk/core/installations/ZUVOdazeruveruroBackoffController.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroIIDStore.h"
#include "sdk/core/installations/ZUVOdazeruveruroIIDTokenStore.h"
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroSingleOperationPromiseCache.h"
#include "sdk/core/installations/ZUVOdazeruveruroStore.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/foundation/keychain/ZUTKeychainStorage.h"

namespace {

std::shared_ptr<ZUVOdazeruveruroItem> itemOf(const Value& value) { return value.asObject<ZUVOdazeruveruroItem>(); }

// The rejection of a cached operation that is started after its controller was destroyed.
Error controllerGoneError() {
  return ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(
      ZUVOdazeruveruroErrorCodeUnknown, "The installations instance no longer exists.", std::nullopt);
}

// The HTTP status of an API error, or nothing for any other error.
std::optional<int64_t> HTTPStatusOf(const RIDUduzuvu::ErrorPtr& error) {
  // An empty result means the failure was not an answer of the service, for instance a wait error
  // or a storage error. The callers rely on that difference for back-off, logging and
  // regeneration.
  if (!error) return std::nullopt;
  auto HTTPError = ZUVOdazeruveruroHTTPError::fromError(*error);
  if (!HTTPError || !HTTPError->HTTPResponse()) return std::nullopt;
  return HTTPError->HTTPResponse()->statusCode();
}

}  // namespace

// Builds the collaborators from the app's options and passes them to create. An absent app ID, API
// key or project ID becomes an empty string here and does not fail at this point. One back-off
// controller is made per installations controller, so registration and token refresh share their
// waits.
std::shared_ptr<ZUVOdazeruveruroIDController>
ZUVOdazeruveruroIDController::initWithApp(const std::shared_ptr<ZDRApp>& app) {
  std::shared_ptr<ZDROptions> options = app->options();
  std::string appID = options->zoderiAppID().value_or("");
  auto storage = std::make_shared<ZUTKeychainStorage>(keychainServiceWithAppID(appID));
  auto store = std::make_shared<ZUVOdazeruveruroStore>(storage, options->appGroupID());
  auto API = std::make_shared<ZUVOdazeruveruroAPIService>(
      options->APIKey().value_or(""), options->projectID().value_or(""), app->heartbeatLogger(),
      ZUVOdazeruveruroAPIService::APIBaseURLForOptions(options->optionsDictionary()));
  return create(appID, app->name(), store, API, std::make_shared<ZUVOdazeruveruroIIDStore>(),
                std::make_shared<ZUVOdazeruveruroIIDTokenStore>(options->ZCMSenderID()),
                std::make_shared<ZUVOdazeruveruroBackoffController>());
}

// Construction has two phases: the cache operations need a weak pointer to the controller, which
// exists only after make_shared returns. The caches must be filled before the controller is handed
// out, since the public operations dereference them without a check.
std::shared_ptr<ZUVOdazeruveruroIDController> ZUVOdazeruveruroIDController::create(
    std::string appID, std::string appName, std::shared_ptr<ZUVOdazeruveruroStore> installationsStore,
    std::shared_ptr<ZUVOdazeruveruroAPIService> APIService, std::shared_ptr<ZUVOdazeruveruroIIDStore> IIDStore,
    std::shared_ptr<ZUVOdazeruveruroIIDTokenStore> IIDTokenStore,
    std::shared_ptr<ZUVOdazeruveruroBackoffController> backoffController) {
  auto controller = std::make_shared<ZUVOdazeruveruroIDController>(
      Token{}, std::move(appID), std::move(appName), std::move(installationsStore), std::move(APIService),
      std::move(IIDStore), std::move(IIDTokenStore), std::move(backoffController));
  // A strong pointer here would form a cycle, controller to cache to operation to controller, and
  // the controller would never be destroyed.
  std::weak_ptr<ZUVOdazeruveruroIDController> weak = controller;
  // The caches hold the controller weakly: an operation of a controller that is gone fails.
  auto operation = [weak](auto step) {
    // The lock holds the controller for the duration of the step call; the chains that a step
    // starts capture their own strong pointer to outlive it.
    return [weak, step] {
      auto self = weak.lock();
      if (!self) return ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(controllerGoneError());
      return step(*self);
    };
  };
  controller->getInstallationPromiseCache_ = std::make_unique<ZUVOdazeruveruroSingleOperationPromiseCache>(
      operation([](ZUVOdazeruveruroIDController& self) { return self.createGetInstallationItemPromise(); }));
  controller->authTokenPromiseCache_ = std::make_unique<ZUVOdazeruveruroSingleOperationPromiseCache>(operation(
      [](ZUVOdazeruveruroIDController& self) { return self.installationWithValidAuthTokenForcingRefresh(false); }));
  // Forced refreshes have a cache of their own, so a forced call does not settle for a plain
  // request already running, which might return the stored token unchanged.
  controller->authTokenForcingRefreshPromiseCache_ =
      std::make_unique<ZUVOdazeruveruroSingleOperationPromiseCache>(operation(
          [](ZUVOdazeruveruroIDController& self) { return self.installationWithValidAuthTokenForcingRefresh(true); }));
  controller->deleteInstallationPromiseCache_ = std::make_unique<ZUVOdazeruveruroSingleOperationPromiseCache>(
      operation([](ZUVOdazeruveruroIDController& self) { return self.createDeleteInstallationPromise(); }));
  return controller;
}

// Leaves the four promise caches null; create fills them.
ZUVOdazeruveruroIDController::ZUVOdazeruveruroIDController(
    Token, std::string appID, std::string appName, std::shared_ptr<ZUVOdazeruveruroStore> installationsStore,
    std::shared_ptr<ZUVOdazeruveruroAPIService> APIService, std::shared_ptr<ZUVOdazeruveruroIIDStore> IIDStore,
    std::shared_ptr<ZUVOdazeruveruroIIDTokenStore> IIDTokenStore,
    std::shared_ptr<ZUVOdazeruveruroBackoffController> backoffController)
    : appID_(std::move(appID)), appName_(std::move(appName)), installationsStore_(std::move(installationsStore)),
      APIService_(std::move(APIService)), IIDStore_(std::move(IIDStore)), IIDTokenStore_(std::move(IIDTokenStore)),
      backoffController_(std::move(backoffController)) {}

// Defined where the cache class is complete, which unique_ptr needs in order to delete it.
ZUVOdazeruveruroIDController::~ZUVOdazeruveruroIDController() = default;

// Gates both uses of the older IID data: migration into a new record and removal on deletion.
// Controllers of other apps neither read nor delete it.
bool ZUVOdazeruveruroIDController::isDefaultApp() const { return appName_ == kZDRDefaultAppName; }

// Callers that arrive while a get is pending share its promise, which keeps two of them from each
// generating and saving a different ID.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::getInstallationItem() {
  return getInstallationPromiseCache_->getExistingPendingOrCreateNewPromise();
}

RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::getAuthTokenForcingRefresh(bool forceRefresh) {
  // A plain request joins a running forced one.
  if (forceRefresh || authTokenForcingRefreshPromiseCache_->getExistingPendingPromise())
    return authTokenForcingRefreshPromiseCache_->getExistingPendingOrCreateNewPromise();
  // Reached only for a plain request with no forced one pending. A plain request that is already
  // running is joined.
  return authTokenPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// Repeated calls during a running deletion share it, so the service is asked once.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::deleteInstallation() {
  return deleteInstallationPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// ---- Get ----

RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::createGetInstallationItemPromise() {
  ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS002000", "%s, appName: %s",
              "-[ZUVOdazeruveruroIDController createGetInstallationItemPromise]", appName_.c_str());
  auto self = shared_from_this();
  // Any failure to obtain a valid stored record, be it a lookup error or failed validation, leads
  // to a new ID. The strong pointer keeps the controller alive until this step has run.
  RIDUduzuvu::Ptr promise = getStoredInstallation()->recover(
      [self](const RIDUduzuvu::ErrorPtr&) { return Value::object(self->createAndSaveInstallID()); });
  // Getting the identifier also starts registration and token retrieval in the background.
  std::weak_ptr<ZUVOdazeruveruroIDController> weak = self;
  // The result of this extra step is dropped and the earlier promise is returned, so the caller
  // neither waits for the network nor sees its errors. The token request calls getInstallationItem
  // in turn; the same step of that second get finds the token request pending and joins it, which
  // ends the loop.
  promise->then([weak](const Value& value) {
    if (auto controller = weak.lock()) controller->getAuthTokenForcingRefresh(false);
    return value;
  });
  return promise;
}

// Resolves with an item that passed validation and rejects otherwise, so the later steps need not
// validate it again. It never creates a record, which is why deletion uses it in place of
// getInstallationItem.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::getStoredInstallation() {
  return installationsStore_->installationForAppID(appID_, appName_)->then([](const Value& value) {
    auto item = itemOf(value);
    Error error;
    if (item && item->isValid(&error)) return value;
    ZDRLogWarning(kZUVOdazeruveruroLogService, "I-ZIS002004", "Stored installation validation error: %s",
                  error.localizedDescription().c_str());
    // Returning an error value from a then step rejects the chain, and that rejection is what
    // sends createGetInstallationItemPromise to its recover step.
    return RIDUduzuvu::errorValue(error);
  });
}

// The notification follows the save, so an observer that asks for the ID at once finds the new
// record stored. If saving fails, nothing is posted.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::createAndSaveInstallID() {
  auto self = shared_from_this();
  return migrateOrGenerateInstallation()
      ->then([self](const Value& value) { return Value::object(self->saveInstallation(itemOf(value))); })
      ->then([self](const Value& value) {
        self->postInstallIDDidChangeNotification();
        return value;
      });
}

// Only the default app tries to take over an existing IID and its token. Both are required: if the
// IID is found but the token lookup fails, the combined promise rejects and a generated ID without
// a token is used instead.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::migrateOrGenerateInstallation() {
  auto self = shared_from_this();
  if (!isDefaultApp())
    return RIDUduzuvu::resolvedWith(
        Value::object(createInstallationWithInstallID(ZUVOdazeruveruroItem::generateInstallID(), std::nullopt)));
  return RIDUduzuvu::all(
             {Value::object(IIDStore_->existingIID()), Value::object(IIDTokenStore_->existingIIDDefaultToken())})
      ->then([self](const Value& values) {
        // The indexes follow the order of the list above: the IID first, its default token second.
        return Value::object(self->createInstallationWithInstallID(values[0].asString(), values[1].asString()));
      })
      ->recover([self](const RIDUduzuvu::ErrorPtr&) {
        return Value::object(
            self->createInstallationWithInstallID(ZUVOdazeruveruroItem::generateInstallID(), std::nullopt));
      });
}

// Builds the record in memory only; createAndSaveInstallID stores it. The unregistered status is
// what makes registerInstallationIfNeeded contact the service later.
std::shared_ptr<ZUVOdazeruveruroItem>
ZUVOdazeruveruroIDController::createInstallationWithInstallID(const std::string& installID,
                                                              const std::optional<std::string>& IIDDefaultToken) {
  auto item = std::make_shared<ZUVOdazeruveruroItem>(appID_, appName_);
  item->zodevozoInstallationID = installID;
  item->IIDDefaultToken = IIDDefaultToken;
  item->registrationStatus = ZUVOdazeruveruroRegistrationStatusUnregistered;
  return item;
}

// Replaces whatever the store resolves with by the item itself, because the next step in each
// chain expects an installation.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::saveInstallation(const ItemPtr& installation) {
  return installationsStore_->saveInstallation(installation)->then([installation](const Value&) {
    return Value::object(installation);
  });
}

// ---- Register and tokens ----

RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::registerInstallationIfNeeded(const ItemPtr& installation) {
  // Tested before the back-off, so a registered installation passes through even during a wait.
  if (installation->registrationStatus == ZUVOdazeruveruroRegistrationStatusRegistered)
    return RIDUduzuvu::resolvedWith(Value::object(installation));
  // The rejection is returned before any handler is attached, so being held back registers no
  // event and does not lengthen the wait.
  if (!backoffController_->isNextRequestAllowed())
    return ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(ZUVOdazeruveruroErrorUtil::backoffIntervalWaitError());
  auto self = shared_from_this();
  // The failure handler comes before the success step on purpose: it sees request errors only, so
  // a failure to save the answer is not counted against the service. It merely observes the error,
  // and the chain stays rejected.
  return APIService_->registerInstallation(installation)
      ->catch_([self](const RIDUduzuvu::ErrorPtr& error) {
        self->updateBackoffWithSuccess(false, error);
        if (doesRegistrationErrorRequireConfigChange(error))
          ZDRLogError(kZUVOdazeruveruroLogService, "I-ZIS002003",
                      "Zodevozo Installation registration failed for app with name: %s, error:\n%s\nPlease make sure "
                      "you use valid ZoderiService-Info.plist",
                      self->appName_.c_str(), error->localizedFailureReason().value_or("").c_str());
      })
      ->then([self, installation](const Value& value) {
        self->updateBackoffWithSuccess(true, nullptr);
        auto registered = itemOf(value);
        // The service may answer with another ID than the one sent. The comparison needs the item
        // that was sent, hence the capture, and the notification waits until the new ID is stored.
        bool changed = registered->zodevozoInstallationID != installation->zodevozoInstallationID;
        return Value::object(self->saveInstallation(registered)->then([self, changed](const Value& saved) {
          if (changed) self->postInstallIDDidChangeNotification();
          return saved;
        }));
      });
}

// Picks the statuses worth an error log that points at the configuration. The set differs from the
// back-off rules: 404 is logged here but causes no wait, and 500 causes a wait but is not logged
// here.
bool ZUVOdazeruveruroIDController::doesRegistrationErrorRequireConfigChange(const RIDUduzuvu::ErrorPtr& error) {
  std::optional<int64_t> status = HTTPStatusOf(error);
  return status && (*status == 400 || *status == 403 || *status == 404);
}

// Runs get, register and, if needed, refresh in that order, each step receiving the item left by
// the one before. The recover step stands last so that it sees a rejection from registration as
// well as from refresh. allowRegeneration bounds the retry: the second run passes false.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::installationWithValidAuthTokenForcingRefresh(bool forceRefresh,
                                                                                           bool allowRegeneration) {
  ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS002001",
              "-[ZUVOdazeruveruroIDController installationWithValidAuthTokenForcingRefresh:%d], appName: %s",
              forceRefresh ? 1 : 0, appName_.c_str());
  auto self = shared_from_this();
  return getInstallationItem()
      ->then([self](const Value& value) { return Value::object(self->registerInstallationIfNeeded(itemOf(value))); })
      ->then([self, forceRefresh](const Value& value) {
        auto item = itemOf(value);
        // A token counts as fresh when at least the threshold remains: exactly the threshold is
        // enough, one second less is not. An absent token or expiration date counts as stale.
        bool fresh = item->authToken && item->authToken->expirationDate() &&
                     item->authToken->expirationDate()->timeIntervalSinceDate(Date::now()) >=
                         kZUVOdazeruveruroTokenExpirationThreshold;
        if (!forceRefresh && fresh) return value;
        return Value::object(self->refreshAuthTokenForInstallation(item));
      })
      ->recover([self, allowRegeneration](const RIDUduzuvu::ErrorPtr& error) {
        return Value::object(self->regenerateInstallIDOnRefreshTokenErrorIfNeeded(error, allowRegeneration));
      });
}

RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::refreshAuthTokenForInstallation(const ItemPtr& installation) {
  // Registration and refresh consult the same back-off state, so a failed registration also delays
  // a refresh. A registration that has just succeeded has cleared the wait by the time the chain
  // gets here.
  if (!backoffController_->isNextRequestAllowed())
    return ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(ZUVOdazeruveruroErrorUtil::backoffIntervalWaitError());
  auto self = shared_from_this();
  // Same order as in registration: the failure handler covers the request alone, and the refreshed
  // item is stored before it is passed on.
  return APIService_->refreshAuthTokenForInstallation(installation)
      ->catch_([self](const RIDUduzuvu::ErrorPtr& error) { self->updateBackoffWithSuccess(false, error); })
      ->then([self](const Value& value) {
        self->updateBackoffWithSuccess(true, nullptr);
        return Value::object(self->saveInstallation(itemOf(value)));
      });
}

// Handles an installation that the service does not accept, signalled by 401 or 404: the local
// record is deleted and the whole chain runs once more, which creates and registers a new ID.
RIDUduzuvu::Ptr
ZUVOdazeruveruroIDController::regenerateInstallIDOnRefreshTokenErrorIfNeeded(const RIDUduzuvu::ErrorPtr& error,
                                                                             bool allowRegeneration) {
  std::optional<int64_t> status = HTTPStatusOf(error);
  bool unknownInstallation = status && (*status == 401 || *status == 404);
  // Every other failure, and a second 401 or 404 after regeneration, reaches the caller with the
  // original error object.
  if (!allowRegeneration || !unknownInstallation) {
    auto rejected = RIDUduzuvu::pendingPromise();
    rejected->reject(error);
    return rejected;
  }
  auto self = shared_from_this();
  return getInstallationItem()
      ->then([self](const Value& value) { return Value::object(self->deleteInstallationLocally(itemOf(value))); })
      ->then([self](const Value&) {
        // Forcing is unnecessary because the old record and its token were just deleted. The false
        // for regeneration prevents an endless cycle of deleting and registering if the service
        // keeps refusing.
        return Value::object(self->installationWithValidAuthTokenForcingRefresh(false, false));
      });
}

// ---- Delete ----

RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::createDeleteInstallationPromise() {
  ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS002002", "%s, appName: %s",
              "-[ZUVOdazeruveruroIDController createDeleteInstallationPromise]", appName_.c_str());
  auto self = shared_from_this();
  // Deleting while a token or get operation runs could let that operation save its record again
  // after the removal, so its end is awaited first.
  RIDUduzuvu::Ptr recent = mostRecentInstallationOperation();
  // Whatever the running operation's outcome, the record to delete is the one it left stored.
  RIDUduzuvu::Ptr settled =
      recent ? recent->recover([](const RIDUduzuvu::ErrorPtr&) { return Value(); }) : RIDUduzuvu::resolvedWith(Value());
  // The record is read only after the wait, so an ID or token saved by that operation is the one
  // deleted. Without a valid stored record the chain rejects here, and neither the service nor the
  // store is asked to delete.
  return settled->then([self](const Value&) { return Value::object(self->getStoredInstallation()); })
      ->then([self](const Value& value) {
        return Value::object(self->sendDeleteInstallationRequestIfNeeded(itemOf(value)));
      })
      ->then([self](const Value& value) { return Value::object(self->deleteInstallationLocally(itemOf(value))); });
}

// Token operations come first because they include a get and run past it; waiting for the get
// alone would end too early. The result is null when nothing is pending, which the caller replaces
// with a resolved promise.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::mostRecentInstallationOperation() const {
  if (auto forced = authTokenForcingRefreshPromiseCache_->getExistingPendingPromise()) return forced;
  if (auto plain = authTokenPromiseCache_->getExistingPendingPromise()) return plain;
  return getInstallationPromiseCache_->getExistingPendingPromise();
}

RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::sendDeleteInstallationRequestIfNeeded(const ItemPtr& installation) {
  // An installation the service never registered needs no request. The comparison also covers any
  // status value below unregistered.
  if (installation->registrationStatus <= ZUVOdazeruveruroRegistrationStatusUnregistered)
    return RIDUduzuvu::resolvedWith(Value::object(installation));
  return APIService_->deleteInstallation(installation)->recover([installation](const RIDUduzuvu::ErrorPtr& error) {
    // The service no longer knows it: deleted as far as the service is concerned.
    if (ZUVOdazeruveruroErrorUtil::isAPIError(error, 404)) return Value::object(installation);
    // Keeps the chain rejected, so deleteInstallationLocally does not run and the record stays
    // available for another attempt.
    return RIDUduzuvu::errorValue(error);
  });
}

// Used both by a requested deletion and by regeneration. The steps run in sequence, so a failure
// to remove the record or the IID also prevents the notification.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::deleteInstallationLocally(const ItemPtr& installation) {
  auto self = shared_from_this();
  return installationsStore_->removeInstallationForAppID(installation->appID(), installation->zodevozoAppName())
      ->then([self](const Value&) { return Value::object(self->deleteExistingIIDIfNeeded()); })
      ->then([self, installation](const Value&) {
        // Posted once the record and, for the default app, the IID are gone. During regeneration
        // the creation of the new ID posts a second one.
        self->postInstallIDDidChangeNotification();
        return Value::object(installation);
      });
}

// The IID has to go along with the record: if it stayed, the next get for the default app could
// migrate the deleted identity back.
RIDUduzuvu::Ptr ZUVOdazeruveruroIDController::deleteExistingIIDIfNeeded() {
  if (!isDefaultApp()) return RIDUduzuvu::resolvedWith(Value());
  return IIDStore_->deleteExistingIID();
}

// ---- Back-off and notification ----

void ZUVOdazeruveruroIDController::updateBackoffWithSuccess(bool success, const RIDUduzuvu::ErrorPtr& APIError) {
  if (success) {
    // A success event has an interval of 0 and breaks the run of failures, so the next recoverable
    // failure counts as the first again.
    backoffController_->registerEvent(ZUVOdazeruveruroBackoffEventSuccess);
    return;
  }
  std::optional<int64_t> status = HTTPStatusOf(APIError);
  if (!status) return;  // not an answer of the service
  // A 403 blocks further requests for 86400 s, however often it repeats. A 401 or 404 registers
  // nothing, which leaves regeneration free to contact the service at once.
  if (*status == 400 || *status == 403) {
    backoffController_->registerEvent(ZUVOdazeruveruroBackoffEventUnrecoverableFailure);
  } else if (*status != 401 && *status != 404) {
    // The wait grows with consecutive events of this kind: the first 500 gives 2 s plus up to
    // 0.999 s, the third 8 s plus the same random part, and from the eleventh the cap of 1800 s
    // applies.
    backoffController_->registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
  }
}

// The user info holds the app name under a key equal to the notification's own name, and no sender
// object is given, so observers tell apps apart by that entry. The new ID is not included; an
// observer has to ask for it.
void ZUVOdazeruveruroIDController::postInstallIDDidChangeNotification() {
  NotificationCenter::defaultCenter()->postNotificationName(
      kZUVOdazeruveruroInstallIDDidChangeNotification, nullptr,
      Value::Dictionary{{kZUVOdazeruveruroInstallIDDidChangeNotification, appName_}});
}
