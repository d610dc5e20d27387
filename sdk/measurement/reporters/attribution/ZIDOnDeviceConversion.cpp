// On-device conversion measurement: preconditions, client choice, the query, counters and retries.
#include "sdk/measurement/reporters/attribution/ZIDOnDeviceConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLOrigin.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

// Turns a user's email address or phone number into a query and keeps the outcome in user
// properties. setUserData picks a client from the identifiers given, and retrievePSMResponse
// builds the URL from that client and the stored counters, then sends it. The callback raises a
// counter, then either ends the run, storing a match if there is one, or arms an alarm that calls
// retrievePSMResponse again. client_ links these steps: it survives a failed request so the retry
// can reuse it, and is dropped once an answer arrives.
constexpr double kPSMValueLifetime = 7776000;  // 90 days
// Lists the counters removed together with an expired match. A counter that counterFor returns but
// that is absent here would outlive the match.
constexpr const char* kCounters[] = {"_psmcount", "_psmcountph", "_psmcounth", "_psmcounthph"};

struct CounterChoice {
  const char* counter;
  const char* queryKey;
};

// Plain and hashed input share a query key but are counted apart: types 2 and 4 both send
// "psm_phone_count", yet read "_psmcountph" and "_psmcounthph". Unlisted types use the plain email
// pair.
CounterChoice counterFor(int64_t inputType) {
  switch (inputType) {
    case 2: return {"_psmcountph", "psm_phone_count"};
    case 3: return {"_psmcounth", "psm_count"};
    case 4: return {"_psmcounthph", "psm_phone_count"};
    default: return {"_psmcount", "psm_count"};
  }
}

// Only logs, so the caller still has to return false itself.
void refuse(int64_t code, const char* message) { ZIDMonitor::sharedMonitor()->logWithLevel(1, code, message); }

}  // namespace

ZIDOnDeviceConversion::ZIDOnDeviceConversion(std::shared_ptr<ZIDPSMEngine> engine) : engine_(std::move(engine)) {}
// Defined here because the header only forward-declares ZIDAlarm, and destroying the unique_ptr
// needs the complete type.
ZIDOnDeviceConversion::~ZIDOnDeviceConversion() = default;

// Looks the class up afresh on each call, so a class installed later is picked up without
// rebuilding this object.
std::shared_ptr<const ZIDPrivateSetMembershipClientClass> ZIDOnDeviceConversion::PSMClientClass() {
  return ZIDPrivateSetMembershipClientClass::lookup();
}

// A missing client is warned about only if a plain email or phone counter is stored, a sign that
// an earlier request completed. Otherwise nothing is logged.
void ZIDOnDeviceConversion::checkPSMDependencyOnWorkerQueue() {
  if (PSMClientClass()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 23253,
        "ZoderiRuvEvavivadodaOnDeviceConversion dependency is linked. On-device conversion "
        "measurement is ready to initiate.");
  } else if (engine_->userProperty("_psmcount") || engine_->userProperty("_psmcountph")) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        4, 23254,
        "ZoderiRuvEvavivadodaOnDeviceConversion dependency is not currently linked. On-device "
        "conversion measurement will fail to initiate.");
  }
}

// Changes no state. The checks run in order and the first to fail decides which message is logged;
// a disabled feature returns false without one.
bool ZIDOnDeviceConversion::shouldRetrievePSMResponse() {
  if (!PSMClientClass()) {
    refuse(23233,
           "Failed to initiate on-device conversion measurement. ZoderiRuvEvavivadodaOnDeviceConversion dependency not "
           "linked in.");
    return false;
  }
  if (!engine_->PSMFeatureEnabled()) return false;
  int64_t firstOpenMillis = engine_->firstOpenTimestampMilliseconds();
  // Until a first open is recorded, the engine's start time stands in for it. Milliseconds become
  // fractional seconds: 1500 gives 1.5.
  double firstOpen = firstOpenMillis > 0 ? static_cast<double>(firstOpenMillis) / 1000.0 : engine_->initTimestamp();
  // The window in seconds as a 32-bit integer, computed without overflowing.
  int64_t window = std::clamp<int64_t>(engine_->maxSignInDelayInDays(), INT32_MIN / 86400, INT32_MAX / 86400) * 86400;
  // The absolute difference also rejects a clock set back by more than the window. Days are
  // clamped to 24855 at most, which gives 2147472000 seconds, so the 32-bit cast cannot change the
  // value. A setting of 3 days allows 259200 seconds.
  if (std::fabs(Clock::now() - firstOpen) > static_cast<double>(static_cast<int32_t>(window))) {
    refuse(23261,
           "Failed to initiate on-device conversion measurement. Attempted to initiate outside the first open window.");
    return false;
  }
  if (inProgress_) {
    refuse(23235,
           "Failed to initiate on-device conversion measurement. Request to query data set for on-device conversion "
           "measurement already in progress.");
    return false;
  }
  // Counts runs begun by setUserData, not retries, and a limit of zero refuses the first one.
  if (startCount_ >= engine_->maxPSMStartCount()) {
    refuse(23236, "Failed to initiate on-device conversion measurement. Exceeded limit per app run.");
    return false;
  }
  if (engine_->userProperty("_psmvalue")) {
    refuse(23237, "Failed to initiate on-device conversion measurement. Found existing match.");
    return false;
  }
  // Evaluated before setUserData zeroes the count, so it sees the failures left by the preceding
  // run.
  if (retryCount_ >= engine_->maxPSMRetryCount()) {
    refuse(23238, "Failed to initiate on-device conversion measurement. Exceeded retry limit.");
    return false;
  }
  return true;
}

