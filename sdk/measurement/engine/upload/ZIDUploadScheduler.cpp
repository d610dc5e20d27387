// Upload scheduling of the measurement engine.
#include "sdk/measurement/engine/upload/ZIDUploadScheduler.h"

#include <cfloat>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

namespace {

std::string seconds(double value) { return std::to_string(value); }

// A boolean database indicator; a failure counts as NO and is logged with the code.
bool indicator(const std::optional<bool>& answer, const Error& error, int64_t code, const char* message) {
  if (answer) return *answer;
  ZIDMonitorLog(5, code, message, {error.description()});
  return false;
}

}  // namespace

// Wall-clock seconds since boot, or -1 when the boot time is not available.
double ZIDSystemUptime() {
  double boot = Clock::bootTime();
  if (boot <= 0) return -1;
  return Clock::now() - boot;
}

// Answers the due time in clock seconds, or 0 for no upload: no database, no stored data, or
// retries used up. updateSchedule() treats 0 as a reason to stop scheduling.
double ZIDUploadScheduler::nextUploadingTime() {
  auto persisted = context_.persistedConfig();
  auto database = context_.database();
  if (!database) return 0;
  const ZIDMeasurementSettings& settings = context_.remoteSettings();
  double lastSuccess = persisted ? persisted->lastSuccessfulUploadTimestamp() : 0;
  double lastFailure = persisted ? persisted->lastFailedUploadTimestamp() : 0;

  double newest = 0;
  double interval = 0;
  // Runs after every event written: the reads share one lock of the file.
  database->performReads([&] {
    Error rawError;
    auto rawTime = database->queryLatestRawEventTime(&rawError);
    // An empty table answers no time and no error: nothing to warn about.
    if (!rawTime && !rawError.domain().empty())
      ZIDMonitorLog(5, 23029, "Failed to query latest raw event time. Error", {rawError.description()});
    Error bundleError;
    auto bundleTime = database->queryLatestBundleTime(&bundleError);
    if (!bundleTime && !bundleError.domain().empty())
      ZIDMonitorLog(5, 23030, "Failed to query latest bundle time. Error", {bundleError.description()});
    newest = std::max(rawTime.value_or(0), bundleTime.value_or(0));
    // Leaves only the lambda; the same test after performReads ends the method.
    if (newest < DBL_EPSILON) return;

    if (context_.isDebugModeEnabled()) {
      interval = settings.uploadingRealTimeInterval();
    } else {
      Error realtimeBundleError, realtimeRawError;
      // The first match sets the interval, in the order debug mode, real-time data, first SKAN
      // window, normal. When real-time bundles exist, the raw events are not queried.
      if (indicator(database->containsRealtimeBundlesWithError(&realtimeBundleError), realtimeBundleError, 23031,
                    "Failed to query for real-time bundle indicator. Error") ||
          indicator(database->containsRealtimeRawEventsWithError(&realtimeRawError), realtimeRawError, 23032,
                    "Failed to query for real-time raw event indicator. Error")) {
        interval = settings.uploadingRealTimeInterval();
      } else if (settings.SKANUpdateConversionValueEnabled() && host_.isInFirstSKANPostbackWindow()) {
        interval = settings.SKANFirstWindowUploadInterval();
      } else {
        interval = settings.uploadingInterval();
      }
    }
  });
  if (newest < DBL_EPSILON) return 0;

  double now = Clock::now();
  // Mirrors a future event time into the past so that base never lies after now: data 30 s old and
  // data stamped 30 s ahead both give now - 30.
  double base = now - std::fabs(newest - now);
  double next = lastSuccess + interval;
  // With an interval of 3600, a success 600 s ago puts the upload 3000 s ahead; one 4000 s ago
  // makes it due at base plus the initial delay. The absolute value also releases a success time
  // far in the future after a clock change.
  if (std::fabs(now - lastSuccess) >= interval) next = base + settings.uploadingInitialDelayInterval();

  // Applies only while no data is newer than the last failure. Waits double and add up: from next
  // = 1000 with retry 100 the candidates are 1100, 1300, 1700, and a failure at 1250 picks 1300.
  // When none lies after the failure, 0 halts uploads until newer data moves base past it.
  if (lastFailure >= base) {
    double retry = settings.uploadingRetryInterval();
    for (int32_t k = 0; k < settings.uploadingRetryCount(); ++k) {
      next += retry * std::ldexp(1.0, k);
      if (next > lastFailure) return next;
    }
    return 0;
  }
  if (context_.isDebugModeEnabled()) next = std::min(next, base + settings.uploadingDebugModeInterval());
  return next;
}

