// The public analytics interface: default-app checks, start-up through the app registry's method
// table, the installation identifier and unbridgeable values.
#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/installations/ZUVOdazeruveruroIDController.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/identity/ZIDIdentityStore.h"

namespace {

// Calls the public class and the app-registry route under the FacadeTest fixture, then reads the
// outcome from the fake engine and services, the monitor codes or the recorded-event list. Work
// passes through the facade's queue, so results are read after a drain. Event recording, the
// shared identity and the installed services are process-wide, so a test that changes the first
// two puts them back itself, while the fixture removes the services. The last section swaps in a
// services object that keeps the transaction report.
struct SwiftBox {};

// start() starts the facade directly and no ZDRApp is configured, so the engine is running and the
// missing default app is what holds the three calls back.
TEST_F(FacadeTest, WithoutADefaultAppEventsAreDroppedButRecorded) {
  DEDIrerezeva::setRecordsLoggedEventsForTesting(true);
  start();
  DEDIrerezeva::logEventWithName("photo_processed", {{"copy", Value(true)}});
  DEDIrerezeva::setUserPropertyStringForName(Value("x"), "color");
  DEDIrerezeva::initiateOnDeviceConversionMeasurementWithEmailAddress(std::nullopt);
  // engineEvents() drains the queue first, so an empty list means nothing was handed on, not that
  // it is still waiting.
  EXPECT_TRUE(engineEvents().empty());
  EXPECT_TRUE(env.logged(25018));
  EXPECT_TRUE(env.logged(25019));
  EXPECT_TRUE(env.logged(25051));
  // The user property and the conversion call leave no entry, which is why one record is expected
  // after three calls.
  auto recorded = DEDIrerezeva::loggedEvents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, "photo_processed");
  DEDIrerezeva::setRecordsLoggedEventsForTesting(false);
}

TEST_F(FacadeTest, LoggedEventsAreNotKeptUnlessATestRecordsThem) {
  start();
  DEDIrerezeva::logEventWithName("photo_processed", {{"email", Value("someone@example.com")}});
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}

TEST_F(FacadeTest, StartThroughTheMethodTableAndInstallationIDs) {
  int asked = 0;
  // Answers on the calling thread: the first request succeeds and later ones fail, so the test can
  // watch an identifier being set and then lost.
  DEDIrerezeva::setInstallationIDSource([&](DEDIrerezeva::InstallationIDCompletion completion) {
    ++asked;
    if (asked == 1) completion("fid-1", std::nullopt);
    else completion(std::nullopt, Error("installations", 1));
  });
  auto identity = ZIDIdentity::initWithPersistedConfig(std::make_shared<ZIDMemoryIdentityStore>(), {}, {});
  ZIDIdentity::setSharedInstance(identity);

  // Looks the start routine up by class name and selector, as a caller without a direct link to
  // the facade would.
  auto start = MethodTable::shared().implementation<ZDRApp::AnalyticsStart>(kZDRAnalyticsClassName,
                                                                            kZDRAnalyticsStartSelector, true);
  ASSERT_TRUE(start);
  EXPECT_TRUE(ClassRegistry::shared().respondsToSelector(kZDRAnalyticsClassName, kZDRAnalyticsStartSelector));
  auto options = ZDROptions::initWithZoderiAppID("1:5:ios:f", "5");
  start(nullptr, options);
  // An empty synchronous block returns once the work queued earlier on the identity's queue is
  // done, so the identifier can be read.
  identity->queue()->sync([] {});
  EXPECT_EQ(identity->zodevozoInstallationID(), std::optional<std::string>("fid-1"));
  start(nullptr, options);  // asks again (and fails), and still observes once
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(services->initializations, 1);
  EXPECT_EQ(services->startAppID, "1:5:ios:f");
  EXPECT_EQ(identity->appIDFromZUD(), std::optional<std::string>("1:5:ios:f"));
  EXPECT_EQ(env.monitor->logTag(), "[ZodevozoAnalytics]");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(env.logged(25038));
  // The failed second answer clears the identifier; fid-1 is not kept as a fallback.
  EXPECT_FALSE(identity->zodevozoInstallationID());

  // One post must cause exactly one more request, taking the count from 2 to 3. Had the two starts
  // each added an observer, it would be 4.
  NotificationCenter::defaultCenter()->postNotificationName(kZUVOdazeruveruroInstallIDDidChangeNotification);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(DEDIrerezeva::topLevelVersion(), "10.28.1");
  // The fixture does not clear the shared identity, so it has to be removed here or it would
  // outlive the test.
  ZIDIdentity::setSharedInstance(nullptr);
}

