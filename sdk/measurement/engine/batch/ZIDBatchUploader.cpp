// The engine's upload step and its response handling.
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLOrigin.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventBundler.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudience.h"
#include "sdk/measurement/messages/ZMPBMeasurementBatch.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

// An absent field reads as "", so the callers' empty checks treat an unset identifier and an empty
// one alike.
std::string text(const ZMPBMeasurementBundle& bundle, int32_t slot) {
  return ZMPBGetString(&bundle, slot).value_or("");
}

}  // namespace

// Subtracts the boot time from the wall clock and rounds to whole microseconds: boot 1000 and now
// 1012.3456784 give 12.345678. A boot time of zero or less counts as unknown and gives -1.
double ZIDDeviceUptime() {
  double boot = ProcessInfo::processInfo()->bootTime().timeIntervalSince1970();
  if (boot <= 0) return -1;
  return std::round((Clock::now() - boot) * 1e6) / 1e6;
}

// The uploader has to be owned by a shared_ptr, because both network requests call
// weak_from_this() to build their completion callbacks.
std::shared_ptr<ZIDBatchUploader> ZIDBatchUploader::create(ZIDEventRoadContext& context,
                                                           std::shared_ptr<ZIDRawEventBundler> bundler) {
  return std::make_shared<ZIDBatchUploader>(Token{}, context, std::move(bundler));
}

ZIDBatchUploader::ZIDBatchUploader(Token, ZIDEventRoadContext& context, std::shared_ptr<ZIDRawEventBundler> bundler)
    : context_(context), bundler_(std::move(bundler)) {}

// Combines two sources: the flag this object keeps, which other components can also set, and the
// network client's own report. Either one being busy refuses a request. Without a network client
// the second counts as idle, so callers still have to check for the client themselves.
bool ZIDBatchUploader::isNetworkReadyForRequest() {
  auto network = context_.network();
  bool clientUploading = network && network->hasUploadInProgress();
  if (!isNetworkRequestPending_) return !clientUploading;
  // The flag is set but the client reports no upload. The answer stays false, since the flag is
  // cleared by a completion callback or by its setter, not here.
  if (!clientUploading) ZIDMonitorLog(1, 23041, "Duduruvuz is uploading but network is not uploading");
  return false;
}

// Runs the checks in order of cost to the caller: suspension, configured service, request in
// flight, connection. The suspended and offline cases update the schedule so that a later attempt
// is planned; the pending case does not, because the completion handlers of this class's own
// requests do so or start the next step.
bool ZIDBatchUploader::mayStartUpload() {
  // Zero means not suspended. A positive value is the device uptime at which a database write
  // failed.
  if (suspendedUploadTimestamp_ > 0) {
    context_.updateSchedule();
    return false;
  }
  // No deployment named the measurement service: the events stay stored as they are, and nothing
  // is tried again until an event asks for an upload.
  if (URLServiceIsNotConfigured(context_.remoteConfig()->uploadURL())) {
    ZIDMonitorLog(8, 23058, "Upload skipped: the measurement service is not configured");
    return false;
  }
  ZIDMonitorLog(8, 23033, "Starting data upload");
  if (!isNetworkReadyForRequest()) {
    ZIDMonitorLog(8, 23034, "Network operation is pending. Ignoring upload request");
    return false;
  }
  auto network = context_.network();
  if (!network || !network->isNetworkConnected()) {
    ZIDMonitorLog(7, 23035, "Network not connected, ignoring upload request");
    context_.updateSchedule();
    return false;
  }
  return true;
}

