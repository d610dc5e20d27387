// Search-ad attribution: daily look-ups of the attribution token's answer, recorded once.
#include "sdk/measurement/reporters/attribution/ZIDSearchAdReporter.h"

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionTask.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/reporters/attribution/AAAttribution.h"
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"

namespace {
// Looks up whether a search ad led to the install and stores the answer so that it is reported
// once. Each alarm firing counts an attempt, fetches a token, posts it and arms the alarm for the
// next day; the answer returns to the worker queue, where handleAnswer either leaves the retry
// standing or records the result and drops the alarm. The attempt count, last look-up time and
// result live in the persisted config, so the limits hold across launches. The service address is
// shared by the whole process and guarded by its own mutex.
std::mutex gBaseURLMutex;
std::string gBaseURL;

// A number or a string of the answer as text; anything else is empty.
std::string textOf(const Value& value) {
  if (value.isString()) return value.asString();
  // Booleans are shut out explicitly because they count as numbers too; otherwise a true in an ID
  // field would turn into text.
  if (value.isNumber() && value.type() != Value::Type::Bool) return value.stringValue();
  return {};
}
}  // namespace

void ZIDSearchAdReporter::setAttributionServiceBaseURL(const std::string& baseURL) {
  std::lock_guard lock(gBaseURLMutex);
  gBaseURL = baseURL;
}

// Returns a copy, so the caller can use it after the lock is released.
std::string ZIDSearchAdReporter::attributionServiceBaseURL() {
  std::lock_guard lock(gBaseURLMutex);
  return gBaseURL;
}

// Needs system 14.3, where AdServices begins, the linked framework and a service address. It is
// asked again before each look-up, so an address set later takes effect without a new reporter.
bool ZIDSearchAdReporter::adClientInstance() {
  OperatingSystemVersion minimum;
  minimum.majorVersion = 14;
  minimum.minorVersion = 3;
  bool recentEnough = ProcessInfo::processInfo()->isOperatingSystemAtLeastVersion(minimum);
  return recentEnough && AAAttribution::isLinked() && !attributionServiceBaseURL().empty();
}

std::shared_ptr<ZIDSearchAdReporter>
ZIDSearchAdReporter::initWithWorkerQueue(std::shared_ptr<DispatchQueue> workerQueue,
                                         std::shared_ptr<ZIDPersistedConfig> persistedConfig) {
  if (!workerQueue) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 32000, "Cannot init Search Ad reporter. Queue must be provided");
    return nullptr;
  }
  if (!persistedConfig) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 32001,
                                              "Cannot init Search Ad reporter. Persisted config must be provided");
    return nullptr;
  }
  // The same bound as kMaxRetries: a stored count of 9 still allows one look-up, 10 allows none.
  if (persistedConfig->searchAdRetryCount() > 9) return nullptr;
  // A stored false is not null, so a "not attributed" answer ends the search just as an attributed
  // one does.
  if (!persistedConfig->searchAdCampaignValue().isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 32002, "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
    return nullptr;
  }
  // Shared ownership is required, since the alarm and network callbacks reach the reporter through
  // weak_from_this.
  return std::make_shared<ZIDSearchAdReporter>(Token{}, std::move(workerQueue), std::move(persistedConfig));
}

// The alarm takes workerQueue_, not the parameter, which has been moved from by then. This relies
// on workerQueue_ being declared before alarm_, as members are initialised in that order.
ZIDSearchAdReporter::ZIDSearchAdReporter(Token, std::shared_ptr<DispatchQueue> workerQueue,
                                         std::shared_ptr<ZIDPersistedConfig> persistedConfig)
    : workerQueue_(std::move(workerQueue)), persistedConfig_(std::move(persistedConfig)),
      alarm_(std::make_unique<ZIDAlarm>(workerQueue_, kZIDSearchAdAlarmName)) {}

ZIDSearchAdReporter::~ZIDSearchAdReporter() { cancelScheduling(); }

// Reporting is off by default, so setSearchAdReporterEnabled(true) has to come first or
// scheduleSearchAdReport arms nothing.
void ZIDSearchAdReporter::start() {
  // Also taken on systems before 14.3 and when no service address is set, although the log names
  // only the framework.
  if (!adClientInstance()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 32014, "AdServices framework is not linked. Search Ad Attribution Reporter is disabled.");
    return;
  }
  if (ZMAEU::isNOD()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 32019, "Search Ad Attribution Reporter is disabled on the simulator");
    return;
  }
  scheduleSearchAdReport();
}

