// URL sessions against hostile servers: every exchange ends by its deadline, keeps at most its
// body cap (counted after inflation) and refuses heads with too many fields, with a clear error.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/FileManager.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/RawLoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

namespace {

// gzip's own compression of count zero bytes.
std::string gzipOfZeros(size_t count) {
  return commandOutput("head -c " + std::to_string(count) + " /dev/zero | gzip -9c");
}

// What Python's zlib writes for an expression over c, a compressor of the wrapping given (31 gzip,
// 15 zlib, -15 bare deflate), and p, a payload of 4,500 bytes.
constexpr size_t kPayloadLength = 4500;
std::string zlibOutput(int wrapping, const std::string& expression) {
  return commandOutput(
      "python3 -c \"import sys, zlib; p = b'settings ' * 500; c = zlib.compressobj(9, zlib.DEFLATED, " +
      std::to_string(wrapping) + "); sys.stdout.buffer.write(" + expression + ")\"");
}

std::string pathOf(const std::string& head) {
  size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// Keeps only counts of what arrives, so that the test itself holds no body.
class CountingDelegate : public URLSessionDelegate {
 public:
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.bounds.delegate");
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t streamed = 0;
  int64_t downloaded = -1;
  bool done = false;
  std::optional<Error> error;

  void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                      const Data& data) override {
    std::lock_guard<std::mutex> lock(mutex);
    streamed += data.size();
    cv.notify_all();
  }
  void didFinishDownloadingToURL(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                 const std::string& location) override {
    std::lock_guard<std::mutex> lock(mutex);
    downloaded = static_cast<int64_t>(FileManager::readData(location).value_or(Data()).size());
  }
  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                            const std::optional<Error>& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    error = e;
    done = true;
    cv.notify_all();
  }
};

enum class Way { completion, delegate, download };

struct Outcome {
  std::optional<Error> error;
  uint64_t kept = 0;  // body bytes handed over, whichever way
  bool finished = false;
  double seconds = 0;
  std::shared_ptr<HTTPURLResponse> response;
};

Outcome fetch(const std::string& url, const URLSessionConfiguration& config, Way way) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto session = URLSession::sessionWithConfiguration(config, delegate, delegate->queue);
  auto started = std::chrono::steady_clock::now();
  std::shared_ptr<URLSessionTask> task;
  Outcome outcome;
  if (way == Way::completion) {
    task = session->dataTaskWithRequest(URLRequest(url), [delegate, &outcome](const std::optional<Data>& data,
                                                                              const std::shared_ptr<HTTPURLResponse>&,
                                                                              const std::optional<Error>& error) {
      std::lock_guard<std::mutex> lock(delegate->mutex);
      outcome.kept = data ? data->size() : 0;
      delegate->error = error;
      delegate->done = true;
      delegate->cv.notify_all();
    });
  } else if (way == Way::delegate) {
    task = session->dataTaskWithRequest(URLRequest(url));
  } else {
    task = session->downloadTaskWithRequest(URLRequest(url));
  }
  task->resume();
  {
    std::unique_lock<std::mutex> lock(delegate->mutex);
    // Only a safety net against a task that never ends: the test run's hour, far past every deadline
    // used here however slowly a loaded machine runs the transfer.
    outcome.finished = delegate->cv.wait_for(lock, kTestWait, [&] { return delegate->done; });
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.error = delegate->error;
    if (way == Way::delegate) outcome.kept = delegate->streamed;
    if (way == Way::download) outcome.kept = delegate->downloaded < 0 ? 0 : uint64_t(delegate->downloaded);
  }
  outcome.response = task->response();
  session->invalidateAndCancel();
  return outcome;
}

URLSessionConfiguration bounded(double deadline, uint64_t cap) {
  auto config = URLSessionConfiguration::defaultSessionConfiguration();
  config.setTimeoutIntervalForResource(deadline);
  config.setMaximumResponseBodyLength(cap);
  return config;
}