void ZIDUploadScheduler::stopScheduling() {
  host_.alarm().cancel();
  host_.setObservesReachability(false);
  host_.terminateBackgroundTask();
}

void ZIDUploadScheduler::updateSchedule() {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("updateSchedule");
  // The timestamp is compared with uptime, so it has to be set in uptime seconds; 0 means not
  // suspended. No alarm is left to end the suspension: the first call after the interval clears
  // it.
  if (suspendedUploadTimestamp_ != 0) {
    double elapsed = std::fabs(ZIDSystemUptime() - suspendedUploadTimestamp_);
    if (elapsed < kSuspensionInterval) {
      ZIDMonitorLog(3, 23023, "Upload has been suspended. Will update scheduling later. Seconds",
                    {seconds(kSuspensionInterval - elapsed)});
      stopScheduling();
      return;
    }
    suspendedUploadTimestamp_ = 0;
  }
  // Whether there is data and when it is due are read under one lock of the file.
  bool hasData = false;
  double next = 0;
  // nextUploadingTime() calls performReads itself, so these calls nest and performReads must keep
  // allowing that.
  auto readSchedule = [&] {
    hasData = host_.hasDataToUpload();
    if (hasData) next = nextUploadingTime();
  };
  if (auto database = context_.database()) {
    database->performReads(readSchedule);
  } else {
    readSchedule();
  }
  if (!hasData) {
    // The new settings are activated only when no data waits, so this method does not switch
    // settings under pending data.
    context_.remoteSettings().activateNewSnapshot();
    ZIDMonitorLog(8, 23024, "No data to upload. Upload task will not be scheduled");
    stopScheduling();
    return;
  }
  if (next == 0) {
    ZIDMonitorLog(8, 23025, "No next uploading time. Upload task will not be scheduled");
    stopScheduling();
    return;
  }
  if (!host_.isNetworkConnected()) {
    ZIDMonitorLog(8, 23026, "No network. Upload task will not be scheduled");
    // stopScheduling() would not do here, because it turns off the reachability watch that this
    // branch needs on.
    host_.setObservesReachability(true);
    host_.alarm().cancel();
    host_.terminateBackgroundTask();
    return;
  }
  host_.setObservesReachability(false);
  double now = Clock::now();
  auto persisted = context_.persistedConfig();
  double backoff = persisted ? persisted->lastBackoffTimestamp() : 0;
  if (backoff != 0) {
    double backoffEnd = backoff + context_.remoteSettings().uploadingBackoffInterval();
    // Backoff can only postpone: one begun at 1000 with an interval of 600 moves a due time of
    // 1200 to 1600.
    if (backoffEnd > now) next = std::max(next, backoffEnd);
  }
  ZIDAlarm& alarm = host_.alarm();
  // An alarm due no later than next is kept, while a later one is replaced below. A timestamp of 0
  // counts as no alarm.
  if (auto scheduled = alarm.scheduledTimestamp();
      scheduled && scheduled->timeIntervalSince1970() != 0 && scheduled->timeIntervalSince1970() <= next) {
    ZIDMonitorLog(8, 23027, "Do not schedule an upload task. Task already exists. Will be executed in seconds",
                  {seconds(scheduled->timeIntervalSince1970() - now)});
    return;
  }
  double delay = next - now;
  if (std::fabs(delay) < DBL_EPSILON) delay = 0.001;
  // An overdue upload has a negative delay and runs without waiting.
  if (delay < 0) delay = 0;
  // A weak pointer keeps the pending alarm from prolonging the scheduler's life. The object must
  // be owned by a shared_ptr, or weakSelf is empty and the alarm does nothing. The raw context
  // pointer is used only after the expiry test.
  std::weak_ptr<ZIDUploadScheduler> weakSelf = weak_from_this();
  ZIDMeasurementContext* context = &context_;
  alarm.runAfterDelay(delay, [weakSelf, context] {
    if (weakSelf.expired()) return;
    context->scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:1762", [weakSelf] {
      if (auto self = weakSelf.lock()) self->host_.uploadData();
    });
  });
  ZIDMonitorLog(8, 23028, "Upload task scheduled to be executed in approx. (s)", {seconds(delay)});
}

// The direct path does not go through the suspension and backoff tests of updateSchedule().
void ZIDUploadScheduler::uploadDataOrRegisterAlarm() {
  if (host_.isNetworkConnected() && host_.hasDataToUpload()) {
    host_.uploadData();
  } else {
    updateSchedule();
  }
}

bool ZIDUploadScheduler::shouldUseBackgroundSession() {
  return context_.remoteSettings().isNetworkBackgroundSessionEnabled() && host_.holdsBackgroundTask();
}
