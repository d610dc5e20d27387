// Ad and ad-unit exposure spans, closed per screen.
#include "sdk/measurement/reporters/screens/ZIDAdExposureReporter.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Notification.h"
#include "platform/dispatch/NotificationCenter.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/reporters/screens/ZIDQueueSupport.h"
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"
#include "sdk/measurement/reporters/screens/ZIDScreen.h"
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"
#include "sdk/measurement/reporters/sessions/ZIDSessionReporter.h"

namespace {
// Keeps a nesting count and a start time for each open ad unit, plus one start time for the span
// in which at least one unit is open. Begin and end calls open and close units, while screen
// changes, the engagement timer and resign-active log the open spans and restart them. This state
// is changed on the reporter's queue, with times read before the work is queued, and logExposure
// decides whether an event goes out. The mutex guards only the shared instance.
std::mutex gAdExposureMutex;
std::shared_ptr<ZIDAdExposureReporter> gAdExposureReporter;

// Truncates to whole milliseconds: 12.5 to 14.25 gives 1750. An end before the start gives a
// negative number, which the one-second minimum in logExposure rejects.
int64_t exposureMillis(double startTime, double endTime) { return static_cast<int64_t>((endTime - startTime) * 1000); }
}  // namespace

std::shared_ptr<ZIDAdExposureReporter> ZIDAdExposureReporter::sharedInstance() {
  // The lock covers both the check and the creation, so two threads cannot create two reporters.
  // After a null is set for testing, the next call creates a new one.
  std::lock_guard lock(gAdExposureMutex);
  if (!gAdExposureReporter) gAdExposureReporter = create();
  return gAdExposureReporter;
}

void ZIDAdExposureReporter::setSharedInstanceForTesting(std::shared_ptr<ZIDAdExposureReporter> reporter) {
  std::lock_guard lock(gAdExposureMutex);
  gAdExposureReporter = std::move(reporter);
}

ZIDAdExposureReporter::ZIDAdExposureReporter(Token)
    : queue_(DispatchQueue::create("ZIDAdExposureReporter")), adExposureStartTime_(currentTime()) {}

std::shared_ptr<ZIDAdExposureReporter> ZIDAdExposureReporter::create() {
  auto reporter = std::make_shared<ZIDAdExposureReporter>(Token{});
  // The observer holds a weak pointer, so being registered does not keep the reporter alive. This
  // cannot move into the constructor, where no shared_ptr owns the object yet.
  std::weak_ptr<ZIDAdExposureReporter> weak = reporter;
  NotificationCenter::defaultCenter()->addObserver(
      reporter.get(),
      [weak](const Notification& n) {
        if (auto self = weak.lock()) self->handleEngagementTimer(n);
      },
      kZIDSessionReporterEngagementTimerDidFire, nullptr);
  return reporter;
}

ZIDAdExposureReporter::~ZIDAdExposureReporter() { NotificationCenter::defaultCenter()->removeObserver(this); }

double ZIDAdExposureReporter::currentTime() { return ZIDSessionReporter::currentUptime(); }

// Callers pass lambdas that capture locals by reference, so the work must be finished when this
// returns.
void ZIDAdExposureReporter::onQueue(const std::function<void()>& work) { ZIDSyncOnQueue(queue_, work); }

int ZIDAdExposureReporter::openCount(const std::string& adUnitID) {
  int count = 0;
  onQueue([&] {
    auto it = adUnitCounts_.find(adUnitID);
    count = it == adUnitCounts_.end() ? 0 : it->second;
  });
  return count;
}

void ZIDAdExposureReporter::beginAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 1000,
                                              "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
    return;
  }
  double now = currentTime();
  std::weak_ptr<ZIDAdExposureReporter> weak = weak_from_this();
  queue_->async([weak, adUnitID, now] {
    auto self = weak.lock();
    if (!self) return;
    if (self->adUnitCounts_.size() >= kMaxAdUnits) {
      ZIDMonitor::sharedMonitor()->logWithLevel(5, 1002, "Reached limit on ad units. Ignoring ad unit with ID",
                                                Value(adUnitID));
      return;
    }
    // Both tests must come before the increment, which itself inserts the unit. A second begin of
    // an open unit raises its count to 2 and keeps the first start time.
    if (self->adUnitCounts_.empty()) self->adExposureStartTime_ = now;
    if (!self->adUnitCounts_.contains(adUnitID)) self->adUnitStartTimes_[adUnitID] = now;
    self->adUnitCounts_[adUnitID] += 1;
  });
}

