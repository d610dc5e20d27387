// The measurement SDK's HTTP client: gzipped POSTs and GETs, each run by a fetcher of its own,
// with the network-connected flag from one host's reachability and log routing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/network/HTTPURLResponse.h"
#include "sdk/foundation/network/ZUTNetworkConstants.h"
#include "sdk/foundation/network/ZUTReachabilityChecker.h"

class DispatchQueue;
class ZUTMutableDictionary;
class ZUTNetworkURLSession;

// The fixed host whose reachability the default client watches.
inline constexpr const char* kZUTNetworkReachabilityHost = "measurement.zoderi.com";

class ZUTNetwork : public ZUTReachabilityDelegate,
                   public ZUTNetworkLoggerDelegate,
                   public std::enable_shared_from_this<ZUTNetwork> {
 public:
  using CompletionHandler = std::function<void(const std::shared_ptr<HTTPURLResponse>& response,
                                               const std::optional<Data>& data, const std::optional<Error>& error)>;

  static std::shared_ptr<ZUTNetwork> init();
  // Null when reachability monitoring of host cannot start.
  static std::shared_ptr<ZUTNetwork> initWithReachabilityHost(const std::string& host);
  ~ZUTNetwork() override;

  // Each returns the request identifier, or nullopt when the request did not start; the
  // completion then receives the error later, on the queue (the main queue when none is given).
  std::optional<std::string> postURL(const std::string& url, const std::optional<Value::Dictionary>& headers,
                                     const Data& payload, std::shared_ptr<DispatchQueue> queue,
                                     bool usingBackgroundSession, CompletionHandler handler);
  std::optional<std::string> postURL(const std::string& url, const Data& payload, std::shared_ptr<DispatchQueue> queue,
                                     bool usingBackgroundSession, CompletionHandler handler) {
    return postURL(url, std::nullopt, payload, std::move(queue), usingBackgroundSession, std::move(handler));
  }
  std::optional<std::string> getURL(const std::string& url, const std::optional<Value::Dictionary>& headers,
                                    std::shared_ptr<DispatchQueue> queue, bool usingBackgroundSession,
                                    CompletionHandler handler);

  // A gzipped answer's bytes, inflated under the same cap as every answer the client receives
  // (kZUTNetworkMaximumResponseBodyLength). Output past the cap fails with kZUTNetworkErrorDomain and
  // ZUTErrorCodeNetworkResponseTooLarge; input that is not gzip fails with the gzip helper's error.
  static std::optional<Data> dataByInflatingResponseBody(const Data& body, Error* error = nullptr);

  bool hasUploadInProgress() const;
  // The fetcher running a request, until its completion has been handed on.
  std::shared_ptr<ZUTNetworkURLSession> fetcherForRequestID(const std::string& identifier) const;
  bool isNetworkConnected() const { return networkConnected_.load(); }
  std::weak_ptr<ZUTNetworkReachabilityDelegate> reachabilityDelegate() const;
  void setReachabilityDelegate(std::weak_ptr<ZUTNetworkReachabilityDelegate> delegate);
  std::weak_ptr<ZUTNetworkLoggerDelegate> loggerDelegate() const;
  // Refuses (and logs) a null delegate; the previous one stays.
  void setLoggerDelegate(const std::shared_ptr<ZUTNetworkLoggerDelegate>& delegate);
  bool isDebugModeEnabled() const { return isDebugModeEnabled_.load(); }
  void setDebugModeEnabled(bool enabled) { isDebugModeEnabled_ = enabled; }
  double timeoutInterval() const { return timeoutInterval_.load(); }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  void reachabilityStatusChanged(ZUTReachabilityChecker* reachability, ZUTReachabilityStatus status) override;
  void handleErrorWithCode(int64_t code, std::shared_ptr<DispatchQueue> queue, CompletionHandler handler);

  void ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                         const std::optional<std::string>& message,
                                                         const std::vector<Value>& contexts) override;
  void ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                        const std::optional<std::string>& message,
                                                        const Value& context) override;
  void ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                 const std::optional<std::string>& message) override;

  static void handleEventsForBackgroundURLSessionID(const std::string& identifier, std::function<void()> handler);

  // Where console lines go (standard error unless replaced; tests read them here).
  static void setConsoleWriter(std::function<void(const std::string& line)> writer);
  ZUTReachabilityChecker* reachabilityChecker() const { return reachability_.get(); }

 private:
  ZUTNetwork();
  std::optional<std::string> start(const std::string& url, bool post, const std::optional<Value::Dictionary>& headers,
                                   const Data* payload, std::shared_ptr<DispatchQueue> queue, bool background,
                                   CompletionHandler handler);

  std::unique_ptr<ZUTReachabilityChecker> reachability_;
  std::unique_ptr<ZUTMutableDictionary> requests_;
  std::atomic<bool> networkConnected_{false};
  std::atomic<bool> isDebugModeEnabled_{false};
  mutable std::mutex delegateMutex_;
  std::weak_ptr<ZUTNetworkReachabilityDelegate> reachabilityDelegate_;
  std::weak_ptr<ZUTNetworkLoggerDelegate> loggerDelegate_;
  std::atomic<double> timeoutInterval_{kZUTNetworkTimeOutInterval};
};
