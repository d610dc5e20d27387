// The crash reporter's operations, HTTP client, response handling, URL building and settings download.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"
#include "sdk/crash/network/RDZAsyncOperation.h"
#include "sdk/crash/network/RDZBaseNetworkClient.h"
#include "sdk/crash/network/RDZDownloadAndSaveSettingsOperation.h"
#include "sdk/crash/network/RDZNetworkResponseHandler.h"
#include "sdk/crash/network/RDZSettingsManager.h"
#include "sdk/crash/network/RDZURLBuilder.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

namespace {

// Waits (bounded, real time) for a flag another thread sets; network I/O has no clock to drive.
// Shared with the thread that opens it, which may come after a test that gave up.
class Latch {
 public:
  static std::shared_ptr<Latch> make() { return std::make_shared<Latch>(); }
  // The flag changes under the mutex, so a waiter cannot miss the signal between checking the flag
  // and going to sleep. The latch never closes again, and opening it twice does no harm.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  ::testing::AssertionResult wait(std::string_view what) {
    // The predicate reads the flag itself, so a latch opened before the wait began is recognised
    // without another notification. The caller gets an assertion result, which lets a timeout fail
    // the test under the given description.
    std::unique_lock<std::mutex> lock(mutex_);
    return waitFor(
        condition_, lock, [this] { return open_; }, what);
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// An operation that ends inside main with a result chosen in advance, where no value means
// success. The flag is set before finishing, so whoever sees the operation finished after a run
// also sees that main was called. It is atomic because a queue may run main on another thread.
class FinishingOperation : public RDZBaseAsyncOperation {
 public:
  explicit FinishingOperation(std::optional<Error> result) : result_(std::move(result)) {}
  void main() override {
    mainCalled = true;
    finishWithError(result_);
  }
  std::atomic<bool> mainCalled{false};

 private:
  std::optional<Error> result_;
};

// The URL is fixed because the tests that use this vary only the status and the headers.
std::shared_ptr<HTTPURLResponse> response(int64_t status, HTTPURLResponse::HeaderFields headers = {}) {
  return std::make_shared<HTTPURLResponse>("https://example.test/x", status, std::move(headers));
}

// A client that records each back-off delay and retries at once instead of waiting.
class RecordingClient : public RDZBaseNetworkClient {
 public:
  static std::shared_ptr<RecordingClient> make() {
    // A shared pointer owns the client before its session is made, so the setup already works on
    // an object with shared ownership.
    std::shared_ptr<RecordingClient> client(new RecordingClient());
    client->makeSession(URLSessionConfiguration::defaultSessionConfiguration(), nullptr);
    return client;
  }
  // Replaces only the waiting. The delay still comes from the real computation and is stored for
  // the test to check, while the given queue is ignored. The lock is released before the block is
  // dispatched, so a retry that fails again can record its own delay.
  void runAfterRetryValueFromResponse(const std::shared_ptr<HTTPURLResponse>& response, int attempts,
                                      const std::shared_ptr<DispatchQueue>&, std::function<void()> block) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      delays.push_back(computeDelayForResponse(response, attempts));
    }
    DispatchQueue::global()->async(std::move(block));
  }
  // Guards the delays, which are added from whichever thread handles a response. The tests read
  // them after a request's latch has opened, when no further retry of that request is due.
  std::mutex mutex;
  std::vector<double> delays;
};

// The error a request completed with, once its latch is open; shared with the completion, which
// may come after a test that gave up.
struct RequestOutcome : Latch {
  std::optional<Error> error;
};

std::shared_ptr<RequestOutcome> startRequest(RDZBaseNetworkClient& client, const std::string& url) {
  auto outcome = std::make_shared<RequestOutcome>();
  // The 1 is the retry limit: one request plus at most one retry. The completion holds the outcome
  // by shared pointer, so a late answer still has somewhere to write.
  client.startDataTaskWithRequest(URLRequest(url), 1,
                                  [outcome](const std::optional<Data>&, const std::shared_ptr<HTTPURLResponse>&,
                                            const std::optional<Error>& error) {
                                    // The error has to be stored before the latch opens. The
                                    // latch's mutex then makes it visible to the thread that
                                    // returns from wait.
                                    outcome->error = error;
                                    outcome->open();
                                  });
  return outcome;
}

}  // namespace

