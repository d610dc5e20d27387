// The engine's upload step: bundles pending raw events, takes the oldest queued bundles of one app
// and device identity, refreshes their consent fields, redacts, stamps and optionally checksums
// them, and POSTs them as one gzip-compressed measurement batch; the answer deletes the sent bundles
// (200, 204) or counts a retry, and records the upload times the schedule reads. The configuration
// download shares its one request in flight and its suspension of uploads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"

class HTTPURLResponse;
class ZIDEventRoadContext;
class ZMPBMeasurementBundle;
class ZIDRemoteConfig;
class ZIDRawEventBundler;

class ZIDBatchUploader : public std::enable_shared_from_this<ZIDBatchUploader> {
 public:
  // How long uploads stay suspended after the sent bundles could not be deleted.
  static constexpr double kSuspendedUploadInterval = 3600;
  static constexpr int64_t kZIDUploadClaimedMessageCode = 23290;
  static constexpr int64_t kZIDUploadClaimFailedMessageCode = 23291;

  // The context is not owned and must outlive the uploader.
  static std::shared_ptr<ZIDBatchUploader> create(ZIDEventRoadContext& context,
                                                  std::shared_ptr<ZIDRawEventBundler> bundler);

  void uploadData();
  bool isNetworkReadyForRequest();
  // The bundles that can share the batch: the prefix of one app ID and one device identifier.
  std::vector<ZIDQueuedBundle> filteredBundlesWithCompatibleAppID(const std::string& appID,
                                                                  const std::optional<std::string>& resettableDeviceID,
                                                                  const std::optional<std::string>& vendorDeviceID,
                                                                  const std::vector<ZIDQueuedBundle>& bundlesToUpload);
  void setUploadInProgressWithBundleIDs(const std::vector<int64_t>& bundleIDs);
  void networkUploadCompletionHandlerWithResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                  const std::optional<Error>& error);
  void incrementRetryCounter();

  // The conditional download of the measurement configuration and its reply.
  void fetchRemoteConfig();
  void networkRemoteConfigFetchCompletionHandler(const std::shared_ptr<HTTPURLResponse>& response,
                                                 const std::optional<Data>& data, const std::optional<Error>& error);
  // Removes uploaded bundles from the queue.
  bool removeBundlesFromDatabaseWithIDs(const std::vector<int64_t>& bundleIDs);
  // Whether bundles are queued or raw events wait for bundling.
  bool hasDataToUpload();

  double suspendedUploadTimestamp() const { return suspendedUploadTimestamp_; }
  void setSuspendedUploadTimestamp(double uptime) { suspendedUploadTimestamp_ = uptime; }
  bool isNetworkRequestPending() const { return isNetworkRequestPending_; }
  // A request of another component (conversion values, deep links) holds the network too.
  void setNetworkRequestPending(bool pending) { isNetworkRequestPending_ = pending; }
  const std::vector<int64_t>& uploadingBundleIDs() const { return uploadingBundleIDs_; }
  int64_t lastEventEndTimestampMsec() const { return lastEventEndTimestampMsec_; }
  bool isPSMRequestPostponed() const { return isPSMRequestPostponed_; }
  void setPSMRequestPostponed(bool postponed) { isPSMRequestPostponed_ = postponed; }

  struct Token {};
  ZIDBatchUploader(Token, ZIDEventRoadContext& context, std::shared_ptr<ZIDRawEventBundler> bundler);

 private:
  // The phases of uploadData: whether an upload may start now; the store's claim (nullptr: another
  // uploader holds it, or it cannot be taken); the consent fields; the bundles of the first
  // bundle's app and device identity; their stamps and redaction; the request.
  bool mayStartUpload();
  std::unique_ptr<ZIDUploadClaim> claimStore(ZIDDatabase& database);
  void applyConsentToBundles(std::vector<ZIDQueuedBundle>& bundles, ZIDRemoteConfig& config, ZIDDatabase& database);
  std::vector<ZIDQueuedBundle> bundlesOfFirstIdentity(const std::vector<ZIDQueuedBundle>& bundles);
  struct Batch {
    std::vector<std::shared_ptr<ZMPBMeasurementBundle>> bundles;
    std::vector<int64_t> ids;
  };
  Batch stampedBatch(const std::vector<ZIDQueuedBundle>& compatible, const ZIDRemoteConfig& config,
                     int64_t uploadMillis);
  // The claim is held until the answer has removed the sent bundles (or the request failed).
  void sendBatch(const Batch& batch, int64_t uploadMillis, std::unique_ptr<ZIDUploadClaim> claim);
  // Records a successful exchange with the service; a failed write suspends uploads.
  void recordConfigSuccessTime(int64_t failureCode, const char* failureMessage);
  bool applyConfigData(const Data& data);
  ZIDEventRoadContext& context_;  // unretained: the engine owns the uploader
  std::shared_ptr<ZIDRawEventBundler> bundler_;
  double suspendedUploadTimestamp_ = 0;
  bool isNetworkRequestPending_ = false;
  std::vector<int64_t> uploadingBundleIDs_;
  // The store's claim while a batch is in flight.
  std::unique_ptr<ZIDUploadClaim> uploadClaim_;
  int64_t lastEventEndTimestampMsec_ = 0;
  bool isPSMRequestPostponed_ = false;
};

// The device's uptime in seconds (now minus the kernel's boot time); -1 when the boot time is unknown.
double ZIDDeviceUptime();
