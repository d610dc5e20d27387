// URL sessions against a loopback server: tasks, delegate order, redirects, failures, invalidation.
#include "platform/network/URLSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLError.h"
#include "platform/network/URLOrigin.h"
#include "tests/support/DispatchWait.h"
#include "tests/support/LoadedImages.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Drives URL sessions against an HTTP server in the same process and checks what reaches the
// server, the delegate and the completion handlers. A test makes a session through the fixture,
// resumes a task, then blocks until the recording delegate, called back on its own dispatch queue,
// has noted the awaited event. The delegate's mutex guards what the callbacks write, and its
// condition variable wakes the waiting test. Transfers held back, library loading and the end of
// the process are state of the whole process, so the tests that need that state untouched run in a
// child process and answer with an exit code.
class RecordingDelegate : public URLSessionDelegate {
 public:
  // Each delegate has a queue of its own, handed to the session along with it, so note() can tell
  // whether a callback came where it was asked for.
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.delegate");
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  // Body pieces are appended as they come and never cleared, so this holds the whole body however
  // the transport splits it, but also runs on across tasks that share a delegate.
  Data received;
  std::string downloaded;
  bool downloadFileExisted = false;
  std::optional<Error> error;
  // A count rather than a flag, so that a second completion of the same task would show.
  int completions = 0;
  bool invalidated = false;
  bool backgroundEventsDone = false;
  // Starts true and is never set back to true: one callback off the queue leaves it false for
  // good.
  bool allOnQueue = true;
  bool decideRedirects = false;
  bool followRedirects = true;
  std::vector<int64_t> redirectStatuses;

  // Call it with the mutex held, since it writes shared fields without locking; locking here would
  // deadlock, because the callbacks already hold this non-recursive mutex. A waiter woken by the
  // notify gets the mutex once the callback has let go of it, so it sees all that the callback
  // stored.
  void note(const std::string& event) {
    if (!queue->isCurrent()) allOnQueue = false;
    events.push_back(event);
    cv.notify_all();
  }
  void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                      const Data& data) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.insert(received.end(), data.begin(), data.end());
    note("data");
  }
  void didFinishDownloadingToURL(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                 const std::string& location) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The file is looked at inside the callback because it is gone afterwards; a test that waited
    // and then opened the location would find nothing.
    downloadFileExisted = FileManager::defaultManager()->fileExistsAtPath(location);
    // A file that cannot be read gives an empty string here, which then fails the comparison in
    // the test instead of throwing on the delegate queue.
    downloaded = DataUtil::toString(FileManager::readData(location).value_or(Data()));
    // The location travels in the event text so that a test can cut it out later and check that
    // the file was removed.
    note("download:" + location);
  }
  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                            const std::optional<Error>& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    error = e;
    completions++;
    note("complete");
  }
  // While this is false the session follows redirects by itself, and no "redirect" event is
  // recorded.
  bool respondsToRedirection() const override { return decideRedirects; }
  void willPerformHTTPRedirection(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                  const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& next,
                                  RedirectCompletion completion) override {
    {
      // The lock covers just the recording and ends before the completion is called, so whatever
      // the completion sets off is free to enter another callback that takes the same mutex.
      std::lock_guard<std::mutex> lock(mutex);
      redirectStatuses.push_back(response->statusCode());
      note("redirect");
    }
    // Handing back the proposed request follows the redirect unchanged; nullopt refuses it, and
    // the redirect's own answer becomes the task's result.
    completion(followRedirects ? std::optional<URLRequest>(next) : std::nullopt);
  }
  void didFinishEventsForBackgroundURLSession(const std::shared_ptr<URLSession>&) override {
    std::lock_guard<std::mutex> lock(mutex);
    backgroundEventsDone = true;
    note("background");
  }
  void didBecomeInvalidWithError(const std::shared_ptr<URLSession>&, const std::optional<Error>&) override {
    std::lock_guard<std::mutex> lock(mutex);
    invalidated = true;
    note("invalid");
  }
  // Every wait is for a callback that comes: the bound, the test run's hour, only stops a hang.
  bool waitFor(const std::function<bool()>& predicate, double seconds = kTestWaitSeconds) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs with the mutex held, so it may read the fields directly but must not
    // lock. It is tested before the first sleep, so an event that came before the wait is not
    // missed; false means it still did not hold when the time ran out.
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), predicate);
  }
  bool waitForCompletion() {
    // This stays true after the first completion, so a second task on the same delegate needs the
    // count set back to 0, or a fresh delegate.
    return waitFor([this] { return completions > 0; });
  }
};