TEST(RDZOperationQueue, WidthOneWaitsForAnAsynchronousOperationToFinish) {
  auto queue = std::make_shared<OperationQueue>();
  queue->setMaxConcurrentOperationCount(1);
  std::shared_ptr<RDZBaseAsyncOperation> held;
  // Returning from main does not finish this operation. It stays executing until the test calls
  // finishWithError, as an operation waiting for a network answer would.
  class Holding : public RDZBaseAsyncOperation {
   public:
    void main() override {}
  };
  auto first = std::make_shared<Holding>();
  auto secondRan = Latch::make();
  std::atomic<bool> firstFinished{false};
  queue->addOperation(first);
  // If the queue took the return of main for the end of the first operation, this block would run
  // early and find the flag still false.
  queue->addOperationWithBlock([&, secondRan] {
    EXPECT_TRUE(firstFinished.load());
    secondRan->open();
  });
  // Waiting for the start makes the count below meaningful: one operation running and one still
  // queued, both included in the 2.
  ASSERT_TRUE(waitFor([&] { return first->isExecuting(); }, "the first operation to start"));
  EXPECT_EQ(queue->operationCount(), 2u);
  // The flag must be set first, because finishing may start the second operation on another thread
  // at once.
  firstFinished = true;
  first->finishWithError(std::nullopt);
  EXPECT_TRUE(secondRan->wait("the second operation, after the first finished"));
}

TEST(RDZAsyncOperation, CancelledBeforeStartFinishesWithoutRunning) {
  auto operation = std::make_shared<FinishingOperation>(std::nullopt);
  EXPECT_EQ(operation->lockName(), "com.zoderi.zodevozo.rodovadiruz.RDZBaseAsyncOperation-lock");
  operation->cancel();
  // A cancelled operation must still be started to reach the finished state. It skips main but
  // does not stay pending, which matters to a queue that waits for its operations to end.
  operation->start();
  EXPECT_FALSE(operation->mainCalled);
  EXPECT_TRUE(operation->isFinished());
  EXPECT_FALSE(operation->isExecuting());
  EXPECT_EQ(RDZAsyncOperation().lockName(), "com.rodovadiruz.async-operation-lock");

  // Without a completion, finishing only marks the operation done.
  auto plain = std::make_shared<FinishingOperation>(Error("d", 1));
  plain->start();
  EXPECT_TRUE(plain->isFinished());
}

TEST(RDZCompoundOperation, FinishesOnceWithTheAggregatedErrors) {
  struct Case {
    std::vector<std::optional<Error>> results;
    std::optional<int64_t> code;
    size_t underlying;
  };
  // The first row has one failure among three results, which gives one overall error wrapping one
  // underlying error. In the second row both succeed, so the completion gets no error at all.
  for (const Case& c :
       {Case{{std::nullopt, Error("sub", 7), std::nullopt}, kRDZCompoundOperationErrorCodeSuboperationFailed, 1},
        Case{{std::nullopt, std::nullopt}, std::nullopt, 0}}) {
    auto compound = RDZCompoundOperation::create();
    std::vector<std::shared_ptr<RDZBaseAsyncOperation>> operations;
    for (const auto& result : c.results) operations.push_back(std::make_shared<FinishingOperation>(result));
    compound->setOperations(operations);
    std::atomic<int> finishes{0};
    std::optional<Error> seen;
    auto done = Latch::make();
    // Each sub-operation ends separately, so counting the calls shows that the completion fires
    // for the group and not once per member. The error and the count are written before the latch
    // opens, since the test reads them afterwards.
    compound->setAsyncCompletion([&, done](const std::optional<Error>& error) {
      seen = error;
      ++finishes;
      done->open();
    });
    compound->start();
    ASSERT_TRUE(done->wait("the compound operation's completion"));
    // The latch proves only that the completion ran. Waiting for the operation itself keeps the
    // checks below independent of whether it is marked finished before or after that call.
    compound->waitUntilFinished();
    EXPECT_EQ(finishes.load(), 1);
    EXPECT_TRUE(compound->isFinished());
    if (c.code) {
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->domain(), kRDZCompoundOperationErrorDomain);
      EXPECT_EQ(seen->code(), *c.code);
      EXPECT_EQ(seen->userInfo()[kRDZCompoundOperationUnderlyingErrorsKey].count(), c.underlying);
    } else {
      EXPECT_FALSE(seen);
    }
  }

  // With no sub-operations nothing ever attempts the completion.
  auto empty = RDZCompoundOperation::create();
  // Waiting for such an operation would block, so the test only looks at its state after start.
  // Callers need at least one sub-operation for a compound to end.
  empty->start();
  EXPECT_TRUE(empty->isExecuting());
  EXPECT_FALSE(empty->isFinished());
}