std::optional<double> ZIDSearchAdReporter::scheduledFireTime() const {
  if (!alarm_ || !alarm_->hasActiveTimer()) return std::nullopt;
  auto due = alarm_->scheduledTimestamp();
  return due ? std::optional<double>(due->timeIntervalSince1970()) : std::nullopt;
}

// Arms at most one timer and can be called repeatedly. An existing timer is kept, which lets
// handleAnswer ask for a retry even though maybeLogIAdCampaignEvent has usually armed the next day
// already.
void ZIDSearchAdReporter::scheduleSearchAdReport() {
  if (!alarm_) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 32013, "Search Ad Campaign attribution alarm is already canceled");
    return;
  }
  if (!isSearchAdReporterEnabled()) {
    // Only the timer is stopped and the alarm is kept, so scheduling works again once reporting is
    // switched on. The finished cases below use cancelScheduling, which is final.
    alarm_->cancel();
    return;
  }
  if (!persistedConfig_->searchAdCampaignValue().isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 32004, "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
    cancelScheduling();
    return;
  }
  if (alarm_->hasActiveTimer()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 32005, "Search Ad Campaign attribution alarm is already scheduled");
    return;
  }
  if (persistedConfig_->searchAdRetryCount() >= kMaxRetries) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        5, 32007, "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
    cancelScheduling();
    return;
  }
  ZIDMonitor::sharedMonitor()->logWithLevel(7, 32006, "Scheduling Search Ad Report timer");
  // Waits for the rest of a day since the last look-up: 3,600 s after it the delay is 82,800 s.
  // The absolute value gives the same if the clock was set back and the stored time lies 3,600 s
  // ahead. With a gap of more than a day, or a stored time of 0, the result is negative and is
  // raised to 0, so the look-up runs at once.
  double delay = kLookUpInterval - std::fabs(Clock::now() - persistedConfig_->lastSearchAdLookUpTimestamp());
  std::weak_ptr<ZIDSearchAdReporter> weak = weak_from_this();
  alarm_->runAfterDelay(std::max(0.0, delay), [weak] {
    if (auto self = weak.lock()) self->maybeLogIAdCampaignEvent();
  });
}

// Dropping the alarm is permanent for this reporter, as only the constructor makes one;
// isSchedulingCanceled reports it. A second call does nothing.
void ZIDSearchAdReporter::cancelScheduling() {
  if (!alarm_) return;
  alarm_->cancel();
  alarm_.reset();
}

void ZIDSearchAdReporter::maybeLogIAdCampaignEvent() {
  if (!adClientInstance()) return;
  // A collection switched off while the alarm was pending fetches nothing.
  if (!isSearchAdReporterEnabled()) {
    if (alarm_) alarm_->cancel();
    return;
  }
  // Stored before the next scheduling, which measures its delay from this time; with the old value
  // the alarm would fire again at once.
  persistedConfig_->setLastSearchAdLookUpTimestamp(Clock::now());
  fetchAttributionDetails();
  // Armed without waiting for the answer, so a lost reply still leads to another try. After the
  // tenth look-up this drops the alarm instead, while a reply on its way can still be handled.
  scheduleSearchAdReport();
}

void ZIDSearchAdReporter::fetchAttributionDetails() {
  // Counted before the token is requested, so attempts that fail or yield an empty token use up
  // one of the ten as well.
  persistedConfig_->setSearchAdRetryCount(persistedConfig_->searchAdRetryCount() + 1);
  if (!adClientInstance()) return;
  Error error;
  auto token = AAAttribution::attributionTokenWithError(&error);
  if (!token) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 32018, "Cannot send request for Search Ad campaign attribution. Error",
                                              Value(error.localizedDescription()));
    return;
  }
  if (!token->empty()) requestAttributionPayloadWithToken(*token);
}