void ZIDAdExposureReporter::endAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 1003,
                                              "Ignoring call to end ad unit exposure. Received empty ad unit ID");
    return;
  }
  double now = currentTime();
  Value::Dictionary screenParameters = ZIDScreenViewReporter::sharedInstance()->screenParameters();
  onQueue([&] {
    auto it = adUnitCounts_.find(adUnitID);
    if (it == adUnitCounts_.end()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(5, 1004, "Unknown ad unit. Ignoring ad unit with ID", Value(adUnitID));
      return;
    }
    // An inner end of nested begins only lowers the count; the event waits for the last end.
    if (it->second >= 2) {
      it->second -= 1;
      return;
    }
    // Logged before the erasures, since the start time comes from the map. Both maps must lose the
    // unit, or a closed unit would still be logged at the next screen change.
    logAdUnitExposure(adUnitID, adUnitStartTimes_[adUnitID], now, screenParameters);
    adUnitCounts_.erase(it);
    adUnitStartTimes_.erase(adUnitID);
    // The ad span ends with the last open unit. Unit A from 10 s to 15 s and unit B from 12 s to
    // 20 s give 5000 and 8000 ms for the units, then 10000 ms for the ad span.
    if (adUnitCounts_.empty()) {
      logAdExposure(adExposureStartTime_, now, screenParameters);
      adExposureStartTime_ = now;
    }
  });
}

void ZIDAdExposureReporter::logExposureEventsWithScreenParameters(const Value::Dictionary& screenParameters) {
  double now = currentTime();
  onQueue([&] { logExposureEventsOnSerialQueueWithEndTime(now, screenParameters); });
}

// Must run on the queue. One end time closes the spans and becomes their new start, so consecutive
// spans meet without gap or overlap; the counts are untouched and the units stay open.
void ZIDAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                                      const Value::Dictionary& screenParameters) {
  for (const auto& [adUnitID, startTime] : adUnitStartTimes_)
    logAdUnitExposure(adUnitID, startTime, endTime, screenParameters);
  if (adUnitCounts_.empty()) return;
  logAdExposure(adExposureStartTime_, endTime, screenParameters);
  // The restart happens whether or not an event went out: 600 ms on one screen and 700 ms on the
  // next are two short spans, and neither is logged.
  for (auto& entry : adUnitStartTimes_) entry.second = endTime;
  adExposureStartTime_ = endTime;
}

void ZIDAdExposureReporter::logAdExposure(double startTime, double endTime, const Value::Dictionary& screenParameters) {
  logExposure(std::nullopt, startTime, endTime, screenParameters);
}

void ZIDAdExposureReporter::logAdUnitExposure(const std::string& adUnitID, double startTime, double endTime,
                                              const Value::Dictionary& screenParameters) {
  logExposure(adUnitID, startTime, endTime, screenParameters);
}

// "_xa" without an ad unit, "_xu" with one.
void ZIDAdExposureReporter::logExposure(const std::optional<std::string>& adUnitID, double startTime, double endTime,
                                        const Value::Dictionary& screenParameters) {
  bool unit = adUnitID.has_value();
  if (!isReportingEnabled()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, unit ? 1007 : 1005,
                                              unit ? "Ad unit exposure not logged. Reporting is disabled."
                                                   : "Ad exposure not logged. Reporting is disabled.");
    return;
  }
  if (unit && adUnitID->empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 1008, "Ad unit exposure not logged. Received empty ad unit ID");
    return;
  }
  // The resign-active handler therefore has to run while isAppActive() still answers true, or its
  // closing spans are dropped.
  if (!ZIDScreenViewReporter::sharedInstance()->isAppActive()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(8, unit ? 1011 : 1010,
                                              unit ? "Ad unit exposure not logged. App is not active."
                                                   : "Ad exposure not logged. App is not active.");
    return;
  }
  int64_t millis = exposureMillis(startTime, endTime);
  if (millis < 1000) {
    ZIDMonitor::sharedMonitor()->logWithLevel(8, unit ? 1009 : 1006,
                                              unit ? "Ad unit exposure not logged. Exposure time was less than 1 sec"
                                                   : "Ad exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  Value::Dictionary parameters = screenParameters;
  if (unit) parameters.set("_ai", Value(*adUnitID));
  parameters.set("_xt", Value(static_cast<long long>(millis)));
  ZIDReporterHost::shared()->logInternalEvent("am", unit ? "_xu" : "_xa", parameters, std::nullopt);
}

void ZIDAdExposureReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                                            const std::shared_ptr<ZIDScreen>&) {
  // The time belongs to the screen being left. Without one, nothing is closed and the open spans
  // run on.
  if (!previousScreen) return;
  logExposureEventsWithScreenParameters(ZIDCurrentScreenParameters(*previousScreen));
}

void ZIDAdExposureReporter::handleEngagementTimer(const Notification&) {
  logExposureEventsWithScreenParameters(ZIDScreenViewReporter::sharedInstance()->screenParameters());
}

void ZIDAdExposureReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<ZIDScreen>& screen) {
  Value::Dictionary parameters;
  if (screen) parameters = ZIDCurrentScreenParameters(*screen);
  // Covers both a null screen and one that yields no parameters.
  if (parameters.empty()) parameters = ZIDScreenViewReporter::sharedInstance()->screenParameters();
  logExposureEventsWithScreenParameters(parameters);
}

// Moves the open starts to now, so inactive time is not counted: spans closed at 30 s, active
// again at 50 s and ended at 53 s give 3000 ms. With no unit open there is nothing to move, as the
// next begin sets its own start.
void ZIDAdExposureReporter::handleAppDidBecomeActive() {
  double now = currentTime();
  onQueue([&] {
    if (adUnitCounts_.empty()) return;
    for (auto& entry : adUnitStartTimes_) entry.second = now;
    adExposureStartTime_ = now;
  });
}
