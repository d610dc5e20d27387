// Sessions, engagement time and the engagement timer.
#include "sdk/measurement/reporters/sessions/ZIDSessionReporter.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"
#include "sdk/measurement/reporters/screens/ZIDScreen.h"
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"

namespace {
// The gates below on sessions and events read this one flag, kept by the shared screen reporter,
// so their answers depend on when that reporter changes it.
bool appActive() { return ZIDScreenViewReporter::isSharedInstanceAppActive(); }
// Caps the time one "_e" event can carry: 5000 s incurred is logged as 3600000 ms. The excess is
// dropped, because the start mark still moves to now.
constexpr double kMaxEngagementSeconds = 3600;
}  // namespace

std::shared_ptr<ZIDSessionReporter>
ZIDSessionReporter::initWithPersistedConfig(std::shared_ptr<ZIDPersistedConfig> persistedConfig) {
  return std::make_shared<ZIDSessionReporter>(Token{}, std::move(persistedConfig));
}

ZIDSessionReporter::ZIDSessionReporter(Token, std::shared_ptr<ZIDPersistedConfig> persistedConfig)
    : persistedConfig_(std::move(persistedConfig)),
      userEngagementTimer_(std::make_unique<ZIDAlarm>(DispatchQueue::main(), kZIDEngagementTimerName)) {
  // A negative default becomes 0, as in setTimeoutSessionInterval. With 0.0 as the first argument,
  // std::max also answers 0.0 for NaN.
  timeoutSessionInterval_ = std::max(0.0, ZIDReporterHost::shared()->sessionDefaultTimeoutInterval());
  engagementStartUptime_ = freerideEngagementStartUptime_ = currentUptime();
}

// The timer's block posts its notification even when the reporter is gone, so a pending fire has
// to be cancelled here.
ZIDSessionReporter::~ZIDSessionReporter() { userEngagementTimer_->cancel(); }

double ZIDSessionReporter::currentUptime() {
  double boot = Clock::bootTime();
  // While the boot time stays unknown, both the start mark and the current uptime are -1, so the
  // incurred time comes out as 0.
  if (boot <= 0) return -1.0;
  return Clock::now() - boot;
}

double ZIDSessionReporter::currentClockTime() { return Clock::now(); }

void ZIDSessionReporter::setReportingEnabled(bool enabled) {
  reportingEnabled_ = enabled;
  // Enabling leaves a running timer alone, so its interval is not restarted. In the background
  // nothing is started; handleAppDidBecomeActive does that later.
  if (!enabled) {
    cancelUserEngagementTimer();
  } else if (appActive() && !userEngagementTimer_->hasActiveTimer()) {
    rescheduleUserEngagementTimer();
  }
}

void ZIDSessionReporter::setTimeoutSessionInterval(double seconds) {
  // NaN needs its own test because NaN < 0 is false. Kept as the timeout, it would make every
  // comparison in isSessionExpired false, and no session would expire.
  if (seconds < 0 || std::isnan(seconds)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        3, 33001, "Received negative timeout session duration. Setting to 0.0 instead.", Value(seconds));
    seconds = 0.0;
  }
  timeoutSessionInterval_ = seconds;
}

bool ZIDSessionReporter::isSessionExpired() {
  // The absolute value makes a clock set backwards count as a gap too: last activity 1000, now 400
  // and a timeout of 300 give 600, which is expired. A gap equal to the timeout is not.
  double gap = std::fabs(currentClockTime() - persistedConfig_->lastSessionActivityClockTime());
  return gap > timeoutSessionInterval_;
}

bool ZIDSessionReporter::shouldStartNewSession() { return appActive() && isSessionExpired(); }

bool ZIDSessionReporter::extendSession() {
  // An expired session is left as it is: refreshing the stored time here would hide the expiry
  // from shouldStartNewSession.
  if (isSessionExpired()) return false;
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
  return true;
}

std::shared_ptr<ZIDUserAttribute> ZIDSessionReporter::sessionIDPropertyWithTimestamp(double timestamp) {
  // The session ID is the timestamp without its fraction: 1700000000.9 gives 1700000000.
  return ZIDUserAttribute::initWithOrigin("auto", "_sid", ZIDValue::initWithInt64(static_cast<int64_t>(timestamp)),
                                          timestamp);
}

std::shared_ptr<ZIDUserAttribute> ZIDSessionReporter::sessionNumberProperty() {
  return ZIDUserAttribute::initWithOrigin("auto", "_sno", ZIDValue::initWithInt64(persistedConfig_->sessionNumber()),
                                          currentClockTime());
}