void ZIDSearchAdReporter::requestAttributionPayloadWithToken(const std::string& token) {
  if (token.empty()) return;
  // No deployment named the attribution service: nothing is sent, nothing failed.
  const std::string url = attributionServiceBaseURL() + "/api/v1/";
  if (URLServiceIsNotConfigured(url)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(8, 32020,
                                              "Search Ad attribution not requested: the service is not configured");
    return;
  }
  URLRequest request(url);
  request.setHTTPMethod("POST");
  request.setValueForHTTPHeaderField(std::string("no-cache"), "cache-control");
  request.setValueForHTTPHeaderField(std::string("text/plain"), "Content-Type");
  // The body is the bare token as text, matching the content type, with no JSON around it.
  request.setHTTPBody(Data(token.begin(), token.end()));
  request.setTimeoutInterval(10);
  std::weak_ptr<ZIDSearchAdReporter> weak = weak_from_this();
  auto task = URLSession::sharedSession()->dataTaskWithRequest(
      request, [weak](const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                      const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<std::string> body;
        // Body and error text are copied into strings of their own, so the block on the worker
        // queue does not depend on the session's objects.
        if (data) body = std::string(data->begin(), data->end());
        bool failed = error.has_value();
        std::string errorText = error ? error->localizedDescription() : std::string();
        // Only a 2xx body is the service's answer: an error page that holds JSON is no attribution and
        // is retried as a request that failed.
        int64_t status = response ? response->statusCode() : 0;
        if (!failed && (status < 200 || status > 299)) {
          failed = true;
          errorText = "The attribution service answered with HTTP status " + std::to_string(status);
        }
        // Scheduling belongs to the worker queue.
        self->workerQueue_->async([weak, body, failed, errorText] {
          if (auto reporter = weak.lock()) reporter->handleAnswer(body, failed, errorText);
        });
      });
  // A session task is created suspended and sends nothing until it is resumed.
  if (task) task->resume();
}

// Unusable answers end in scheduleSearchAdReport, which keeps the daily timer and applies the
// attempt limit; only a usable one reaches the recording at the end.
void ZIDSearchAdReporter::handleAnswer(const std::optional<std::string>& body, bool transportFailed,
                                       const std::string& errorText) {
  if (transportFailed) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 32015, "Cannot send request for Search Ad campaign attribution. Error",
                                              Value(errorText));
    scheduleSearchAdReport();
    return;
  }
  Error error;
  auto object = JSONSerialization::JSONObjectWithString(body.value_or(""), 0, &error);
  if (!object || !object->isDictionary()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 32017, "Search Ad Reporter failed to parse JSON data. Error",
        Value(object ? std::string("not an object") : error.localizedDescription()));
    scheduleSearchAdReport();
    return;
  }
  const auto& answer = object->asDictionary();
  // An empty object says neither yes nor no, so nothing is stored and the next look-up asks again.
  if (answer.empty()) {
    scheduleSearchAdReport();
    return;
  }
  std::string adID = textOf(answer["adId"]);
  std::string campaignID = textOf(answer["campaignId"]);
  // Both IDs have to match before the answer is taken for test data. Comparing them through textOf
  // lets the number 1234567890 and the string "1234567890" count alike.
  if (adID == kZIDSearchAdTestID && campaignID == kZIDSearchAdTestID) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 32016, "Search Ad Reporter returned test data. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  const Value& attribution = answer["attribution"];
  // A value of another type, such as the string "true", reads as not attributed. That is stored as
  // well and ends the look-ups.
  logCampaignEventWithSearchAdCampaign(attribution.isNumber() && attribution.boolValue(), campaignID,
                                       textOf(answer["keywordId"]));
  cancelScheduling();
}

void ZIDSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, const std::string& campaign,
                                                               const std::string& term) {
  bool storedBefore = false;
  {
    // Check and store share one lock, so of two answers arriving together only one finds the value
    // null and goes on to log.
    std::lock_guard lock(recordMutex_);
    if (!persistedConfig_->searchAdCampaignValue().isNull()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(5, 32008, "Search Ad Campaign is already tracked");
      storedBefore = true;
    } else {
      persistedConfig_->setSearchAdCampaignValue(Value(searchAdCampaign));
    }
  }
  // A negative answer has been stored by now but produces no event. The lock is already released,
  // so the reporter host is not called while it is held.
  if (storedBefore || !searchAdCampaign) return;
  Value::Dictionary parameters{{"source", "Apple"}, {"medium", "search"}};
  if (!campaign.empty()) parameters.set("campaign", campaign);
  if (!term.empty()) parameters.set("term", term);
  int64_t firstOpen = persistedConfig_->firstOpenTimestampMilliseconds();
  // The click is dated one millisecond before first open: 1,700,000,000,000 gives
  // 1,699,999,999,999. Requiring at least 2 keeps the result positive; with 0 or 1 the event goes
  // out without the timestamp.
  if (firstOpen >= 2) {
    parameters.set("click_timestamp", Value(static_cast<long long>(firstOpen - 1)));
  } else {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 32009, "Search Ad Campaign does not have click_timestamp.");
  }
  ZIDReporterHost::shared()->logInternalEvent("auto", "_cmp", parameters, std::nullopt);
}
