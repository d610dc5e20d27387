// One upload of one target: readiness, a batch out of the store, the metrics event, the POST and
// what the answer does to the batch and to the target's next upload time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionDelegate.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/ZTRStorageProtocol.h"
#include "sdk/transport/ZTRTarget.h"

class DispatchQueue;
class URLSession;
class ZTRApplicationProtocol;
class ZTRMetrics;
class ZTRMetricsControllerProtocol;
class ZTRNetUploadInfoProvider;
class ZTRStorageEventSelector;
class ZTRUploadBatch;
class ZUTURLSessionDataResponse;

inline constexpr const char* kZTRNetUploaderErrorDomain = "ZTRNetUploader";

class ZTRNetUploadOperation : public URLSessionDelegate, public std::enable_shared_from_this<ZTRNetUploadOperation> {
 public:
  ZTRNetUploadOperation(ZTRTarget target, ZTRUploadConditions conditions, std::optional<std::string> uploadURL,
                        std::shared_ptr<DispatchQueue> queue, std::shared_ptr<ZTRStoragePromiseProtocol> storage,
                        std::weak_ptr<ZTRNetUploadInfoProvider> uploadInfoProvider,
                        std::shared_ptr<ZTRMetricsControllerProtocol> metricsController,
                        std::shared_ptr<ZTRApplicationProtocol> application);

  void start();
  bool isAsynchronous() const { return true; }
  bool isExecuting() const;
  bool isFinished() const;
  bool isCancelled() const { return cancelled_.load(); }
  void cancel();
  bool uploadAttempted() const { return uploadAttempted_.load(); }
  // Called once when the operation finishes.
  void setCompletionBlock(std::function<void()> block);
  // The handle that keeps the process's end from beginning while the operation is on its way to
  // its transfer (URLSession::transferOnItsWay): kept until its request is resumed or it ends;
  // none (nullptr) while it waits behind another upload of its target.
  void setTransferOnItsWay(std::shared_ptr<void> handle);

  ZTRTarget target() const { return target_; }
  ZTRUploadConditions conditions() const { return conditions_; }
  // The HTTP exchange's deadline (seconds) and answer cap (bytes); set before start.
  void setRequestBounds(double deadline, uint64_t maximumResponseLength) {
    requestDeadline_ = deadline;
    maximumResponseLength_ = maximumResponseLength;
  }

  // ---- Steps (public for the uploader and for tests) ----
  bool readyToUploadTarget(ZTRTarget target, ZTRUploadConditions conditions);
  RIDUduzuvu::Ptr isReadyToUploadTarget(ZTRTarget target, ZTRUploadConditions conditions);
  static std::shared_ptr<ZTRStorageEventSelector> eventSelectorTarget(ZTRTarget target, ZTRUploadConditions conditions);
  // Absent or empty data: no request.
  std::optional<URLRequest> constructRequestWithURL(const std::string& url, ZTRTarget target,
                                                    const std::optional<Data>& data);
  static Error genericRejectedPromiseErrorWithReason(const std::string& reason);

  // URLSessionDelegate: 301 and 302 go to the new URL as a target-1000 request with the same body.
  bool respondsToRedirection() const override { return true; }
  void willPerformHTTPRedirection(const std::shared_ptr<URLSession>& session,
                                  const std::shared_ptr<URLSessionTask>& task,
                                  const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& newRequest,
                                  RedirectCompletion completion) override;

 private:
  void uploadTargetWithConditions(ZTRTarget target, ZTRUploadConditions conditions);
  RIDUduzuvu::Ptr batchByAddingMetricsEventToBatch(const std::shared_ptr<ZTRUploadBatch>& batch, ZTRTarget target);
  RIDUduzuvu::Ptr uploadBatch(const std::shared_ptr<ZTRUploadBatch>& batch, ZTRTarget target);
  void updateNextUploadTimeWithResponse(const ZUTURLSessionDataResponse& response, ZTRTarget target);
  RIDUduzuvu::Ptr processResponse(const ZUTURLSessionDataResponse& response,
                                  const std::shared_ptr<ZTRUploadBatch>& batch);
  RIDUduzuvu::Ptr offerMetricsBack();
  std::shared_ptr<URLSession> uploaderSession();
  void finishOperation();
  void endBackgroundTask();

  ZTRTarget target_;
  ZTRUploadConditions conditions_;
  std::optional<std::string> uploadURL_;
  std::shared_ptr<DispatchQueue> uploaderQueue_;
  std::shared_ptr<ZTRStoragePromiseProtocol> storage_;
  std::weak_ptr<ZTRNetUploadInfoProvider> uploadInfoProvider_;
  std::shared_ptr<ZTRMetricsControllerProtocol> metricsController_;
  std::shared_ptr<ZTRApplicationProtocol> application_;
  double requestDeadline_ = 60;
  uint64_t maximumResponseLength_ = uint64_t(16) << 20;
  std::shared_ptr<URLSession> uploaderSession_;  // made on first use, on the uploader queue
  std::shared_ptr<ZTRMetrics> currentMetrics_;   // touched on the uploader queue
  std::atomic<bool> uploadAttempted_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<long> backgroundTaskID_{0};
  mutable std::mutex stateMutex_;
  bool executing_ = false;
  bool finished_ = false;
  std::function<void()> completionBlock_;
  std::shared_ptr<void> transferOnItsWay_;  // under stateMutex_
};
