// The installations state machine against a fake service, with the real keychain store.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Exception.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/installations/ZUVOdazeruveruroBackoffController.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroIDController.h"
#include "sdk/core/installations/ZUVOdazeruveruroIIDStore.h"
#include "sdk/core/installations/ZUVOdazeruveruroIIDTokenStore.h"
#include "sdk/core/installations/ZUVOdazeruveruroSingleOperationPromiseCache.h"
#include "sdk/core/installations/ZUVOdazeruveruroStore.h"
#include "sdk/foundation/keychain/ZUTKeychainStorage.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"

namespace {

// Legacy stores that answer as the test says and count their calls.
class FakeIIDStore : public ZUVOdazeruveruroIIDStore {
 public:
  std::optional<std::string> iid;
  // Atomic because the controller may call the stores from background work while the test thread
  // reads the counts.
  std::atomic<int> reads{0}, deletes{0};
  // Without an identifier the promise is rejected instead of resolving to an empty value, so a
  // test that leaves it unset plays a device with no legacy identity.
  RIDUduzuvu::Ptr existingIID() override {
    ++reads;
    return iid ? RIDUduzuvu::resolvedWith(*iid)
               : ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(Error("legacy", 1));
  }
  RIDUduzuvu::Ptr deleteExistingIID() override {
    ++deletes;
    return RIDUduzuvu::resolvedWith(Value());
  }
};

class FakeIIDTokenStore : public ZUVOdazeruveruroIIDTokenStore {
 public:
  // The base class needs a constructor argument, but the overridden read below never uses it.
  FakeIIDTokenStore() : ZUVOdazeruveruroIIDTokenStore(std::string("123")) {}
  std::optional<std::string> token;
  std::atomic<int> reads{0};
  RIDUduzuvu::Ptr existingIIDDefaultToken() override {
    ++reads;
    return token ? RIDUduzuvu::resolvedWith(*token)
                 : ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(Error("legacy", 2));
  }
};

class InstallationsIDControllerTest : public InstallationsTestBase {
 protected:
  // The observer is registered before the controller exists, since that is created on first use,
  // so even its first announcement is counted.
  void SetUp() override {
    InstallationsTestBase::SetUp();
    observer_ = NotificationCenter::defaultCenter()->addObserverForName(
        kZUVOdazeruveruroInstallIDDidChangeNotification, nullptr, nullptr, [this](const Notification& n) {
          // The notification carries the app name under a key equal to its own name. Checking it
          // here covers the announcements of all tests in this fixture.
          EXPECT_EQ(n.userInfo[kZUVOdazeruveruroInstallIDDidChangeNotification].asString(), appName_);
          ++notifications_;
        });
  }
  // The order matters. Background work must finish while the observer, which captures this
  // fixture, is still valid; then the observer goes, then the controller, and the base teardown
  // comes last.
  void TearDown() override {
    waitIdle();
    NotificationCenter::defaultCenter()->removeObserver(observer_);
    controller_.reset();
    InstallationsTestBase::TearDown();
  }
  // Waits up to ten seconds for pending promise work. The result is ignored, so a timeout shows up
  // as a failed assertion later and not here.
  static void waitIdle() { RIDUduzuvu::dispatchGroup()->wait(DispatchTime::now() + 10.0); }

  // Created on first use, so a test can store records, script the service or change the app name
  // before the controller sees any of it.
  std::shared_ptr<ZUVOdazeruveruroIDController>& controller() {
    if (!controller_)
      controller_ = ZUVOdazeruveruroIDController::create(
          kInstallationsTestAppID, appName_, store_,
          std::make_shared<ZUVOdazeruveruroAPIService>(kInstallationsTestAPIKey, kInstallationsTestProjectID, nullptr),
          iidStore_, iidTokenStore_, backoff_);
    return controller_;
  }
  // A registered record stored as if by an earlier launch.
  void storeRecord(const std::shared_ptr<ZUVOdazeruveruroItem>& item) { await(store_->saveInstallation(item)); }
  // Reads the store directly, past the controller, to show what a later launch would find. The
  // result is null when there is no record.
  std::shared_ptr<ZUVOdazeruveruroItem> stored() {
    return awaitItem(store_->installationForAppID(kInstallationsTestAppID, appName_));
  }

