// The HTTP client against a loopback server: request building, redirects, statuses, identifiers,
// background upload files, the stale-file sweep, relaunch events, logging and reachability.
#include "sdk/foundation/network/ZUTNetwork.h"

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"
#include "platform/network/URLSession.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/foundation/network/ZUTNetworkURLSession.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

// Runs the HTTP client against a loopback server and checks the requests it sends, the results it
// hands back and the state it keeps meanwhile. Most tests pass capture() as the completion, which
// fills an Outcome, and then turn the main run loop in waitFor() until the answer is there. The
// stalling routes hold their answer at the server's gate, so a test can inspect a running request
// before it opens the gate. A completion keeps a reference to its Outcome, which therefore has to
// live until the request is over.
struct Outcome {
  // Counted rather than flagged, so that a completion called twice can be told from one called
  // once.
  int calls = 0;
  std::shared_ptr<HTTPURLResponse> response;
  std::optional<Data> data;
  std::optional<Error> error;
  // Starts true and is only ever cleared, so a single call in the wrong place stays visible.
  bool onExpectedQueue = true;
};

// The three delegate forms are reduced to code and message, and the contexts are dropped. A
// missing message is stored as "(nil)", which keeps it apart from an empty one.
class LogRecorder : public ZUTNetworkLoggerDelegate {
 public:
  std::vector<std::pair<long, std::string>> lines;
  void ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel, ZUTNetworkMessageCode code,
                                                         const std::optional<std::string>& message,
                                                         const std::vector<Value>&) override {
    lines.emplace_back(code, message.value_or("(nil)"));
  }
  void ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel, ZUTNetworkMessageCode code,
                                                        const std::optional<std::string>& message,
                                                        const Value&) override {
    lines.emplace_back(code, message.value_or("(nil)"));
  }
  void ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel, ZUTNetworkMessageCode code,
                                                 const std::optional<std::string>& message) override {
    lines.emplace_back(code, message.value_or("(nil)"));
  }
};

class ReachabilityListener : public ZUTNetworkReachabilityDelegate {
 public:
  int changes = 0;
  void reachabilityDidChange() override { changes++; }
};

class ZUTNetworkTest : public ::testing::Test {
 protected:
  ZUTNetworkTest() {
    auto& s = server_.server();
    s.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_content("ok", "text/plain");
    });
    s.Post("/upload-stall", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      // The request is recorded before the wait, so a test can look at it while the answer is
      // still held back.
      server_.waitAtGate();
      res.set_content("done", "text/plain");
    });
    s.Get("/get", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_content("payload", "text/plain");
    });
    s.Get("/get-stall", [this](const httplib::Request&, httplib::Response& res) {
      server_.waitAtGate();
      res.set_content("late", "text/plain");
    });
    // The two redirect routes differ only in status and both lead to /get, so a different result
    // comes from the client's redirect rule alone.
    s.Get("/302", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/get");
    });
    s.Get("/303", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "/get");
    });
    s.Get("/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    s.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes but writes 100. On the next call the offset is 100, the provider
      // returns false, and the connection ends 900 bytes short.
      res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        std::string part(100, 'x');
        sink.write(part.data(), part.size());
        return true;
      });
    });
  }

  void SetUp() override {
    // Done before the client is made, so that it starts from the default reachability and not from
    // what an earlier test set.
    ReachabilitySettings::reset();
    network_ = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    ASSERT_TRUE(network_);
    // The writer captures the fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    ZUTNetwork::setConsoleWriter([this](const std::string& line) { console_.push_back(line); });
  }
  void TearDown() override {
    // The gate opens first: a handler still waiting there would keep its request alive, and the
    // wait for the sessions below would run into its time limit.
    server_.openGate();
    network_.reset();
    ZUTNetwork::setConsoleWriter(nullptr);
    // The wait is bounded and its result is not checked, so a session that ends slowly delays the
    // teardown but does not fail the test.
    RunLoop::main().runUntil([] { return URLSession::liveSessionCount() <= 1; }, kTestWaitSeconds);
    ReachabilitySettings::reset();
    // One more turn lets work that is already queued on the main loop run before the next test.
    RunLoop::main().runOnce();
  }

  // The queue is the one the completion is expected on; null stands for the main thread. It is
  // copied into the handler, while the outcome is held by reference.
  ZUTNetwork::CompletionHandler capture(Outcome& outcome, std::shared_ptr<DispatchQueue> queue = nullptr) {
    return [&outcome, queue](const std::shared_ptr<HTTPURLResponse>& r, const std::optional<Data>& d,
                             const std::optional<Error>& e) {
      outcome.calls++;
      outcome.response = r;
      outcome.data = d;
      outcome.error = e;
      if (queue ? !queue->isCurrent() : !RunLoop::isMainThread()) outcome.onExpectedQueue = false;
    };
  }
  // Turns the main loop instead of blocking, because a completion without a queue arrives on that
  // same thread. Returns false when the time runs out.
  static bool waitFor(const Outcome& outcome) {
    return RunLoop::main().runUntil([&] { return outcome.calls > 0; }, kTestWaitSeconds);
  }

  TemporarySandbox sandbox_;
  LoopbackServer server_;
  std::shared_ptr<ZUTNetwork> network_;
  std::vector<std::string> console_;
};

