// The crash reporter's HTTP client: one URL session, data or download transfers with a retry
// limit and a jittered exponential back-off decided by the response handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionConfiguration.h"

class DispatchQueue;
class HTTPURLResponse;
class URLSession;

class RDZBaseNetworkClient : public std::enable_shared_from_this<RDZBaseNetworkClient> {
 public:
  using DataHandler =
      std::function<void(const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                         const std::optional<Error>& error)>;
  // The location is a temporary file that is removed once the handler has returned.
  using DownloadHandler =
      std::function<void(const std::optional<std::string>& location, const std::shared_ptr<HTTPURLResponse>& response,
                         const std::optional<Error>& error)>;
  static constexpr int kDefaultRetryLimit = 10;

  // Null when no session could be made. Without a queue, the session's own serial queue.
  static std::shared_ptr<RDZBaseNetworkClient> initWithQueue(std::shared_ptr<DispatchQueue> queue);
  static std::shared_ptr<RDZBaseNetworkClient>
  initWithSessionConfiguration(const URLSessionConfiguration& configuration, std::shared_ptr<DispatchQueue> queue);
  virtual ~RDZBaseNetworkClient();

  const std::shared_ptr<URLSession>& session() const { return session_; }

  void startDataTaskWithRequest(const URLRequest& request, DataHandler handler);
  void startDataTaskWithRequest(const URLRequest& request, int retryLimit, DataHandler handler);
  void startDataTaskWithRequest(const URLRequest& request, int retryLimit, int tries, DataHandler handler);
  void startDownloadTaskWithRequest(const URLRequest& request, DownloadHandler handler);
  void startDownloadTaskWithRequest(const URLRequest& request, int retryLimit, DownloadHandler handler);
  void startDownloadTaskWithRequest(const URLRequest& request, int retryLimit, int tries, DownloadHandler handler);
  void invalidateAndCancel();

  static double randomDoubleWithMin(double min, double max);
  static double generateRandomJitter();
  static double computeDelayForResponse(const std::shared_ptr<HTTPURLResponse>& response, int retryCount);
  // Runs block after the back-off delay on queue (a global queue when null). Virtual so tests can
  // record the delay.
  virtual void runAfterRetryValueFromResponse(const std::shared_ptr<HTTPURLResponse>& response, int attempts,
                                              const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
  void runAfterRetryValueFromResponse(const std::shared_ptr<HTTPURLResponse>& response, int attempts,
                                      std::function<void()> block);

 protected:
  RDZBaseNetworkClient() = default;
  bool makeSession(const URLSessionConfiguration& configuration, std::shared_ptr<DispatchQueue> queue);

 private:
  using RawHandler =
      std::function<void(const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                         const std::optional<Error>& error)>;
  void startTask(const URLRequest& request, int retryLimit, int tries, RawHandler handler);

  std::shared_ptr<URLSession> session_;
};