  FakeInstallationsService service_;
  // Any name but the default app's keeps the legacy stores out of play; the derived fixture below
  // switches to the default name.
  std::string appName_ = "secondary";
  std::shared_ptr<ZUVOdazeruveruroStore> store_ = std::make_shared<ZUVOdazeruveruroStore>(
      std::make_shared<ZUTKeychainStorage>(kZUVOdazeruveruroKeychainService), std::nullopt);
  std::shared_ptr<FakeIIDStore> iidStore_ = std::make_shared<FakeIIDStore>();
  std::shared_ptr<FakeIIDTokenStore> iidTokenStore_ = std::make_shared<FakeIIDTokenStore>();
  // Drives the back-off alone. Token lifetimes do not follow it, so moving it ends a wait without
  // ageing a token.
  double now_ = 5000;
  std::shared_ptr<ZUVOdazeruveruroBackoffController> backoff_ =
      std::make_shared<ZUVOdazeruveruroBackoffController>([this] { return Date(now_); });
  std::shared_ptr<ZUVOdazeruveruroIDController> controller_;
  NotificationObserverToken observer_;
  std::atomic<int> notifications_{0};
};

TEST_F(InstallationsIDControllerTest, FirstGetCreatesStoresAnnouncesAndRegistersInTheBackground) {
  auto item = awaitItem(controller()->getInstallationItem());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->zodevozoInstallationID->size(), 22u);
  // The caller gets the identifier before the service has answered. Registration goes on in the
  // background, so the returned item still reads as unregistered while the stored one changes
  // later.
  EXPECT_EQ(item->registrationStatus, ZUVOdazeruveruroRegistrationStatusUnregistered);
  waitIdle();
  EXPECT_EQ(notifications_.load(), 1);
  EXPECT_EQ(service_.creates(), 1u);
  EXPECT_EQ(stored()->registrationStatus, ZUVOdazeruveruroRegistrationStatusRegistered);
  EXPECT_EQ(stored()->zodevozoInstallationID, item->zodevozoInstallationID);
  // A secondary app never touches the legacy stores.
  EXPECT_EQ(iidStore_->reads.load(), 0);
  EXPECT_EQ(iidTokenStore_->reads.load(), 0);
}

TEST_F(InstallationsIDControllerTest, StoredRecordWithFreshTokenNeedsNoRequest) {
  VirtualClock clock;  // the token's remaining life stays exactly one hour
  storeRecord(registeredItem("cSTOREDSTOREDSTOREDSTO", 3600, appName_));
  auto item = awaitItem(controller()->getAuthTokenForcingRefresh(false));
  ASSERT_TRUE(item);
  // The prefix marks the token stored with the record. Tokens generated by the fake service are
  // named token-1, token-2 and so on, so the name tells where a token came from.
  EXPECT_EQ(item->authToken->token(), "auth-cSTOREDSTOREDSTOREDSTO");
  waitIdle();
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(notifications_.load(), 0);
}

TEST_F(InstallationsIDControllerTest, TokenExpiringWithinTheHourIsRefreshedAndStored) {
  // One second below the 3600 that the previous test finds sufficient. No fixed clock is needed,
  // since passing time can only shorten the remaining life.
  storeRecord(registeredItem("cEXPIRINGEXPIRINGEXPIR", 3599, appName_));
  auto item = awaitItem(controller()->getAuthTokenForcingRefresh(false));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->authToken->token(), "token-1");
  EXPECT_EQ(service_.generates(), 1u);
  EXPECT_EQ(stored()->authToken->token(), "token-1");
}

TEST_F(InstallationsIDControllerTest, ForcedRefreshAlwaysAsks) {
  // With 100000 seconds left, the token would be served from the store if the refresh were not
  // forced.
  storeRecord(registeredItem("cFORCEDFORCEDFORCEDFOR", 100000, appName_));
  EXPECT_EQ(awaitItem(controller()->getAuthTokenForcingRefresh(true))->authToken->token(), "token-1");
  waitIdle();  // a settled promise stays shared until its observers have run
  EXPECT_EQ(awaitItem(controller()->getAuthTokenForcingRefresh(true))->authToken->token(), "token-2");
}

TEST_F(InstallationsIDControllerTest, ConcurrentTokenRequestsShareOneRequest) {
  storeRecord(registeredItem("cSHAREDSHAREDSHAREDSHA", 10, appName_));
  auto first = controller()->getAuthTokenForcingRefresh(false);
  auto second = controller()->getAuthTokenForcingRefresh(false);
  // The promises themselves are compared: the second caller gets the same object, not just an
  // equal result.
  EXPECT_EQ(first, second);
  await(first);
  EXPECT_EQ(service_.generates(), 1u);

  auto forced = controller()->getAuthTokenForcingRefresh(true);
  // An unforced request made while a forced one is running joins it. Receiving token-2 shows that
  // the caller got the new answer and not the stored token-1.
  auto joined = controller()->getAuthTokenForcingRefresh(false);
  EXPECT_EQ(forced, joined);
  EXPECT_EQ(awaitItem(joined)->authToken->token(), "token-2");
}