TEST_F(ZUTNetworkTest, EmptyPostSendsZeroLengthAndStillSaysGzip) {
  Outcome outcome;
  auto id =
      network_->postURL(server_.url("/upload"), Value::Dictionary{{"Content-Type", "text/json"}, {"X-Custom", "1"}},
                        Data(), nullptr, false, capture(outcome));
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->statusCode(), 200);
  EXPECT_EQ(DataUtil::toString(*outcome.data), "ok");
  EXPECT_TRUE(outcome.onExpectedQueue);
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.header("Content-Length"), "0");
  // The encoding header is sent although there is nothing to compress.
  EXPECT_EQ(seen.header("Content-Encoding"), "gzip");
  // A POST replaces the caller's text/json with the form type, while other headers such as
  // X-Custom pass through.
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.header("X-Custom"), "1");
  EXPECT_EQ(seen.body, "");
}

TEST_F(ZUTNetworkTest, PostBodyIsGzippedAndGetHeadersAreSentUnchanged) {
  std::string text;
  // Repetitive text, so that the compressed body is certain to be shorter than the original.
  for (int i = 0; i < 200; ++i) text += "measurement " + std::to_string(i) + ";";
  Outcome posted;
  network_->postURL(server_.url("/upload"), DataUtil::fromString(text), nullptr, false, capture(posted));
  ASSERT_TRUE(waitFor(posted));
  auto post = server_.requests().at(0);
  EXPECT_EQ(post.body, text);  // the server inflated what it was sent
  // The length header counts the bytes sent, which are the compressed ones, while the recorded
  // body has been inflated again.
  EXPECT_LT(std::stoul(post.header("Content-Length")), text.size());

  Outcome got;
  network_->getURL(server_.url("/get"), Value::Dictionary{{"Content-Type", "text/plain"}, {"X-A", "b"}}, nullptr, false,
                   capture(got));
  ASSERT_TRUE(waitFor(got));
  EXPECT_EQ(DataUtil::toString(*got.data), "payload");
  // The server's list runs on across both requests, so the GET is entry 1.
  auto get = server_.requests().at(1);
  EXPECT_EQ(get.method, "GET");
  // Unlike a POST, a GET keeps the caller's content type and gets no encoding header.
  EXPECT_EQ(get.header("Content-Type"), "text/plain");
  EXPECT_EQ(get.header("X-A"), "b");
  EXPECT_FALSE(get.hasHeader("Content-Encoding"));
}

