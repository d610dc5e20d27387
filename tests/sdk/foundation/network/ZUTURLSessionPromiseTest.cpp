// The data-task promise: statuses fulfil, transport failures reject.
#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLError.h"
#include "sdk/foundation/network/URLSession+ZUTPromises.h"
#include "tests/support/LoopbackServer.h"

namespace {

// Sends data-task promises to a loopback HTTP server and checks that an answer of any tested
// status fulfils while a refused connection rejects. The tests block their own thread in
// RIDUduzuvuAwait, so SetUp makes a separate queue the promise default and TearDown puts back the
// one it saved, since that default outlives the fixture.
class ZUTURLSessionPromiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = RIDUduzuvu::defaultDispatchQueue();
    RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::create("test.promises"));
    server_.server().Get("/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("failure text", "text/plain");
    });
    server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  }
  void TearDown() override { RIDUduzuvu::setDefaultDispatchQueue(previous_); }

  RIDUduzuvu::Queue previous_;
  LoopbackServer server_;
  std::shared_ptr<URLSession> session_ = URLSession::sharedSession();
};

TEST_F(ZUTURLSessionPromiseTest, HTTPErrorStatusFulfils) {
  RIDUduzuvu::ErrorPtr error;
  // A 500 is still an answer, so error stays null and the caller has to read the status itself.
  Value value = RIDUduzuvuAwait(zut_dataTaskPromiseWithRequest(session_, URLRequest(server_.url("/500"))), &error);
  ASSERT_FALSE(error);
  auto answer = value.asObject<ZUTURLSessionDataResponse>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->HTTPResponse()->statusCode(), 500);
  EXPECT_EQ(DataUtil::toString(answer->HTTPBody().value_or(Data())), "failure text");
}

TEST_F(ZUTURLSessionPromiseTest, AnswerWithoutBodyFulfilsWithEmptyBody) {
  Value value = RIDUduzuvuAwait(zut_dataTaskPromiseWithRequest(session_, URLRequest(server_.url("/empty"))));
  auto answer = value.asObject<ZUTURLSessionDataResponse>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->HTTPResponse()->statusCode(), 204);
  // The fallback lets an absent body and a present but empty one both pass.
  EXPECT_TRUE(answer->HTTPBody().value_or(Data()).empty());
}

TEST_F(ZUTURLSessionPromiseTest, TransportFailureRejectsWithThePlatformError) {
  // Declared outside the block so that the number outlives the server: once gone is destroyed, the
  // request should find no listener on that port.
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = gone.port();
  }
  RIDUduzuvu::ErrorPtr error;
  RIDUduzuvuAwait(
      zut_dataTaskPromiseWithRequest(session_, URLRequest("http://127.0.0.1:" + std::to_string(closedPort))), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kURLErrorDomain);
  EXPECT_EQ(error->code(), kURLErrorCannotConnectToHost);
}

}  // namespace