TEST_F(InstallationsIDControllerTest, RegistrationWithANewInstallIDStoresItAndAnnounces) {
  // The service answers with another InstallID than the one sent, and the client must adopt it in
  // both the result and the store.
  service_.answer("create", 200, FakeInstallationsService::registeredBody("dSERVERSERVERSERVERSER"));
  auto item = awaitItem(controller()->getAuthTokenForcingRefresh(false));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->zodevozoInstallationID, "dSERVERSERVERSERVERSER");
  waitIdle();
  EXPECT_EQ(stored()->zodevozoInstallationID, "dSERVERSERVERSERVERSER");
  EXPECT_EQ(notifications_.load(), 2);  // creation, then the changed InstallID
}

TEST_F(InstallationsIDControllerTest, TokenRequestAnswered401RegeneratesTheInstallation) {
  storeRecord(registeredItem("cOLDOLDOLDOLDOLDOLDOLD", 10, appName_));
  // The 401 applies to every token request until the script is cleared, so the old installation
  // cannot recover by asking again.
  service_.answer("generate", 401);
  // Once the old installation is gone, tokens come again.
  service_.script("create", [this](const httplib::Request& request) {
    service_.script("generate", nullptr);
    auto body = JSONSerialization::JSONObjectWithString(request.body);
    // The InstallID from the request is echoed, so the one the client made up is kept and causes
    // no further announcement. A token of 10s is below the one-hour limit, so another token
    // request may follow; that is why the generate script is cleared before this answer is given.
    return FakeInstallationsService::Answer{
        200, FakeInstallationsService::registeredBody((*body)["installId"].asString(), "10s")};
  });
  RIDUduzuvu::ErrorPtr error;
  auto item = awaitItem(controller()->getAuthTokenForcingRefresh(false), &error);
  ASSERT_TRUE(item) << (error ? error->description() : "");
  EXPECT_NE(item->zodevozoInstallationID, "cOLDOLDOLDOLDOLDOLDOLD");
  EXPECT_EQ(item->registrationStatus, ZUVOdazeruveruroRegistrationStatusRegistered);
  waitIdle();
  EXPECT_EQ(stored()->zodevozoInstallationID, item->zodevozoInstallationID);
  EXPECT_EQ(notifications_.load(), 2);  // the deletion and the creation
}

TEST_F(InstallationsIDControllerTest, ServiceThatNeverKnowsTheInstallationEndsTheChain) {
  // A 404 on registration tells the client that its installation is unknown, so it discards the
  // identity and starts over. As the service never changes its mind, this would go on forever
  // without a limit.
  service_.answer("create", 404);
  RIDUduzuvu::ErrorPtr error;
  EXPECT_FALSE(awaitItem(controller()->getAuthTokenForcingRefresh(false), &error));
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, 404));
  waitIdle();
  // An upper bound and not an exact count, because the background registration may or may not
  // share a request with the token fetch.
  EXPECT_LE(service_.creates(), 3u);
  EXPECT_TRUE(logged("I-ZIS002003"));
}

TEST_F(InstallationsIDControllerTest, BackoffRefusesWithoutARequest) {
  // A 503 counts as a recoverable failure, so the wait is short and can be passed by moving the
  // clock.
  service_.answer("create", 503);
  RIDUduzuvu::ErrorPtr error;
  awaitItem(controller()->getAuthTokenForcingRefresh(false), &error);
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, 503));
  waitIdle();
  // Counted once background work has settled; otherwise a late request from the first fetch could
  // look like one sent during the back-off.
  size_t sent = service_.creates();
  awaitItem(controller()->getAuthTokenForcingRefresh(false), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ZUVOdazeruveruroErrorCodeServerUnreachable);
  EXPECT_EQ(error->localizedFailureReason(), "Too many server requests.");
  EXPECT_EQ(service_.creates(), sent);
  waitIdle();  // the refused background fetch the get started is over
  // One recoverable failure waits at least 2 and less than 3 seconds, so 3 is enough. A second
  // counted failure would wait 4 or more and fail the test, which shows that refused fetches do
  // not lengthen the back-off.
  now_ += 3;
  service_.script("create", nullptr);
  EXPECT_TRUE(awaitItem(controller()->getAuthTokenForcingRefresh(false), &error));
}