TEST_F(ZUTNetworkTest, EmptyURLFailsLaterOnTheGivenQueue) {
  auto queue = DispatchQueue::create("test.caller");
  // The handler runs on the queue while the main thread polls the outcome, so both sides take this
  // mutex.
  std::mutex m;
  Outcome outcome;
  auto handler = capture(outcome, queue);
  auto id = network_->getURL("", std::nullopt, queue, false, [&](auto r, auto d, auto e) {
    std::lock_guard<std::mutex> lock(m);
    handler(r, d, e);
  });
  // No identifier comes back, yet the completion is still called, so a caller can handle this
  // failure like any other.
  EXPECT_FALSE(id);
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        return outcome.calls > 0;
      },
      kTestWaitSeconds));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_TRUE(outcome.onExpectedQueue);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain(), kZUTNetworkErrorDomain);
  EXPECT_EQ(outcome.error->code(), ZUTErrorCodeNetworkInvalidURL);
  EXPECT_EQ(outcome.error->userInfo()[kZUTNetworkErrorContext].asString(), "Failed to create network request");
  // A request that could not be built must not leave an entry behind among the running ones.
  EXPECT_FALSE(network_->hasUploadInProgress());
}

TEST_F(ZUTNetworkTest, TimeOutOfZeroMeansSixtySecondsAndIdentifiersCarryThePrefix) {
  EXPECT_EQ(network_->timeoutInterval(), 60);
  // Zero is accepted by the setter; the checks on the request and on the session configuration
  // below show that 60 is used in its place.
  network_->setTimeoutInterval(0);
  EXPECT_FALSE(network_->hasUploadInProgress());
  Outcome outcome;
  auto id = network_->getURL(server_.url("/get-stall"), std::nullopt, nullptr, false, capture(outcome));
  ASSERT_TRUE(id);
  const std::string prefix = "com.zut.network.background-upload-";
  // Searching backwards from position 0 can match only at the start, which makes this a "starts
  // with" test.
  ASSERT_EQ(id->rfind(prefix, 0), 0u) << *id;
  auto uuid = UUID::fromString(id->substr(prefix.size()));
  ASSERT_TRUE(uuid) << *id;
  // Parsing and printing again must give the same text, so the rest of the identifier is a UUID in
  // its usual written form and nothing more.
  EXPECT_EQ(uuid->UUIDString(), id->substr(prefix.size()));
  EXPECT_TRUE(network_->hasUploadInProgress());
  auto fetcher = network_->fetcherForRequestID(*id);
  ASSERT_TRUE(fetcher);
  EXPECT_EQ(fetcher->sessionID(), *id);
  EXPECT_EQ(fetcher->request().timeoutInterval(), 60);
  EXPECT_EQ(fetcher->URLSessionObject()->configuration().timeoutIntervalForRequest(), 60);
  EXPECT_EQ(fetcher->request().cachePolicy(), URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  // Lets go of the fetcher before the answer comes, so that the test does not keep it alive past
  // its own end.
  fetcher.reset();
  server_.openGate();
  // Stays true only if every poll before the completion still saw the request listed. A client
  // that removed the entry first and called back later could be caught by this.
  bool stillInProgressAtHandOver = true;
  RunLoop::main().runUntil(
      [&] {
        if (outcome.calls == 0)
          stillInProgressAtHandOver = stillInProgressAtHandOver && network_->hasUploadInProgress();
        return outcome.calls > 0;
      },
      kTestWaitSeconds);
  EXPECT_TRUE(stillInProgressAtHandOver);
  EXPECT_FALSE(network_->hasUploadInProgress());
}

TEST_F(ZUTNetworkTest, RedirectsAndErrorStatuses) {
  struct Case {
    const char* path;
    int64_t status;
    const char* body;
  };
  // A 302 is not followed and reaches the caller with an empty body, a 303 is followed to /get,
  // and a 500 is an ordinary response with its body. None of them sets an error.
  for (const Case& c : {Case{"/302", 302, ""}, Case{"/303", 200, "payload"}, Case{"/500", 500, "boom"}}) {
    SCOPED_TRACE(c.path);
    Outcome outcome;
    network_->getURL(server_.url(c.path), std::nullopt, nullptr, false, capture(outcome));
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), c.status);
    EXPECT_EQ(DataUtil::toString(outcome.data.value_or(Data())), c.body);
  }
}

