// Fetching SKAdNetwork conversion values and handing them to the platform.
#include "sdk/measurement/reporters/attribution/ZIDSKANConversionValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLOrigin.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBSkAdNetworkConversionValueRequest.h"
#include "sdk/measurement/messages/ZMPBSkAdNetworkConversionValueResponse.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/reporters/attribution/SKAdNetwork.h"

namespace {
// Asks the measurement service for the conversion value of this install, passes it to SKAdNetwork
// and records the accepted update as an event. An upload arms the delay alarm, which runs
// fetchSKANCV; its answer goes through handleSKANFetchResponse to the platform update, whose
// completion logs "_skan". Failures worth repeating meet in maybeScheduleSKANCVFetchRetry, which
// arms a second alarm leading back to fetchSKANCV. The steps share the in-progress flag, the
// wait-for-connection flag and the retry count, none of them locked, so they have to stay on the
// worker queue. Alarms and callbacks hold the object weakly and do nothing once it is gone.
constexpr int64_t kFirstWindowMillis = 172800LL * 1000;
// The windows are counted in milliseconds from first open: 172800 s is 48 hours and 3024000 s is
// 35 days. The LL suffix keeps the products in 64 bits; 3,024,000,000 would not fit a signed
// 32-bit integer.
constexpr int64_t kAllWindowsMillis = 3024000LL * 1000;
using Response = ZMPBSkAdNetworkConversionValueResponse;

bool atLeast(int64_t major, int64_t minor) {
  OperatingSystemVersion version;
  version.majorVersion = major;
  version.minorVersion = minor;
  return ProcessInfo::processInfo()->isOperatingSystemAtLeastVersion(version);
}
}  // namespace

ZIDSKANConversionValues::ZIDSKANConversionValues(std::shared_ptr<ZIDSKANEngine> engine) : engine_(std::move(engine)) {}
ZIDSKANConversionValues::~ZIDSKANConversionValues() = default;

// The platform call that takes a coarse value and a window lock exists from iOS 16.1, so both the
// fetch and the update are gated on this.
bool ZIDSKANConversionValues::isAtLeast16_1() { return atLeast(16, 1); }

// The clock gives seconds with a fraction; scaling before the cast keeps the milliseconds, so
// 1700000000.25 becomes 1700000000250.
int64_t ZIDSKANConversionValues::nowMillis() const { return static_cast<int64_t>(Clock::now() * 1000); }

// Tests run from newest to oldest because each one also accepts every later system; turned round,
// 16.1 would report "1.0". Versions between two steps take the lower one: 14.4 gives "2.1" and
// 16.0 gives "3.0".
std::string ZIDSKANConversionValues::SKANVersion() {
  if (atLeast(16, 1)) return "4.0";
  if (atLeast(14, 6)) return "3.0";
  if (atLeast(14, 5)) return "2.2";
  if (atLeast(14, 0)) return "2.1";
  if (atLeast(13, 7)) return "1.0";
  return "0";
}

// The last millisecond is included: with a first open at 1,000, the window holds up to 172,801,000
// and ends at 172,801,001. The result picks the delay, the retry interval and the retry limit.
bool ZIDSKANConversionValues::isInFirstSKANPostbackWindow() {
  return engine_->firstOpenTimestampMilliseconds() + kFirstWindowMillis >= nowMillis();
}

// The exact complement at the other end: the 35th day's final millisecond still counts as inside.
// A first open of 0 lies decades back, so it reads as past all windows and blocks fetching.
bool ZIDSKANConversionValues::isPastAllSKANPostbackWindows() {
  return engine_->firstOpenTimestampMilliseconds() + kAllWindowsMillis < nowMillis();
}

// SKAdNetwork fine values have six bits, hence 0 to 63.
bool ZIDSKANConversionValues::isValidFineConversionValue(int64_t value) { return value >= 0 && value <= 63; }

// Numbers other than 2 and 3 fall back to low, including 1 and values this code does not know, so
// the platform is handed one of its three constants whatever the service sent.
std::string ZIDSKANConversionValues::convertCoarseConversionValueFromProtoValue(int64_t value) {
  if (value == 3) return SKAdNetworkCoarseConversionValueHigh;
  if (value == 2) return SKAdNetworkCoarseConversionValueMedium;
  return SKAdNetworkCoarseConversionValueLow;
}

// While the service's backoff is running, a single retry is allowed, whatever the remote settings
// say. With an event time of 1,000,000 and a backoff of 60,000 that holds until the clock passes
// 1,060,000. A zero or negative event time or backoff means there is none, and the limit of the
// current window applies.
int64_t ZIDSKANConversionValues::SKANFetchRetryLimit() {
  int64_t eventTime = engine_->SKANEvaluationEventTimeMillis();
  int64_t backoff = engine_->SKANEvaluationUpdateBackoffMillis();
  if (eventTime >= 1 && backoff >= 1 && eventTime + backoff >= nowMillis()) return 1;
  return isInFirstSKANPostbackWindow() ? engine_->SKANFirstWindowCVFetchRetryLimit() : engine_->SKANCVFetchRetryLimit();
}

