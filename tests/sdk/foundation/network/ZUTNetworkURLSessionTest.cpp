// The fetcher's server-trust answers and its redirect rule.
#include "sdk/foundation/network/ZUTNetworkURLSession.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

namespace {

// Shared with the completion it gives, which may answer after the test gave up.
struct Answer : std::enable_shared_from_this<Answer> {
  // Guards the disposition and the credential, as the completion may run on another thread than
  // the waiting test.
  std::mutex mutex;
  std::condition_variable cv;
  // Empty until the answer comes, which also makes it the condition that wait() checks.
  std::optional<URLSessionAuthChallengeDisposition> disposition;
  std::shared_ptr<URLCredential> credential;

  // The closure shares ownership, so a late answer still finds a live object. The Answer must
  // therefore be held by a shared_ptr already.
  URLSessionDelegate::ChallengeCompletion completion() {
    return [self = shared_from_this()](URLSessionAuthChallengeDisposition d, const std::shared_ptr<URLCredential>& c) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->disposition = d;
      self->credential = c;
      self->cv.notify_all();
    };
  }
  // After a timeout the expectation fails and a disposition is returned that no case expects, so
  // the caller's comparison fails too. An answer given before the wait began is seen at once.
  URLSessionAuthChallengeDisposition wait() {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(waitFor(
        cv, lock, [this] { return disposition.has_value(); }, "the challenge's answer"));
    return disposition.value_or(URLSessionAuthChallengeDisposition::RejectProtectionSpace);
  }
};

URLAuthenticationChallenge challenge(const char* method, SecTrustRef trust) {
  return URLAuthenticationChallenge(URLProtectionSpace("example.test", 443, "https", method, std::move(trust)));
}

TEST(ZUTNetworkURLSessionTest, ServerTrustIsAcceptedOnlyWhenItEvaluatesToProceedOrUnspecified) {
  TemporarySandbox sandbox;
  auto fetcher = ZUTNetworkURLSession::initWithNetworkLoggerDelegate({});
  struct Case {
    const char* method;
    SecTrustRef trust;
    URLSessionAuthChallengeDisposition expected;
  };
  // A challenge of another method, or one without a trust object, is left to default handling.
  // With a trust, Unspecified and Proceed are accepted and a recoverable failure cancels. The last
  // case cancels despite Proceed because it carries an error status, so the result alone is not
  // enough.
  const Case cases[] = {
      {kURLAuthenticationMethodDefault, nullptr, URLSessionAuthChallengeDisposition::PerformDefaultHandling},
      {kURLAuthenticationMethodServerTrust, nullptr, URLSessionAuthChallengeDisposition::PerformDefaultHandling},
      {kURLAuthenticationMethodServerTrust, std::make_shared<SecTrust>("example.test", kSecTrustResultUnspecified),
       URLSessionAuthChallengeDisposition::UseCredential},
      {kURLAuthenticationMethodServerTrust, std::make_shared<SecTrust>("example.test", kSecTrustResultProceed),
       URLSessionAuthChallengeDisposition::UseCredential},
      {kURLAuthenticationMethodServerTrust,
       std::make_shared<SecTrust>("example.test", kSecTrustResultRecoverableTrustFailure),
       URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge},
      {kURLAuthenticationMethodServerTrust,
       std::make_shared<SecTrust>("example.test", kSecTrustResultProceed, errSecParam),
       URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge},
  };
  for (const auto& c : cases) {
    auto answer = std::make_shared<Answer>();
    fetcher->didReceiveChallenge(nullptr, nullptr, challenge(c.method, c.trust), answer->completion());
    EXPECT_EQ(answer->wait(), c.expected);
    // wait() released the mutex when it returned, so it is taken again to read the credential.
    std::lock_guard<std::mutex> lock(answer->mutex);
    // A credential must come with acceptance and with no other answer.
    EXPECT_EQ(answer->credential != nullptr, c.expected == URLSessionAuthChallengeDisposition::UseCredential);
  }
}

TEST(ZUTNetworkURLSessionTest, RedirectsOf300To302And307AreRefused) {
  TemporarySandbox sandbox;
  auto fetcher = ZUTNetworkURLSession::initWithNetworkLoggerDelegate({});
  for (int64_t status : {300, 301, 302, 303, 307, 308}) {
    auto response = std::make_shared<HTTPURLResponse>("http://a/", status, HTTPURLResponse::HeaderFields{});
    std::optional<URLRequest> decided;
    // An empty request is both the starting value and the sign of a refusal, so this flag proves
    // that the completion really ran.
    bool called = false;
    // The completion has to be called before this returns: the flag is checked straight after, and
    // the closure refers to locals of this loop pass.
    fetcher->willPerformHTTPRedirection(nullptr, nullptr, response, URLRequest("http://a/next"),
                                        [&](const std::optional<URLRequest>& r) {
                                          called = true;
                                          decided = r;
                                        });
    ASSERT_TRUE(called);
    // Of the six statuses tried, 303 and 308 go on to the new request; 300, 301, 302 and 307 are
    // answered with none.
    bool followed = status == 303 || status == 308;
    EXPECT_EQ(decided.has_value(), followed) << status;
  }
}

}  // namespace