TEST_F(ZUTNetworkTest, TruncatedAnswerIsOneErrorNotASuccess) {
  Outcome outcome;
  network_->getURL(server_.url("/truncated"), std::nullopt, nullptr, false, capture(outcome));
  ASSERT_TRUE(waitFor(outcome));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain(), kURLErrorDomain);
  // The 100 bytes that did arrive are not handed over next to the error.
  EXPECT_FALSE(outcome.data);
  // Keeps the loop turning until the session has ended, so that a second completion would have
  // come by the time calls is compared with 1.
  RunLoop::main().runUntil([] { return URLSession::liveSessionCount() <= 1; }, kTestWaitSeconds);
  RunLoop::main().runOnce();
  EXPECT_EQ(outcome.calls, 1);
}

TEST(ZUTNetworkInflationTest, AnAnswerInflatedByItsCallerHasTheCapOfEveryAnswer) {
  constexpr auto cap = static_cast<size_t>(kZUTNetworkMaximumResponseBodyLength);
  EXPECT_EQ(kZUTNetworkMaximumResponseBodyLength,
            URLSessionConfiguration::defaultSessionConfiguration().maximumResponseBodyLength());
  // The gzip helper's own limit has to be the larger one, or a body one byte over the cap could
  // fail in the helper with the helper's error.
  EXPECT_LT(cap, kZUTGzipDefaultMaximumInflatedLength);
  struct Case {
    const char* name;
    size_t inflatedLength;
    bool accepted;
  };
  // The cap itself is still allowed: cap bytes are returned in full, and cap + 1 gives the "too
  // large" error.
  for (const Case& c : {Case{"at the cap", cap, true}, Case{"one byte over", cap + 1, false}}) {
    SCOPED_TRACE(c.name);
    // A run of zeros compresses very well, so the input stays small although the inflated size is
    // at the limit.
    Data compressed = *zut_dataByGzippingData(Data(c.inflatedLength, 0));
    Error error;
    auto inflated = ZUTNetwork::dataByInflatingResponseBody(compressed, &error);
    EXPECT_EQ(inflated.has_value(), c.accepted);
    if (inflated) { EXPECT_EQ(inflated->size(), c.inflatedLength); }
    if (!c.accepted) {
      EXPECT_EQ(error.domain(), kZUTNetworkErrorDomain);
      EXPECT_EQ(error.code(), ZUTErrorCodeNetworkResponseTooLarge);
    }
  }
  // Bytes that are not gzip keep the gzip helper's error.
  Error error;
  EXPECT_FALSE(ZUTNetwork::dataByInflatingResponseBody(DataUtil::fromString("plain text"), &error));
  EXPECT_EQ(error.domain(), ZUTNSDataZlibErrorDomain);
}

TEST_F(ZUTNetworkTest, BackgroundPostKeepsItsUploadFileUntilCompletion) {
  Outcome outcome;
  auto id =
      network_->postURL(server_.url("/upload-stall"), DataUtil::fromString("body"), nullptr, true, capture(outcome));
  ASSERT_TRUE(id);
  auto fetcher = network_->fetcherForRequestID(*id);
  ASSERT_TRUE(fetcher);
  // The path is copied now because the fetcher is released before the upload ends, and the path is
  // needed once more afterwards.
  std::string file = fetcher->uploadingFileURL();
  // The file name carries the request identifier, so uploads running at the same time do not share
  // a file.
  EXPECT_EQ(file, fetcher->networkDirectoryURL() + "/ZUTUpload_temp_" + *id);
  EXPECT_NE(file.find("/ZUT/Network/ZUTNetworkTemporaryDirectory/"), std::string::npos);
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(file));
  EXPECT_EQ(fetcher->URLSessionObject()->configuration().identifier(), *id);
  EXPECT_TRUE(FileManager::defaultManager()->isExcludedFromBackup(file));
  fetcher.reset();
  server_.openGate();
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(DataUtil::toString(*outcome.data), "done");
  // Checked right after the completion, so the file has to be gone by the time the caller hears of
  // the result.
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(file));
}