// Tells two kinds of nullptr apart by the error: an empty domain means somebody else holds the
// claim, which is normal and logged at the low-priority level; a filled domain is a real failure.
// Either way uploadData stops before it has read or changed a bundle.
std::unique_ptr<ZIDUploadClaim> ZIDBatchUploader::claimStore(ZIDDatabase& database) {
  Error error;
  auto claim = database.claimUpload(&error);
  if (claim) return claim;
  // Another uploader sends the store's bundles, this process's among them, and uploads again while
  // any are left; the next event stored here sets this process's schedule again.
  if (error.domain().empty()) {
    ZIDMonitorLog(8, kZIDUploadClaimedMessageCode, "Another uploader is sending the stored data. Upload skipped");
  } else {
    ZIDMonitorLog(2, kZIDUploadClaimFailedMessageCode, "Cannot claim the store for an upload. Error",
                  {error.description()});
  }
  return nullptr;
}

// Brings the consent fields of the queued bundles up to the settings in force at upload time,
// since a bundle may have been queued under earlier ones. The bundles are changed in place,
// through their shared pointers, before they are grouped and stamped.
void ZIDBatchUploader::applyConsentToBundles(std::vector<ZIDQueuedBundle>& bundles, ZIDRemoteConfig& config,
                                             ZIDDatabase& database) {
  // Must come before the consent strings are read below, so that they reflect what the TCF data
  // has just set.
  if (config.tcfFeatureEnabled()) context_.tcfClientSetConsentFromData();
  std::string signals = ZIDConsentSettingsUtil::consentSignals();
  std::string diagnostics = ZIDConsentSettingsUtil::consentDiagnostics();
  bool adUserDataDenied = ZIDConsentSettingsUtil::isAdUserDataDenied();
  bool gate = config.gateIDFAOnATTMASEnabled();
  bool dma = config.DMAConsentEnabled();
  std::shared_ptr<ZMPBUserAttribute> npa;
  if (auto stored = database.userAttributeWithName("_npa", nullptr)) npa = stored->protoUserAttribute();
  // Without DMA consent every bundle is overwritten. With it, overwriting starts at once if the
  // signals contain a '0'; otherwise it waits for a first-open event in the loop.
  bool overwrite = !dma || signals.find('0') != std::string::npos;
  for (auto& queued : bundles) {
    // The switch stays on once set, so the order of the bundles matters: with first open in the
    // second of three bundles, the first is passed overwrite = false and the second and third
    // true.
    if (!overwrite && ZIDBundleContainsFirstOpenEvent(*queued.bundle)) overwrite = true;
    ZIDApplyConsentToBundle(*queued.bundle, signals, gate, context_.bundleIdentity(), overwrite);
    if (dma) {
      ZIDApplyDMAConsentToBundle(*queued.bundle, diagnostics, adUserDataDenied, npa, context_.remoteSettings(),
                                 overwrite);
    }
  }
}

// Chooses the identity of the batch and hands it to the filter. The app ID comes from the first
// bundle, so the list must not be empty; uploadData returns earlier in that case. The device
// identifier is the first non-empty one found anywhere in the list, because the leading bundles
// may lack it.
std::vector<ZIDQueuedBundle> ZIDBatchUploader::bundlesOfFirstIdentity(const std::vector<ZIDQueuedBundle>& bundles) {
  std::string appID = text(*bundles.front().bundle, ZMPBMeasurementBundle::app_id);
  std::optional<std::string> resettable, vendor;
  for (const auto& queued : bundles) {
    std::string id = text(*queued.bundle, ZMPBMeasurementBundle::resettable_device_id);
    if (!id.empty()) {
      resettable = id;
      break;
    }
  }
  // The vendor identifier is a fallback for when no bundle at all has a resettable one. Setting
  // just one of the two matters: the filter rejects a call that names both and returns nothing.
  if (!resettable) {
    for (const auto& queued : bundles) {
      std::string id = text(*queued.bundle, ZMPBMeasurementBundle::vendor_device_id);
      if (!id.empty()) {
        vendor = id;
        break;
      }
    }
  }
  return filteredBundlesWithCompatibleAppID(appID, resettable, vendor, bundles);
}

