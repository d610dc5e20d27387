// The installations interface: option checks at component creation, the default instance, and
// completion handlers over the ID controller.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/network/URLError.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroIDController.h"
#include "tests/sdk/core/app/AppRegistryTestSupport.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"
#include "tests/support/TestWait.h"

namespace {

class InstallationsInterfaceTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    previousQueue_ = RIDUduzuvu::defaultDispatchQueue();
    RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::create("test.installations.interface"));
    ZUVOdazeruveruro::load(ClassRegistry::shared());
  }
  void TearDown() override {
    RIDUduzuvu::dispatchGroup()->wait(DispatchTime::now() + 10.0);
    RIDUduzuvu::setDefaultDispatchQueue(previousQueue_);
    RegistryTest::TearDown();
  }

  static std::shared_ptr<ZDROptions>
  options(const std::optional<std::string>& APIKey = kInstallationsTestAPIKey,
          const std::optional<std::string>& projectID = kInstallationsTestProjectID) {
    auto options = ZDROptions::initWithZoderiAppID(kInstallationsTestAppID, "123456789012");
    options->setAPIKey(APIKey);
    options->setProjectID(projectID);
    return options;
  }

  // Runs an operation with a completion and waits for the completion.
  template <class Start> static void waitFor(Start start) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    start([&] {
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait_for(lock, kTestWait, [&] { return done; });
    ASSERT_TRUE(done);
  }

  RIDUduzuvu::Queue previousQueue_;
};

TEST_F(InstallationsInterfaceTest, InvalidOptionsRaiseAtConfiguration) {
  struct Case {
    std::optional<std::string> APIKey;
    std::optional<std::string> projectID;
    std::string detail;
  } cases[] = {
      {"AIzaSyB-0123456789abcdefghijklmnopqrst", kInstallationsTestProjectID,
       "`ZodevozoOptions.APIKey` doesn't match the expected format: API Key length must be 39 characters."},
      {"BIzaSyB-0123456789abcdefghijklmnopqrstu", kInstallationsTestProjectID,
       "`ZodevozoOptions.APIKey` doesn't match the expected format: API Key must start with `A`."},
      {"AIzaSyB+0123456789abcdefghijklmnopqrstu", kInstallationsTestProjectID,
       "`ZodevozoOptions.APIKey` doesn't match the expected format: API Key must contain only base64 url-safe "
       "characters characters."},
      {"bad", "", "The following parameters are nil or empty: `ZodevozoOptions.projectID`."},
      {std::nullopt, std::nullopt,
       "The following parameters are nil or empty: `ZodevozoOptions.APIKey`, `ZodevozoOptions.projectID`."},
  };
  for (const Case& c : cases) {
    resetRegistry();
    ZUVOdazeruveruro::load(ClassRegistry::shared());
    std::string reason = raisedReason([&] { ZDRApp::configureWithOptions(options(c.APIKey, c.projectID)); },
                                      kZUVOdazeruveruroExceptionName);
    EXPECT_EQ(reason.rfind("[ZodevozoInstallations][I-ZIS008000] Could not configure Zodevozo Installations due to "
                           "invalid ZodevozoApp options. ",
                           0),
              0u)
        << reason;
    EXPECT_NE(reason.find(c.detail), std::string::npos) << reason;
  }
}

TEST_F(InstallationsInterfaceTest, APIKeyLettersOfAnyScriptPass) {
  EXPECT_TRUE(ZUVOdazeruveruro::validateAPIKey("AIzaSyB-0123456789abcdefghijklmnopqrstä").empty());
}

TEST_F(InstallationsInterfaceTest, DefaultInstanceNeedsAConfiguredDefaultApp) {
  EXPECT_NE(raisedReason([] { ZUVOdazeruveruro::installations(); }, kZUVOdazeruveruroExceptionName)
                .find("The default ZodevozoApp instance must be configured"),
            std::string::npos);
  ZDRApp::configureWithOptions(options());
  auto installations = ZUVOdazeruveruro::installations();
  ASSERT_TRUE(installations);
  EXPECT_EQ(installations, ZUVOdazeruveruro::installationsWithApp(ZDRApp::defaultApp()));
  EXPECT_EQ(installations->appName(), kZDRDefaultAppName);
  EXPECT_TRUE(installations->appOptions()->isEditingLocked());
}