// One server plays every hostile peer, by path.
class HostileServerTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCap = 64 * 1024;

  HostileServerTest()
      : server_(
            [this](RawLoopbackServer& server, int socket, const std::string& head) { answer(server, socket, head); }) {}

  void answer(RawLoopbackServer& server, int socket, const std::string& head) {
    std::string path = pathOf(head);
    if (path == "/trickle") {
      // One byte every 20 ms of an announced 1,000: never idle, done only after 20 s.
      if (!server.send(socket, rawHead(200, {"Content-Length: 1000"}))) return;
      while (server.send(socket, "x") && server.pause(0.02)) {}
    } else if (path.rfind("/hop/", 0) == 0) {
      // Each hop answers after 0.15 s; the fourth answers with a body.
      int hop = std::stoi(path.substr(5));
      if (!server.pause(0.15)) return;
      if (hop < 4) {
        server.send(socket, rawHead(302, {"Location: /hop/" + std::to_string(hop + 1), "Content-Length: 0"}));
      } else {
        server.send(socket, rawHead(200, {"Content-Length: 4"}) + "done");
      }
    } else if (path == "/huge") {
      // Announces 512 MiB and would send them.
      if (!server.send(socket, rawHead(200, {"Content-Length: 536870912"}))) return;
      std::string block(65536, '\0');
      for (int i = 0; i < 8192 && server.send(socket, block); ++i) {}
    } else if (path == "/endless") {
      if (!server.send(socket, rawHead(200, {"Transfer-Encoding: chunked"}))) return;
      std::string chunk = "10000\r\n" + std::string(65536, 'e') + "\r\n";
      while (server.send(socket, chunk)) {}
    } else if (path.rfind("/gzip/", 0) == 0) {
      std::string body = gzipOfZeros(std::stoull(path.substr(6)));
      server.send(socket,
                  rawHead(200, {"Content-Encoding: gzip", "Content-Length: " + std::to_string(body.size())}) + body);
    } else if (path.rfind("/plain/", 0) == 0) {
      size_t size = std::stoull(path.substr(7));
      server.send(socket, rawHead(200, {"Content-Length: " + std::to_string(size)}) + std::string(size, 'p'));
    } else if (path == "/fields" || path == "/repeated" || path == "/long-field" || path == "/long-fields") {
      std::vector<std::string> fields;
      if (path == "/long-field") {
        fields.push_back("X-Long: " + std::string(300 * 1024, 'v'));
      } else if (path == "/long-fields") {
        for (int i = 0; i < 4; ++i) fields.push_back("X-Long: " + std::string(80 * 1024, 'v'));
      } else {
        for (int i = 0; i < 100000; ++i)
          fields.push_back(path == "/fields" ? "X-F" + std::to_string(i) + ": v" : "X-Same: " + std::to_string(i));
      }
      fields.push_back("Content-Length: 0");
      server.send(socket, rawHead(200, fields));
    } else if (path.rfind("/coded/", 0) == 0) {
      std::pair<std::string, std::string> coded;
      {
        std::lock_guard<std::mutex> lock(codedMutex_);
        coded = coded_.at(std::stoul(path.substr(7)));
      }
      server.send(socket, rawHead(200, {"Content-Encoding: " + coded.first,
                                        "Content-Length: " + std::to_string(coded.second.size())}) +
                              coded.second);
    } else if (path == "/merged") {
      server.send(socket, rawHead(200, {"X-A: 1", "X-B: b", "x-a: 2", "X-A:3", "Content-Length: 0"}));
    }
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  // The path at which the server answers with this Content-Encoding and body.
  std::string codedPath(const std::string& encoding, const std::string& body) {
    std::lock_guard<std::mutex> lock(codedMutex_);
    coded_.emplace_back(encoding, body);
    return "/coded/" + std::to_string(coded_.size() - 1);
  }

  TemporarySandbox sandbox_;
  std::mutex codedMutex_;
  std::vector<std::pair<std::string, std::string>> coded_;
  RawLoopbackServer server_;
};

TEST_F(HostileServerTest, TheDeadlineCoversTheWholeTaskWhateverTheServerDoes) {
  struct Case {
    const char* path;
    const char* what;
  } cases[] = {
      {"/trickle", "a body that never pauses long enough for the idle time-out"},
      {"/hop/1", "four hops of 0.15 s each, every one within the deadline"},
  };
  const double deadline = 0.4;
  for (const auto& c : cases) {
    Outcome outcome = fetch(url(c.path), bounded(deadline, kCap), Way::completion);
    ASSERT_TRUE(outcome.finished) << c.what;
    ASSERT_TRUE(outcome.error) << c.what;
    EXPECT_EQ(outcome.error->code(), kURLErrorTimedOut) << c.what;
    EXPECT_EQ(outcome.kept, 0u) << c.what;
    EXPECT_GE(outcome.seconds, deadline * 0.95) << c.what;
  }
  // With time enough, the same hops complete (a bound no busy machine reaches).
  Outcome enough = fetch(url("/hop/1"), bounded(60, kCap), Way::completion);
  EXPECT_FALSE(enough.error);
  EXPECT_EQ(enough.kept, 4u);
}