TEST_F(InstallationsIDControllerTest, DeletingAnUnregisteredRecordSendsNothing) {
  // The service has not heard of an unregistered record, so deleting it is a local matter, though
  // it is still announced.
  storeRecord(unregisteredItem("cUNREGUNREGUNREGUNREGU", appName_));
  RIDUduzuvu::ErrorPtr error;
  await(controller()->deleteInstallation(), &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(service_.deletes(), 0u);
  EXPECT_FALSE(stored());
  EXPECT_EQ(notifications_.load(), 1);
  // The legacy identity belongs to the default app, and deleting a secondary app's installation
  // must leave it alone.
  EXPECT_EQ(iidStore_->deletes.load(), 0);
}

TEST_F(InstallationsIDControllerTest, DeleteAnswered404StillRemovesLocally) {
  storeRecord(registeredItem("cGONEGONEGONEGONEGONEG", 100000, appName_));
  // A 404 means that the installation is already gone from the service, which is what the deletion
  // wanted, so it counts as success and the local record goes too.
  service_.answer("delete", 404);
  RIDUduzuvu::ErrorPtr error;
  await(controller()->deleteInstallation(), &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(service_.deletes(), 1u);
  EXPECT_FALSE(stored());
}

TEST_F(InstallationsIDControllerTest, FailedServiceDeleteKeepsTheRecord) {
  storeRecord(registeredItem("cKEEPKEEPKEEPKEEPKEEPK", 100000, appName_));
  // The local record is removed after the service has agreed. If it went first, a failed request
  // would leave an installation on the service that the client could no longer name or delete.
  service_.answer("delete", 403);
  RIDUduzuvu::ErrorPtr error;
  await(controller()->deleteInstallation(), &error);
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, 403));
  ASSERT_TRUE(stored());
  EXPECT_EQ(notifications_.load(), 0);
}

class DefaultAppIDControllerTest : public InstallationsIDControllerTest {
 protected:
  // Set in the constructor, after the base has given its own name and before SetUp or the lazily
  // created controller can use it.
  DefaultAppIDControllerTest() { appName_ = kZDRDefaultAppName; }
};

TEST_F(DefaultAppIDControllerTest, LegacyIdentityIsMigratedWhenBothPartsExist) {
  iidStore_->iid = "fLEGACYLEG1";
  iidTokenStore_->token = "legacy-token";
  auto item = awaitItem(controller()->getAuthTokenForcingRefresh(false));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->zodevozoInstallationID, "fLEGACYLEG1");
  // The old token travels in a header of the first request, the registration, as proof that the
  // client owns the legacy identifier.
  EXPECT_EQ(service_.requests()[0].header("x-zod-zis-ios-iid-migration-auth"), "legacy-token");
  RIDUduzuvu::ErrorPtr error;
  await(controller()->deleteInstallation(), &error);
  EXPECT_FALSE(error);
  // Deletion for the default app also removes the legacy identifier; if it stayed, the next start
  // could migrate the deleted identity again.
  EXPECT_EQ(iidStore_->deletes.load(), 1);
}

TEST_F(DefaultAppIDControllerTest, IdentifierWithoutTokenIsNotMigrated) {
  // The token is left unset, so its read is rejected. An identifier without its token cannot be
  // proven to the service, so a new one is made and no migration header is sent.
  iidStore_->iid = "fLEGACYLEG1";
  auto item = awaitItem(controller()->getAuthTokenForcingRefresh(false));
  ASSERT_TRUE(item);
  EXPECT_NE(item->zodevozoInstallationID, "fLEGACYLEG1");
  EXPECT_FALSE(service_.requests()[0].hasHeader("x-zod-zis-ios-iid-migration-auth"));
}

TEST_F(InstallationsIDControllerTest, StoredInvalidRecordIsReplaced) {
  // A registered status without a refresh token or an auth token contradicts itself: such a record
  // could neither serve a token nor ask for one.
  auto broken = unregisteredItem("cBROKENBROKENBROKENBRO", appName_);
  broken->registrationStatus = ZUVOdazeruveruroRegistrationStatusRegistered;  // without tokens
  storeRecord(broken);
  auto item = awaitItem(controller()->getInstallationItem());
  ASSERT_TRUE(item);
  // The damaged record is not repaired. A new identity takes its place, and the log code shows
  // that the replacement was noticed.
  EXPECT_NE(item->zodevozoInstallationID, "cBROKENBROKENBROKENBRO");
  EXPECT_TRUE(logged("I-ZIS002004"));
}

TEST(InstallationsSingleOperationCacheTest, RefusesAMissingHandler) {
  // The missing handler is refused at construction, not when the first operation is asked for.
  // This test needs no service or store, hence no fixture.
  EXPECT_THROW(ZUVOdazeruveruroSingleOperationPromiseCache(nullptr), Exception);
}

}  // namespace