class URLSessionTest : public ::testing::Test {
 protected:
  // Routes shared by several tests are set up here; a test that needs more adds them through
  // server_.server() before it sends its request. The handlers that record a request do so before
  // they answer, so a finished task's request is already in the list.
  URLSessionTest() {
    auto& s = server_.server();
    s.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_header("X-Answer", "42");
      res.set_content("hello world", "text/plain");
    });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_content(req.body, "application/octet-stream");
    });
    s.Post("/see-other", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.status = 303;
      // The location is relative, so the client has to resolve it against the URL it asked for.
      res.set_header("Location", "/hello");
    });
    s.Get("/found", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.status = 302;
      res.set_header("Location", "/hello");
      // The redirect has a body of its own, so a test can tell a refused redirect ("moved") from a
      // followed one ("hello world").
      res.set_content("moved", "text/plain");
    });
    s.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
      // The answer announces 1000 bytes but gives 100: the first call has offset 0 and writes
      // them, the next has offset 100 and returns false, which ends the connection with 900 bytes
      // owed.
      res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // cut off after the first part
        std::string part(100, 'x');
        sink.write(part.data(), part.size());
        return true;
      });
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Nothing is sent until the gate opens, neither headers nor body, so the client sees a
      // connection that was accepted and then stays silent.
      server_.waitAtGate();
      res.set_content("late", "text/plain");
    });
  }

  std::shared_ptr<URLSession>
  session(URLSessionConfiguration config = URLSessionConfiguration::defaultSessionConfiguration()) {
    // The session made before is replaced, not invalidated, and TearDown reaches just the last
    // one. A test that calls this repeatedly has to invalidate each session itself first.
    session_ = URLSession::sessionWithConfiguration(config, delegate_, delegate_->queue);
    return session_;
  }
  void TearDown() override {
    // Null when a test made no session. Some tests have invalidated theirs already, so this may be
    // a second invalidation of the same session.
    if (session_) session_->invalidateAndCancel();
  }

  // Members are destroyed in reverse order, so the fixture lets go of its session and delegate
  // before the server stops, and the server stops before the sandbox is removed.
  TemporarySandbox sandbox_;
  LoopbackServer server_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<URLSession> session_;
};

TEST_F(URLSessionTest, DataTaskWithCompletionGivesStatusHeadersBodyAndURL) {
  URLRequest request(server_.url("/hello"));
  request.setValueForHTTPHeaderField("yes", "X-Test");
  // The handler runs on another thread and captures these locals by reference, so the test has to
  // wait for it before they go out of scope.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::shared_ptr<HTTPURLResponse> response;
  std::optional<Data> body;
  auto task = session()->dataTaskWithRequest(
      request,
      [&](const std::optional<Data>& d, const std::shared_ptr<HTTPURLResponse>& r, const std::optional<Error>& e) {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_FALSE(e.has_value());
        response = r;
        body = d;
        done = true;
        cv.notify_all();
      });
  task->resume();
  std::unique_lock<std::mutex> lock(m);
  // The wait gives up the lock while sleeping and has it again on return, so response and body are
  // read below under the lock that the handler wrote them with.
  ASSERT_TRUE(cv.wait_for(lock, kTestWait, [&] { return done; }));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 200);
  // The server sent "X-Answer"; the lower-case lookup checks that field names match whatever their
  // case.
  EXPECT_EQ(response->valueForHTTPHeaderField("x-answer").value_or(""), "42");
  EXPECT_EQ(response->URL(), server_.url("/hello"));
  EXPECT_EQ(DataUtil::toString(*body), "hello world");
  EXPECT_EQ(server_.requests().at(0).header("X-Test"), "yes");
  EXPECT_EQ(delegate_->completions, 0);  // the completion replaces the delegate's callbacks
}