TEST_F(HostileServerTest, BodiesPastTheCapStopTheTransferWhicheverWayTheyWouldBeKept) {
  struct Case {
    std::string path;
    Way way;
    std::optional<int64_t> code;  // nullopt: accepted whole
    uint64_t kept;
  } cases[] = {
      {"/huge", Way::completion, kURLErrorDataLengthExceedsMaximum, 0},
      {"/huge", Way::download, kURLErrorDataLengthExceedsMaximum, 0},
      {"/endless", Way::delegate, kURLErrorDataLengthExceedsMaximum, kCap},  // at most the cap was handed on
      {"/endless", Way::completion, kURLErrorDataLengthExceedsMaximum, 0},
      // 16 MiB of zeros in 16 KiB of gzip: counted as they are inflated.
      {"/gzip/16777216", Way::completion, kURLErrorDataLengthExceedsMaximum, 0},
      {"/gzip/16777216", Way::download, kURLErrorDataLengthExceedsMaximum, 0},
      {"/gzip/" + std::to_string(kCap), Way::completion, std::nullopt, kCap},
      {"/gzip/" + std::to_string(kCap + 1), Way::completion, kURLErrorDataLengthExceedsMaximum, 0},
      {"/plain/" + std::to_string(kCap), Way::download, std::nullopt, kCap},
      {"/plain/" + std::to_string(kCap + 1), Way::delegate, kURLErrorDataLengthExceedsMaximum, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " way " + std::to_string(static_cast<int>(c.way)));
    Outcome outcome = fetch(url(c.path), bounded(10, kCap), c.way);
    ASSERT_TRUE(outcome.finished);
    if (c.code) {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code(), *c.code);
      EXPECT_NE(outcome.error->localizedDescription().find(std::to_string(kCap)), std::string::npos);
      EXPECT_LE(outcome.kept, c.kept);
    } else {
      EXPECT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.kept, c.kept);
    }
  }
}

// A body is taken only when its content encoding reads through to its end: a stream cut short
// (even where every byte so far inflates, at a flush point, with a Content-Length that matches
// what was sent), with bytes past its end or a bad checksum fails as undecodable, whichever way the
// body would be kept, and nothing of it is kept whole.
TEST_F(HostileServerTest, BodiesWhoseEncodingDoesNotReadToItsEndAreRefused) {
  const std::string whole = "c.compress(p) + c.flush()";
  const std::string flushed = "c.compress(p) + c.flush(zlib.Z_SYNC_FLUSH)";
  struct Case {
    std::string encoding;
    int wrapping;
    std::string expression;
    std::optional<int64_t> code;  // nullopt: the payload, whole
  } cases[] = {
      {"gzip", 31, whole, std::nullopt},
      {"X-Gzip", 31, whole, std::nullopt},
      {"gzip", 31, flushed, kURLErrorCannotDecodeContentData},
      {"gzip", 31, "(" + whole + ")[:-8]", kURLErrorCannotDecodeContentData},  // without its trailer
      {"gzip", 31, "(" + whole + ")[:-3]", kURLErrorCannotDecodeContentData},
      {"gzip", 31, whole + " + b'garbage'", kURLErrorCannotDecodeContentData},
      {"gzip", 31, whole + " * 2", kURLErrorCannotDecodeContentData},
      {"gzip", 31, "(lambda z: z[:-8] + bytes([z[-8] ^ 1]) + z[-7:])(" + whole + ")", kURLErrorCannotDecodeContentData},
      {"deflate", 15, whole, std::nullopt},
      {"deflate", -15, whole, std::nullopt},
      {"deflate", 15, flushed, kURLErrorCannotDecodeContentData},
      {"deflate", -15, flushed, kURLErrorCannotDecodeContentData},
      {"deflate", 15, whole + " + b'x'", kURLErrorCannotDecodeContentData},
      {"deflate, gzip", 31, "c.compress(zlib.compress(p)) + c.flush()", std::nullopt},
      {"gzip, gzip", 31, whole, kURLErrorCannotDecodeContentData},  // one of the two codings its head names
      {"identity", 31, "p", std::nullopt},
      {"x-unknown", 31, "p", kURLErrorCannotDecodeContentData},
      // Small on the wire, past the cap once inflated.
      {"deflate", 15, "c.compress(bytes(100000)) + c.flush()", kURLErrorDataLengthExceedsMaximum},
  };
  for (const auto& c : cases) {
    std::string body = zlibOutput(c.wrapping, c.expression);
    ASSERT_FALSE(body.empty()) << c.expression;
    std::string path = codedPath(c.encoding, body);
    for (Way way : {Way::completion, Way::delegate, Way::download}) {
      SCOPED_TRACE(c.encoding + " (" + std::to_string(c.wrapping) + ") " + c.expression + " way " +
                   std::to_string(static_cast<int>(way)));
      Outcome outcome = fetch(url(path), bounded(10, kCap), way);
      ASSERT_TRUE(outcome.finished);
      if (!c.code) {
        EXPECT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.kept, kPayloadLength);
        continue;
      }
      if (!outcome.error) {
        ADD_FAILURE() << "taken as whole";
        continue;
      }
      EXPECT_EQ(outcome.error->code(), *c.code) << outcome.error->description();
      if (way != Way::delegate) { EXPECT_EQ(outcome.kept, 0u); }
    }
  }
  // An answer without body bytes has nothing to decode, whatever its head says.
  Outcome empty = fetch(url(codedPath("gzip", "")), bounded(10, kCap), Way::completion);
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(empty.kept, 0u);
}