TEST(RDZNetworkResponseHandler, ClassifiesStatusesAndContentTypes) {
  struct StatusCase {
    int64_t status;
    RDZHTTPResponseKind kind;
  };
  // The classes do not simply follow the hundreds. 304 is accepted while 203 is invalid, and 409
  // is invalid although 404 and 431 are rejected. 408 can be retried like the server error 503,
  // and 420 is throttled like 429.
  for (const StatusCase& c : std::vector<StatusCase>{{200, RDZHTTPResponseKindAccepted},
                                                     {304, RDZHTTPResponseKindAccepted},
                                                     {203, RDZHTTPResponseKindInvalid},
                                                     {302, RDZHTTPResponseKindInvalid},
                                                     {409, RDZHTTPResponseKindInvalid},
                                                     {404, RDZHTTPResponseKindRejected},
                                                     {431, RDZHTTPResponseKindRejected},
                                                     {408, RDZHTTPResponseKindRetryable},
                                                     {503, RDZHTTPResponseKindRetryable},
                                                     {429, RDZHTTPResponseKindThrottled},
                                                     {420, RDZHTTPResponseKindThrottled}}) {
    // The callback runs before the call returns, so the result can be read right below. Starting
    // from accepted means that a callback that never ran would show up in the rows expecting
    // another kind.
    RDZHTTPResponseKind kind = RDZHTTPResponseKindAccepted;
    RDZNetworkResponseHandler::clientResponseType(response(c.status),
                                                  [&](RDZHTTPResponseKind k, int64_t) { kind = k; });
    EXPECT_EQ(kind, c.kind) << c.status;
  }
  // Without a response there is no status to pass on, so the callback gets 0.
  RDZNetworkResponseHandler::clientResponseType(nullptr, [](RDZHTTPResponseKind k, int64_t status) {
    EXPECT_EQ(k, RDZHTTPResponseKindInvalid);
    EXPECT_EQ(status, 0);
  });

  // The request's own headers set what is accepted. Accept and Accept-Charset together form the
  // full value, application/json; charset=utf-8, and the bare type is enough as well.
  URLRequest json("https://example.test/x");
  json.setValueForHTTPHeaderField("application/json", "Accept");
  json.setValueForHTTPHeaderField("utf-8", "Accept-Charset");
  EXPECT_TRUE(RDZNetworkResponseHandler::contentTypeForResponse(
      response(200, {{"Content-Type", "application/json; charset=utf-8"}}), json));
  // The only difference from the accepted header is the missing space after the semicolon. The
  // value is compared as text and not split into its parameters.
  EXPECT_FALSE(RDZNetworkResponseHandler::contentTypeForResponse(
      response(200, {{"Content-Type", "application/json;charset=utf-8"}}), json));
  EXPECT_TRUE(
      RDZNetworkResponseHandler::contentTypeForResponse(response(200, {{"Content-Type", "Application/JSON"}}), json));
  // A missing content type fails when the request names one. The next check shows the reverse: a
  // request without an Accept header takes an answer that has no type.
  EXPECT_FALSE(RDZNetworkResponseHandler::contentTypeForResponse(response(200), json));
  EXPECT_TRUE(RDZNetworkResponseHandler::contentTypeForResponse(response(204), URLRequest("https://example.test/x")));

  EXPECT_TRUE(RDZNetworkResponseHandler::retryableURLError(Error(kURLErrorDomain, kURLErrorNotConnectedToInternet)));
  // A cancelled transfer counts as retryable like a lost connection, while a certificate failure
  // or a bad URL does not, since the same request would fail again.
  EXPECT_TRUE(RDZNetworkResponseHandler::retryableURLError(Error(kURLErrorDomain, kURLErrorCancelled)));
  EXPECT_FALSE(
      RDZNetworkResponseHandler::retryableURLError(Error(kURLErrorDomain, kURLErrorServerCertificateUntrusted)));
  EXPECT_FALSE(RDZNetworkResponseHandler::retryableURLError(Error(kURLErrorDomain, kURLErrorBadURL)));
  // The code alone does not decide. Under a domain other than the URL errors' it is not retried.
  EXPECT_FALSE(RDZNetworkResponseHandler::retryableURLError(Error("other", -1009)));

  // Every handled response answers exactly once, with its error's user information.
  int calls = 0;
  // The response also lacks the content type the request asks for, yet the error is the one for a
  // rejected status, so the status is judged first. The absent header appears in the user
  // information as empty text.
  RDZNetworkResponseHandler::handleCompletedResponse(response(404, {{"X-Request-Id", "r1"}}), json, std::nullopt,
                                                     [&](bool retry, const std::optional<Error>& error) {
                                                       ++calls;
                                                       EXPECT_FALSE(retry);
                                                       ASSERT_TRUE(error);
                                                       EXPECT_EQ(error->code(), kRDZNetworkErrorRejected);
                                                       EXPECT_EQ(error->userInfo()["status_code"].integerValue(), 404);
                                                       EXPECT_EQ(error->userInfo()["request_id"].asString(), "r1");
                                                       EXPECT_EQ(error->userInfo()["content_type"].asString(), "");
                                                     });
  EXPECT_EQ(calls, 1);
}