TEST_F(FacadeTest, UnbridgeableValuesAreFoundAnywhere) {
  // Registration ties the C++ type SwiftBox to the runtime name; objects holding a SwiftBox are
  // then recognised as instances of that class.
  const RuntimeClass* swiftValue = ClassRegistry::shared().registerClass<SwiftBox>({.name = "__SwiftValue"});
  // The box sits three containers deep, in a dictionary within an array within a dictionary, so
  // the search has to recurse through both kinds.
  Value nested = Value::dictionary(
      {{"outer", Value::array({Value::dictionary({{"inner", Value::object(std::make_shared<SwiftBox>())}})})}});
  EXPECT_TRUE(ZIDContainsObjectOfClass(nested, swiftValue));
  EXPECT_FALSE(ZIDContainsObjectOfClass(Value::dictionary({{"a", Value(1)}}), swiftValue));
  // Scalars around it do not hide one in a collection or alone.
  EXPECT_TRUE(ZIDParametersHoldUnbridgeableValue({{"a", Value(1)}, {"b", Value("x")}, {"outer", nested}}));
  EXPECT_TRUE(
      ZIDParametersHoldUnbridgeableValue({{"a", Value(1)}, {"box", Value::object(std::make_shared<SwiftBox>())}}));
  // The last entry is an object too, but it holds an int, whose type is not the registered class,
  // so being an object is not enough to be reported.
  EXPECT_FALSE(ZIDParametersHoldUnbridgeableValue({{"a", Value(1)},
                                                   {"b", Value("x")},
                                                   {"list", Value::array({Value(2)})},
                                                   {"other", Value::object(std::make_shared<int>(3))}}));
}

}  // namespace

#include "platform/storekit/Transaction.h"
#include "sdk/measurement/model/ui/LoggedAnalyticsModifier.h"

namespace {

// Keeps the latest report; a second one would overwrite it.
class TransactionServices : public FakeServices {
 public:
  void reportTransaction(const ZIDTransactionReport& r) override { report = r; }
  ZIDTransactionReport report;
};

TEST_F(FacadeTest, ModifierAndTransactionBridge) {
  DEDIrerezeva::setRecordsLoggedEventsForTesting(true);
  // The modifier's own name and class win over the caller's parameters: "old" is replaced by
  // "Home", while the unrelated "tab" is kept.
  LoggedAnalyticsModifier modifier{"Home", "HomeView", {{"screen_name", Value("old")}, {"tab", Value(2)}}};
  modifier.onAppear();
  // A second appearance logs again; nothing suppresses the repeat.
  modifier.onAppear();
  auto logged = DEDIrerezeva::loggedEvents();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].name, "screen_view");
  EXPECT_EQ(logged[0].parameters["screen_name"], Value("Home"));
  EXPECT_EQ(logged[0].parameters["screen_class"], Value("HomeView"));
  EXPECT_EQ(logged[0].parameters["tab"], Value(2));
  DEDIrerezeva::setRecordsLoggedEventsForTesting(false);

  // This local hides the fixture's member of the same name, so the expectations below read the
  // replacement object.
  auto services = std::make_shared<TransactionServices>();
  ZIDSetEngineServices(services);
  Transaction transaction;
  // The largest unsigned 64-bit value, 2^64 - 1. It does not fit a signed 64-bit integer, so the
  // identifier has to become text as unsigned.
  transaction.id = 18446744073709551615ull;
  transaction.originalID = 7;
  transaction.productID = "coins";
  transaction.purchasedQuantity = 3;
  transaction.purchaseDate = Date(1700000000);
  transaction.deviceVerificationNonce = "6F1C2A3E-4B5D-4E6F-8A9B-0C1D2E3F4A5B";
  ZIDLogTransactionFromStoreKit(transaction);
  EXPECT_EQ(services->report.transactionIdentifier, "18446744073709551615");
  EXPECT_EQ(services->report.originalTransactionIdentifier, "7");
  EXPECT_EQ(services->report.paymentQuantity, 3);
  // The transaction carries a nonce but no device verification, and the report then has no
  // verification UUID.
  EXPECT_FALSE(services->report.deviceVerificationUUID);
}

}  // namespace