TEST_F(ZUTNetworkTest, PostStartSweepsUploadFilesOlderThanAnHour) {
  // This fetcher sends nothing; it serves to create the temporary directory and to tell its path.
  auto probe = ZUTNetworkURLSession::initWithNetworkLoggerDelegate({});
  ASSERT_TRUE(probe->ensureTemporaryDirectoryExists());
  std::string stale = probe->networkDirectoryURL() + "/ZUTUpload_temp_old";
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("x"), stale, true));

  Outcome fresh;
  network_->postURL(server_.url("/upload"), Data{1}, nullptr, false, capture(fresh));
  ASSERT_TRUE(waitFor(fresh));
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(stale));  // minutes old: kept

  {
    // Moves the current time two hours ahead for this block, so the file just written counts as
    // 7200 seconds old, past the limit of 3600.
    VirtualClock later(Date::now().timeIntervalSince1970() + 2 * 3600);
    Outcome old;
    network_->postURL(server_.url("/upload"), Data{1}, nullptr, false, capture(old));
    EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(stale));  // swept at the start
    ASSERT_TRUE(waitFor(old));
  }
}

TEST_F(ZUTNetworkTest, RelaunchEventsCallTheSystemHandlerOnce) {
  const std::string prefix = kZUTNetworkBackgroundSessionConfigIDPrefix;
  // The constant has no hyphen at its end, so a valid identifier is the constant, a hyphen and the
  // UUID.
  const std::string id = prefix + "-6F9619FF-8B86-D011-B42D-00CF4FC964FF";
  int called = 0;
  // Counts are compared with this starting value, so handlers left from elsewhere in the process
  // do not matter.
  size_t before = ZUTNetworkURLSession::pendingSystemCompletionHandlerCount();
  // Only the identifiers this client makes (the prefix, a hyphen and a UUID) are taken up: the
  // identifier names a temporary file.
  for (const std::string& other : {std::string("com.other.session"), prefix + "-RELAUNCHED",
                                   prefix + "/../../6F9619FF-8B86-D011-B42D-00CF4FC964FF",
                                   prefix + "-6F9619FF-8B86-D011-B42D-00CF4FC964FF/..", prefix}) {
    ZUTNetwork::handleEventsForBackgroundURLSessionID(other, [&] { called++; });
    EXPECT_EQ(ZUTNetworkURLSession::pendingSystemCompletionHandlerCount(), before) << other;
    EXPECT_FALSE(ZUTNetworkURLSession::sessionFromFetcherMapForSessionID(other)) << other;
  }

  ZUTNetwork::handleEventsForBackgroundURLSessionID(id, [&] { called++; });
  EXPECT_EQ(ZUTNetworkURLSession::pendingSystemCompletionHandlerCount(), before + 1);
  // Taking up a valid identifier also puts a fetcher in the map, although this process never
  // started the upload.
  ASSERT_TRUE(ZUTNetworkURLSession::sessionFromFetcherMapForSessionID(id));
  ASSERT_TRUE(URLSession::deliverBackgroundEvents(id));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return called > 0; }, kTestWaitSeconds));
  // Delivers again until nothing is left to deliver, so a handler that was not removed after its
  // first call would push the count above 1.
  RunLoop::main().runUntil([&] { return !URLSession::deliverBackgroundEvents(id); }, kTestWaitSeconds);
  RunLoop::main().runOnce();
  EXPECT_EQ(called, 1);
  EXPECT_EQ(ZUTNetworkURLSession::pendingSystemCompletionHandlerCount(), before);
}