// Prepares the bundles for sending and keeps the row IDs beside them, so that ids[i] is the queue
// row of bundles[i]. The answer's handler later deletes or counts retries by these IDs.
ZIDBatchUploader::Batch ZIDBatchUploader::stampedBatch(const std::vector<ZIDQueuedBundle>& compatible,
                                                       const ZIDRemoteConfig& config, int64_t uploadMillis) {
  // A single bundle has nothing to be compared with, so the reference stays null and the consent
  // comparison below is skipped.
  const ZMPBMeasurementBundle* reference = compatible.size() >= 2 ? compatible.front().bundle.get() : nullptr;
  std::vector<std::string> dataControls = config.dataControls();
  bool checksum = config.checksumEnabled();
  bool dma = config.DMAConsentEnabled();
  int64_t largestEnd = 0;
  Batch batch;
  for (const auto& queued : compatible) {
    ZMPBMeasurementBundle& bundle = *queued.bundle;
    ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::upload_sdk_version, ZIDIdentity::ruvEvavivadodaLibraryVersion());
    ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::upload_timestamp_millis, uploadMillis);
    // Redaction comes before the checksum, so that the checksum is taken over the fields as they
    // are after redaction and with the upload stamps already set.
    ZIDRedactBundleFields(bundle, dataControls, context_.bundleIdentity());
    if (checksum) {
      if (auto encoding = bundle.protoBuffer()) {
        ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::bundle_checksum, static_cast<int64_t>(zid_64LSBMD5(*encoding)));
      }
    }
    if (ZMPBHasField(&bundle, ZMPBMeasurementBundle::end_timestamp_millis)) {
      largestEnd = std::max(largestEnd, ZMPBGetInt64(&bundle, ZMPBMeasurementBundle::end_timestamp_millis));
    }
    // Ends the batch at the first bundle whose consent differs from the front one, instead of
    // skipping it. With consents A, A, B, A the batch holds the first two; the last two stay
    // queued for a later upload. The address check spares the front bundle a comparison with
    // itself.
    if (dma && reference && &bundle != reference && !ZIDBundlesHaveSameConsent(reference, &bundle)) break;
    batch.bundles.push_back(queued.bundle);
    batch.ids.push_back(queued.rowID);
  }
  lastEventEndTimestampMsec_ = std::max(lastEventEndTimestampMsec_, largestEnd);
  return batch;
}

// One pass of the upload: check, claim, bundle raw events, read the queue, prepare one batch, send
// it. It sends a single batch at a time; the completion handler calls it again while data is left.
// With an empty queue it turns to the configuration instead. On the early returns the local claim
// is released by its destructor.
void ZIDBatchUploader::uploadData() {
  if (!mayStartUpload()) return;
  auto config = context_.remoteConfig();
  auto database = context_.database();
  auto persisted = context_.persistedConfig();
  if (!database || !persisted) return;
  // Held from the bundling to the answer: no other uploader reads the bundles meanwhile.
  auto claim = claimStore(*database);
  if (!claim) return;
  // With an expired configuration raw events are left unbundled, but bundles already in the queue
  // are still sent below. Once the queue is empty, the branch for no data fetches a new
  // configuration.
  if (!config->isExpired() && bundler_) {
    // Stops at the first call that makes no bundle, or at the configured limit, which bounds the
    // work done in one pass.
    for (int32_t made = 0; made < config->maxBundlesCreatedPerIteration(); ++made) {
      if (!bundler_->bundleRawEvents()) break;
      // A newly queued bundle lifts a suspension of uploads.
      suspendedUploadTimestamp_ = 0;
    }
  }
  Error error;
  auto bundles = database->queryBundlesWithCountLimit(*claim, config->uploadMaxBundlesLimit(),
                                                      config->uploadMaxSizeLimitBytes(), &error);
  if (!bundles) {
    ZIDMonitorLog(1, 23036, "Failed to query bundles. Error", {error.description()});
    context_.terminateBackgroundTask();
    return;
  }
  if (bundles->empty()) {
    // With nothing queued, a waiting snapshot can be activated without changing settings between
    // the bundling and the sending of a batch.
    config->activateNewSnapshot();
    ZIDMonitorLog(8, 23037, "No data to upload");
    // The configuration's fetch claims nothing: let the store go first.
    claim.reset();
    if (config->isExpired()) {
      fetchRemoteConfig();
    } else {
      context_.terminateBackgroundTask();
    }
    return;
  }
  applyConsentToBundles(*bundles, *config, *database);
  double lastSuccess = persisted->lastSuccessfulUploadTimestamp();
  // A stored time of 0 means no success has been recorded, so there is no elapsed time to report.
  if (std::fabs(lastSuccess) > DBL_EPSILON) {
    ZIDMonitorLog(8, 23038, "Uploading events. Elapsed time since last successful upload (s)",
                  {std::to_string(std::fabs(Clock::now() - lastSuccess))});
  }
  // The clock counts seconds: 1000.25 becomes 1000250 ms. It is read once, so the bundles of a
  // batch and the log line carry the same upload time.
  int64_t uploadMillis = static_cast<int64_t>(Clock::now() * 1000);
  sendBatch(stampedBatch(bundlesOfFirstIdentity(*bundles), *config, uploadMillis), uploadMillis, std::move(claim));
}