double ZIDSessionReporter::incurredEngagementTime() {
  // Redundant events move only engagementStartUptime_, so in efficient mode their time is counted
  // again by the next full event. With the freeride mark at 100, a redundant event at 130 carries
  // 30 s and a full one at 150 carries 50 s.
  double start = ZIDReporterHost::shared()->efficientEngagementReportingEnabled() ? freerideEngagementStartUptime_
                                                                                  : engagementStartUptime_;
  double incurred = currentUptime() - start;
  if (incurred < 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 33004, "Incurred engagement time is negative. Setting to 0.0 instead",
                                              Value(incurred));
    return 0.0;
  }
  return incurred;
}

int64_t ZIDSessionReporter::cutFreerideEngagementTimeMillis() {
  if (!ZIDReporterHost::shared()->efficientEngagementReportingEnabled()) return 0;
  double incurred = incurredEngagementTime();
  // Only the freeride mark moves, so the next cut or efficient event counts from here and does not
  // report this time twice.
  freerideEngagementStartUptime_ = currentUptime();
  return static_cast<int64_t>(incurred * 1000);
}

void ZIDSessionReporter::logUserEngagementEvent() { logEngagementEventAndReturnTimeWithScreen(nullptr, false); }

int64_t ZIDSessionReporter::logEngagementEventAndReturnTimeWithScreen(const std::shared_ptr<ZIDScreen>& screen,
                                                                      bool isRedundant) {
  // Leaves before the marks and the timer are touched, so a timer that fires while the application
  // is inactive is not scheduled again from here.
  if (!appActive()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 33006, "User engagement event not logged. Application is not active");
    return 0;
  }
  auto host = ZIDReporterHost::shared();
  bool efficient = host->efficientEngagementReportingEnabled();
  int64_t millis = 0;
  if (reportingEnabled_) {
    // Capped first, then cut to whole milliseconds: 12.3456 s gives 12345.
    millis = static_cast<int64_t>(std::min(incurredEngagementTime(), kMaxEngagementSeconds) * 1000);
    Value::Dictionary parameters;
    parameters.set("_et", Value(millis));
    if (screen) parameters.merge(ZIDCurrentScreenParameters(*screen));
    if (efficient && isRedundant) parameters.set("_fr", Value(1));
    host->logInternalEvent("auto", "_e", parameters, std::nullopt);
  }
  // Runs with reporting off as well, so time up to this point is not charged to an event logged
  // after reporting is switched on.
  double now = currentUptime();
  engagementStartUptime_ = now;
  if (efficient && !isRedundant) freerideEngagementStartUptime_ = now;
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
  // The timer's block comes back here through logUserEngagementEvent, which is what makes it
  // repeat. Any other engagement event restarts the full interval.
  rescheduleUserEngagementTimer();
  return millis;
}

void ZIDSessionReporter::rescheduleUserEngagementTimer() {
  // The alarm belongs to the main queue; screen changes arrive on the screen reporter's queue.
  if (!RunLoop::isMainThread()) {
    std::weak_ptr<ZIDSessionReporter> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
      if (auto self = weak.lock()) self->rescheduleUserEngagementTimer();
    });
    return;
  }
  std::weak_ptr<ZIDSessionReporter> weak = weak_from_this();
  // The reporter owns the alarm and the alarm holds this block, so a strong reference would keep
  // both alive for as long as the block is held.
  userEngagementTimer_->runAfterDelay(ZIDReporterHost::shared()->sessionEventUserEngagementInterval(), [weak] {
    // Posted before logging and whether or not an event follows, so observers hear of fires with
    // reporting off too.
    NotificationCenter::defaultCenter()->postNotificationName(kZIDSessionReporterEngagementTimerDidFire);
    if (auto self = weak.lock()) self->logUserEngagementEvent();
  });
}

// Off the main thread the cancel is only queued, so hasScheduledEngagementTimer may still answer
// true right after this returns.
void ZIDSessionReporter::cancelUserEngagementTimer() {
  if (!RunLoop::isMainThread()) {
    std::weak_ptr<ZIDSessionReporter> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
      if (auto self = weak.lock()) self->userEngagementTimer_->cancel();
    });
    return;
  }
  userEngagementTimer_->cancel();
}

bool ZIDSessionReporter::hasScheduledEngagementTimer() const { return userEngagementTimer_->hasActiveTimer(); }

