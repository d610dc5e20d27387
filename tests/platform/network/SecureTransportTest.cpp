// The one rule for where a request goes: HTTPS, or plain HTTP to a loopback address, applied by the
// session to every task, whatever kind and however it reports. The URLs it reads are in
// URLOriginTest.cpp.
#include "platform/network/SecureTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"
#include "tests/support/RawLoopbackServer.h"
#include "tests/support/TestWait.h"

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
    cv.wait_for(lock, kTestWait, [&] { return completed > 0; });
    return error;
  }
};

}  // namespace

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
