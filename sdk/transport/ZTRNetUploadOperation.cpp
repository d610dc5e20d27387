// One upload operation: a promise chain on the uploader's queue.
#include "sdk/transport/ZTRNetUploadOperation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLSession.h"
#include "sdk/foundation/network/URLSession+ZUTPromises.h"
#include "sdk/transport/ZTRApplicationProtocol.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRLogRequest.h"
#include "sdk/transport/ZTRMetrics.h"
#include "sdk/transport/ZTRMetricsControllerProtocol.h"
#include "sdk/transport/ZTRNetUploader.h"
#include "sdk/transport/ZTRStorageEventSelector.h"
#include "sdk/transport/ZTRUploadBatch.h"

namespace {

// Carries one target's stored events to its endpoint and settles what becomes of them. The start
// call leads into a promise chain on the uploader's queue: check readiness, return leftover
// batches to the store, take a new batch, add the dropped-event metrics, post it, then delete or
// restore the batch by the answer's status. A step that cannot go on yields an error value, which
// leads to the chain's end, where the operation finishes and its background task is released. One
// mutex guards the state flags, the completion block and the transfer handle, while the cancel
// flag is atomic and read between steps.
constexpr double kBatchExpirationSeconds = 600;
constexpr uint64_t kDefaultWaitMillis = 900000;  // 15 minutes
// The longest wait a backend answer can impose on a target: one day. A longer wait is cut to it.
constexpr uint64_t kMaximumWaitMillis = 24ULL * 3600 * 1000;

// A number of seconds as the whole text reads it, or nullopt; negative, not-a-number and infinite
// values count as absent.
std::optional<double> decimalNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so the check below can demand that only
  // blanks follow the number. "120" and "120 " give 120, while "12 s" and the date form of a
  // Retry-After header leave text behind and give nullopt. "1e999" overflows to infinity and is
  // refused by isfinite.
  double value = std::strtod(text.c_str(), &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (!end || *end != '\0' || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// Expects a value that is not negative. The comparison is made in floating point before the cast,
// because converting a double too large for uint64_t is undefined. 120 seconds arrive as 120,000
// and pass unchanged; anything from 86,400,000 up, infinity included, becomes one day.
uint64_t clampedWaitMillis(double millis) {
  return millis >= static_cast<double>(kMaximumWaitMillis) ? kMaximumWaitMillis : static_cast<uint64_t>(millis);
}

}  // namespace

// The info provider is the one collaborator held weakly. The uploader passes itself in that role
// and keeps its operations in its queues, so a strong pointer back would form a cycle. Each use
// must therefore lock it and cope with null.
ZTRNetUploadOperation::ZTRNetUploadOperation(ZTRTarget target, ZTRUploadConditions conditions,
                                             std::optional<std::string> uploadURL, std::shared_ptr<DispatchQueue> queue,
                                             std::shared_ptr<ZTRStoragePromiseProtocol> storage,
                                             std::weak_ptr<ZTRNetUploadInfoProvider> uploadInfoProvider,
                                             std::shared_ptr<ZTRMetricsControllerProtocol> metricsController,
                                             std::shared_ptr<ZTRApplicationProtocol> application)
    : target_(target), conditions_(conditions), uploadURL_(std::move(uploadURL)), uploaderQueue_(std::move(queue)),
      storage_(std::move(storage)), uploadInfoProvider_(std::move(uploadInfoProvider)),
      metricsController_(std::move(metricsController)), application_(std::move(application)) {}

bool ZTRNetUploadOperation::isExecuting() const {
  std::lock_guard lock(stateMutex_);
  return executing_;
}

bool ZTRNetUploadOperation::isFinished() const {
  std::lock_guard lock(stateMutex_);
  return finished_;
}

// The block is moved out when the operation finishes, so it has to be set before start or cancel;
// one set after the finish is never called.
void ZTRNetUploadOperation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(stateMutex_);
  completionBlock_ = std::move(block);
}

void ZTRNetUploadOperation::setTransferOnItsWay(std::shared_ptr<void> handle) {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
  // released first and only then the old handle. Whatever the handle's release sets off cannot run
  // into stateMutex_.
  std::shared_ptr<void> dropped;  // dropped outside the lock
  std::lock_guard lock(stateMutex_);
  dropped = std::exchange(transferOnItsWay_, std::move(handle));
}

// Does nothing on an operation that was cancelled before it began, since cancel has already marked
// it finished and run its completion. Otherwise the executing flag is set under the same lock, and
// from then on cancel leaves the finishing to the chain.
void ZTRNetUploadOperation::start() {
  {
    std::lock_guard lock(stateMutex_);
    if (finished_) return;
    executing_ = true;
  }
  ZTRLogDebug("Upload operation started: %p", static_cast<void*>(this));
  // An endpoint that is a placeholder (no deployment named its own service) is never sent to: the
  // target's events stay in the store untouched, rather than being taken out as a batch, counted,
  // compressed and put back at every attempt.
  if (uploadURL_ && URLServiceIsNotConfigured(*uploadURL_)) {
    ZTRLogDebug("Upload chain ended: the upload service of target %d is not configured", static_cast<int>(target_));
    finishOperation();
    return;
  }
  // The chain takes a batch out of the store (moving each event's file, counting the metrics,
  // compressing the body) only once the process's transfers may go: a run that ends before its
  // first output would only put it all back, and its events stay for the next run as they are.
  auto self = shared_from_this();
  // Both callbacks hold a shared pointer, so the operation outlives its caller while it waits for
  // permission. Exactly one finish is needed on either path, or the uploader would go on counting
  // this operation as running and the target's queue would stand still.
  URLSession::whenTransfersGo([self] { self->uploadTargetWithConditions(self->target_, self->conditions_); },
                              [self] { self->finishOperation(); });
}

// Has two outcomes. An operation not yet started finishes here and runs its completion on the
// caller's thread. A started one only gets the flag, which the chain reads before taking a batch
// and before sending; once the request is out, the flag no longer stops it.
void ZTRNetUploadOperation::cancel() {
  cancelled_.store(true);
  setTransferOnItsWay(nullptr);
  std::function<void()> completion;
  {
    std::lock_guard lock(stateMutex_);
    if (executing_ || finished_) return;
    finished_ = true;
    completion = std::move(completionBlock_);
  }
  // Runs after the lock is released, because the uploader's completion takes its own mutex, may
  // start another operation and calls back into this object.
  if (completion) completion();
}

// Safe to reach more than once: the finished flag is tested and set under the lock, and the
// completion is moved out there, so a second call returns without running it again.
void ZTRNetUploadOperation::finishOperation() {
  setTransferOnItsWay(nullptr);
  std::function<void()> completion;
  {
    std::lock_guard lock(stateMutex_);
    if (finished_) return;
    executing_ = false;
    finished_ = true;
    completion = std::move(completionBlock_);
  }
  if (completion) completion();
}

void ZTRNetUploadOperation::endBackgroundTask() {
  // Zero means no background task. The exchange hands the identifier to one caller only, so when
  // the expiration handler and the end of the chain both come here, the task is ended once.
  long identifier = backgroundTaskID_.exchange(0);
  if (identifier != 0 && application_) application_->endBackgroundTask(identifier);
}

// Every failure made here has the same domain and code -1, so the reason text is the only thing
// that tells them apart in the log.
Error ZTRNetUploadOperation::genericRejectedPromiseErrorWithReason(const std::string& reason) {
  return Error(kZTRNetUploaderErrorDomain, -1, Value::Dictionary{{kLocalizedFailureReasonErrorKey, Value(reason)}});
}

// ---- Readiness and selection ----

bool ZTRNetUploadOperation::readyToUploadTarget(ZTRTarget target, ZTRUploadConditions conditions) {
  // The order of the tests sets the precedence. Without a network nothing goes, not even a
  // high-priority upload; high priority in turn passes over the wait the backend asked for. Only
  // ordinary uploads reach the comparison with the recorded time.
  if (conditions & ZTRUploadConditionsNoNetwork) {
    ZTRLogDebug("%s", "ZCT: Not ready to upload without a network connection.");
    return false;
  }
  if (conditions & ZTRUploadConditionsHighPriority) {
    ZTRLogDebug("%s", "ZCT: a high priority event is allowing an upload");
    return true;
  }
  auto provider = uploadInfoProvider_.lock();
  auto next = provider ? provider->nextUploadTimeForTarget(target) : nullptr;
  // No recorded time, or an uploader that is already gone, counts as no wait.
  if (!next) return true;
  if (ZTRClock::snapshot()->isAfter(*next)) {
    ZTRLogDebug("ZCT: can upload to target %ld because the request wait time has transpired", target);
    return true;
  }
  ZTRLogDebug("ZCT: can't upload to target %ld because the backend asked to wait", target);
  return false;
}

RIDUduzuvu::Ptr ZTRNetUploadOperation::isReadyToUploadTarget(ZTRTarget target, ZTRUploadConditions conditions) {
  if (readyToUploadTarget(target, conditions)) return RIDUduzuvu::resolvedWith(Value());
  char reason[128];
  // The fixed text has 47 characters and two 64-bit numbers add at most 20 each, so the reason
  // fits the 128 bytes. snprintf would cut a longer one, not overrun the buffer.
  std::snprintf(reason, sizeof reason, "Target %ld is not ready to upload with condition: %ld", target,
                static_cast<long>(conditions));
  return RIDUduzuvu::resolvedWith(RIDUduzuvu::errorValue(genericRejectedPromiseErrorWithReason(reason)));
}

std::shared_ptr<ZTRStorageEventSelector> ZTRNetUploadOperation::eventSelectorTarget(ZTRTarget target,
                                                                                    ZTRUploadConditions conditions) {
  // A high-priority upload is not narrowed by tier, so the network type plays no part in what it
  // takes.
  if (conditions & ZTRUploadConditionsHighPriority) return ZTRStorageEventSelector::eventSelectorForTarget(target);
  std::set<long> tiers;
  if (conditions & ZTRUploadConditionsWifiData) {
    tiers.insert(
        {kZTREventQoSFast, kZTREventQoSWifiOnly, kZTREventQoSDefault, kZTREventQoSTelemetry, kZTREventQoSUnknown});
  }
  // The tiers add up. Mobile data alone selects the fast and default tiers, leaving wifi-only,
  // telemetry and unknown events stored for a later upload. With both bits set the mobile tiers
  // are already in the wifi set, and the result is the same five.
  if (conditions & ZTRUploadConditionsMobileData) tiers.insert({kZTREventQoSFast, kZTREventQoSDefault});
  return std::make_shared<ZTRStorageEventSelector>(target, std::move(tiers));
}

// ---- The chain ----

void ZTRNetUploadOperation::uploadTargetWithConditions(ZTRTarget target, ZTRUploadConditions conditions) {
  auto self = shared_from_this();
  std::weak_ptr<ZTRNetUploadOperation> weakSelf = self;
  if (application_) {
    // The expiration handler holds a weak pointer, so a registered background task does not by
    // itself keep a finished operation alive.
    backgroundTaskID_.store(application_->beginBackgroundTaskWithName("ZTRNetUploader-upload", [weakSelf] {
      auto strong = weakSelf.lock();
      if (strong && strong->backgroundTaskID_.load() != 0) {
        strong->endBackgroundTask();
      } else {
        ZTRLogMessage(kZTRMCDebugLog, ZTRLoggingLevelWarnings,
                      "Attempted to cancel invalid background task in ZTRNetUploadOperation.");
      }
    }));
  }
  auto queue = uploaderQueue_;
  auto storage = storage_;
  // Gives a null value to let the chain go on, or an error value naming the step that was not
  // reached. It captures a shared pointer, as do other steps, which keeps the operation alive for
  // as long as the chain holds them.
  auto notCancelled = [self](const char* step) -> Value {
    if (!self->isCancelled()) return Value();
    return RIDUduzuvu::errorValue(genericRejectedPromiseErrorWithReason(std::string("Cancelled before ") + step));
  };

  RIDUduzuvu::onQueueDo(
      queue, [self, target, conditions] { return Value::object(self->isReadyToUploadTarget(target, conditions)); })
      ->onQueueThen(queue, [notCancelled](const Value&) { return notCancelled("taking a batch"); })
      ->onQueueThen(queue,
                    [storage, target](const Value&) {
                      // Passing false keeps the events: batches left from an earlier attempt are
                      // dissolved so that their events can be selected again. This has to come
                      // before the question whether there are events and before the new batch. It
                      // also relies on the uploader running one operation per target, since a
                      // batch still being sent by another operation would be dissolved too.
                      return Value::object(storage->removeAllBatchesForTargetDeleteEvents(target, false));
                    })
      ->onQueueThen(queue,
                    [storage, target](const Value&) { return Value::object(storage->hasEventsForTarget(target)); })
      ->onQueueThen(queue,
                    [storage, target, conditions](const Value& hasEvents) -> Value {
                      if (!hasEvents.boolValue()) {
                        return RIDUduzuvu::errorValue(
                            genericRejectedPromiseErrorWithReason("There are no events to upload."));
                      }
                      auto selector = eventSelectorTarget(target, conditions);
                      // The batch is given an expiration ten minutes from now, well beyond the
                      // default request deadline of 60 seconds. Anyone raising the deadline
                      // through setRequestBounds should keep it below this, so that a batch does
                      // not expire while its request is open.
                      return Value::object(storage->batchWithEventSelectorBatchExpiration(
                          selector, Date::dateWithTimeIntervalSinceNow(kBatchExpirationSeconds)));
                    })
      ->onQueueThen(queue,
                    [self, target](const Value& batch) {
                      return Value::object(
                          self->batchByAddingMetricsEventToBatch(batch.asObject<ZTRUploadBatch>(), target));
                    })
      ->onQueueThen(queue,
                    [self, target, notCancelled](const Value& batch) -> Value {
                      // The second look at the flag is the last one. By now a batch has been taken
                      // from the store, so stopping here has to give it back, which the first
                      // check did not need to do.
                      Value cancelled = notCancelled("sending");
                      if (RIDUduzuvu::asError(cancelled)) {
                        // The batch goes back to the store at once rather than at the next attempt.
                        auto taken = batch.asObject<ZTRUploadBatch>();
                        if (taken) self->storage_->removeBatchWithIDDeleteEvents(taken->batchID(), false);
                        return cancelled;
                      }
                      // Set before the request is built, so the flag records that sending was
                      // reached, not that an answer came. The uploader reads it in
                      // operationFinished to decide whether the target's queued ordinary uploads
                      // are still wanted.
                      self->uploadAttempted_.store(true);
                      return Value::object(self->uploadBatch(batch.asObject<ZTRUploadBatch>(), target));
                    })
      ->onQueueCatch(queue,
                     [](const RIDUduzuvu::ErrorPtr& error) {
                       ZTRLogDebug("Upload chain ended: %s", error ? error->description().c_str() : "(null)");
                     })
      ->onQueueAlways(queue, [self] {
        // Runs after success and failure alike. The captured shared pointer matters here: the
        // uploader's completion block holds the operation weakly and must still be able to lock
        // it. The background task is released last, after the uploader has had its chance to queue
        // the next operation.
        self->finishOperation();
        self->endBackgroundTask();
      });
}

// Reading the metrics also resets them in the controller, so from here this operation holds the
// only copy it can give back. A controller that is absent, has nothing or fails does not stop the
// upload: the batch goes on as it was.
RIDUduzuvu::Ptr ZTRNetUploadOperation::batchByAddingMetricsEventToBatch(const std::shared_ptr<ZTRUploadBatch>& batch,
                                                                        ZTRTarget target) {
  if (!metricsController_ || !batch) return RIDUduzuvu::resolvedWith(Value::object(batch));
  auto self = shared_from_this();
  return metricsController_->getAndResetMetrics()
      ->onQueueThen(uploaderQueue_,
                    [self, batch, target](const Value& value) -> Value {
                      auto metrics = value.asObject<ZTRMetrics>();
                      if (!metrics) return Value::object(batch);
                      // Remembered so that offerMetricsBack can return the counts if the upload
                      // fails.
                      self->currentMetrics_ = metrics;
                      auto events = batch->events();
                      if (auto event = ZTREvent::eventWithMetrics(metrics, target)) events.push_back(event);
                      // The events are copied into a new batch under the same ID. The store
                      // removes batches by ID, so the later delete or restore still finds the
                      // stored one, and the batch it handed out stays unchanged.
                      return Value::object(std::make_shared<ZTRUploadBatch>(batch->batchID(), std::move(events)));
                    })
      ->onQueueRecover(uploaderQueue_, [batch](const RIDUduzuvu::ErrorPtr&) { return Value::object(batch); });
}

// ---- Sending ----

std::shared_ptr<URLSession> ZTRNetUploadOperation::uploaderSession() {
  if (!uploaderSession_) {
    // The API key is for the upload endpoint only: a redirect elsewhere does not carry it.
    URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.setCredentialHeaderNames({"X-Zudo-Api-Key"});
    configuration.setTimeoutIntervalForResource(requestDeadline_);
    configuration.setMaximumResponseBodyLength(maximumResponseLength_);
    // The session gets this operation as its delegate, which routes redirects to
    // willPerformHTTPRedirection, while the operation keeps the session. uploadBatch invalidates
    // the session once the exchange ends, so it serves one request and is not to be reused after
    // that.
    uploaderSession_ = URLSession::sessionWithConfiguration(configuration, shared_from_this());
  }
  return uploaderSession_;
}

// Builds the POST for the first request and again for 301 and 302 redirects, so the checks and
// headers are the same for both. It returns nullopt instead of an error; uploadBatch answers that
// by putting the batch back.
std::optional<URLRequest> ZTRNetUploadOperation::constructRequestWithURL(const std::string& url, ZTRTarget target,
                                                                         const std::optional<Data>& data) {
  if (!data || data->empty() || url.empty()) {
    ZTRLogDebug("There was no data to construct a request for target %ld.", target);
    return std::nullopt;
  }
  // The events and the API key go over HTTPS only (plain HTTP to a local server): a deployment
  // that names another endpoint keeps its events until it names an HTTPS one.
  if (!SecureTransport::allows(url)) {
    ZTRLogDebug("The upload URL for target %ld is not HTTPS; the events stay stored.", target);
    return std::nullopt;
  }
  URLRequest request(url);
  auto provider = uploadInfoProvider_.lock();
  if (auto key = provider ? provider->APIKeyForTarget(target) : std::nullopt) {
    request.setValueForHTTPHeaderField(*key, "X-Zudo-Api-Key");
  }
  // The encoding is read from the body itself, since uploadBatch may send it compressed or plain
  // and a redirect passes on the body of the original request without saying which it was.
  if (ZTRNetCompressionHelper::isGzipped(*data)) request.setValueForHTTPHeaderField("gzip", "Content-Encoding");
  request.setValueForHTTPHeaderField("application/x-protobuf", "Content-Type");
  request.setValueForHTTPHeaderField("gzip", "Accept-Encoding");
  request.setValueForHTTPHeaderField("datatransport/Unknown " + ZTRTargetName(target) + "support/UNKNOWN apple/",
                                     "User-Agent");
  request.setHTTPMethod("POST");
  request.setHTTPBody(data);
  return request;
}

// Resolves with null when no metrics were taken, so the failure paths can call it without a check
// of their own.
RIDUduzuvu::Ptr ZTRNetUploadOperation::offerMetricsBack() {
  if (!currentMetrics_ || !metricsController_) return RIDUduzuvu::resolvedWith(Value());
  return metricsController_->offerMetrics(currentMetrics_);
}

// A null batch ends the work without a request. Otherwise every path from here must settle the
// batch: a refused request and a failed exchange go through restore, and an HTTP answer goes
// through processResponse.
RIDUduzuvu::Ptr ZTRNetUploadOperation::uploadBatch(const std::shared_ptr<ZTRUploadBatch>& batch, ZTRTarget target) {
  if (!batch) return RIDUduzuvu::resolvedWith(Value());
  Data plain = ZTRConstructRequestProtoWithEvents(batch->events());
  auto gzipped = ZTRNetCompressionHelper::gzippedData(plain);
  // Compression is used only when it pays. The gzip header and trailer alone take 18 bytes, so a
  // very small body can grow: if 30 bytes became 44, the plain 30 would be sent. The plain body is
  // also sent when the helper returns nullopt.
  Data body = gzipped && gzipped->size() < plain.size() ? *gzipped : plain;
  auto request = constructRequestWithURL(uploadURL_.value_or(""), target, body);
  auto self = shared_from_this();
  auto storage = storage_;
  auto queue = uploaderQueue_;
  int64_t batchID = batch->batchID();
  // Undoes what the chain took: the metrics go back to the controller and the batch is dissolved
  // with its events kept. The error itself is not used, which is why the refused request below can
  // pass null.
  auto restore = [self, storage, queue, batchID](const RIDUduzuvu::ErrorPtr&) -> Value {
    return Value::object(
        RIDUduzuvu::onQueueAll(queue, {Value::object(self->offerMetricsBack()),
                                       Value::object(storage->removeBatchWithIDDeleteEvents(batchID, false))}));
  };
  if (!request) return RIDUduzuvu::resolvedWith(restore(nullptr));
  ZTRLogDebug("CTT: request containing %lu events for batch: %lld for target: %ld created: %s",
              static_cast<unsigned long>(batch->events().size()), static_cast<long long>(batchID), target,
              request->URL().c_str());
  auto session = uploaderSession();
  auto exchange = zut_dataTaskPromiseWithRequest(session, *request);
  // The request is resumed: what is left waits on the network, within the process end's grace.
  setTransferOnItsWay(nullptr);
  return exchange
      ->onQueueThen(queue,
                    [self, session, batch, target](const Value& value) -> Value {
                      session->finishTasksAndInvalidate();
                      auto response = value.asObject<ZUTURLSessionDataResponse>();
                      if (!response || !response->HTTPResponse()) {
                        return RIDUduzuvu::errorValue(genericRejectedPromiseErrorWithReason("No HTTP response."));
                      }
                      // The next upload time is recorded for any HTTP status, and before the batch
                      // is settled. The operation is then still running, so the next one queued
                      // for the target sees the new time when it checks readiness.
                      self->updateNextUploadTimeWithResponse(*response, target);
                      return Value::object(self->processResponse(*response, batch));
                    })
      ->onQueueRecover(queue, [session, restore](const RIDUduzuvu::ErrorPtr& error) {
        session->finishTasksAndInvalidate();
        return restore(error);
      });
}

// Tries three sources in order: the wait inside the answer's body, the Retry-After header in
// seconds, then the default of 15 minutes. A body that decodes to a usable wait hides the header,
// and a wait of zero counts as usable.
void ZTRNetUploadOperation::updateNextUploadTimeWithResponse(const ZUTURLSessionDataResponse& response,
                                                             ZTRTarget target) {
  std::shared_ptr<ZTRClock> next;
  if (response.HTTPBody() && !response.HTTPBody()->empty()) {
    Error error;
    auto wait = ZTRNextRequestWaitMillisFromResponse(*response.HTTPBody(), &error);
    if (wait && *wait < 0) {
      // Without this a wait of -1 would turn into a huge unsigned number below and be cut to a
      // full day. Dropped, it leaves the header and the default to decide.
      wait.reset();  // a negative wait is no wait time at all
    }
    if (wait) {
      ZTRLogDebug("ZCT: The backend responded asking to not upload for %lld millis from now.",
                  static_cast<long long>(*wait));
      next = ZTRClock::clockSnapshotInTheFuture(std::min(static_cast<uint64_t>(*wait), kMaximumWaitMillis));
    } else if (!error.domain().empty()) {
      ZTRLogDebug("There was a response decoding error: %s", error.description().c_str());
    }
  }
  if (!next) {
    auto retryAfter = response.HTTPResponse()->valueForHTTPHeaderField("Retry-After");
    if (auto seconds = retryAfter ? decimalNumber(*retryAfter) : std::nullopt) {
      next = ZTRClock::clockSnapshotInTheFuture(clampedWaitMillis(*seconds * 1000));
    }
  }
  if (!next) {
    ZTRLogDebug("%s", "ZCT: The backend response failed to parse, so the next request won't occur until 15 minutes "
                      "from now");
    next = ZTRClock::clockSnapshotInTheFuture(kDefaultWaitMillis);
  }
  if (auto provider = uploadInfoProvider_.lock()) provider->setNextUploadTime(next, target);
}

// Sorts the answer into three outcomes. A 2xx deletes the batch with its events, and the metrics
// count as delivered. 404, 429, 3xx and 5xx give the metrics back and keep the events for another
// attempt. The rest, such as 401 or 413, give the metrics back but delete the events.
RIDUduzuvu::Ptr ZTRNetUploadOperation::processResponse(const ZUTURLSessionDataResponse& response,
                                                       const std::shared_ptr<ZTRUploadBatch>& batch) {
  int64_t status = response.HTTPResponse()->statusCode();
  int64_t batchID = batch->batchID();
  std::vector<Value> steps;
  if (status >= 200 && status <= 299) {
    ZTRLogDebug("ZCT: batch %lld uploaded. Batch will be deleted.", static_cast<long long>(batchID));
    steps.push_back(Value::object(storage_->removeBatchWithIDDeleteEvents(batchID, true)));
  } else if (status == 404 || status == 429 || (status >= 500 && status <= 599) || (status >= 300 && status <= 399)) {
    // A redirect answer is the end of the exchange only when the redirect was refused (to plain
    // HTTP or a loop): the events were not delivered.
    ZTRLogDebug("ZCT: batch %lld upload failed. Batch will attempt to be uploaded later.",
                static_cast<long long>(batchID));
    steps.push_back(Value::object(offerMetricsBack()));
    steps.push_back(Value::object(storage_->removeBatchWithIDDeleteEvents(batchID, false)));
  } else {
    ZTRLogDebug("ZCT: batch %lld upload failed. Batch will be deleted.", static_cast<long long>(batchID));
    steps.push_back(Value::object(offerMetricsBack()));
    // Of the statuses that delete events without delivery, only 400 is reported to the metrics
    // controller as a rejection by the server.
    if (status == 400 && metricsController_) {
      steps.push_back(Value::object(
          metricsController_->logEventsDroppedForReason(ZTREventDropReasonRejectedByServer, batch->events())));
    }
    steps.push_back(Value::object(storage_->removeBatchWithIDDeleteEvents(batchID, true)));
  }
  return RIDUduzuvu::onQueueAll(uploaderQueue_, steps);
}

void ZTRNetUploadOperation::willPerformHTTPRedirection(const std::shared_ptr<URLSession>&,
                                                       const std::shared_ptr<URLSessionTask>& task,
                                                       const std::shared_ptr<HTTPURLResponse>& response,
                                                       const URLRequest& newRequest, RedirectCompletion completion) {
  // A missing response counts as status 0 and follows the proposed request unchanged, as do
  // redirects other than 301 and 302.
  int64_t status = response ? response->statusCode() : 0;
  if (status == 301 || status == 302) {
    // HTTP clients commonly turn a POST into a GET on 301 and 302, which would lose the events, so
    // the request is rebuilt as a POST with the original body. It is built for kZTRTargetCCT, for
    // which the uploader returns no API key, so the rebuilt request carries none.
    auto redirected = constructRequestWithURL(newRequest.URL(), kZTRTargetCCT,
                                              task ? task->originalRequest().HTTPBody() : std::nullopt);
    completion(redirected ? std::optional<URLRequest>(*redirected) : std::optional<URLRequest>(newRequest));
    return;
  }
  completion(newRequest);
}