TEST_F(URLSessionTest, UploadDeliversDataThenOneCompletionOnTheDelegateQueue) {
  URLRequest request(server_.url("/echo"));
  request.setHTTPMethod("POST");
  request.setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
  Data body(70000);
  // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating, as 7
  // is odd: index 36 gives 252, index 37 gives 259, stored as 3. A lost, doubled or swapped piece
  // of the body therefore shows in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  auto task = session()->uploadTaskWithRequest(request, body);
  task->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  std::lock_guard<std::mutex> lock(delegate_->mutex);
  EXPECT_FALSE(delegate_->error.has_value());
  EXPECT_EQ(delegate_->received, body);
  // Just the last event is fixed: the number of "data" events before it depends on how the
  // transport cuts up the 70000 bytes.
  EXPECT_EQ(delegate_->events.back(), "complete");
  EXPECT_TRUE(delegate_->allOnQueue);
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
  EXPECT_EQ(task->response()->statusCode(), 200);
}

TEST_F(URLSessionTest, UploadFromFileAndMissingFile) {
  std::string file = sandbox_.path() + "/body.bin";
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("from file"), file, true));
  URLRequest request(server_.url("/echo"));
  request.setHTTPMethod("POST");
  // The test keeps no reference to this task, so the session has to hold on to it until it
  // completes.
  session()->uploadTaskWithRequestFromFile(request, file)->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  EXPECT_EQ(DataUtil::toString(delegate_->received), "from file");

  // The first delegate already counts one completion, so waiting on it again would return at once;
  // the second task gets its own delegate and session.
  auto other = std::make_shared<RecordingDelegate>();
  auto second =
      URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), other, other->queue);
  auto task = second->uploadTaskWithRequestFromFile(request, sandbox_.path() + "/missing.bin");
  task->resume();
  ASSERT_TRUE(other->waitForCompletion());
  ASSERT_TRUE(other->error.has_value());
  // A missing file does not make the task creation fail: the task is returned and resumed as
  // usual, and the error comes through the delegate's completion, without a response.
  EXPECT_EQ(other->error->code(), kURLErrorFileDoesNotExist);
  EXPECT_FALSE(task->response());
  second->invalidateAndCancel();
}

TEST_F(URLSessionTest, DownloadFileIsReadableInTheCallbackAndRemovedAfterIt) {
  session()->downloadTaskWithRequest(URLRequest(server_.url("/hello")))->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  std::lock_guard<std::mutex> lock(delegate_->mutex);
  EXPECT_TRUE(delegate_->downloadFileExisted);
  EXPECT_EQ(delegate_->downloaded, "hello world");
  ASSERT_GE(delegate_->events.size(), 2u);
  // Dropping the 9 characters of "download:" leaves the path. It is the first event because a
  // download task reports no "data" events.
  std::string location = delegate_->events[0].substr(std::string("download:").size());
  // Completion has been noted by now, so the file must have been removed between the download
  // callback and the end of this wait.
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(location));
  EXPECT_EQ(delegate_->events[1], "complete");
}

TEST_F(URLSessionTest, RedirectsAreDecidedByTheDelegate) {
  // Without a decision the transport follows; a 303 after a POST becomes a GET without body.
  URLRequest post(server_.url("/see-other"));
  post.setHTTPMethod("POST");
  post.setValueForHTTPHeaderField("text/plain", "Content-Type");
  auto task = session()->uploadTaskWithRequest(post, DataUtil::fromString("payload"));
  task->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  EXPECT_EQ(task->response()->statusCode(), 200);
  EXPECT_EQ(DataUtil::toString(delegate_->received), "hello world");
  auto seen = server_.requests();
  // Both hops went to the same server: index 0 is the POST to /see-other, index 1 the request that
  // followed it to /hello.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  // The type described a body that is no longer sent, so it has to go together with the body.
  EXPECT_FALSE(seen[1].hasHeader("Content-Type"));

  // A refused redirect ends the task with the redirect's own answer and body.
  auto refusing = std::make_shared<RecordingDelegate>();
  refusing->decideRedirects = true;
  refusing->followRedirects = false;
  auto other = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), refusing,
                                                    refusing->queue);
  auto refused = other->dataTaskWithRequest(URLRequest(server_.url("/found")));
  refused->resume();
  ASSERT_TRUE(refusing->waitForCompletion());
  EXPECT_EQ(refused->response()->statusCode(), 302);
  EXPECT_EQ(DataUtil::toString(refusing->received), "moved");
  // Exactly one entry: the delegate was asked once, and the refused answer started no further hop.
  EXPECT_EQ(refusing->redirectStatuses, std::vector<int64_t>{302});
  EXPECT_FALSE(refusing->error.has_value());
  other->invalidateAndCancel();
}