TEST_F(HostileServerTest, HeadsWithTooManyOrTooLongFieldsAreRefused) {
  for (const char* path : {"/fields", "/repeated", "/long-field", "/long-fields"}) {
    Outcome outcome = fetch(url(path), bounded(10, kCap), Way::completion);
    ASSERT_TRUE(outcome.finished) << path;
    ASSERT_TRUE(outcome.error) << path;
    EXPECT_EQ(outcome.error->code(), kURLErrorBadServerResponse) << path << outcome.error->description();
  }
  // Repeated names are joined in their order under the first one's spelling.
  Outcome merged = fetch(url("/merged"), bounded(10, kCap), Way::completion);
  ASSERT_FALSE(merged.error);
  ASSERT_TRUE(merged.response);
  EXPECT_EQ(merged.response->valueForHTTPHeaderField("x-a").value_or(""), "1, 2, 3");
  EXPECT_EQ(merged.response->allHeaderFields().at(0).first, "X-A");
  EXPECT_EQ(merged.response->valueForHTTPHeaderField("X-B").value_or(""), "b");
}

// The process's normal end waits a few seconds at most for the transfers in flight: a quick one
// still finishes, one whose server trickles on is cut and fails as cancelled. The test ends the
// grace itself once the quick transfer has finished, instead of waiting the grace out. Runs in a
// child process (the dispatch layer cannot start again once stopped), which exits with 0 when both
// hold, and removes as it ends the sandbox that its fixture made anew.
void endWhileTransfersRun(const std::string& quickURL, const std::string& trickleURL) {
  auto trickle = std::make_shared<CountingDelegate>();
  auto quick = std::make_shared<CountingDelegate>();
  auto config = bounded(kTestWaitSeconds, 1 << 20);
  auto trickleSession = URLSession::sessionWithConfiguration(config, trickle, trickle->queue);
  auto quickSession = URLSession::sessionWithConfiguration(config, quick, quick->queue);
  trickleSession->dataTaskWithRequest(URLRequest(trickleURL))->resume();
  // The quick transfer starts once the trickle has streamed its first bytes (or has ended, which
  // fails the test), however late a loaded machine makes that.
  {
    std::unique_lock<std::mutex> lock(trickle->mutex);
    if (!waitedOrSaid(waitFor(
            trickle->cv, lock, [&] { return trickle->streamed > 0 || trickle->done; },
            "first bytes or end of the trickling transfer")))
      TemporarySandbox::exitProcess(5);
    if (trickle->streamed == 0) TemporarySandbox::exitProcess(3);
  }
  // Runs after the network's own end handler, as the end begins: the grace, not yet over, lasts
  // until the quick transfer has ended, then ends at once.
  DispatchAddProcessEndHandler([quick] {
    if (!URLSession::hasProcessEndBegun() || URLSession::isPastProcessEndGrace()) TemporarySandbox::exitProcess(4);
    std::unique_lock<std::mutex> lock(quick->mutex);
    if (!waitedOrSaid(waitFor(
            quick->cv, lock, [&] { return quick->done; }, "end of the quick transfer")))
      TemporarySandbox::exitProcess(6);
    URLSession::setProcessEndGrace(0);
  });
  quickSession->dataTaskWithRequest(URLRequest(quickURL))->resume();
  DispatchDrainAllAndStop();
  std::lock_guard<std::mutex> quickLock(quick->mutex);
  if (!quick->done || quick->error) TemporarySandbox::exitProcess(1);
  std::lock_guard<std::mutex> trickleLock(trickle->mutex);
  if (!trickle->done || !trickle->error || trickle->error->code() != kURLErrorCancelled)
    TemporarySandbox::exitProcess(2);
  TemporarySandbox::exitProcess(0);
}