void ZIDSessionReporter::updatePropertiesForNewSessionStart() {
  persistedConfig_->setSessionNumber(persistedConfig_->sessionNumber() + 1);
  // Without this the old gap would remain, and the next activation would start yet another
  // session.
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
}

void ZIDSessionReporter::setSessionID(const Value& sessionID, const Value& sessionNumber) {
  auto host = ZIDReporterHost::shared();
  host->setInternalUserProperty(sessionID, "_sid", "auto");
  host->setInternalUserProperty(sessionNumber, "_sno", "auto");
}

void ZIDSessionReporter::logSessionStartEvent() {
  if (!appActive()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 33005, "Session start event not logged. Application is not active");
    return;
  }
  if (!reportingEnabled_) return;
  // Must come before the number is read below, or the event and the user property would carry the
  // previous session's number.
  updatePropertiesForNewSessionStart();
  Value sessionID = Value(static_cast<int64_t>(currentClockTime()));
  Value sessionNumber = Value(persistedConfig_->sessionNumber());
  setSessionID(sessionID, sessionNumber);
  Value::Dictionary parameters;
  parameters.set("_sid", sessionID);
  parameters.set("_sno", sessionNumber);
  ZIDReporterHost::shared()->logInternalEvent("auto", "_s", parameters, std::nullopt);
}

void ZIDSessionReporter::handleAppDidBecomeActive() {
  // Both marks restart so that time in the background is not counted: leaving at uptime 500 and
  // returning at 900 adds none of the 400 s.
  engagementStartUptime_ = freerideEngagementStartUptime_ = currentUptime();
  rescheduleUserEngagementTimer();
  if (shouldStartNewSession() && reportingEnabled_) {
    setSessionID(Value(), Value());
    logSessionStartEvent();
  }
}

// Both log calls below check appActive(), so this has to run while the flag still says active;
// otherwise neither event is logged.
void ZIDSessionReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<ZIDScreen>& screen) {
  auto host = ZIDReporterHost::shared();
  int64_t millis = 0;
  // With both switches on, no "_e" is logged and the time travels in "_ab" instead. Otherwise "_e"
  // goes first, marked as redundant if "_ab" will follow.
  if (host->appBackgroundedEventEnabled() && host->redundantEngagementRemovalEnabled()) {
    millis = cutFreerideEngagementTimeMillis();
  } else {
    millis = logEngagementEventAndReturnTimeWithScreen(screen, host->appBackgroundedEventEnabled());
  }
  logAppBackgroundEvent(millis);
  // Last, because logging the engagement event schedules the timer again. Off the main thread both
  // steps are queued there in this order, so the cancel still wins.
  cancelUserEngagementTimer();
}

void ZIDSessionReporter::logAppBackgroundEvent(int64_t millis) {
  auto host = ZIDReporterHost::shared();
  if (!reportingEnabled_ || !host->appBackgroundedEventEnabled()) return;
  if (!appActive()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 33008, "App backgrounded event not logged. Application is not active");
    return;
  }
  Value::Dictionary parameters;
  if (millis >= 1 && host->efficientEngagementReportingEnabled()) parameters.set("_et", Value(millis));
  host->logInternalEvent("auto", "_ab", parameters, std::nullopt);
}

void ZIDSessionReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                                         const std::shared_ptr<ZIDScreen>&) {
  // Short visits are not lost, since the marks stay put: 0.4 s on one screen and 0.8 s on the next
  // are logged as 1.2 s with the second.
  if (!previousScreen || incurredEngagementTime() < 1.0) return;
  auto host = ZIDReporterHost::shared();
  bool efficient = host->efficientEngagementReportingEnabled();
  // Here the time keeps adding up until the timer's event or the background event reports it.
  if (efficient && host->redundantEngagementRemovalEnabled()) return;
  logEngagementEventAndReturnTimeWithScreen(previousScreen, efficient);
}

std::shared_ptr<ZIDEvent> ZIDSessionStartEvent::event() const {
  Value::Dictionary parameters;
  // Cut the same way as in sessionIDPropertyWithTimestamp, so the event and the property agree
  // when given the same timestamp.
  parameters.set("_sid", Value(static_cast<int64_t>(timestamp_)));
  parameters.set("_sno", sessionNumber_);
  if (appInBackground_) {
    parameters.set("_aib", Value(1));
  } else {
    parameters.merge(ZIDScreenViewReporter::sharedInstance()->screenParameters());
  }
  return ZIDEvent::initWithOrigin("auto", false, "_s", timestamp_, 0, parameters);
}
