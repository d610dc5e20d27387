// The installations REST client against a fake service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/network/URLError.h"
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"
#include "tests/support/DispatchWait.h"

namespace {

// Tests get a fake service each and talk to it through a new client per call. No address is passed
// to a client: the base URL is set on the client class, which
// TransportFailurePassesThePlatformError uses to point it elsewhere.
class InstallationsAPIServiceTest : public InstallationsTestBase {
 protected:
  std::shared_ptr<ZUVOdazeruveruroAPIService> client(std::shared_ptr<ZDRHeartbeatLoggerProtocol> heartbeat = nullptr) {
    return std::make_shared<ZUVOdazeruveruroAPIService>(kInstallationsTestAPIKey, kInstallationsTestProjectID,
                                                        std::move(heartbeat));
  }
  // Settles a promise whose steps include the retry timer. The loopback exchange runs in real
  // time; the virtual clock moves only once the exchange has gone quiet with the timer waiting,
  // and then by exactly the retry delay.
  Value settle(VirtualClock& clock, const RIDUduzuvu::Ptr& promise, RIDUduzuvu::ErrorPtr* error) {
    // Quiet means that real time alone can take the request no further: either the promise has
    // settled or a timer is waiting for the virtual clock.
    auto quiet = [&] { return !promise->isPending() || TimerScheduler::shared().pendingCount() > 0; };
    // A request with one retry needs two rounds: the first ends with the timer waiting and moves
    // the clock, the second finds the promise settled. The limit keeps a client that retries
    // without end from hanging the test.
    for (int step = 0; step < 4; ++step) {
      // Bounded by a test's wait: a loaded machine runs the exchange late.
      const auto giveUp = std::chrono::steady_clock::now() + kTestWait;
      while (!quiet() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      if (!promise->isPending()) return await(promise, error);
      clock.advance(1.0);
    }
    ADD_FAILURE() << "the request neither finished nor waited for a retry";
    // ADD_FAILURE records the failure but does not leave the function, so an empty value is still
    // returned.
    return Value();
  }

  FakeInstallationsService service_;
};

TEST_F(InstallationsAPIServiceTest, CreateSendsFourBodyKeysAndNoTokens) {
  auto registered = awaitItem(client()->registerInstallation(unregisteredItem("cCREATECREATECREATECRE")));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->registrationStatus, ZUVOdazeruveruroRegistrationStatusRegistered);
  EXPECT_EQ(registered->refreshToken, "refresh-cCREATECREATECREATECRE");
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, std::string("/v1/projects/") + kInstallationsTestProjectID + "/installations/");
  auto body = JSONSerialization::JSONObjectWithString(r.body);
  ASSERT_TRUE(body && body->isDictionary());
  // Compares the full list of keys, so an extra field in the body fails as well as a missing one.
  EXPECT_EQ(body->asDictionary().sortedKeys(),
            (std::vector<std::string>{"appId", "authVersion", "installId", "sdkVersion"}));
  EXPECT_EQ((*body)["installId"].asString(), "cCREATECREATECREATECRE");
  EXPECT_EQ((*body)["authVersion"].asString(), "ZIS_v2");
  EXPECT_EQ((*body)["appId"].asString(), kInstallationsTestAppID);
  // rfind with position 0 matches only at the start, so this checks the "i:" prefix and leaves the
  // version itself free to change.
  EXPECT_EQ((*body)["sdkVersion"].asString().rfind("i:", 0), 0u);
  EXPECT_EQ(r.header("X-Zudo-Api-Key"), kInstallationsTestAPIKey);
  EXPECT_EQ(r.header("X-Ios-Bundle-Identifier"), kInstallationsTestBundleID);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // A new installation has no refresh token to authorize with; this item has no legacy token and
  // this client no heartbeat logger, so all three headers stay out.
  EXPECT_FALSE(r.hasHeader("Authorization"));
  EXPECT_FALSE(r.hasHeader("x-zod-zis-ios-iid-migration-auth"));
  EXPECT_FALSE(r.hasHeader("X-zodevozo-client"));
}