TEST_F(URLSessionTest, RedirectTargetsThatAreNeverFollowed) {
  EXPECT_TRUE(URLSession::isRedirectAllowed("http://a/x", "https://b/y"));
  EXPECT_TRUE(URLSession::isRedirectAllowed("https://a/x", "https://b/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("https://a/x", "http://b/y"));
  // Schemes are compared without regard to case, so upper case does not get a downgrade from HTTPS
  // past the rule.
  EXPECT_FALSE(URLSession::isRedirectAllowed("HTTPS://a/x", "HTTP://b/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://a/x", "file:///etc/passwd"));
  // Plain HTTP is followed only between loopback servers.
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://a/x", "http://b/y"));
  EXPECT_FALSE(URLSession::isRedirectAllowed("http://127.0.0.1:1/x", "http://example.com/y"));
  // The two loopback names and ports differ, which does not matter here: the rule asks whether
  // both ends are loopback, not whether they are the same server.
  EXPECT_TRUE(URLSession::isRedirectAllowed("http://127.0.0.1:1/x", "http://localhost:2/y"));
  // The loopback exception does not extend to leaving HTTPS: the downgrade is refused even for the
  // same host and port.
  EXPECT_FALSE(URLSession::isRedirectAllowed("https://127.0.0.1:1/x", "http://127.0.0.1:1/y"));

  // Host case is ignored and a missing port counts as the scheme's default, here 443. The next
  // line fails on 8443 against that implied 443.
  EXPECT_TRUE(URLSession::isSameOrigin("https://A.example/x", "https://a.example:443/y"));
  EXPECT_FALSE(URLSession::isSameOrigin("https://a.example/x", "https://a.example:8443/x"));
  EXPECT_FALSE(URLSession::isSameOrigin("http://a.example/x", "https://a.example/x"));
}

// A hostile server sends the client elsewhere: the other origin sees none of the headers the
// caller or the configuration set but the few that identify no one (an installation ID, a token,
// any field of the caller's own stays behind), whether the transport follows by itself or the
// delegate hands back the proposed request. A redirect within the origin keeps every header.
TEST_F(URLSessionTest, RedirectToAnotherOriginCarriesOnlyHeadersThatIdentifyNoOne) {
  // A second server has an address of its own, which makes it another origin to the client.
  LoopbackServer elsewhere;
  elsewhere.server().Get("/take", [&elsewhere](const httplib::Request& req, httplib::Response& res) {
    elsewhere.record(req);
    res.set_content("taken", "text/plain");
  });
  server_.server().Get("/send-away", [this, &elsewhere](const httplib::Request& req, httplib::Response& res) {
    server_.record(req);
    res.status = 302;
    res.set_header("Location", elsewhere.url("/take"));
  });
  server_.server().Get("/send-home", [this](const httplib::Request& req, httplib::Response& res) {
    server_.record(req);
    res.status = 302;
    res.set_header("Location", "/take-home");
  });
  server_.server().Get("/take-home", [this](const httplib::Request& req, httplib::Response& res) {
    server_.record(req);
    res.set_content("home", "text/plain");
  });
  URLSessionConfiguration config = URLSessionConfiguration::defaultSessionConfiguration();
  config.setCredentialHeaderNames({"X-Zudo-Api-Key"});
  // These three come from the configuration instead of the request, so the rule is tested on both
  // sources; the loops below leave them out when they fill in the request.
  config.setHTTPAdditionalHeaders({{"Cookie", "c=1"}, {"X-Extra", "session"}, {"Accept-Language", "fr"}});
  const std::vector<std::pair<std::string, std::string>> identifying = {{"Authorization", "ZIS_v2 refresh"},
                                                                        {"X-Zudo-Api-Key", "AIzaSecret"},
                                                                        {"X-Rodovadiruz-Installation-ID", "fid"},
                                                                        {"x-rodovadiruz-developer-token", "token"},
                                                                        {"X-Plain", "1"},
                                                                        {"Cookie", "c=1"},
                                                                        {"X-Extra", "session"}};
  const std::vector<std::pair<std::string, std::string>> neutral = {{"Accept", "application/json"},
                                                                    {"User-Agent", "corvantis/1"},
                                                                    {"Accept-Language", "fr"},
                                                                    {"Accept-Encoding", "gzip"}};
  // Four rounds share the two servers and the delegate, so the recorded requests pile up from
  // round to round and are picked from the end of the lists.
  for (bool sameOrigin : {false, true}) {
    for (bool delegateDecides : {false, true}) {
      SCOPED_TRACE(std::string(sameOrigin ? "same" : "other") + " origin, delegate " +
                   (delegateDecides ? "decides" : "silent"));
      delegate_->decideRedirects = delegateDecides;
      URLRequest request(server_.url(sameOrigin ? "/send-home" : "/send-away"));
      for (const auto& [name, value] : identifying)
        if (name != "Cookie" && name != "X-Extra") request.setValueForHTTPHeaderField(value, name);
      for (const auto& [name, value] : neutral)
        if (name != "Accept-Language") request.setValueForHTTPHeaderField(value, name);
      auto task = session(config)->dataTaskWithRequest(request);
      task->resume();
      ASSERT_TRUE(delegate_->waitFor([this] { return delegate_->completions > 0; }));
      ASSERT_FALSE(delegate_->error);
      auto here = server_.requests();
      auto there = sameOrigin ? here : elsewhere.requests();
      ASSERT_GE(here.size(), 1u);
      ASSERT_GE(there.size(), 1u);
      // A round within the origin leaves two entries on this server, one that leaves it just one.
      // After the third round the list has 4 entries, so the first hop is index 2 and the followed
      // one index 3; after the first round it has 1, and the first hop is index 0.
      const auto& first = here[here.size() - (sameOrigin ? 2 : 1)];
      const auto& followed = there.back();
      EXPECT_EQ(followed.path, sameOrigin ? "/take-home" : "/take");
      for (const auto& [name, value] : identifying) {
        EXPECT_EQ(first.header(name), value) << name;  // the first origin had them all
        // The recorder gives "<absent>" for a field that was not sent, which keeps a removed
        // header apart from one sent with an empty value.
        EXPECT_EQ(followed.header(name), sameOrigin ? value : "<absent>") << name;
      }
      for (const auto& [name, value] : neutral) EXPECT_EQ(followed.header(name), value) << name;
      // The session has to be invalidated here, because the next round's session() overwrites the
      // pointer and TearDown would no longer reach this one.
      session_->invalidateAndCancel();
      session_.reset();
      std::lock_guard<std::mutex> lock(delegate_->mutex);
      // Without this reset the next round's wait would return before its task had finished.
      delegate_->completions = 0;
    }
  }
}

TEST_F(URLSessionTest, BodyCutOffAfterTheHeadersIsAnError) {
  auto task = session()->dataTaskWithRequest(URLRequest(server_.url("/truncated")));
  task->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  // The empty block runs behind what is already on the queue, so a second completion waiting there
  // would have been counted before the check below.
  delegate_->queue->sync([] {});  // nothing after the completion
  std::lock_guard<std::mutex> lock(delegate_->mutex);
  ASSERT_TRUE(delegate_->error.has_value());
  EXPECT_EQ(delegate_->error->domain(), kURLErrorDomain);
  EXPECT_EQ(delegate_->error->code(), kURLErrorNetworkConnectionLost);
  EXPECT_EQ(delegate_->completions, 1);
  // The headers had arrived before the connection broke, so the task has both a response and an
  // error.
  EXPECT_EQ(task->response()->statusCode(), 200);
}

TEST_F(URLSessionTest, IdleTimeOutAndCancellation) {
  URLRequest slow(server_.url("/stall"));
  // The server stays silent at the gate, so 0.3 seconds pass without any data and the idle limit
  // ends the task.
  slow.setTimeoutInterval(0.3);
  session()->dataTaskWithRequest(slow)->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  ASSERT_TRUE(delegate_->error.has_value());
  EXPECT_EQ(delegate_->error->code(), kURLErrorTimedOut);

  auto other = std::make_shared<RecordingDelegate>();
  auto second =
      URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), other, other->queue);
  auto task = second->dataTaskWithRequest(URLRequest(server_.url("/stall")));
  task->resume();
  // The cancel follows at once, so it may come before or after the request has reached the server;
  // the task must end as cancelled either way.
  task->cancel();
  ASSERT_TRUE(other->waitForCompletion());
  EXPECT_EQ(other->error->code(), kURLErrorCancelled);
  second->invalidateAndCancel();
  // Lets the handlers still waiting at the gate finish.
  server_.openGate();
}