bool ZIDOnDeviceConversion::shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress) {
  if (emailAddress.empty()) {
    refuse(23234, "Failed to initiate on-device conversion measurement. Email address was empty.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool ZIDOnDeviceConversion::shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber) {
  if (phoneNumber.empty()) {
    refuse(23239, "Failed to initiate on-device conversion measurement. Phone number was empty.");
    return false;
  }
  // A missing class is deliberately let through here, since shouldRetrievePSMResponse logs that
  // case with its own message.
  auto clientClass = PSMClientClass();
  if (clientClass && !clientClass->initWithPhoneNumber) {
    refuse(23262, "Failed to initiate on-device conversion measurement. Linked ZoderiRuvEvavivadodaOnDeviceConversion "
                  "dependency does not support phone numbers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool ZIDOnDeviceConversion::shouldRetrievePSMResponseWithHashedIdentifier(const std::string& hashedIdentifier) {
  if (hashedIdentifier.empty()) {
    refuse(23264, "Failed to initiate on-device conversion measurement. Hashed identifier was empty.");
    return false;
  }
  auto clientClass = PSMClientClass();
  // One hashed initializer of either kind is enough to pass. The builder for the specific kind
  // checks its own and returns nullptr if it is unset.
  if (clientClass && !clientClass->initWithHashedEmailAddress && !clientClass->initWithHashedPhoneNumber) {
    refuse(23265, "Failed to initiate on-device conversion measurement. Linked ZoderiRuvEvavivadodaOnDeviceConversion "
                  "dependency does not support hashed identifiers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

// Prefers the initializer that takes the remotely set prefix length and falls back to the one
// without it. The result is nullptr when neither is set.
ZIDPrivateSetMembershipClientClass::Client ZIDOnDeviceConversion::PSMClientWithEmailAddress(const std::string& email) {
  auto c = PSMClientClass();
  if (!c) return nullptr;
  if (c->initWithEmailAddressPrefixBitLength) {
    return c->initWithEmailAddressPrefixBitLength(email, engine_->appID(), engine_->hashPrefixBitLengthEmail());
  }
  return c->initWithEmailAddress ? c->initWithEmailAddress(email, engine_->appID()) : nullptr;
}

ZIDPrivateSetMembershipClientClass::Client ZIDOnDeviceConversion::PSMClientWithPhoneNumber(const std::string& phone) {
  auto c = PSMClientClass();
  if (!c) return nullptr;
  if (c->initWithPhoneNumberPrefixBitLength) {
    return c->initWithPhoneNumberPrefixBitLength(phone, engine_->appID(), engine_->hashPrefixBitLengthPhone());
  }
  return c->initWithPhoneNumber ? c->initWithPhoneNumber(phone, engine_->appID()) : nullptr;
}

// Hashed input has no initializer without a prefix length, so there is nothing to fall back to.
ZIDPrivateSetMembershipClientClass::Client
ZIDOnDeviceConversion::PSMClientWithHashedEmailAddress(const std::string& hashed) {
  auto c = PSMClientClass();
  if (!c || !c->initWithHashedEmailAddress) return nullptr;
  return c->initWithHashedEmailAddress(hashed, engine_->appID(), engine_->hashPrefixBitLengthEmail());
}

ZIDPrivateSetMembershipClientClass::Client
ZIDOnDeviceConversion::PSMClientWithHashedPhoneNumber(const std::string& hashed) {
  auto c = PSMClientClass();
  if (!c || !c->initWithHashedPhoneNumber) return nullptr;
  return c->initWithHashedPhoneNumber(hashed, engine_->appID(), engine_->hashPrefixBitLengthPhone());
}

// Identifiers are tried in a fixed order: email, phone, hashed email, hashed phone. Once one
// yields a client, the later ones are skipped. With no client held, an empty email is logged and a
// valid phone number is tried next.
void ZIDOnDeviceConversion::setUserData(const Value::Dictionary& userData) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Value* v = userData.find(key);
    // A value of another type counts as absent, so it is skipped without a log entry.
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
  };
  if (auto email = text("email_address"); email && shouldRetrievePSMResponseWithEmailAddress(*email)) {
    client_ = PSMClientWithEmailAddress(*email);
  }
  if (auto phone = text("phone_number"); !client_ && phone && shouldRetrievePSMResponseWithPhoneNumber(*phone)) {
    client_ = PSMClientWithPhoneNumber(*phone);
  }
  if (auto hashed = text("hashed_email_address");
      !client_ && hashed && shouldRetrievePSMResponseWithHashedIdentifier(*hashed)) {
    client_ = PSMClientWithHashedEmailAddress(*hashed);
  }
  if (auto hashed = text("hashed_phone_number");
      !client_ && hashed && shouldRetrievePSMResponseWithHashedIdentifier(*hashed)) {
    client_ = PSMClientWithHashedPhoneNumber(*hashed);
  }
  if (!client_) return;
  // The start is counted even if the query is then postponed. The retry count must be zeroed
  // before the call below, because it goes into the request URL.
  startCount_ += 1;
  retryCount_ = 0;
  retrievePSMResponse();
  ZIDMonitor::sharedMonitor()->logWithLevel(7, 23225, "Initiated on-device conversion measurement");
}

void ZIDOnDeviceConversion::retrievePSMResponse() {
  // This copy is captured by the callback, so the answer is parsed by the client that made the
  // request even if client_ changes meanwhile.
  auto client = client_;
  if (!client) return;
  auto url = client->PSMRequestURLWithRetryCount(retryCount_);
  if (!url || url->empty()) {
    refuse(23227, "URL to query data set for on-device conversion measurement is invalid");
    return;
  }
  // No deployment named the service: nothing is queried, nothing failed.
  if (URLServiceIsNotConfigured(*url)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        8, 23212, "On-device conversion measurement not queried: the service is not configured");
    return;
  }
  auto choice = counterFor(client->inputType());
  int64_t count = 0;
  // A missing or non-numeric property counts as zero, so a first email query sends "psm_count=0".
  if (auto stored = engine_->userProperty(choice.counter); stored && stored->value.isNumber()) {
    count = stored->value.integerValue();
  }
  // Fields are joined with "&", which presumes that the client's URL already has a query part.
  std::string query = *url + "&" + choice.queryKey + "=" + std::to_string(count);
  int64_t firstOpenMillis = engine_->firstOpenTimestampMilliseconds();
  if (firstOpenMillis > 0) {
    // Moves the time to the start of the next minute, hiding the exact second: 125900 ms is 125 s
    // and becomes 180. An exact minute moves too, so 120 also becomes 180.
    int64_t seconds = firstOpenMillis / 1000;
    query += "&timestamp_first_open=" + std::to_string(seconds / 60 * 60 + 60);
  }
  // The debug key is sent only if the app did not come from the App Store, debug or verbose
  // logging is on, and the launch argument is present.
  if (!engine_->isInstalledFromAppStore() && engine_->isDebugOrVerboseLogging()) {
    auto key = client->debugKey();
    auto arguments = ProcessInfo::processInfo()->arguments();
    if (key &&
        std::find(arguments.begin(), arguments.end(), "-DebugOnDeviceConversionMeasurement") != arguments.end()) {
      query += "&debug_psm_key=" + *key;
    }
  }
  if (!engine_->isNetworkReadyForRequest()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 23232,
        "Network operation is pending. Request to query data set for on-device conversion "
        "measurement postponed.");
    // The client and retry count stay as they are, so a later call can rebuild the URL and send
    // it.
    postponed_ = true;
    return;
  }
  // A retry still waiting would otherwise fire while this request is running.
  if (retryAlarm_) retryAlarm_->cancel();
  // Set before getURL because the callback clears it.
  inProgress_ = true;
  postponed_ = false;
  engine_->setNetworkRequestPending(true);
  engine_->setNetworkTimeout(engine_->networkTimeout());
  std::string counter = choice.counter;
  // A weak pointer keeps a pending request from extending this object's life.
  std::weak_ptr<ZIDOnDeviceConversion> weak = weak_from_this();
  engine_->getURL(query, [weak, counter, client](const std::shared_ptr<HTTPURLResponse>& response,
                                                 const std::optional<Data>& data, const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    self->engine_->setNetworkRequestPending(false);
    // Runs before the status is examined, so failed requests count too: a retry after a first
    // failure sends 1 where the first request sent 0.
    self->incrementPSMCountOnWorkerQueueWithName(counter);
    int64_t status = response ? response->statusCode() : 0;
    // No response gives status 0 and takes the failure path. 204 and 304 count as answers, with a
    // missing body passed to the parser as empty data.
    if (!error && (status == 200 || status == 204 || status == 304)) {
      auto value = client->parsedPSMValueFromResponse(data.value_or(Data{}));
      if (value && !value->empty()) {
        ZIDMonitor::sharedMonitor()->logWithLevel(7, 23229, "On-device conversion measurement found a match");
        self->handlePSMValueOnWorkerQueue(*value);
      } else {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            7, 23230, "On-device conversion measurement did not find a match. Will try again given new user data.");
      }
      self->inProgress_ = false;
      // Without a client, retrievePSMResponse does nothing until setUserData supplies a new one.
      self->client_.reset();
      self->engine_->updateSchedule();
      return;
    }
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 23228, "Failed to query data set for on-device conversion measurement. Will retry later. Code, error",
        Value(static_cast<long long>(status)), error ? Value(error->localizedDescription()) : Value());
    self->inProgress_ = false;
    // client_ is kept here, since the alarm needs it to query again.
    self->maybeSchedulePSMRetry();
    self->engine_->updateSchedule();
  });
}

// Called once per failed request. With a limit of 3 and an interval of 60 seconds, the first
// failure waits 60, the second 120, and the third stops.
void ZIDOnDeviceConversion::maybeSchedulePSMRetry() {
  int32_t k = retryCount_;
  retryCount_ = k + 1;
  if (retryCount_ >= engine_->maxPSMRetryCount()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        4, 23231, "On-device conversion measurement failed to find a match. Reached retry limit.");
    return;
  }
  if (!retryAlarm_) retryAlarm_ = std::make_unique<ZIDAlarm>(engine_->workerQueue(), kZIDPSMRetryAlarmName);
  // Doubles the interval for each earlier failure, using the count before this one was added. The
  // exponent is held to 30 so the delay stays bounded.
  double delay = std::ldexp(engine_->PSMRetryInterval(), std::clamp(k, 0, 30));
  std::weak_ptr<ZIDOnDeviceConversion> weak = weak_from_this();
  retryAlarm_->runAfterDelay(delay, [weak] {
    if (auto self = weak.lock()) self->retrievePSMResponse();
  });
}