// Checked when an alarm is armed and again when it fires, because the setting, the windows and the
// running request can change during the delay. The in-progress flag limits this object to one
// request at a time.
bool ZIDSKANConversionValues::shouldFetchSKANConversionValue() {
  auto instanceID = engine_->appInstanceID();
  return isAtLeast16_1() && engine_->SKANUpdateConversionValueEnabled() && !isPastAllSKANPostbackWindows() &&
         !requestInProgress_ && instanceID && !instanceID->empty();
}

void ZIDSKANConversionValues::scheduleSKANCVFetchAfterDataUpload() {
  if (!shouldFetchSKANConversionValue()) return;
  // Created on first use and then reused, so delayAlarm() is null until an upload has passed the
  // check above.
  if (!delayAlarm_) delayAlarm_ = std::make_unique<ZIDAlarm>(engine_->workerQueue(), kZIDSKANDelayAlarmName);
  // The window is judged now, not when the alarm fires; a delay chosen near the end of the first
  // window stays as it is.
  double delay =
      isInFirstSKANPostbackWindow() ? engine_->SKANFirstWindowCVFetchDelay() : engine_->SKANInitialCVFetchDelay();
  std::weak_ptr<ZIDSKANConversionValues> weak = weak_from_this();
  delayAlarm_->runAfterDelay(delay, [weak] {
    if (auto self = weak.lock()) self->fetchSKANCV();
  });
}

void ZIDSKANConversionValues::fetchSKANCV() {
  if (!shouldFetchSKANConversionValue()) return;
  // No deployment named the service: nothing is fetched, nothing failed.
  const std::string url = engine_->measurementServiceBaseURL() + "/skan";
  if (URLServiceIsNotConfigured(url)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        8, 23256, "SKAdNetwork conversion value not fetched: the service is not configured");
    return;
  }
  // The connection is shared with the upload. Returning before a flag is set or an alarm cancelled
  // leaves a pending retry in place.
  if (!engine_->isNetworkReadyForRequest()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 23240, "Network operation is pending. Request to fetch SKAdNetwork conversion value postponed.");
    return;
  }
  if (!engine_->isNetworkConnected()) {
    // Remembered for maybeFetchSKANCVAfterReachabilityChange, which starts the fetch once the
    // connection is back. Being offline does not use up a retry.
    fetchWhenConnected_ = true;
    return;
  }
  // Both flags go up before the post: the first turns away another conversion value fetch, the
  // second tells the engine that the shared network is in use.
  requestInProgress_ = true;
  engine_->setNetworkRequestPending(true);
  fetchWhenConnected_ = false;
  engine_->setNetworkTimeout(engine_->networkTimeout());
  // This request does the work both alarms were waiting for; left armed, they would cause another
  // fetch soon after it.
  if (delayAlarm_) delayAlarm_->cancel();
  if (retryAlarm_) retryAlarm_->cancel();

  auto request = ZMPBSkAdNetworkConversionValueRequest::initWithMessageInfo();
  using Request = ZMPBSkAdNetworkConversionValueRequest;
  ZMPBSetInt64(request.get(), Request::sdk_version, engine_->libraryVersion());
  ZMPBSetString(request.get(), Request::app_id, engine_->appID());
  ZMPBSetString(request.get(), Request::app_instance_id, engine_->appInstanceID().value_or(""));
  ZMPBSetString(request.get(), Request::skan_version, SKANVersion());
  ZMPBSetInt64(request.get(), Request::evaluation_event_time_millis, engine_->SKANEvaluationEventTimeMillis());
  ZMPBSetInt64(request.get(), Request::last_uploaded_event_time_millis, engine_->lastUploadedEventTimestampMillis());
  std::weak_ptr<ZIDSKANConversionValues> weak = weak_from_this();
  // Asking for gzip here obliges handleSKANFetchResponse to inflate the body itself when the
  // Content-Encoding header says so.
  engine_->postURL(url, Value::Dictionary{{"Accept-Encoding", "gzip"}}, request->protoBuffer().value_or(Data{}),
                   [weak](const std::shared_ptr<HTTPURLResponse>& response, const std::optional<Data>& data,
                          const std::optional<Error>& error) {
                     auto self = weak.lock();
                     if (!self) return;
                     // The flags are lowered before the answer is handled, since the handler may
                     // arm a retry and shouldFetchSKANConversionValue refuses while a request is
                     // marked as running.
                     self->requestInProgress_ = false;
                     self->fetchWhenConnected_ = false;
                     self->engine_->setNetworkRequestPending(false);
                     self->handleSKANFetchResponse(response, data, error);
                   });
}