TEST_F(InstallationsInterfaceTest, IncompatibleLegacyLibraryRaises) {
  auto setUsesZIS = [](std::function<bool()> implementation) {
    MethodTable::shared().setImplementation<bool()>(kZUVOdazeruveruroLegacyIIDClassName,
                                                    kZUVOdazeruveruroLegacyIIDCompatibilitySelector, true,
                                                    std::move(implementation));
  };
  ClassRegistry::shared().registerClass({.name = kZUVOdazeruveruroLegacyIIDClassName,
                                         .classSelectors = {kZUVOdazeruveruroLegacyIIDCompatibilitySelector}});
  setUsesZIS({});
  EXPECT_NE(raisedReason([] { ZUVOdazeruveruro::assertCompatibleIIDVersion(); }, kZUVOdazeruveruroExceptionName)
                .find("Zodevozo Instance ID is not compatible with Zodevozo 8.x+."),
            std::string::npos);
  // Left answering the message, which every other test accepts.
  setUsesZIS([] { return true; });
  EXPECT_EQ(raisedReason([] { ZUVOdazeruveruro::assertCompatibleIIDVersion(); }, kZUVOdazeruveruroExceptionName), "");
}

TEST_F(InstallationsInterfaceTest, CompletionsCarryTheIdentifierTokenAndDeletion) {
  FakeInstallationsService service;
  ZDRApp::configureWithOptions(options());
  auto installations = ZUVOdazeruveruro::installations();
  std::optional<std::string> installID;
  waitFor([&](auto done) {
    installations->installationIDWithCompletion([&, done](const auto& identifier, const auto& error) {
      EXPECT_FALSE(error);
      installID = identifier;
      done();
    });
  });
  ASSERT_TRUE(installID);
  EXPECT_EQ(installID->size(), 22u);
  std::shared_ptr<ZUVOdazeruveruroAuthTokenResult> result;
  waitFor([&](auto done) {
    installations->authTokenWithCompletion([&, done](const auto& token, const auto& error) {
      EXPECT_FALSE(error);
      result = token;
      done();
    });
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->authToken(), "auth-" + *installID);
  EXPECT_GT(result->expirationDate(), Date::now());
  waitFor([&](auto done) {
    installations->deleteWithCompletion([&, done](const auto& error) {
      EXPECT_FALSE(error);
      done();
    });
  });
  EXPECT_EQ(service.deletes(), 1u);
}

// A service whose tokens expire on arrival (0 s) or before they can be handed on (a microsecond)
// gives no token: the completion has an error, never a token that is already dead.
TEST_F(InstallationsInterfaceTest, TokenExpiredOnArrivalIsNoToken) {
  FakeInstallationsService service;
  ZDRApp::configureWithOptions(options());
  auto installations = ZUVOdazeruveruro::installations();
  for (const char* expiresIn : {"0s", "0.000001s"}) {
    service.script("create", [expiresIn](const httplib::Request& request) {
      auto body = JSONSerialization::JSONObjectWithString(request.body);
      return FakeInstallationsService::Answer{
          200, FakeInstallationsService::registeredBody(body ? (*body)["installId"].asString() : "", expiresIn)};
    });
    service.answer("generate", 200, std::string(R"({"token":"short","expiresIn":")") + expiresIn + R"("})");
    std::shared_ptr<ZUVOdazeruveruroAuthTokenResult> result;
    std::optional<Error> failure;
    waitFor([&](auto done) {
      installations->authTokenForcingRefresh(true, [&, done](const auto& token, const auto& error) {
        result = token;
        failure = error;
        done();
      });
    });
    EXPECT_FALSE(result) << expiresIn;
    ASSERT_TRUE(failure) << expiresIn;
    EXPECT_EQ(failure->domain(), kZUVOdazeruveruroErrorDomain) << expiresIn;
    EXPECT_NE(failure->localizedFailureReason().value_or("").find("already expired"), std::string::npos)
        << expiresIn << ": " << failure->description();
  }
  EXPECT_GE(service.generates() + service.creates(), 2u);
}

TEST_F(InstallationsInterfaceTest, TransportFailureReachesTheCompletionWrapped) {
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = gone.port();
  }
  ZUVOdazeruveruroAPIService::setAPIBaseURL("http://127.0.0.1:" + std::to_string(closedPort));
  ZDRApp::configureWithOptions(options());
  std::optional<Error> failure;
  waitFor([&](auto done) {
    ZUVOdazeruveruro::installations()->authTokenForcingRefresh(true, [&, done](const auto& token, const auto& error) {
      EXPECT_FALSE(token);
      failure = error;
      done();
    });
  });
  ZUVOdazeruveruroAPIService::setAPIBaseURL("");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain(), kZUVOdazeruveruroErrorDomain);
  EXPECT_EQ(failure->code(), 0);
  ASSERT_TRUE(failure->underlyingError());
  EXPECT_EQ(failure->underlyingError()->domain(), kURLErrorDomain);
}

}  // namespace