TEST_F(URLSessionTest, ConnectionRefusedHasNoResponse) {
  // Stays in scope until the test ends, so the port goes on refusing while the task tries to
  // connect.
  RefusingPort closed;
  auto task = session()->dataTaskWithRequest(URLRequest("http://127.0.0.1:" + std::to_string(closed.port()) + "/"));
  task->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  EXPECT_EQ(delegate_->error->code(), kURLErrorCannotConnectToHost);
  EXPECT_FALSE(task->response());
}

TEST_F(URLSessionTest, HeaderValuesWithLineBreaksAreRefused) {
  URLRequest request(server_.url("/hello"));
  // Sent as it stands, this value would end the header line and start a second header, X-Injected.
  EXPECT_FALSE(request.setValueForHTTPHeaderField("a\r\nX-Injected: 1", "X-Test"));
  EXPECT_FALSE(request.setValueForHTTPHeaderField("v", "Bad Name"));
  EXPECT_FALSE(request.setAllHTTPHeaderFields(Value::Dictionary{{"X-Ok", "1"}, {"X-Bad", "a\nb"}}));
  // One bad entry makes the call return false, yet the good one from the same dictionary is kept.
  // A count of 1 also shows that the two refused calls above left nothing behind.
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(request.valueForHTTPHeaderField("x-ok").value_or(""), "1");
}