TEST_F(InstallationsAPIServiceTest, CreateCarriesTheLegacyTokenOnce) {
  auto item = unregisteredItem();
  // The migration header is sent only because this is set; the item of the test above leaves it
  // empty.
  item->IIDDefaultToken = "legacy-token";
  ASSERT_TRUE(awaitItem(client()->registerInstallation(item)));
  EXPECT_EQ(service_.requests()[0].header("x-zod-zis-ios-iid-migration-auth"), "legacy-token");
}

TEST_F(InstallationsAPIServiceTest, InvalidItemIsRefusedWithoutARequest) {
  auto item = unregisteredItem();
  // Without an id the item fails its own validation. The error arrives through the promise like a
  // service error would, and nothing has been sent.
  item->zodevozoInstallationID.reset();
  RIDUduzuvu::ErrorPtr error;
  EXPECT_FALSE(awaitItem(client()->registerInstallation(item), &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedFailureReason().value_or("").find("validation errors"), std::string::npos);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(InstallationsAPIServiceTest, GenerateSendsTheRefreshTokenAndKeepsTheRecord) {
  auto item = registeredItem("fGENGENGENGENGENGENGEN", 10);
  auto refreshed = awaitItem(client()->refreshAuthTokenForInstallation(item));
  ASSERT_TRUE(refreshed);
  // The answer brings only a new auth token; the id and the refresh token are carried over from
  // the sent record into a new one.
  EXPECT_EQ(refreshed->authToken->token(), "token-1");
  EXPECT_EQ(refreshed->zodevozoInstallationID, item->zodevozoInstallationID);
  EXPECT_EQ(refreshed->refreshToken, item->refreshToken);
  EXPECT_EQ(item->authToken->token(), "auth-fGENGENGENGENGENGENGEN");  // the sent record is untouched
  const auto r = service_.requests()[0];
  EXPECT_EQ(r.path, std::string("/v1/projects/") + kInstallationsTestProjectID +
                        "/installations/fGENGENGENGENGENGENGEN/authTokens:generate");
  // The refresh token is what authorizes the request, not the auth token that is being replaced.
  EXPECT_EQ(r.header("Authorization"), "ZIS_v2 refresh-fGENGENGENGENGENGENGEN");
  auto body = JSONSerialization::JSONObjectWithString(r.body);
  EXPECT_TRUE((*body)["installation"]["sdkVersion"].isString());
}

TEST_F(InstallationsAPIServiceTest, DeleteSendsAnEmptyObject) {
  auto item = registeredItem("eDELDELDELDELDELDELDEL", 10);
  // The promise settles with the very item that was passed in, compared by pointer.
  EXPECT_EQ(awaitItem(client()->deleteInstallation(item)), item);
  const auto r = service_.requests()[0];
  EXPECT_EQ(r.method, "DELETE");
  EXPECT_EQ(r.path,
            std::string("/v1/projects/") + kInstallationsTestProjectID + "/installations/eDELDELDELDELDELDELDEL/");
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.header("Authorization"), "ZIS_v2 refresh-eDELDELDELDELDELDELDEL");
}

TEST_F(InstallationsAPIServiceTest, StatusOutside2xxIsAnHTTPError) {
  // The cases sit on both sides of the 2xx range: 201 and 299 pass, while 304 fails although it is
  // no 4xx. Status 500 is not among them because its retry waits for a timer, which plain await
  // would not move; the next test covers it.
  struct Case {
    int status;
    bool accepted;
  } cases[] = {{201, true}, {299, true}, {304, false}, {400, false}, {404, false}};
  for (const Case& c : cases) {
    service_.answer("delete", c.status);
    RIDUduzuvu::ErrorPtr error;
    await(client()->deleteInstallation(registeredItem("cX", 10)), &error);
    EXPECT_EQ(!error, c.accepted) << c.status;
    if (!c.accepted) {
      EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, c.status)) << c.status;
      EXPECT_EQ(ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(*error).domain(), kZUVOdazeruveruroErrorDomain);
    }
  }
}