// The stored value makes later precondition checks report an existing match. Property and event
// share one timestamp, and the property stays even if the event cannot be created.
void ZIDOnDeviceConversion::handlePSMValueOnWorkerQueue(const std::string& value) {
  if (value.empty()) return;
  double now = Clock::now();
  engine_->setUserProperty("_psmvalue", Value(value), now);
  auto event = ZIDEvent::initWithOrigin("auto", false, "_fx", now, 0, Value::Dictionary{{"_fxs", "psm"}});
  if (event) engine_->writeRealtimeEvent(event);
}

// A missing or non-numeric property starts from zero, so the first call stores 1.
void ZIDOnDeviceConversion::incrementPSMCountOnWorkerQueueWithName(const std::string& name) {
  int64_t count = 0;
  if (auto stored = engine_->userProperty(name); stored && stored->value.isNumber())
    count = stored->value.integerValue();
  engine_->setUserProperty(name, Value(static_cast<long long>(count + 1)), Clock::now());
}

// Age runs from when the match was stored; without a match the counters are left alone. A clock
// shifted by 90 days in either direction also expires it, and exactly 7776000 seconds is already
// too old.
void ZIDOnDeviceConversion::maybeDeleteExpiredPSMValueOnWorkerQueue() {
  auto stored = engine_->userProperty("_psmvalue");
  if (!stored || std::fabs(Clock::now() - stored->setTimestamp) < kPSMValueLifetime) return;
  engine_->removeUserProperty("_psmvalue");
  for (const char* counter : kCounters) {
    if (engine_->userProperty(counter)) engine_->removeUserProperty(counter);
  }
}

// Clears only the in-memory limits. The stored counters, the client and any waiting alarm are
// untouched.
void ZIDOnDeviceConversion::resetPSMCounts() {
  startCount_ = 0;
  retryCount_ = 0;
}