TEST(RDZBaseNetworkClient, BackOffDelayFollowsRetryAfterWithJitter) {
  // The jitter is random, so the ranges are sampled many times instead of once.
  for (int i = 0; i < 50; ++i) {
    // The delay varies by a tenth either way around its base. For attempt 0 the base is 2 seconds,
    // giving 1.8 to 2.2, and the lower limit leaves a little room for rounding.
    double plain = RDZBaseNetworkClient::computeDelayForResponse(response(503), 0);
    EXPECT_GE(plain, 1.79);
    EXPECT_LE(plain, 2.2);
    // The server's 30 seconds become the base here, so the same tenth gives 27 to 33.
    double later = RDZBaseNetworkClient::computeDelayForResponse(response(503, {{"Retry-After", "30"}}), 1);
    EXPECT_GE(later, 26.99);
    EXPECT_LE(later, 33.0);
    // Without the header the delay grows with the attempts: at 2 the base is 4 seconds, giving 3.6
    // to 4.4.
    double third = RDZBaseNetworkClient::computeDelayForResponse(response(503), 2);
    EXPECT_GE(third, 3.59);
    EXPECT_LE(third, 4.4);
  }
  // Retry-After may also hold a date. That form is not converted into a wait and yields 0.
  EXPECT_EQ(RDZNetworkResponseHandler::retryValueForResponse(
                response(503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}})),
            0.0);
}

TEST(RDZBaseNetworkClient, RetriesUpToTheLimitThenReportsIt) {
  LoopbackServer server;
  // The handlers run on the server's threads while the test reads the count from its own, hence
  // the atomic.
  std::atomic<int> failures{0};
  server.server().Get("/fail", [&](const httplib::Request& request, httplib::Response& res) {
    server.record(request);
    ++failures;
    res.status = 500;
  });
  server.server().Get("/missing", [&](const httplib::Request& request, httplib::Response& res) {
    server.record(request);
    res.status = 404;
  });

  auto client = RecordingClient::make();
  auto failed = startRequest(*client, server.url("/fail"));
  ASSERT_TRUE(failed->wait("the failing request's completion"));
  // With a limit of 1 the server sees the first request and one retry. The final error names the
  // limit instead of the last status, and carries the URL so that the failure can be traced.
  EXPECT_EQ(failures.load(), 2);
  ASSERT_TRUE(failed->error);
  EXPECT_EQ(failed->error->code(), kRDZNetworkErrorRetryLimit);
  EXPECT_EQ(failed->error->userInfo()["retryLimit"].integerValue(), 1);
  EXPECT_EQ(failed->error->userInfo()[kURLErrorFailingURLStringErrorKey].asString(), server.url("/fail"));
  // A delay is computed only when another attempt follows. Two failures therefore leave one entry,
  // not two.
  ASSERT_EQ(client->delays.size(), 1u);
  EXPECT_GE(client->delays[0], 1.79);
  EXPECT_LE(client->delays[0], 2.2);

  auto rejected = startRequest(*client, server.url("/missing"));
  ASSERT_TRUE(rejected->wait("the rejected request's completion"));
  EXPECT_EQ(rejected->error->code(), kRDZNetworkErrorRejected);
  // A 404 is final, so no retry was scheduled and the count is still the one from the first
  // request.
  EXPECT_EQ(client->delays.size(), 1u);

  client->invalidateAndCancel();
  // An invalidated session can start no task. The client must still call the completion, or a
  // caller waiting for its answer would hang.
  auto noTask = startRequest(*client, server.url("/fail"));
  ASSERT_TRUE(noTask->wait("the completion of a request after invalidation"));
  EXPECT_EQ(noTask->error->code(), kRDZNetworkErrorNoTask);
}

