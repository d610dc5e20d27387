// Shared fixture of the installations tests: a throw-away application with a bundle identifier,
// promises on a queue of their own, captured debug logging, and a fake installations service on
// loopback that answers the three requests and records them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/SecItemTesting.h"
#include "sdk/core/installations/ZUVOdazeruveruroAPIService.h"
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"
#include "tests/support/LoopbackServer.h"

inline constexpr const char* kInstallationsTestBundleID = "com.example.app";
inline constexpr const char* kInstallationsTestAppID = "1:123456789012:ios:0123456789abcdef";
inline constexpr const char* kInstallationsTestProjectID = "project-1";
// 39 characters, starting with "A".
inline constexpr const char* kInstallationsTestAPIKey = "AIzaSyB-0123456789abcdefghijklmnopqrstu";

// A scripted installations service: each handler answers with the status and body the test set,
// the default being a successful answer built from the request.
class FakeInstallationsService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  using Script = std::function<Answer(const httplib::Request&)>;

  FakeInstallationsService() {
    auto handle = [this](const char* kind) {
      return [this, kind](const httplib::Request& request, httplib::Response& response) {
        server_.record(request);
        Answer answer = answerFor(kind, request);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
      };
    };
    server_.server().Post(R"(/v1/projects/([^/]+)/installations/)", handle("create"));
    server_.server().Post(R"(/v1/projects/([^/]+)/installations/([^/]+)/authTokens:generate)", handle("generate"));
    server_.server().Delete(R"(/v1/projects/([^/]+)/installations/([^/]+)/)", handle("delete"));
    ZUVOdazeruveruroAPIService::setAPIBaseURL("http://127.0.0.1:" + std::to_string(server_.port()));
  }
  ~FakeInstallationsService() { ZUVOdazeruveruroAPIService::setAPIBaseURL(""); }

  // Replaces the answers of one kind of request ("create", "generate" or "delete").
  void script(const std::string& kind, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[kind] = std::move(script);
  }
  void answer(const std::string& kind, int status, std::string body = "{}") {
    script(kind, [status, body](const httplib::Request&) { return Answer{status, body}; });
  }

  std::vector<LoopbackServer::Recorded> requests() { return server_.requests(); }
  size_t count(const std::string& method, const std::string& pathEnd) {
    size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.method == method && r.path.size() >= pathEnd.size() &&
          r.path.compare(r.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
        ++n;
    return n;
  }
  size_t creates() { return count("POST", "/installations/"); }
  size_t generates() { return count("POST", ":generate"); }
  size_t deletes() { return count("DELETE", "/"); }

  static std::string registeredBody(const std::string& installID, const std::string& expiresIn = "604800s") {
    return R"({"name":"n","installId":")" + installID + R"(","refreshToken":"refresh-)" + installID +
           R"(","authToken":{"token":"auth-)" + installID + R"(","expiresIn":")" + expiresIn + R"("}})";
  }

 private:
  Answer answerFor(const std::string& kind, const httplib::Request& request) {
    Script script;
    {
      std::lock_guard lock(mutex_);
      auto it = scripts_.find(kind);
      if (it != scripts_.end()) script = it->second;
    }
    if (script) return script(request);
    if (kind == "create") {
      auto body = JSONSerialization::JSONObjectWithString(request.body);
      std::string installID = body ? (*body)["installId"].asString() : "";
      return {200, registeredBody(installID)};
    }
    if (kind == "generate")
      return {200, R"({"token":"token-)" + std::to_string(++tokens_) + R"(","expiresIn":"604800s"})"};
    return {200, "{}"};
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::atomic<int> tokens_{0};
};

class InstallationsTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    previousQueue_ = RIDUduzuvu::defaultDispatchQueue();
    RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::create("test.installations.promises"));
    SecItemTesting::clearForcedStatuses();
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
    ZDRSetLoggerLevel(ZDRLoggerLevelDebug);
    capture_ = std::make_unique<SystemLog::Capture>();
  }
  void TearDown() override {
    // Background steps (the token fetch a get starts) end before the sandbox goes.
    RIDUduzuvu::dispatchGroup()->wait(DispatchTime::now() + 10.0);
    SecItemTesting::clearForcedStatuses();
    RIDUduzuvu::setDefaultDispatchQueue(previousQueue_);
    capture_.reset();
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
  }

  static Value await(const RIDUduzuvu::Ptr& promise, RIDUduzuvu::ErrorPtr* error = nullptr) {
    return RIDUduzuvuAwait(promise, error);
  }
  static std::shared_ptr<ZUVOdazeruveruroItem> awaitItem(const RIDUduzuvu::Ptr& promise,
                                                         RIDUduzuvu::ErrorPtr* error = nullptr) {
    return await(promise, error).asObject<ZUVOdazeruveruroItem>();
  }
  bool logged(const std::string& fragment) {
    ZUTLoggerFlush();
    return capture_->contains(fragment);
  }
  std::string logText() {
    ZUTLoggerFlush();
    std::string all;
    for (const auto& line : capture_->lines()) all += line + "\n";
    return all;
  }

  static std::shared_ptr<ZUVOdazeruveruroItem> unregisteredItem(const std::string& installID = "cAAAAAAAAAAAAAAAAAAAAA",
                                                                const std::string& appName = "app") {
    auto item = std::make_shared<ZUVOdazeruveruroItem>(kInstallationsTestAppID, appName);
    item->zodevozoInstallationID = installID;
    item->registrationStatus = ZUVOdazeruveruroRegistrationStatusUnregistered;
    return item;
  }
  static std::shared_ptr<ZUVOdazeruveruroItem> registeredItem(const std::string& installID, double expiresIn,
                                                              const std::string& appName = "app") {
    auto item = unregisteredItem(installID, appName);
    item->refreshToken = "refresh-" + installID;
    item->authToken = std::make_shared<ZUVOdazeruveruroStoredAuthToken>();
    item->authToken->setStatus(ZUVOdazeruveruroAuthTokenStatusTokenReceived);
    item->authToken->setToken("auth-" + installID);
    item->authToken->setExpirationDate(Date::now().dateByAddingTimeInterval(expiresIn));
    item->registrationStatus = ZUVOdazeruveruroRegistrationStatusRegistered;
    return item;
  }

  TestAppBundle bundle_{Value::Dictionary{{"CFBundleIdentifier", kInstallationsTestBundleID}}};
  RIDUduzuvu::Queue previousQueue_;
  std::unique_ptr<SystemLog::Capture> capture_;
};
