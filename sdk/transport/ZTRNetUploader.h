// The uploader: upload operations, each moving a batch of a target's stored events to the backend
// as one protocol-buffer POST. Each target has a queue of its own that runs one operation at a
// time, so that a target whose server fails or answers slowly never cancels or holds back another
// target's uploads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "sdk/transport/ZTRUploader.h"

class DispatchQueue;
class ZTRApplicationProtocol;
class ZTRClock;
class ZTRNetUploadOperation;
class ZTRRegistrar;

// What an upload operation asks of its uploader.
class ZTRNetUploadInfoProvider {
 public:
  virtual ~ZTRNetUploadInfoProvider() = default;
  virtual std::shared_ptr<ZTRClock> nextUploadTimeForTarget(ZTRTarget target) = 0;
  virtual void setNextUploadTime(std::shared_ptr<ZTRClock> time, ZTRTarget target) = 0;
  virtual std::optional<std::string> APIKeyForTarget(ZTRTarget target) = 0;
};

// Upload endpoints by target. The defaults are deployment configuration: the built-in hosts, each
// replaced by the main bundle's Info.plist dictionary kZTRUploadURLsInfoKey (target number as text
// to URL) where the app has one; setUploadURLForTarget replaces one at run time (a test server).
class ZTREndpoints {
 public:
  static std::map<ZTRTarget, std::string> uploadURLs();
  static std::optional<std::string> uploadURLForTarget(ZTRTarget target);
  static void setUploadURLForTarget(ZTRTarget target, std::optional<std::string> url);
};

// Main-bundle Info.plist key of the backend's API key for targets 1001 to 1003. The key is
// deployment configuration and is never built into the code.
inline constexpr const char* kZTRUploadAPIKeyInfoKey = "ZodevozoTransportAPIKey";
inline constexpr const char* kZTRUploadURLsInfoKey = "ZodevozoTransportUploadURLs";

class ZTRNetCompressionHelper {
 public:
  // One gzip member (default level); nothing for empty input, input over 4 GiB, or a failure.
  static std::optional<Data> gzippedData(const Data& data);
  static bool isGzipped(const Data& data);
};

class ZTRNetUploader : public ZTRUploader,
                       public ZTRNetUploadInfoProvider,
                       public std::enable_shared_from_this<ZTRNetUploader> {
 public:
  static std::shared_ptr<ZTRNetUploader> sharedInstance();
  // The class-load step: registers the shared uploader for targets 1000 to 1003.
  static void load();

  // The shared registrar and application unless others are given.
  explicit ZTRNetUploader(std::shared_ptr<ZTRRegistrar> registrar = nullptr,
                          std::shared_ptr<ZTRApplicationProtocol> application = nullptr);

  void uploadTarget(ZTRTarget target, ZTRUploadConditions conditions) override;
  static std::optional<std::string> serverURLForTarget(ZTRTarget target);

  std::shared_ptr<ZTRClock> nextUploadTimeForTarget(ZTRTarget target) override;
  void setNextUploadTime(std::shared_ptr<ZTRClock> time, ZTRTarget target) override;
  std::optional<std::string> APIKeyForTarget(ZTRTarget target) override;

  const std::shared_ptr<DispatchQueue>& uploadQueue() const { return uploadQueue_; }
  // Operations queued or running, of every target.
  size_t operationCount();

  // The bounds of each upload's HTTP exchange: the whole exchange's deadline in seconds (a request
  // past it fails as a network failure, its events returned for a later upload) and the most
  // answer bytes read, after inflation. Operations created later use them.
  static constexpr double kDefaultRequestDeadline = 60;
  static constexpr uint64_t kDefaultMaximumResponseLength = uint64_t(16) << 20;
  double requestDeadline() const { return requestDeadline_.load(); }
  void setRequestDeadline(double seconds) { requestDeadline_ = seconds; }
  uint64_t maximumResponseLength() const { return maximumResponseLength_.load(); }
  void setMaximumResponseLength(uint64_t bytes) { maximumResponseLength_ = bytes; }

 private:
  struct TargetOperations {
    std::deque<std::shared_ptr<ZTRNetUploadOperation>> pending;
    std::shared_ptr<ZTRNetUploadOperation> running;
  };
  void addOperation(std::shared_ptr<ZTRNetUploadOperation> operation);
  void operationFinished(const std::shared_ptr<ZTRNetUploadOperation>& operation);
  void startNextLocked(ZTRTarget target, std::unique_lock<std::mutex>& lock);

  std::shared_ptr<DispatchQueue> uploadQueue_;
  std::shared_ptr<ZTRRegistrar> registrar_;
  std::shared_ptr<ZTRApplicationProtocol> application_;
  std::mutex nextUploadTimeMutex_;
  std::map<ZTRTarget, std::shared_ptr<ZTRClock>> nextUploadTimeByTarget_;
  std::atomic<double> requestDeadline_{kDefaultRequestDeadline};
  std::atomic<uint64_t> maximumResponseLength_{kDefaultMaximumResponseLength};
  // The operation queues by target, each limited to one running operation.
  std::mutex operationsMutex_;
  std::map<ZTRTarget, TargetOperations> operations_;
};