TEST(RDZURLBuilder, EscapesQueryValuesAndSkipsMissingOnes) {
  auto builder = RDZURLBuilder::URLWithBase("https://settings.test");
  builder->appendComponent("/spi/v2/platforms/");
  builder->escapeAndAppendComponent("ios");
  builder->appendComponent("/zud/");
  builder->escapeAndAppendComponent("1:123:ios:abc");
  builder->appendComponent("/settings");
  // The first value opens the query with a question mark and later ones follow an ampersand, so
  // the path has to be complete before any value is added.
  builder->appendValue(Value("7"), "build_version");
  builder->appendValue(Value("1.2 beta&x"), "display_version");
  // An empty value adds neither its name nor a separator, and it is not counted. Four calls
  // therefore leave three parameters.
  builder->appendValue(Value(), "instance");
  builder->appendValue(Value(4), "source");
  builder->appendComponent("");
  EXPECT_EQ(*builder->URL(), "https://settings.test/spi/v2/platforms/ios/zud/1:123:ios:abc/"
                             "settings?build_version=7&display_version=1.2%20beta&x"
                             "&source=4");
  EXPECT_EQ(builder->queryParams(), 3u);
  // Escaping works on UTF-8 bytes and not on characters, so the accented letter turns into two
  // escapes, C3 and A9.
  EXPECT_EQ(RDZURLBuilder::escapeString("é#"), "%C3%A9%23");
}

TEST(RDZSettingsManager, BuildsTheSettingsURLFromTheAppIdentity) {
  EXPECT_EQ(*RDZSettingsManager::settingsURLWith("https://s.test", "ios", "1:123:ios:abc", "7", "1.2", "f00d", 4),
            "https://s.test/spi/v2/platforms/ios/zud/1:123:ios:abc/settings?build_version=7&display_version=1.2"
            "&instance=f00d&source=4");
  // Without an installation identifier the instance parameter is left out altogether instead of
  // being sent empty. The space in the version becomes %20.
  EXPECT_EQ(*RDZSettingsManager::settingsURLWith("https://s.test", "ios", "a", "7", "1 2", std::nullopt, 1),
            "https://s.test/spi/v2/platforms/ios/zud/a/settings?build_version=7&display_version=1%202&source=1");
}