// Encodes the batch and starts the request. The claim arrives by value: if the method returns
// before moving it into uploadClaim_, it is released here and the bundles stay queued.
void ZIDBatchUploader::sendBatch(const Batch& batch, int64_t uploadMillis, std::unique_ptr<ZIDUploadClaim> claim) {
  auto message = ZMPBMeasurementBatch::initWithMessageInfo();
  ZMPBSetMessageArray(message.get(), ZMPBMeasurementBatch::bundles, batch.bundles);
  auto payload = message->protoBuffer();
  ZIDMonitorLog(7, 23039, "Measurement data sent to network. Timestamp (ms), data",
                {std::to_string(uploadMillis), std::to_string(batch.bundles.size()) + " bundles"});
  if (!payload) {
    ZIDMonitorLog(2, 23040, "Unable to create network session.");
    return;
  }
  // The IDs must be recorded before the request starts, because the completion handler works on
  // uploadingBundleIDs_ and not on the batch.
  setUploadInProgressWithBundleIDs(batch.ids);
  if (batch.ids.empty()) return;

  auto config = context_.remoteConfig();
  auto network = context_.network();
  // The attempt is entered as failed in advance. A 200 or 204 sets the time back to 0; if no
  // answer ever arrives, the failure time remains.
  context_.persistedConfig()->setLastFailedUploadTimestamp(Clock::now());
  isNetworkRequestPending_ = true;
  // Moves the claim into the object so that it outlasts uploadData; the completion handler
  // releases it.
  uploadClaim_ = std::move(claim);
  network->setTimeoutInterval(config->networkTimeout());
  // A weak reference, so that a request in flight does not keep the uploader alive. If the
  // uploader is gone when the answer arrives, the callback does nothing.
  std::weak_ptr<ZIDBatchUploader> weakSelf = weak_from_this();
  auto requestID = network->postURL(config->uploadURL(), Value::Dictionary{}, *payload,
                                    context_.scheduler().workerQueue(), context_.shouldUseBackgroundSession(),
                                    [weakSelf](const std::shared_ptr<HTTPURLResponse>& response,
                                               const std::optional<Data>&, const std::optional<Error>& error) {
                                      auto self = weakSelf.lock();
                                      if (!self) return;
                                      // Cleared before the handler runs, because the handler may
                                      // call uploadData at once, and isNetworkReadyForRequest
                                      // would refuse while the flag is set.
                                      self->isNetworkRequestPending_ = false;
                                      self->networkUploadCompletionHandlerWithResponse(response, error);
                                    });
  if (!requestID || requestID->empty()) {
    ZIDMonitorLog(2, 23040, "Unable to create network session.");
    uploadingBundleIDs_.clear();
    uploadClaim_.reset();
  }
}

