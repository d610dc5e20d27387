// What a URL session tells its delegate, on the session's serial delegate queue. Every method is
// optional; the queries say which optional decisions the delegate takes, as the platform asks
// whether a delegate responds to them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLAuthenticationChallenge.h"
#include "platform/network/URLRequest.h"

class URLSession;
class URLSessionTask;

class URLSessionDelegate {
 public:
  using RedirectCompletion = std::function<void(const std::optional<URLRequest>& request)>;
  using ChallengeCompletion = std::function<void(URLSessionAuthChallengeDisposition disposition,
                                                 const std::shared_ptr<URLCredential>& credential)>;

  virtual ~URLSessionDelegate() = default;

  virtual void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&, const Data&) {
  }
  // location is a file that is removed when this returns.
  virtual void didFinishDownloadingToURL(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                         const std::string& /*location*/) {}
  virtual void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                    const std::optional<Error>&) {}
  // Called only when respondsToRedirection(); completion with a request follows it, nullopt refuses.
  virtual bool respondsToRedirection() const { return false; }
  virtual void willPerformHTTPRedirection(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                          const std::shared_ptr<HTTPURLResponse>&, const URLRequest& newRequest,
                                          RedirectCompletion completion) {
    completion(newRequest);
  }
  // Called only when respondsToChallenge().
  virtual bool respondsToChallenge() const { return false; }
  virtual void didReceiveChallenge(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                   const URLAuthenticationChallenge&, ChallengeCompletion completion) {
    completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
  }
  virtual void didFinishEventsForBackgroundURLSession(const std::shared_ptr<URLSession>&) {}
  virtual void didBecomeInvalidWithError(const std::shared_ptr<URLSession>&, const std::optional<Error>&) {}
};
