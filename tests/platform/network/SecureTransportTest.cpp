// The one rule for where a request goes: HTTPS, or plain HTTP to a loopback address. Read by hand
// from the URL, and applied by the session to every task, whatever kind and however it reports.
#include "platform/network/SecureTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"
#include "tests/support/RawLoopbackServer.h"

namespace {

// Remembers each task's completion.
class RefusalRecorder : public URLSessionDelegate {
 public:
  std::mutex mutex;
  std::condition_variable cv;
  int completed = 0;
  std::optional<Error> error;

  void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                            const std::optional<Error>& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    error = e;
    ++completed;
    cv.notify_all();
  }
  std::optional<Error> awaitCompletion() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::hours(1), [&] { return completed > 0; });
    return error;
  }
};

}  // namespace

TEST(SecureTransport, ReadsTheHostWhereTheRequestGoes) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: none that can be trusted
    bool allowed;
  } cases[] = {
      {"https://example.com/a", "example.com", true},
      {"HTTPS://Example.COM:443", "example.com", true},
      {"http://127.0.0.1:8080/a?b#c", "127.0.0.1", true},
      {"http://LOCALHOST/a", "localhost", true},
      {"http://[::1]:9/", "::1", true},
      {"http://127.0.0.1@example.com/", "example.com", false},
      {"http://127.0.0.1:80@example.com/", "example.com", false},
      {"http://user:p@ss@127.0.0.1:1/", "127.0.0.1", true},
      {"http://example.com#@127.0.0.1/", "example.com", false},
      {"http://example.com?@127.0.0.1/", "example.com", false},
      {"http://example.com/@127.0.0.1/", "example.com", false},
      {"http://127.0.0.1.example/", "127.0.0.1.example", false},
      {"http://0.0.0.0:1/", "0.0.0.0", false},
      {"http://[::ffff:127.0.0.1]:1/", "::ffff:127.0.0.1", false},
      {"http://2130706433/", "2130706433", false},
      {"http://%31%32%37.0.0.1/", nullptr, false},
      {"http://127.0.0.1\\@example.com/", nullptr, false},
      {"http://example.com\\@127.0.0.1/", nullptr, false},
      {"http://example.com\t@127.0.0.1/", nullptr, false},
      {"http://127.0.0.1 /", nullptr, false},
      {"http://127.0.0.1:80x/", nullptr, false},
      {"http://[::1/", nullptr, false},
      {"http:///a", nullptr, false},
      {"http:127.0.0.1/a", nullptr, false},
      {"ftp://127.0.0.1/a", "127.0.0.1", false},
      {"127.0.0.1/a", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    auto host = SecureTransport::hostOf(c.url);
    if (c.host) EXPECT_EQ(host, std::optional<std::string>(c.host)) << c.url;
    else EXPECT_FALSE(host) << c.url << " gave " << host.value_or("");
    EXPECT_EQ(SecureTransport::allows(c.url), c.allowed) << c.url;
  }
}

// Plain HTTP to an address that is not loopback by name fails on resume with the rule's error, for
// every kind of task and both ways of reporting, and nothing reaches the server that address leads
// to (0.0.0.0 and the IPv4-mapped form both reach a local listener); the loopback address itself is
// served.
TEST(SecureTransport, TheSessionSendsNothingAPlainRequestElsewhere) {
  RawLoopbackServer server([](RawLoopbackServer& s, int socket, const std::string&) {
    s.send(socket, rawHead(200, {"Content-Length: 2"}) + "ok");
  });
  const std::string port = std::to_string(server.port());
  for (const std::string host : {"0.0.0.0", "[::ffff:127.0.0.1]", "localhost.", "127.1"}) {
    const std::string url = "http://" + host + ":" + port + "/a";
    for (int kind = 0; kind < 4; ++kind) {
      auto delegate = std::make_shared<RefusalRecorder>();
      auto session =
          URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), delegate);
      URLRequest request(url);
      std::shared_ptr<URLSessionTask> task;
      std::optional<Error> completionError;
      bool completionCalled = false;
      if (kind == 0) {
        task = session->dataTaskWithRequest(request, [&, delegate](const std::optional<Data>& data,
                                                                   const std::shared_ptr<HTTPURLResponse>& response,
                                                                   const std::optional<Error>& error) {
          EXPECT_FALSE(data);
          EXPECT_FALSE(response);
          completionCalled = true;
          completionError = error;
          delegate->didCompleteWithError(nullptr, nullptr, error);
        });
      } else if (kind == 1) {
        task = session->dataTaskWithRequest(request);
      } else if (kind == 2) {
        request.setHTTPMethod("POST");
        task = session->uploadTaskWithRequest(request, Data{1, 2, 3});
      } else {
        task = session->downloadTaskWithRequest(request);
      }
      ASSERT_TRUE(task);
      task->resume();
      auto error = delegate->awaitCompletion();
      ASSERT_TRUE(error) << url << " kind " << kind;
      EXPECT_EQ(error->domain(), kURLErrorDomain);
      EXPECT_EQ(error->code(), kURLErrorAppTransportSecurityRequiresSecureConnection) << url << " kind " << kind;
      EXPECT_EQ(completionCalled, kind == 0);
      session->finishTasksAndInvalidate();
    }
  }
  EXPECT_EQ(server.requestCount(), 0);

  // The control: the same server over the loopback address answers.
  auto delegate = std::make_shared<RefusalRecorder>();
  auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), delegate);
  session->dataTaskWithRequest(URLRequest("http://127.0.0.1:" + port + "/a"))->resume();
  EXPECT_FALSE(delegate->awaitCompletion());
  EXPECT_EQ(server.requestCount(), 1);
  session->finishTasksAndInvalidate();
}