TEST_F(URLSessionTest, InvalidationWaitsForTasksAndRefusesNewOnes) {
  auto s = session();
  auto task = s->dataTaskWithRequest(URLRequest(server_.url("/stall")));
  task->resume();
  s->finishTasksAndInvalidate();
  // A session that is finishing hands out no new tasks: the caller gets null and has to check for
  // it.
  EXPECT_EQ(s->dataTaskWithRequest(URLRequest(server_.url("/hello"))), nullptr);
  // The task is still waiting at the gate, so the session cannot have finished yet.
  EXPECT_FALSE(delegate_->invalidated);
  server_.openGate();
  ASSERT_TRUE(delegate_->waitFor([&] { return delegate_->invalidated; }));
  // The invalidation comes after the last task's completion, and "late" is short enough to arrive
  // as one piece of data.
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"data", "complete", "invalid"}));
  // The session has let go of its delegate once it is invalid, which ends the reference between
  // the two.
  EXPECT_EQ(s->delegate(), nullptr);
}

// A task resumed while transfers are held stays running without a request until they are let go.
TEST_F(URLSessionTest, HeldTransfersStartWhenReleased) {
  // The hold applies to the whole process, not to one session, so it has to be released before any
  // other transfer can go.
  URLSession::holdTransfers();
  std::mutex m;
  std::condition_variable cv;
  std::optional<int64_t> status;
  auto task = session()->dataTaskWithRequest(
      URLRequest(server_.url("/hello")),
      [&](const std::optional<Data>&, const std::shared_ptr<HTTPURLResponse>& r, const std::optional<Error>&) {
        std::lock_guard<std::mutex> lock(m);
        // A failed request gives -1, so the wait below ends and the comparison with 200 fails,
        // instead of the test hanging until the time limit.
        status = r ? r->statusCode() : -1;
        cv.notify_all();
      });
  task->resume();
  // The state changes with resume() itself, so Running does not mean that a request has gone out.
  EXPECT_EQ(task->state(), URLSessionTaskState::Running);
  EXPECT_TRUE(server_.requests().empty());
  URLSession::releaseHeldTransfers();
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, kTestWait, [&] { return status.has_value(); }));
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// A start deferred while transfers are held runs once they are let go, on another thread; one
// given when they are not held runs at once.
TEST_F(URLSessionTest, StartsWaitForHeldTransfers) {
  std::atomic<int> ran{0};
  URLSession::whenTransfersGo([&] { ran += 1; });
  EXPECT_EQ(ran.load(), 1);
  URLSession::holdTransfers();
  auto done = DispatchSemaphore::create();
  // The semaphore is captured by value, so the closure shares its ownership. The addition comes
  // before the signal, so the woken test reads the final count.
  URLSession::whenTransfersGo([&, done] {
    ran += 10;
    done->signal();
  });
  EXPECT_EQ(ran.load(), 1);
  URLSession::releaseHeldTransfers();
  ASSERT_TRUE(waitFor(done, "the deferred start to run"));
  // The starts add 1 and 10, so the sum tells which ran: 11 means each ran once, while 21 would
  // mean that the deferred one ran twice.
  EXPECT_EQ(ran.load(), 11);
}