// Runs the real download path against a loopback server, with the files kept in a sandbox. The
// server's answer is taken from two members at the moment of each request, so a test can change it
// between downloads. The settings base URL is shared by the whole process, so each test points it
// at its own server and restores the default at the end.
class SettingsDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(R"(/spi/v2/platforms/.*)", [this](const httplib::Request& request, httplib::Response& res) {
      server_.record(request);
      res.status = status_;
      res.set_content(R"({"settings_version":3,"cache_duration":60})", contentType_);
    });
    RDZSetSettingsBaseURL(server_.url(""));
    fileManager_ = std::make_shared<RDZFileManager>();
    settings_ = std::make_shared<RDZSettings>(fileManager_, RDZApplicationIdentifierModel::create());
  }
  void TearDown() override { RDZSetSettingsBaseURL(kRDZDefaultSettingsBaseURL); }

  // Runs one download through a manager and returns the error its operation ended with.
  std::optional<Error> download() {
    // The manager is both the operation's delegate and the source of its network client. It is
    // kept in a local so that it lives until the wait below is over.
    auto manager = std::make_shared<RDZSettingsManager>(RDZApplicationIdentifierModel::create(), nullptr, settings_,
                                                        fileManager_, "1:123:ios:abc");
    auto url = manager->settingsURL();
    EXPECT_TRUE(url);
    auto operation = RDZDownloadAndSaveSettingsOperation::create(
        "1:123:ios:abc", manager, *url, fileManager_->settingsDirectoryPath(), fileManager_->settingsFilePath(),
        nullptr, manager->networkClient(), RDZDataCollectionToken::validToken());
    auto done = Latch::make();
    std::optional<Error> result;
    // The result is stored before the latch opens, so it is complete when download returns it.
    operation->setAsyncCompletion([&, done](const std::optional<Error>& error) {
      result = error;
      done->open();
    });
    operation->startWithToken(RDZDataCollectionToken::validToken());
    EXPECT_TRUE(done->wait("the settings download's completion"));
    return result;
  }

  // Declared first, so the sandbox exists before the server and the file manager and is removed
  // after them. The paths the file manager hands out must already lie inside it.
  TemporarySandbox sandbox_;
  LoopbackServer server_;
  // The server's thread reads the status and content type, so tests change them only while no
  // download is running.
  int status_ = 200;
  std::string contentType_ = "application/json";
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZSettings> settings_;
};

TEST_F(SettingsDownloadTest, SavesTheDocumentAndSendsTheStandardHeaders) {
  EXPECT_FALSE(download());
  EXPECT_TRUE(fileManager_->fileExistsAtPath(fileManager_->settingsFilePath()));
  // A single request shows that a successful download is neither repeated nor preceded by another
  // call.
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto sent = server_.requests()[0];
  EXPECT_EQ(sent.path, "/spi/v2/platforms/ios/zud/1:123:ios:abc/settings");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Accept-Charset"), "utf-8");
  EXPECT_EQ(sent.header("X-Rodovadiruz-Zoderi-App-Id"), "1:123:ios:abc");
  EXPECT_EQ(sent.header("X-Rodovadiruz-API-Client-Version"), "10.28.1");
  EXPECT_EQ(sent.header("User-Agent"), "com.zoderi.zodevozo.rodovadiruz.ios/10.28.1");
  // Only the length of the token is checked, not its value.
  EXPECT_EQ(sent.header("X-Rodovadiruz-Developer-Token").size(), 40u);
  // The cache key is written by the manager's delegate callback.
  EXPECT_TRUE(fileManager_->fileExistsAtPath(fileManager_->settingsCacheKeyPath()));
}

TEST_F(SettingsDownloadTest, AFailedSaveKeepsTheSettingsOfTheLastDownload) {
  // The first download provides the document and the cache key that the failed save must leave in
  // place.
  ASSERT_FALSE(download());
  auto saved = fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath());
  ASSERT_TRUE(saved);
  // This operation is never started, so its URL is not contacted. It serves only to call the
  // replacing step directly, with a source file that does not exist.
  auto operation = RDZDownloadAndSaveSettingsOperation::create(
      "1:123:ios:abc", {}, "https://x.test", fileManager_->settingsDirectoryPath(), fileManager_->settingsFilePath(),
      nullptr, {}, RDZDataCollectionToken::validToken());
  // A downloaded file that cannot be moved in leaves the last document and its cache key alone.
  EXPECT_TRUE(operation->replaceSettingsWithFile(fileManager_->settingsDirectoryPath() + "/missing-download"));
  EXPECT_EQ(fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath()), saved);
  EXPECT_TRUE(fileManager_->fileExistsAtPath(fileManager_->settingsCacheKeyPath()));
}

TEST_F(SettingsDownloadTest, RefusesAnAnswerOfAnotherContentTypeAndSavesNothing) {
  // The body is still the same valid JSON. The refusal comes from the header alone, which does not
  // match the type the request accepts.
  contentType_ = "text/html";
  auto error = download();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kRDZNetworkErrorInvalidResponse);
  EXPECT_FALSE(fileManager_->fileExistsAtPath(fileManager_->settingsFilePath()));

  // With the content type correct again, the status decides the error. The count of two requests
  // at the end shows that neither failure was retried.
  status_ = 404;
  contentType_ = "application/json";
  error = download();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kRDZNetworkErrorRejected);
  EXPECT_EQ(server_.requests().size(), 2u);
}