TEST_F(HostileServerTest, TheProcessEndCutsATransferThatWouldHoldItUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWhileTransfersRun(url("/plain/4"), url("/trickle")), ::testing::ExitedWithCode(0), "");
}

// Work on its way to a transfer when the end is asked for (an upload of what an earlier run left,
// still being assembled) reaches it before the grace begins, however long a busy machine makes
// that work: its request is resumed before the end has begun, and it is sent. The work waits for
// the end to be asked for; the end waits for the work's handle. Runs in a child, as above.
void endWhileATransferIsOnItsWay(const std::string& quickURL) {
  auto quick = std::make_shared<CountingDelegate>();
  auto session = URLSession::sessionWithConfiguration(bounded(kTestWaitSeconds, 1 << 20), quick, quick->queue);
  struct Asked {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool resumedBeforeTheEnd = false;
  };
  auto asked = std::make_shared<Asked>();
  DispatchQueue::global()->async([asked, session, quickURL, onItsWay = URLSession::transferOnItsWay()] {
    std::unique_lock<std::mutex> lock(asked->mutex);
    if (!waitedOrSaid(waitFor(
            asked->cv, lock, [&] { return asked->ended; }, "the process end to be asked for")))
      TemporarySandbox::exitProcess(7);
    session->dataTaskWithRequest(URLRequest(quickURL))->resume();
    asked->resumedBeforeTheEnd = !URLSession::hasProcessEndBegun();
  });
  // Runs after the network's own end handler: the grace lasts until the transfer has ended.
  DispatchAddProcessEndHandler([quick] {
    std::unique_lock<std::mutex> lock(quick->mutex);
    if (!waitedOrSaid(waitFor(
            quick->cv, lock, [&] { return quick->done; }, "end of the transfer on its way")))
      TemporarySandbox::exitProcess(8);
    URLSession::setProcessEndGrace(0);
  });
  {
    std::lock_guard<std::mutex> lock(asked->mutex);
    asked->ended = true;
  }
  asked->cv.notify_all();
  DispatchDrainAllAndStop();
  std::lock_guard<std::mutex> lock(asked->mutex);
  if (!asked->resumedBeforeTheEnd) TemporarySandbox::exitProcess(1);
  std::lock_guard<std::mutex> quickLock(quick->mutex);
  if (!quick->done || quick->error) TemporarySandbox::exitProcess(2);
  TemporarySandbox::exitProcess(0);
}

TEST_F(HostileServerTest, TheProcessEndLetsATransferOnItsWayStartBeforeItsGraceBegins) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWhileATransferIsOnItsWay(url("/plain/4")), ::testing::ExitedWithCode(0), "");
}

TEST(URLSessionLoopbackTest, OnlyLocalhostAnd127AndTheIPv6LoopbackAreLoopback) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.254.3", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"localhost.example", false},
      {"localhost.", false},
      {"127.0.0.1.example", false},
      {"127.evil", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"0x7f.0.0.1", false},
      {"::2", false},
      {"::ffff:127.0.0.1", false},
      {"0.0.0.0", false},
      {"2130706433", false},
      {"127.1", false},
      {"", false},
      {"[::1", false},
      {"[localhost]", false},
      {"[127.0.0.1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SecureTransport::isLoopbackHost(c.host), c.loopback) << c.host;
  // Plain HTTP between loopback servers only: a name that merely begins like one is elsewhere.
  EXPECT_TRUE(URLSession::isRedirectAllowed("http://localhost:1/x", "http://127.0.0.2:2/y"));
  EXPECT_TRUE(URLSession::isRedirectAllowed("http://[::1]:1/x", "http://localhost/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://localhost:1/x", "http://localhost.example/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://localhost.example/x", "http://localhost/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://127.0.0.1/x", "http://127.0.0.1.example/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://127.0.0.1/x", "http://localhost@example.com/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://127.0.0.1/x", "http://example.com\\@127.0.0.1/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://127.0.0.1/x", "https:example.com/y"));
}

}  // namespace