void ZIDSKANConversionValues::handleSKANFetchResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                      const std::optional<Data>& data,
                                                      const std::optional<Error>& error) {
  // Without a response the status is 0, which takes the same retry path as an HTTP error.
  int64_t status = response ? response->statusCode() : 0;
  // Not Modified means there is no new value to apply, so the round ends as a success and the
  // retry count starts afresh.
  if (status == 304) {
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  // Only 200 goes on to be read; other 2xx codes such as 204 are retried too. Past this point the
  // response is known to be non-null.
  if (status != 200) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 23241, "Network request failed to fetch SKAN conversion value. Code, Error",
        Value(static_cast<long long>(status)), error ? Value(error->localizedDescription()) : Value());
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  Data body = data.value_or(Data{});
  auto encoding = response->valueForHTTPHeaderField("Content-Encoding");
  if (encoding) {
    std::string lower = *encoding;
    // Header values may come as "GZIP" or "gzip". The lambda takes unsigned char because
    // std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "gzip" && !body.empty()) {
      // Under the cap every answer of the measurement client has; past it, as any failure to inflate,
      // the body read is the one received.
      if (auto inflated = ZUTNetwork::dataByInflatingResponseBody(body)) body = std::move(*inflated);
    }
  }
  // An empty or undecodable body ends the round and clears the count instead of asking again; the
  // next upload may start a new fetch.
  if (body.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23242, "No SKAdNetwork conversion value data returned.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  auto decoded = Response::initWithBuffer(body);
  if (!decoded) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23243, "Invalid SKAdNetwork conversion value data returned.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  // A missing status reads as 0 and so joins the unknown codes in the retry branch. 1 applies the
  // value, 2 ends the round without one.
  int32_t outcome = ZMPBHasField(decoded.get(), Response::status) ? ZMPBGetInt32(decoded.get(), Response::status) : 0;
  if (outcome == 1) {
    updateSKANPostbackConversionValueFromResponse(*decoded);
  } else if (outcome == 2) {
    stopProcessingSKANResponseAndResetRetryCount();
  } else {
    maybeScheduleSKANCVFetchRetry();
  }
}