// The request carries the installation ID, so a settings service named over plain HTTP on another
// host (or over another scheme) is never asked and the last settings stay; loopback serves tests.
TEST_F(SettingsDownloadTest, RefusesAServiceThatIsNeitherHTTPSNorLoopback) {
  // Leaves a saved document behind, so that each refusal can be checked for having kept it
  // unchanged.
  ASSERT_FALSE(download());
  auto saved = fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath());
  // The second host only begins like the loopback address and is an ordinary name, so comparing
  // the start of the host would wrongly let it through. The third address shows that the scheme is
  // checked as well as the host.
  for (const char* base : {"http://settings.example", "http://127.0.0.1.example", "ftp://settings.example"}) {
    SCOPED_TRACE(base);
    RDZSetSettingsBaseURL(base);
    auto error = download();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kURLErrorDomain);
    EXPECT_EQ(error->code(), kURLErrorUnsupportedURL);
    EXPECT_EQ(error->localizedDescription(), "The settings URL is not HTTPS");
    EXPECT_EQ(fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath()), saved);
  }
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(RDZNetworkOperation, DoesNothingWithoutAValidToken) {
  // Creation succeeds with a null token, because the token is judged at the start. Starting then
  // leaves the operation neither executing nor finished. A missing app identifier, in contrast,
  // prevents creation itself, as the last check shows.
  auto operation =
      RDZDownloadAndSaveSettingsOperation::create("app", {}, "https://x.test", "/tmp", "/tmp/s", nullptr, {}, nullptr);
  ASSERT_TRUE(operation);
  operation->startWithToken(nullptr);
  EXPECT_FALSE(operation->isExecuting());
  EXPECT_FALSE(operation->isFinished());
  EXPECT_FALSE(RDZDownloadAndSaveSettingsOperation::create(std::nullopt, {}, "u", "d", "f", nullptr, {}, nullptr));
}

namespace {

// A run that ends while the process's transfers are held: the download is never begun (no request,
// no build digest), it ends as cancelled, and the manager's network client is let go of, as after
// any failed download; the expired cache makes the next start fetch again.
void endBeforeTheSettingsRequestGoes() {
  TemporarySandbox sandbox;
  LoopbackServer server;
  RDZSetSettingsBaseURL(server.url(""));
  auto fileManager = std::make_shared<RDZFileManager>();
  auto settings = std::make_shared<RDZSettings>(fileManager, RDZApplicationIdentifierModel::create());
  // Transfers must be held before the download begins, otherwise the request could reach the
  // server before the shutdown does.
  URLSession::holdTransfers();
  auto manager = std::make_shared<RDZSettingsManager>(RDZApplicationIdentifierModel::create(), nullptr, settings,
                                                      fileManager, "1:123:ios:abc");
  manager->beginSettingsDownload(RDZDataCollectionToken::validToken());
  // Lets pending work run and then stops the queues. After it returns, the outcome of the download
  // can be read without waiting.
  DispatchDrainAllAndStop();
  // Each check has its own exit status, so a failing run tells which one broke: 1 for a request
  // that was sent, 2 for a settings file that was written, 3 for a session still in use. Only 0
  // passes.
  int status = !server.requests().empty()                                       ? 1
               : fileManager->fileExistsAtPath(fileManager->settingsFilePath()) ? 2
               : !manager->networkClient()->session()->isInvalidated()          ? 3
                                                                                : 0;
  // The death test expects the statement to end the process by itself, and returning normally
  // would count as a failure.
  TemporarySandbox::exitProcess(status);
}

}  // namespace

TEST(RDZSettingsManager, ARunEndingBeforeTransfersGoEndsTheDownloadAsCancelled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  // Holding transfers and stopping the queues affect the whole process, so the run happens in a
  // child. The text is matched against what the child writes to standard error, so the cancelled
  // download must also be logged as a failure.
  EXPECT_EXIT(endBeforeTheSettingsRequestGoes(), ::testing::ExitedWithCode(0), "Failed to download settings");
}
