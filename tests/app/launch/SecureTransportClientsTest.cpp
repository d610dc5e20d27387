// Every network client of the SDKs goes through the one rule of the URL session: pointed in plain
// HTTP at an address that is not loopback by name (0.0.0.0, which leads to this very server), each
// fails with the rule's error and nothing reaches the server; over the loopback address each is
// served, so that a refusal is the rule's and not a broken client's.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"
#include "sdk/crash/network/RDZBaseNetworkClient.h"
#include "sdk/foundation/network/URLSession+ZUTPromises.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "tests/support/RawLoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// One completion, handed over from any thread.
struct Outcome {
  std::mutex mutex;
  bool done = false;
  std::optional<Error> error;

  // Error and flag change under one lock, so a waiter that sees done also sees the error that
  // belongs to it.
  void give(const std::optional<Error>& e) {
    std::lock_guard<std::mutex> lock(mutex);
    error = e;
    done = true;
  }
  // Pumps the main queue meanwhile: some clients hand their work to it.
  std::optional<Error> await() {
    // The lock is taken afresh for each check and not held across the pumping. A completion run by
    // this very loop needs the same non-recursive mutex in give() and would otherwise deadlock.
    RunLoop::main().runUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return done;
        },
        kTestWaitSeconds);
    // Locked again because, after a timeout, a late completion may still be writing the error.
    std::lock_guard<std::mutex> lock(mutex);
    return error;
  }
};

// The name labels failures in the test's trace. The function blocks its caller and gives back an
// empty optional when no error was reported.
struct Client {
  const char* name;
  std::function<std::optional<Error>(const std::string& url)> request;
};

std::vector<Client> clients() {
  // The lambdas capture these handles by value because they run after this function has returned;
  // captured references would dangle.
  auto network = ZUTNetwork::init();
  auto queue = DispatchQueue::create("test.secure-transport.clients");
  auto crashClient = RDZBaseNetworkClient::initWithQueue(queue);
  return {
      {"measurement upload (ZUTNetwork POST)",
       [network, queue](const std::string& url) {
         // Shared with the completion, so a callback that arrives after the wait has given up
         // still writes to a live object.
         auto outcome = std::make_shared<Outcome>();
         network->postURL(url, Data{1, 2, 3}, queue, false,
                          [outcome](const std::shared_ptr<HTTPURLResponse>&, const std::optional<Data>&,
                                    const std::optional<Error>& error) { outcome->give(error); });
         return outcome->await();
       }},
      {"measurement configuration (ZUTNetwork GET)",
       [network, queue](const std::string& url) {
         auto outcome = std::make_shared<Outcome>();
         network->getURL(url, std::nullopt, queue, false,
                         [outcome](const std::shared_ptr<HTTPURLResponse>&, const std::optional<Data>&,
                                   const std::optional<Error>& error) { outcome->give(error); });
         return outcome->await();
       }},
      {"crash reporter data task",
       [crashClient](const std::string& url) {
         auto outcome = std::make_shared<Outcome>();
         crashClient->startDataTaskWithRequest(URLRequest(url), 0,
                                               [outcome](const std::optional<Data>&,
                                                         const std::shared_ptr<HTTPURLResponse>&,
                                                         const std::optional<Error>& error) { outcome->give(error); });
         return outcome->await();
       }},
      {"crash reporter download",
       [crashClient](const std::string& url) {
         auto outcome = std::make_shared<Outcome>();
         crashClient->startDownloadTaskWithRequest(
             URLRequest(url), 0,
             [outcome](const std::optional<std::string>&, const std::shared_ptr<HTTPURLResponse>&,
                       const std::optional<Error>& error) { outcome->give(error); });
         return outcome->await();
       }},
      {"promised data task (transport, installations)",
       [](const std::string& url) -> std::optional<Error> {
         auto promise = zut_dataTaskPromiseWithRequest(URLSession::sharedSession(), URLRequest(url));
         // The promise keeps its own state, so no Outcome is needed; an error is looked for only
         // after it has settled or the time is up.
         RunLoop::main().runUntil([&] { return !promise->isPending(); }, kTestWaitSeconds);
         if (auto error = promise->error()) return *error;
         return std::nullopt;
       }},
      {"shared session (attribution)",
       [](const std::string& url) {
         auto outcome = std::make_shared<Outcome>();
         URLSession::sharedSession()
             ->dataTaskWithRequest(URLRequest(url),
                                   [outcome](const std::optional<Data>&, const std::shared_ptr<HTTPURLResponse>&,
                                             const std::optional<Error>& error) { outcome->give(error); })
             ->resume();
         // resume() comes before this wait because a data task is created suspended; without it
         // nothing would be sent.
         return outcome->await();
       }},
  };
}

}  // namespace

TEST(SecureTransport, EveryClientSendsNothingInPlainHTTPElsewhere) {
  RawLoopbackServer server([](RawLoopbackServer& s, int socket, const std::string&) {
    // The declared length matches the two bytes of "ok"; a larger one would leave clients waiting
    // for the rest of the body.
    s.send(socket, rawHead(200, {"Content-Length: 2"}) + "ok");
  });
  const std::string port = std::to_string(server.port());
  // The count the server should have reached. For the first client it is 0 after the refusal and 1
  // after the loopback request; the sixth ends at 6.
  int served = 0;
  for (const auto& client : clients()) {
    SCOPED_TRACE(client.name);
    auto refused = client.request("http://0.0.0.0:" + port + "/a");
    // Fatal, because the next lines dereference the error.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), kURLErrorDomain);
    EXPECT_EQ(refused->code(), kURLErrorAppTransportSecurityRequiresSecureConnection);
    EXPECT_EQ(server.requestCount(), served);
    EXPECT_FALSE(client.request("http://127.0.0.1:" + port + "/a"));
    EXPECT_EQ(server.requestCount(), ++served);
  }
}