TEST_F(InstallationsAPIServiceTest, Status500IsRetriedOnceASecondLater) {
  // Replaces real time for the retry timer, so the second's wait costs the test nothing; settle
  // moves it.
  VirtualClock clock;
  // Atomic because the fake service counts on its own thread while the test reads from another.
  std::atomic<int> calls{0};
  service_.script("delete", [&](const httplib::Request&) {
    return FakeInstallationsService::Answer{++calls == 1 ? 500 : 200, "{}"};
  });
  RIDUduzuvu::ErrorPtr error;
  settle(clock, client()->deleteInstallation(registeredItem("cX", 10)), &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(calls.load(), 2);

  calls = 0;
  // Replaces the script above: now the retry gets a 500 too, and that second one is passed on as
  // the error.
  service_.answer("delete", 500);
  settle(clock, client()->deleteInstallation(registeredItem("cX", 10)), &error);
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, 500));
  EXPECT_EQ(service_.deletes(), 4u);  // two first calls, then one and its single retry

  // Another 5xx status is not retried: the count grows by just one, from 4 to 5.
  service_.answer("delete", 503);
  settle(clock, client()->deleteInstallation(registeredItem("cX", 10)), &error);
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, 503));
  EXPECT_EQ(service_.deletes(), 5u);
}

TEST_F(InstallationsAPIServiceTest, TransportFailurePassesThePlatformError) {
  int closedPort;
  {
    // The server takes a free port and gives it up at the end of this scope, so nothing listens
    // there and the connection is refused.
    LoopbackServer gone;
    closedPort = gone.port();
  }
  ZUVOdazeruveruroAPIService::setAPIBaseURL("http://127.0.0.1:" + std::to_string(closedPort));
  RIDUduzuvu::ErrorPtr error;
  await(client()->registerInstallation(unregisteredItem()), &error);
  ASSERT_TRUE(error);
  // The client passes the platform's error on as it is; wrapping into the installations domain
  // happens only in publicDomainErrorWithError.
  EXPECT_EQ(error->domain(), kURLErrorDomain);
  Error published = ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(*error);
  EXPECT_EQ(published.code(), 0);
  EXPECT_EQ(published.underlyingError()->domain(), kURLErrorDomain);
}

TEST_F(InstallationsAPIServiceTest, UnreadableAnswersAreParsingErrors) {
  // A good status does not save a body that is not JSON; the reason is the same one the record
  // readers give.
  service_.answer("generate", 200, "<html>");
  RIDUduzuvu::ErrorPtr error;
  await(client()->refreshAuthTokenForInstallation(registeredItem("cX", 10)), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedFailureReason(), "Failed to serialize JSON data.");
  service_.answer("create", 200, R"({"authToken":{"token":"a","expiresIn":"1s"}})");
  await(client()->registerInstallation(unregisteredItem()), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedFailureReason(), "A required response field with name refreshToken is missing");
}

TEST_F(InstallationsAPIServiceTest, HeartbeatHeaderOnlyWhenAHeartbeatIsDue) {
  // One logger is shared by three separate clients, so whether a header is due depends on the
  // logger's state and not on the client. Nothing is logged yet, then one heartbeat is, and the
  // second request uses it up.
  auto heartbeat = std::make_shared<ZDRHeartbeatLogger>(kInstallationsTestAppID, [] { return std::string("agent/1"); });
  ASSERT_TRUE(awaitItem(client(heartbeat)->registerInstallation(unregisteredItem())));
  EXPECT_FALSE(service_.requests()[0].hasHeader("X-zodevozo-client"));
  heartbeat->log();
  ASSERT_TRUE(awaitItem(client(heartbeat)->registerInstallation(unregisteredItem())));
  EXPECT_TRUE(service_.requests()[1].hasHeader("X-zodevozo-client"));
  ASSERT_TRUE(awaitItem(client(heartbeat)->registerInstallation(unregisteredItem())));
  EXPECT_FALSE(service_.requests()[2].hasHeader("X-zodevozo-client"));  // flushed by the first
}