// Checks everything before changing any state, so a refused answer leaves the stored event time
// and backoff alone. Missing times, expired and outdated answers are retried, as a later answer
// may be good; a missing or out-of-range value ends the round.
void ZIDSKANConversionValues::updateSKANPostbackConversionValueFromResponse(const Response& response) {
  if (!isAtLeast16_1()) return;
  const auto* message = &response;
  if (!ZMPBHasField(message, Response::event_time_millis)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23244, "SKAdNetwork conversion value data missing event time field.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  bool hasFine = ZMPBHasField(message, Response::fine_value);
  bool hasCoarse = ZMPBHasField(message, Response::coarse_value);
  if (!hasFine && !hasCoarse) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23251, "SKAdNetwork fine and coarse conversion values missing.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  // One of the two values is enough. With only coarse 3 the platform gets fine 0 and high; with
  // only fine 20 it gets 20 and low, since coarse defaults to 1.
  int64_t fine = hasFine ? ZMPBGetInt32(message, Response::fine_value) : 0;
  int64_t coarse = hasCoarse ? ZMPBGetInt32(message, Response::coarse_value) : 1;
  bool lock = ZMPBHasField(message, Response::lock_window) && ZMPBGetBool(message, Response::lock_window);
  if (!isValidFineConversionValue(fine)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23245, "Invalid SKAdNetwork fine conversion value. Fine value",
                                              Value(static_cast<long long>(fine)));
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  if (!ZMPBHasField(message, Response::expiration_time_millis)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23255, "SKAdNetwork conversion value data missing result time field.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  // Division drops the milliseconds, so an expiry of 1,700,000,000,999 is treated as 1,700,000,000
  // s, up to a second early.
  int64_t expirySeconds = ZMPBGetInt64(message, Response::expiration_time_millis) / 1000;
  if (Clock::now() > static_cast<double>(expirySeconds)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 23246, "SKAdNetwork conversion value expired.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  int64_t eventTime = ZMPBGetInt64(message, Response::event_time_millis);
  // An answer worked out before the latest upload would miss events already sent. An equal time is
  // current and passes.
  if (eventTime < engine_->lastUploadedEventTimestampMillis()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 23247, "Received outdated SKAdNetwork conversion value.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  // The answer counts as accepted from here on, before the platform replies; an error in the
  // completion does not undo the count, event time or backoff.
  retryCount_ = 0;
  engine_->setSKANEvaluationEventTimeMillis(eventTime);
  // Writing 0 when the field is absent clears an earlier backoff, which SKANFetchRetryLimit would
  // otherwise go on applying.
  engine_->setSKANEvaluationUpdateBackoffMillis(ZMPBHasField(message, Response::update_backoff_millis)
                                                    ? ZMPBGetInt64(message, Response::update_backoff_millis)
                                                    : 0);
  ZIDMonitor::sharedMonitor()->logWithLevel(7, 23248, "Updating SKAdNetwork postback conversion value.");
  // The response belongs to the caller and is gone when the completion runs, so a copy is made by
  // encoding and decoding it.
  auto kept = std::static_pointer_cast<Response>(Response::initWithBuffer(response.protoBuffer().value_or(Data{})));
  std::weak_ptr<ZIDSKANConversionValues> weak = weak_from_this();
  auto worker = engine_->workerQueue();
  // The completion may come on another thread, so it hops to the worker queue before touching the
  // object. The queue is captured by itself so that the hop does not depend on the object being
  // alive.
  SKAdNetwork::updatePostbackConversionValue(fine, convertCoarseConversionValueFromProtoValue(coarse), lock,
                                             [weak, worker, kept](const std::optional<Error>& error) {
                                               worker->async([weak, kept, error] {
                                                 auto self = weak.lock();
                                                 if (self && kept)
                                                   self->handleSKANUpdatePostbackCompletion(*kept, error);
                                               });
                                             });
}

void ZIDSKANConversionValues::handleSKANUpdatePostbackCompletion(const Response& response,
                                                                 const std::optional<Error>& error) {
  // Error 10 of the SKAdNetwork domain is tolerated from 16.1 on and the event is still logged;
  // any other error ends here without event or retry.
  if (error && !(isAtLeast16_1() && error->domain() == SKANErrorDomain && error->code() == 10)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23249, "SKAdNetwork postback conversion value update failed. Error",
                                              Value(error->localizedDescription()));
    return;
  }
  const auto* message = &response;
  Value::Dictionary parameters;
  if (auto text = ZMPBGetString(message, Response::skanm_value); text && ZMPBHasField(message, Response::skanm_value)) {
    parameters.set("_skanm", *text);
  }
  // Only fields present in the response are reported. The defaults used for the platform call stay
  // out: an answer with coarse 3 alone yields "_skanc" 3 and no "_skanf", and the coarse value is
  // logged as its number, not as the platform's constant.
  if (ZMPBHasField(message, Response::fine_value)) {
    parameters.set("_skanf", Value(static_cast<long long>(ZMPBGetInt32(message, Response::fine_value))));
  }
  if (ZMPBHasField(message, Response::coarse_value)) {
    parameters.set("_skanc", Value(static_cast<long long>(ZMPBGetInt32(message, Response::coarse_value))));
  }
  if (ZMPBHasField(message, Response::lock_window)) {
    parameters.set("_skanl", Value(static_cast<long long>(ZMPBGetBool(message, Response::lock_window) ? 1 : 0)));
  }
  if (ZMPBHasField(message, Response::event_time_millis)) {
    parameters.set("_skane", Value(static_cast<long long>(ZMPBGetInt64(message, Response::event_time_millis))));
  }
  auto event = ZIDEvent::initWithOrigin("auto", false, "_skan", Clock::now(), 0, parameters);
  if (event) engine_->handleInternalEvent(event);
}

// The failure is counted first and then compared, so a limit of 3 allows three retries and the
// fourth failure gives up. Giving up leaves the count where it is; an accepted answer or
// stopProcessingSKANResponseAndResetRetryCount sets it back to 0.
void ZIDSKANConversionValues::maybeScheduleSKANCVFetchRetry() {
  retryCount_ += 1;
  if (retryCount_ > SKANFetchRetryLimit()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 23250, "Reached retry limit for SKAdNetwork conversion value fetch.");
    return;
  }
  if (!retryAlarm_) retryAlarm_ = std::make_unique<ZIDAlarm>(engine_->workerQueue(), kZIDSKANRetryAlarmName);
  double interval = isInFirstSKANPostbackWindow() ? engine_->SKANFirstWindowCVFetchRetryInterval()
                                                  : engine_->SKANCVFetchRetryInterval();
  std::weak_ptr<ZIDSKANConversionValues> weak = weak_from_this();
  retryAlarm_->runAfterDelay(interval, [weak] {
    if (auto self = weak.lock()) self->fetchSKANCV();
  });
}

// The flag is cleared when a request actually starts, so if fetchSKANCV returns early the next
// connection change tries again.
void ZIDSKANConversionValues::maybeFetchSKANCVAfterReachabilityChange() {
  if (fetchWhenConnected_ && engine_->isNetworkConnected()) fetchSKANCV();
}