TEST_F(URLSessionTest, BackgroundEventsReachTheLiveSessionOfTheIdentifier) {
  session(URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("bg.one"));
  // False tells the caller that no live session has this identifier.
  EXPECT_FALSE(URLSession::deliverBackgroundEvents("bg.other"));
  EXPECT_TRUE(URLSession::deliverBackgroundEvents("bg.one"));
  ASSERT_TRUE(delegate_->waitFor([&] { return delegate_->backgroundEventsDone; }));
  session_->invalidateAndCancel();
  // The identifier is given up within invalidateAndCancel itself: this check follows at once, with
  // no wait for the "invalid" callback.
  EXPECT_FALSE(URLSession::deliverBackgroundEvents("bg.one"));
}

}  // namespace

namespace {

// libcurl and what it brings along are mapped when the process first sends a request: the rules on
// where a request may go read URLs without it (a run that only checks a loopback endpoint never
// loads it).
void readURLsThenSendInAFreshProcess() {
  // A failed expectation in the child would not reach the parent, so each check has an exit code
  // of its own, with 0 for success. Code 1 means the library was mapped before the test began,
  // which would make the later checks worthless.
  if (imageIsLoaded("libcurl.so")) std::_Exit(1);
  bool rulesHold = SecureTransport::isLoopbackURL("http://127.0.0.1:8080/") &&
                   SecureTransport::allows("http://[::1]:9/a") &&
                   URLSession::isSameOrigin("http://localhost/a", "http://LOCALHOST:80/b") &&
                   URLSession::isRedirectAllowed("http://localhost:1/x", "http://127.0.0.2:2/y");
  if (!rulesHold) std::_Exit(2);
  if (imageIsLoaded("libcurl.so")) std::_Exit(3);
  auto done = DispatchSemaphore::create();
  // The request is refused at once, but it still has to go through the network library, which is
  // all this test needs.
  auto task = URLSession::sharedSession()->dataTaskWithRequest(URLRequest("http://" + refusingLoopbackHost() + "/"),
                                                               [done](const std::optional<Data>&,
                                                                      const std::shared_ptr<HTTPURLResponse>&,
                                                                      const std::optional<Error>&) { done->signal(); });
  task->resume();
  if (!waitedOrSaid(waitFor(done, "the refused request's completion"))) std::_Exit(7);
  std::_Exit(imageIsLoaded("libcurl.so") ? 0 : 4);
}

}  // namespace