TEST_F(InstallationsAPIServiceTest, SecretsNeverReachTheLog) {
  ASSERT_TRUE(awaitItem(client()->registerInstallation(unregisteredItem("cLOGLOGLOGLOGLOGLOGLOG"))));
  ASSERT_TRUE(awaitItem(client()->refreshAuthTokenForInstallation(registeredItem("cLOGLOGLOGLOGLOGLOGLOG", 1))));
  std::string log = logText();
  // Shows that the requests were logged at all; without these two codes, the missing secrets below
  // would prove nothing.
  EXPECT_NE(log.find("I-ZIS001001"), std::string::npos);
  EXPECT_NE(log.find("I-ZIS001003"), std::string::npos);
  EXPECT_EQ(log.find(kInstallationsTestAPIKey), std::string::npos);
  // The id begins with "cLOG", so this prefix catches the refresh token even if the log cut it
  // short. The same goes for the auth token below.
  EXPECT_EQ(log.find("refresh-cLOG"), std::string::npos);
  EXPECT_EQ(log.find("auth-cLOG"), std::string::npos);
  EXPECT_EQ(log.find("token-1"), std::string::npos);
  // The masked headers read as masked once.
  EXPECT_NE(log.find("X-Zudo-Api-Key: <redacted>,"), std::string::npos);
  EXPECT_EQ(log.find("<redacted>>"), std::string::npos);
}

// Answers under the cap that are costly to decode: many keys decode whole, off the main queue (the
// promises' default here, left unpumped while the test waits), and an answer of more values than its
// size allows is refused as unreadable instead of taking memory many times its size.
TEST_F(InstallationsAPIServiceTest, CostlyAnswersAreDecodedOffTheMainQueueWithinABudget) {
  // Any step left on the default queue would now need the main queue, which nobody pumps while the
  // test waits, so it would show as a timeout.
  RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::main());
  // Watches on a global queue, as an observer on the main queue would never run here. Both
  // outcomes signal, and the handlers share ownership of the semaphore, so a signal that comes
  // after a timeout still finds it alive.
  auto settleWithoutMain = [](const RIDUduzuvu::Ptr& promise) {
    auto done = std::make_shared<DispatchSemaphore>(0);
    promise->observeOnQueue(
        DispatchQueue::global(), [done](const Value&) { done->signal(); },
        [done](const RIDUduzuvu::ErrorPtr&) { done->signal(); });
    return static_cast<bool>(waitFor(done, "the promise to settle off the main queue"));
  };
  // Adds 200,000 keys, about 4 MB of text at some 20 bytes for each key with its value, which
  // stays within the allowance.
  std::string manyKeys;
  for (int i = 0; i < 200000; ++i) manyKeys += ",\"extra" + std::to_string(i) + "\":" + std::to_string(i);
  service_.script("create", [&](const httplib::Request&) {
    std::string body = FakeInstallationsService::registeredBody("cMANYMANYMANYMANYMANYM");
    // Cuts off the closing brace of a normal answer, appends the extra keys, each with its leading
    // comma, and closes the object again.
    return FakeInstallationsService::Answer{200, body.substr(0, body.size() - 1) + manyKeys + "}"};
  });
  auto registered = client()->registerInstallation(unregisteredItem("cMANYMANYMANYMANYMANYM"));
  ASSERT_TRUE(settleWithoutMain(registered)) << "the answer waited for the main queue";
  auto item = registered->value().asObject<ZUVOdazeruveruroItem>();
  ASSERT_TRUE(item) << registered->description();
  EXPECT_EQ(item->refreshToken.value_or(""), "refresh-cMANYMANYMANYMANYMANYM");

  // An array of 1,000,001 zeros takes only two bytes a value, so this body is about half the size
  // of the one above but has five times as many values. That ratio is what gets it refused.
  std::string zeros = "{\"token\":\"t\",\"expiresIn\":\"1s\",\"padding\":[0";
  for (int i = 0; i < 1000000; ++i) zeros += ",0";
  service_.answer("generate", 200, zeros + "]}");
  auto token = client()->refreshAuthTokenForInstallation(registeredItem("cX", 10));
  ASSERT_TRUE(settleWithoutMain(token)) << "the answer waited for the main queue";
  ASSERT_TRUE(token->error());
  // Going over the budget gives the same reason as broken JSON, although the token and its
  // duration are well formed.
  EXPECT_EQ(token->error()->localizedFailureReason(), "Failed to serialize JSON data.");
}

}  // namespace
