// One task's exchange over libcurl: the server-trust challenge, its hops (CurlHop.cpp), redirect
// decisions by the delegate, and the single completion on the delegate queue.
#include "platform/network/CurlTransfer.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdlib.h>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/CurlHop.h"
#include "platform/network/URLError.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLSession.h"

namespace {

constexpr int kMaximumRedirects = 16;

// The library is initialised once, by the first hop sent (a run that sends no request never loads
// it). No task is started once the process's end has begun, so this never runs after the exit's
// clean-up of the libraries it stands on.
void initializeCurlOnce() {
  [[maybe_unused]] static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Waits for a decision that the delegate gives through a completion, bounded in time so that a
// delegate that never answers cannot hold a transfer thread forever.
template <class T> struct Decision {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  T value{};
  void give(T v) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
  bool wait(double seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; });
  }
};

// Asks the delegate about a server-trust challenge; nullopt to go on, else the error to end with.
std::optional<Error> answerServerTrust(CurlExchange& exchange, const std::string& url, double timeout) {
  URLOrigin where = URLOrigin::ofURL(url);
  auto trust = SecTrust::makeForHost(where.host);
  URLAuthenticationChallenge challenge(
      URLProtectionSpace(where.host, where.port, "https", kURLAuthenticationMethodServerTrust, trust));
  using Answer = std::pair<URLSessionAuthChallengeDisposition, std::shared_ptr<URLCredential>>;
  auto decision = std::make_shared<Decision<Answer>>();
  decision->value.first = URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge;
  if (exchange.delegate && exchange.delegate->respondsToChallenge()) {
    auto session = exchange.session;
    auto task = exchange.task;
    auto delegate = exchange.delegate;
    exchange.queue->async([session, task, delegate, challenge, decision] {
      delegate->didReceiveChallenge(
          session, task, challenge,
          [decision](URLSessionAuthChallengeDisposition d, const std::shared_ptr<URLCredential>& c) {
            decision->give({d, c});
          });
    });
    if (!decision->wait(timeout)) return transferError(kURLErrorTimedOut, url);
  } else {
    decision->give({URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr});
  }
  switch (decision->value.first) {
    case URLSessionAuthChallengeDisposition::UseCredential: return std::nullopt;
    case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
      return transferError(kURLErrorCancelled, url, "cancelled");
    default: {
      SecTrustResultType result = kSecTrustResultInvalid;
      if (SecTrustEvaluate(trust, &result) == errSecSuccess &&
          (result == kSecTrustResultProceed || result == kSecTrustResultUnspecified))
        return std::nullopt;
      return transferError(kURLErrorServerCertificateUntrusted, url);
    }
  }
}

// The request a redirect leads to, as the platform builds it.
URLRequest redirectedRequest(const URLRequest& current, long status, const std::string& location) {
  URLRequest next = current;
  next.setURL(location);
  bool becomesGet = (status == 303 && current.HTTPMethod() != "HEAD") ||
                    ((status == 301 || status == 302) && current.HTTPMethod() == "POST");
  if (becomesGet) {
    next.setHTTPMethod("GET");
    next.setHTTPBody(std::nullopt);
    next.setValueForHTTPHeaderField(std::nullopt, "Content-Type");
    next.setValueForHTTPHeaderField(std::nullopt, "Content-Length");
    next.setValueForHTTPHeaderField(std::nullopt, "Content-Encoding");
  }
  return next;
}

bool isAllowedRedirect(const std::string& from, const std::string& to) {
  return URLSession::isRedirectAllowed(from, to);
}

// The task's bounds from its request and the session's configuration, and the body it sends (or
// the file it downloads to). An error when the body cannot be read or the file made.
std::optional<Error> prepareExchange(CurlExchange& exchange, const URLRequest& request, std::optional<Data>& body,
                                     std::string& downloadPath) {
  const auto& configuration = exchange.session->configuration();
  const auto& task = exchange.task;
  double timeout =
      request.timeoutInterval() > 0 ? request.timeoutInterval() : configuration.timeoutIntervalForRequest();
  exchange.idleTimeout = timeout > 0 ? timeout : kURLRequestDefaultTimeoutInterval;
  double resource = configuration.timeoutIntervalForResource();
  if (resource > 0)
    exchange.deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(resource));
  exchange.maximumBodyLength = configuration.maximumResponseBodyLength();

  body = request.HTTPBody();
  if (task->kind() == URLSessionTask::Kind::upload) {
    body = task->uploadBody.data;
    if (!task->uploadBody.filePath.empty()) {
      body = FileManager::readData(task->uploadBody.filePath);
      if (!body) return transferError(kURLErrorFileDoesNotExist, request.URL());
    }
    if (!body) body = Data();
  }
  if (task->kind() == URLSessionTask::Kind::download) {
    std::string pattern = TemporaryDirectory() + "URLSessionDownload_XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = ::mkstemp(path.data());
    if (fd >= 0) {
      downloadPath = path.data();
      exchange.downloadFile = ::fdopen(fd, "wb");
    }
    if (!exchange.downloadFile) return transferError(kURLErrorCannotCreateFile, request.URL());
  }
  return std::nullopt;
}