TEST(URLSessionLibrary, IsLoadedByTheFirstRequestNotByReadingURLs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(readURLsThenSendInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

namespace {

// A request to a placeholder host (a name under .invalid, as the built-in endpoints are until a
// deployment names its own) is never sent: it fails at once as a host that cannot be found, with
// no lookup and without the network library, held or not, and its error says so to the clients
// that meet it. A client that asks first learns it without a request. The console says once, for
// the whole process and whichever way it learnt it, that services are not configured.
void requestPlaceholdersInAFreshProcess() {
  // The capture has to start before the first check below, because that check may already write
  // the line that is said once per process.
  SystemLog::Capture log;
  // The host's last label decides: "invalid.example" has the word in first place and is an
  // ordinary name, and so is a loopback address.
  if (!URLServiceIsNotConfigured("https://config.service.invalid/a") ||
      URLServiceIsNotConfigured("https://invalid.example/") || URLServiceIsNotConfigured("http://127.0.0.1:80/"))
    std::_Exit(5);
  // Each request resumed, then the transfers released (when held), then its failure awaited.
  auto request = [](const std::string& url, bool held) {
    auto done = DispatchSemaphore::create();
    std::optional<Error> failure;
    auto task = URLSession::sharedSession()->dataTaskWithRequest(
        URLRequest(url), [&, done](const std::optional<Data>&, const std::shared_ptr<HTTPURLResponse>&,
                                   const std::optional<Error>& error) {
          failure = error;
          done->signal();
        });
    // The hold is set before the task is resumed and released after, so the start meets the hold
    // and a failure that depended on the release would come through as well.
    if (held) URLSession::holdTransfers();
    task->resume();
    if (held) URLSession::releaseHeldTransfers();
    if (!waitedOrSaid(waitFor(done, "the placeholder request's failure"))) std::_Exit(8);
    if (failure && !URLErrorIsServiceNotConfigured(*failure)) std::_Exit(6);
    // Success gives 0, which differs from the expected error code, so a placeholder request that
    // went through also fails the checks below.
    return failure ? failure->code() : 0;
  };
  // The forms are a subdomain with path and query, mixed case with the trailing dot of a full
  // name, and the bare label itself.
  for (const char* url : {"https://settings.service.invalid/spi?x=1", "https://UPLOAD.Invalid./a", "https://invalid/"})
    if (request(url, false) != kURLErrorCannotFindHost) std::_Exit(1);
  if (request("https://held.invalid/", true) != kURLErrorCannotFindHost) std::_Exit(2);
  if (imageIsLoaded("libcurl.so")) std::_Exit(3);
  size_t told = 0;
  // Each comparison adds 1 for a line that has the text and 0 otherwise. By now one direct
  // question and four requests have met a placeholder, and the total must still be 1.
  for (const auto& line : log.lines()) told += line.find("Services are not configured") != std::string::npos;
  std::_Exit(told == 1 ? 0 : 4);
}

}  // namespace

TEST(URLSessionPlaceholders, AreNeverSentNorLookedUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the library and the line are once
  EXPECT_EXIT(requestPlaceholdersInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

// The rule holds at every hop: a redirect to a placeholder host ends the task there.
TEST_F(URLSessionTest, ARedirectToAPlaceholderHostIsNotFollowedOut) {
  server_.server().Get("/to-placeholder", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // Going from HTTP to HTTPS is allowed by the redirect rules, so it is the placeholder rule
    // alone that stops this hop.
    res.set_header("Location", "https://elsewhere.invalid/next");
  });
  auto task = session()->dataTaskWithRequest(URLRequest(server_.url("/to-placeholder")));
  task->resume();
  ASSERT_TRUE(delegate_->waitForCompletion());
  ASSERT_TRUE(delegate_->error.has_value());
  EXPECT_EQ(delegate_->error->code(), kURLErrorCannotFindHost);
  EXPECT_NE(delegate_->error->localizedDescription().find("placeholder"), std::string::npos);
}

namespace {

// The end of a process whose transfers are still held: a kept start never runs, and what was given
// to run in its place when it is dropped runs once, before the queues are drained.
void endWhileAStartIsHeld() {
  URLSession::holdTransfers();
  std::atomic<int> started{0}, dropped{0};
  // The second callback is the one for a start that is dropped: shutting down has to run it once
  // and leave the first alone.
  URLSession::whenTransfersGo([&] { started += 1; }, [&] { dropped += 1; });
  URLSession::whenTransfersGo([&] { started += 1; });  // nothing to run in its place
  // The transfers are never released, so this call has to deal with both kept starts by itself.
  DispatchDrainAllAndStop();
  // Exit code 1 means a held start ran after all, 2 that the drop callback did not run exactly
  // once. The start without a callback adds nothing to the count, so 1 is the right number for two
  // dropped starts.
  std::_Exit(started != 0 ? 1 : dropped != 1 ? 2 : 0);
}

}  // namespace

TEST(URLSessionEnd, AHeldStartIsDroppedThroughItsCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(endWhileAStartIsHeld(), ::testing::ExitedWithCode(0), "");
}