// Walks the list from the front and stops at the first bundle of another app or device, which
// keeps the queue's order. A bundle without an identifier is accepted. With resettable IDs "",
// "A", "A", "B" and "A" chosen, the first three are returned.
std::vector<ZIDQueuedBundle> ZIDBatchUploader::filteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::optional<std::string>& resettableDeviceID,
    const std::optional<std::string>& vendorDeviceID, const std::vector<ZIDQueuedBundle>& bundlesToUpload) {
  if (resettableDeviceID && vendorDeviceID) {
    ZIDMonitorLog(2, 23042, "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
    return {};
  }
  int32_t slot =
      resettableDeviceID ? ZMPBMeasurementBundle::resettable_device_id : ZMPBMeasurementBundle::vendor_device_id;
  std::string chosen = resettableDeviceID ? *resettableDeviceID : vendorDeviceID.value_or("");
  std::vector<ZIDQueuedBundle> result;
  for (const auto& queued : bundlesToUpload) {
    std::string id = text(*queued.bundle, slot);
    if ((!id.empty() && id != chosen) || text(*queued.bundle, ZMPBMeasurementBundle::app_id) != appID) break;
    result.push_back(queued);
  }
  return result;
}

// Refuses to replace a list that is still in use: the pending answer deletes rows by it. An empty
// list is refused too, since empty means that no batch is in flight.
void ZIDBatchUploader::setUploadInProgressWithBundleIDs(const std::vector<int64_t>& bundleIDs) {
  if (bundleIDs.empty()) {
    ZIDMonitorLog(2, 23046, "Bundle list is empty. Cancelling upload");
    return;
  }
  if (!uploadingBundleIDs_.empty()) {
    ZIDMonitorLog(2, 23047, "Set uploading progress before finishing the previous upload");
    return;
  }
  uploadingBundleIDs_ = bundleIDs;
}

// Handles the answer to a batch. Failure keeps the rows, counts a retry and reschedules. Success
// records the times, deletes the rows, and then picks one follow-up: more data, an expired
// configuration, a postponed PSM request, or the normal schedule.
void ZIDBatchUploader::networkUploadCompletionHandlerWithResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                                  const std::optional<Error>& error) {
  auto persisted = context_.persistedConfig();
  auto config = context_.remoteConfig();
  // No response at all gives status 0, which takes the failure branch. The success branch can
  // therefore use the response without a null check.
  int64_t status = response ? response->statusCode() : 0;
  if (status != 200 && status != 204) {
    persisted->setLastFailedUploadTimestamp(Clock::now());
    // 503 and 429 ask the client to slow down, so they also set the backoff time; other failures
    // set just the failure time.
    if (status == 503 || status == 429) persisted->setLastBackoffTimestamp(Clock::now());
    ZIDMonitorLog(7, 23043, "Network upload failed. Will retry later. Code, error",
                  {std::to_string(status), error ? error->description() : std::string("(nil)")});
    // Has to run before the list is cleared, as it reads the IDs of the failed batch from
    // uploadingBundleIDs_.
    incrementRetryCounter();
    uploadingBundleIDs_.clear();
    uploadClaim_.reset();
    context_.updateSchedule();
    return;
  }
  ZIDMonitorLog(7, 23044, "Successful upload. Got network response. Code, size",
                {std::to_string(status), std::to_string(response->expectedContentLength())});
  persisted->setLastSuccessfulUploadTimestamp(Clock::now());
  persisted->setLastFailedUploadTimestamp(0);
  persisted->setLastBackoffTimestamp(0);
  // The maximum keeps the stored time from going backwards when a batch with older events is sent
  // after a newer one.
  persisted->setLastUploadedEventTimestampMillis(
      std::max(persisted->lastUploadedEventTimestampMillis(), lastEventEndTimestampMsec_));
  context_.setSKANRetryCount(0);
  context_.updateSchedule();
  // Rows that were sent but not deleted would be sent again by the next pass, so a failed deletion
  // suspends uploads.
  if (!removeBundlesFromDatabaseWithIDs(uploadingBundleIDs_)) {
    ZIDMonitorLog(1, 23045, "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                  {std::to_string(static_cast<int64_t>(kSuspendedUploadInterval))});
    suspendedUploadTimestamp_ = ZIDDeviceUptime();
  } else {
    suspendedUploadTimestamp_ = 0;
  }
  // The list and the claim must be given up before the calls to uploadData below: that pass claims
  // the store anew, and setUploadInProgressWithBundleIDs refuses a new list while the old one is
  // there.
  uploadingBundleIDs_.clear();
  uploadClaim_.reset();
  auto network = context_.network();
  if (network && network->isNetworkConnected() && hasDataToUpload()) {
    uploadData();
    return;
  }
  if (config->isExpired()) {
    // Used here to reach the configuration fetch: with an empty queue uploadData goes on to
    // fetchRemoteConfig, and when offline it just updates the schedule.
    uploadData();
  } else if (isPSMRequestPostponed_) {
    // Cleared before the call, so that a postponed request is made once.
    isPSMRequestPostponed_ = false;
    context_.retrievePSMResponse();
  } else {
    context_.updateSchedule();
    context_.scheduleSKANCVFetchAfterDataUpload();
  }
}

void ZIDBatchUploader::incrementRetryCounter() {
  auto database = context_.database();
  if (!database || uploadingBundleIDs_.empty()) return;
  Error error;
  if (!database->incrementRetryCounterForBundlesWithIDs(uploadingBundleIDs_, &error)) {
    ZIDMonitorLog(2, 23166, "Failed to update the bundles' retry counts. Error", {error.description()});
  }
}

// An empty list counts as success, since there is nothing to delete. A missing database counts as
// failure, which makes the upload handler suspend uploads.
bool ZIDBatchUploader::removeBundlesFromDatabaseWithIDs(const std::vector<int64_t>& bundleIDs) {
  auto database = context_.database();
  if (!database) return false;
  if (bundleIDs.empty()) return true;
  Error error;
  if (!database->deleteBundlesWithRowIDs(bundleIDs, &error)) {
    ZIDMonitorLog(1, 23122, "Failed to delete bundles from database. Error", {error.description()});
    return false;
  }
  return true;
}

// A failed check counts as no data, so the caller does not start another pass on a database it
// cannot read. Raw events are looked at just when the queue is empty, as one queued bundle already
// settles the answer.
bool ZIDBatchUploader::hasDataToUpload() {
  auto database = context_.database();
  if (!database) return false;
  bool hasData = false;
  // The two looks share one lock of the file.
  database->performReads([&] {
    Error error;
    auto queueEmpty = database->isQueuedBundleTableEmpty(&error);
    if (!queueEmpty) {
      ZIDMonitorLog(1, 23117, "Failed to check if queue table is empty. Error", {error.description()});
      return;
    }
    if (!*queueEmpty) {
      hasData = true;
      return;
    }
    auto rawEmpty = database->isRawEventsTableEmpty(&error);
    if (!rawEmpty) {
      ZIDMonitorLog(1, 23118, "Failed to check if raw events table is empty. Error", {error.description()});
      return;
    }
    hasData = !*rawEmpty;
  });
  return hasData;
}

// ---- Configuration fetch ----

void ZIDBatchUploader::fetchRemoteConfig() {
  auto config = context_.remoteConfig();
  auto persisted = context_.persistedConfig();
  auto network = context_.network();
  auto url = config->remoteConfigURLWithPlatform(std::string("ios"), ZIDIdentity::ruvEvavivadodaLibraryVersion(), 0);
  if (!url || url->empty()) {
    ZIDMonitorLog(2, 23125, "Invalid server URL to get configuration");
    return;
  }
  if (!network || !persisted) return;
  if (URLServiceIsNotConfigured(*url)) {
    ZIDMonitorLog(8, 23146, "Configuration not fetched: the configuration service is not configured");
    context_.terminateBackgroundTask();
    return;
  }
  ZIDMonitorLog(8, 23126, "Fetching configuration from the server");
  Value::Dictionary headers;
  Value lastModified = persisted->configServerLastModifiedString();
  // The validators saved from the last accepted reply let the server answer 304 without a body.
  // Either header is left out when its value is missing or empty.
  if (lastModified.isString() && !lastModified.asString().empty()) headers.set("If-Modified-Since", lastModified);
  if (auto etag = persisted->configServerETag(); etag && !etag->empty()) headers.set("If-None-Match", Value(*etag));
  // The same flag as for uploads, so a batch cannot start while the configuration is being
  // downloaded.
  isNetworkRequestPending_ = true;
  network->setTimeoutInterval(config->networkTimeout());
  std::weak_ptr<ZIDBatchUploader> weakSelf = weak_from_this();
  auto requestID =
      network->getURL(*url, headers, context_.scheduler().workerQueue(), context_.shouldUseBackgroundSession(),
                      [weakSelf](const std::shared_ptr<HTTPURLResponse>& response, const std::optional<Data>& data,
                                 const std::optional<Error>& error) {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        // Cleared first, because the handler may go on to an upload, which needs
                        // the flag down.
                        self->isNetworkRequestPending_ = false;
                        self->networkRemoteConfigFetchCompletionHandler(response, data, error);
                      });
  (void)requestID;  // a request that did not start still completes with its error
}

// Stores the time of the exchange. A missing database takes the same path as a failed write: the
// message is logged and the suspension starts at the current uptime. A successful write lifts an
// earlier suspension.
void ZIDBatchUploader::recordConfigSuccessTime(int64_t failureCode, const char* failureMessage) {
  auto database = context_.database();
  Error error;
  if (database && database->updateRemoteConfigSuccessfulTimestamp(Clock::now(), &error)) {
    suspendedUploadTimestamp_ = 0;
    return;
  }
  ZIDMonitorLog(1, failureCode, failureMessage, {error.description()});
  suspendedUploadTimestamp_ = ZIDDeviceUptime();
}

void ZIDBatchUploader::networkRemoteConfigFetchCompletionHandler(const std::shared_ptr<HTTPURLResponse>& response,
                                                                 const std::optional<Data>& data,
                                                                 const std::optional<Error>& error) {
  auto persisted = context_.persistedConfig();
  auto config = context_.remoteConfig();
  int64_t code = response ? response->statusCode() : 0;
  ZIDMonitorLog(8, 23127, "Fetched configuration. Status code", {std::to_string(code)});
  std::string errorText = error ? error->description() : std::string("(nil)");
  // 304 and 404 count as answers, not failures: both leave the current configuration in place.
  // Other codes outside 200 and 204, including 0 for no response, are recorded as failures and
  // retried by the schedule.
  if (code != 200 && code != 204 && code != 304 && code != 404) {
    ZIDMonitorLog(3, 23128, "Network request failed to fetch remote config. Code, Error",
                  {std::to_string(code), errorText});
    persisted->setLastFailedUploadTimestamp(Clock::now());
    if (code == 503 || code == 429) persisted->setLastBackoffTimestamp(Clock::now());
    ZIDMonitorLog(3, 23129, "Network fetch failed. Will retry later. Code, error", {std::to_string(code), errorText});
    context_.updateSchedule();
    return;
  }
  auto header = [&](const char* name) -> std::optional<std::string> {
    return response ? response->valueForHTTPHeaderField(name) : std::nullopt;
  };
  auto lastModified = header("Last-Modified");
  // A header missing from the reply clears the stored value, so the next request does not send a
  // validator from an older reply.
  persisted->setConfigServerLastModifiedString(lastModified ? Value(*lastModified) : Value());
  persisted->setConfigServerETag(header("ETag"));
  persisted->setLastFailedUploadTimestamp(0);
  persisted->setLastBackoffTimestamp(0);
  if (code == 404 || code == 304) {
    if (code == 404) {
      ZIDMonitorLog(3, 23130, "Configuration not found. Using default configuration");
    } else {
      ZIDMonitorLog(8, 23131, "Configuration has not been modified. Using the same configuration. Code",
                    {std::to_string(code)});
    }
    recordConfigSuccessTime(23132, "Failed to update config last set timestamp. Error");
  } else {
    ZIDMonitorLog(8, 23133, "Successfully fetched configuration from the server. Code, size",
                  {std::to_string(code), std::to_string(response->expectedContentLength())});
    recordConfigSuccessTime(23134, "Failed to set last set timestamp in database. Error");
    // A 204 or an empty body records the success time but changes no settings.
    if (data && !data->empty()) {
      // The configuration and the audiences are written inside one transaction, and the result of
      // applyConfigData is passed back to it.
      if (auto database = context_.database()) database->performTransaction([&] { return applyConfigData(*data); });
    }
  }
  // The order of the operands matters: the deep link request is taken from the context just when
  // DMA consent is enabled. If it is not made, the flow returns to uploading, which the expired
  // configuration had held up.
  if (config->DMAConsentEnabled() && context_.takeShouldRequestDeferredDeepLinkAfterConfigFetch()) {
    context_.requestDeferredDeepLink();
  } else {
    context_.uploadDataOrRegisterAlarm();
  }
  // Reads the configuration again through the context, after the download has been applied, so the
  // region reflects the new settings.
  context_.setTCFIsDMARegion(context_.remoteConfig()->isDMARegion());
}

// Checks the download fully before changing anything: it must decode, encode again and carry this
// app's ID. Then it updates the configuration, the consent settings and the audiences in that
// order, and false at any step ends it.
bool ZIDBatchUploader::applyConfigData(const Data& data) {
  auto downloaded = ZMPBMeasurementConfig::initWithBuffer(data);
  if (!downloaded || !downloaded->protoBuffer()) {
    ZIDMonitorLog(2, 23135, "Configuration data is invalid.");
    return false;
  }
  std::string expected = context_.recordFacts().appIDFromZUD.value_or("");
  // An unknown own ID rejects the download as well; otherwise an empty expected value could match
  // an empty field. An absent field never equals the expected text.
  if (expected.empty() || ZMPBGetString(downloaded.get(), ZMPBMeasurementConfig::zud_app_id) != expected) {
    ZIDMonitorLog(2, 23136, "Configuration does not have valid Zoderi App ID.");
    return false;
  }
  // The audiences are taken out before the field is cleared, because they go to updateAudiences
  // separately and the configuration is passed on without them. A download without audiences
  // passes an empty list.
  auto audiences = ZMPBGetMessageArray<ZMPBAudience>(downloaded.get(), ZMPBMeasurementConfig::audiences)
                       .value_or(std::vector<std::shared_ptr<ZMPBAudience>>{});
  ZMPBClearField(downloaded.get(), ZMPBMeasurementConfig::audiences);
  std::string size = std::to_string(data.size()) + " bytes";
  if (!context_.remoteConfig()->updateMeasurementConfig(downloaded)) {
    ZIDMonitorLog(2, 23138, "Failed to update configuration with new server configuration", {size});
    return false;
  }
  // Comes after the configuration update, so that the consent settings are refreshed from the new
  // values and not the previous ones.
  context_.updateConsentSettingsUtilWithRemoteConfig();
  if (!context_.updateAudiences(audiences)) {
    ZIDMonitorLog(2, 23137, "Failed to update audiences with new server configuration", {size});
    return false;
  }
  return true;
}