// The request a redirect leads to as the delegate decides it (following when it takes no
// decision), nullopt when refused; a downgrade to plain HTTP is never followed. Sets error when the
// task's bounds passed while the delegate decided.
std::optional<URLRequest> decideRedirect(CurlExchange& exchange, const URLRequest& request,
                                         const std::shared_ptr<HTTPURLResponse>& response, const std::string& location,
                                         std::optional<Error>& error) {
  URLRequest next = redirectedRequest(request, exchange.status, location);
  if (!isAllowedRedirect(request.URL(), next.URL())) return std::nullopt;
  if (!exchange.delegate || !exchange.delegate->respondsToRedirection()) return next;
  auto decision = std::make_shared<Decision<std::optional<URLRequest>>>();
  auto session = exchange.session;
  auto task = exchange.task;
  auto delegate = exchange.delegate;
  exchange.queue->async([session, task, delegate, response, next, decision] {
    delegate->willPerformHTTPRedirection(session, task, response, next,
                                         [decision](const std::optional<URLRequest>& r) { decision->give(r); });
  });
  if (!decision->wait(exchange.bounded(exchange.idleTimeout))) {
    if (TransferStop stop = exchange.pastBound(); stop != TransferStop::none) error = stopError(stop, request.URL());
    return std::nullopt;
  }
  const auto& decided = decision->value;
  if (decided && !isAllowedRedirect(request.URL(), decided->URL())) return std::nullopt;
  return decided;
}

// The request's hops until an answer that is not followed, an error or a bound.
void runHops(CurlExchange& exchange, URLRequest request, std::optional<Data> body, std::optional<Error>& error,
             std::shared_ptr<HTTPURLResponse>& response) {
  const auto& task = exchange.task;
  const std::string originURL = request.URL();
  bool challenged = false;
  for (int hop = 0; !error; ++hop) {
    if (task->isCancelled()) {
      error = transferError(kURLErrorCancelled, request.URL(), "cancelled");
      break;
    }
    if (TransferStop stop = exchange.pastBound(); stop != TransferStop::none) {
      error = stopError(stop, request.URL());
      break;
    }
    if (hop > kMaximumRedirects) {
      error = transferError(kURLErrorHTTPTooManyRedirects, request.URL());
      break;
    }
    URLOrigin where = URLOrigin::ofURL(request.URL());
    if (where.scheme != "http" && where.scheme != "https") {
      error = transferError(request.URL().empty() ? kURLErrorBadURL : kURLErrorUnsupportedURL, request.URL());
      break;
    }
    if (where.hasPlaceholderHost()) {
      error = URLPlaceholderHostError(request.URL());
      break;
    }
    if (where.scheme == "https" && !challenged) {
      challenged = true;
      error = answerServerTrust(exchange, request.URL(), exchange.bounded(exchange.idleTimeout));
      if (error) break;
    }
    task->setCurrentRequest(request);
    initializeCurlOnce();
    CurlHopResult result = performHop(exchange, request, body, !URLSession::isSameOrigin(originURL, request.URL()));
    if (exchange.status > 0) {
      response = std::make_shared<HTTPURLResponse>(request.URL(), exchange.status, exchange.headers);
      task->setResponse(response);
    }
    if (result.code != CURLE_OK) {
      error = hopError(exchange, request, result.code);
      break;
    }
    if (!result.redirectURL) {
      deliverHeldBody(exchange);
      break;
    }
    std::optional<URLRequest> decided = decideRedirect(exchange, request, response, *result.redirectURL, error);
    if (error) break;
    if (!decided) {
      // Refused: the redirect answer is the task's answer, with its body.
      deliverHeldBody(exchange);
      break;
    }
    if (decided->HTTPMethod() == "GET") body.reset();
    request = *decided;
  }
}

// The task's single completion, on the delegate queue: the downloaded file, then the completion
// handler or the delegate's completion callback.
void deliverCompletion(CurlExchange& exchange, const std::optional<Error>& error,
                       const std::shared_ptr<HTTPURLResponse>& response, const std::string& downloadPath) {
  auto session = exchange.session;
  auto task = exchange.task;
  auto delegate = exchange.delegate;
  task->finish(error);
  Data collected = std::move(exchange.collected);
  exchange.queue->async([session, task, delegate, error, response, downloadPath, collected] {
    if (!downloadPath.empty()) {
      if (!error && delegate) delegate->didFinishDownloadingToURL(session, task, downloadPath);
      ::unlink(downloadPath.c_str());
    }
    if (task->completion) {
      auto completion = std::move(task->completion);
      task->completion = nullptr;
      completion(error ? std::nullopt : std::optional<Data>(collected), response, error);
    } else if (delegate) {
      delegate->didCompleteWithError(session, task, error);
    }
    session->taskEnded(task);
  });
}

}  // namespace

void CurlTransferRun(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                     bool resumedAfterProcessEnd) {
  CurlExchange exchange;
  exchange.session = session;
  exchange.task = task;
  exchange.queue = session->delegateQueue();
  exchange.delegate = session->delegate();
  URLRequest request = task->currentRequest();
  std::optional<Error> error;
  std::shared_ptr<HTTPURLResponse> response;
  std::string downloadPath;
  if (resumedAfterProcessEnd) {
    // Work the next run retries, as after any failure; the library is not even initialised.
    error = transferError(kURLErrorCancelled, request.URL(), kTransferEndedWithProcess);
  } else {
    std::optional<Data> body;
    error = prepareExchange(exchange, request, body, downloadPath);
    if (!error) runHops(exchange, std::move(request), std::move(body), error, response);
  }
  if (exchange.downloadFile) {
    std::fclose(exchange.downloadFile);
    exchange.downloadFile = nullptr;
  }
  deliverCompletion(exchange, error, response, downloadPath);
}