TEST_F(ZUTNetworkTest, LoggingWithoutAndWithADelegate) {
  // With no delegate and debug mode off, Debug and Notice are silent, while the Error and Info
  // messages below reach the console.
  network_->ZUTNetwork_logWithLevelMessageCodeMessage(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeNetwork000,
                                                      "quiet");
  network_->ZUTNetwork_logWithLevelMessageCodeMessage(kZUTNetworkLogLevelNotice, kZUTNetworkMessageCodeNetwork000,
                                                      "quiet");
  EXPECT_TRUE(console_.empty());
  // Contexts follow the message after a colon, separated by commas, and an empty value is written
  // as (nil).
  network_->ZUTNetwork_logWithLevelMessageCodeMessageContexts(
      kZUTNetworkLogLevelError, kZUTNetworkMessageCodeNetwork002, "Failed", {Value(3), Value()});
  // Empty and missing messages get different placeholder texts, so the log shows which of the two
  // it was.
  network_->ZUTNetwork_logWithLevelMessageCodeMessage(kZUTNetworkLogLevelInfo, kZUTNetworkMessageCodeNetwork000, "");
  network_->setDebugModeEnabled(true);
  network_->ZUTNetwork_logWithLevelMessageCodeMessage(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeNetwork000,
                                                      std::nullopt);
  EXPECT_EQ(console_, (std::vector<std::string>{"<Zoderi/Utilities/Network/ERROR> Failed: 3, (nil)",
                                                "<Zoderi/Utilities/Network/INFO> (Message was empty)",
                                                "<Zoderi/Utilities/Network/DEBUG> (Message was nil)"}));

  auto recorder = std::make_shared<LogRecorder>();
  network_->setLoggerDelegate(recorder);
  network_->setLoggerDelegate(nullptr);  // refused: the recorder stays
  network_->ZUTNetwork_logWithLevelMessageCodeMessage(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeNetwork001,
                                                      "to delegate");
  Outcome outcome;
  network_->getURL(server_.url("/get"), std::nullopt, nullptr, false, capture(outcome));
  ASSERT_TRUE(waitFor(outcome));
  // Still the three lines from before: once a delegate is set, messages go to it and no longer to
  // the console.
  EXPECT_EQ(console_.size(), 3u);
  // At least two, because the client may log more during the request; only the test's own message
  // and the first one from the client are compared.
  ASSERT_GE(recorder->lines.size(), 2u);
  EXPECT_EQ(recorder->lines[0], (std::pair<long, std::string>{900001, "to delegate"}));
  EXPECT_EQ(recorder->lines[1], (std::pair<long, std::string>{900001, "Downloading data. Host"}));
}

TEST_F(ZUTNetworkTest, ReachabilityDrivesTheConnectedFlag) {
  auto listener = std::make_shared<ReachabilityListener>();
  network_->setReachabilityDelegate(listener);
  // The first report, from unknown to connected, already counts as one change.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return network_->isNetworkConnected(); }, kTestWaitSeconds));
  // Reachable together with "connection required" counts as not connected, which brings the second
  // and last change.
  ReachabilitySettings::setFlagsForHost("127.0.0.1", kSCNetworkReachabilityFlagsReachable |
                                                         kSCNetworkReachabilityFlagsConnectionRequired);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !network_->isNetworkConnected(); }, kTestWaitSeconds));
  EXPECT_EQ(listener->changes, 2);
}

TEST_F(ZUTNetworkTest, CompletionIsDroppedOnceTheClientIsGone) {
  Outcome outcome;
  // Taken before the request starts, so falling below this value plus one means that the request's
  // session has ended.
  size_t sessions = URLSession::liveSessionCount();
  ASSERT_TRUE(network_->getURL(server_.url("/get-stall"), std::nullopt, nullptr, false, capture(outcome)));
  // The client goes while the server still holds the answer, so the answer arrives when nobody is
  // left to receive it.
  network_.reset();
  server_.openGate();
  RunLoop::main().runUntil([&] { return URLSession::liveSessionCount() < sessions + 1; }, kTestWaitSeconds);
  RunLoop::main().runOnce();
  EXPECT_EQ(outcome.calls, 0);
}

}  // namespace
