// On-demand exception quota, back-off and counts.
#include "sdk/crash/reports/RDZOnDemandModel.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Date.h"
#include "sdk/crash/component/ZDRExceptionModel.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZSettings.h"

namespace {
// Accepts an exception only while fewer steps are pending than the upload rate, records it before
// returning, and queues a step that uploads or stores the report and then waits. Steps run one at
// a time, so the wait spaces them out, and a step counts as pending until its wait ends. The wait
// depends on a back-off exponent that rises while the quota is full and falls otherwise. lock_
// guards the counts and the back-off state, pathsLock_ the stored paths.
constexpr double kMaxStep = 100.0;
// Applied before the delay is cast to int32_t, which keeps the cast in range.
constexpr double kMaxDelaySeconds = 3600.0;
double nowSinceReferenceDate() { return Date::now().timeIntervalSinceReferenceDate(); }
}  // namespace

RDZOnDemandModel::RDZOnDemandModel(std::shared_ptr<RDZSettings> settings, std::shared_ptr<RDZFileManager> fileManager)
    : settings_(std::move(settings)), fileManager_(std::move(fileManager)),
      dispatchQueue_(DispatchQueue::create("com.zoderi.zodevozo.rodovadiruz.on.demand")),
      operationQueue_(std::make_shared<OperationQueue>()), lastUpdated_(nowSinceReferenceDate()) {
  operationQueue_->setName("com.zoderi.zodevozo.rodovadiruz." + RDZApplicationPlatformName() + ".on-demand-queue");
  // One at a time, so a step asleep in its wait holds back the next.
  operationQueue_->setMaxConcurrentOperationCount(1);
  operationQueue_->setUnderlyingQueue(dispatchQueue_);
}

void RDZOnDemandModel::setSleepFunction(SleepFunction sleep) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  sleep_ = std::move(sleep);
}

bool RDZOnDemandModel::recordOnDemandExceptionIfQuota(
    const ZDRExceptionModel& model, bool dataCollectionEnabled,
    const std::shared_ptr<RDZExistingReportManager>& existingReportManager) {
  // Held from the quota check to the count, so two callers cannot both take the last slot. The
  // counter methods lock it again, hence the recursive mutex.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (isQueueFull()) {
    RDZDebugLog("No available on-demand quota, dropping report");
    incrementDroppedExceptionCount();
    incrementRecordedExceptionCount();
    return false;
  }
  auto token = RDZDataCollectionToken::validToken();
  std::optional<std::string> path = recordOnDemandExceptionWithModel(model);
  if (!path) {
    RDZErrorLog("Error recording on-demand exception");
    return false;
  }
  // Counted before the step is queued, because the step lowers the count when it ends. The dropped
  // count restarts at 0 since the report just recorded was given the old one.
  incrementQueuedOperationCount();
  incrementRecordedExceptionCount();
  resetDroppedExceptionCount();

  std::string folder = *path;
  // A queued step does not keep the model alive and does nothing once it is gone. The model must
  // be owned by a shared_ptr for this to work.
  std::weak_ptr<RDZOnDemandModel> weakSelf = weak_from_this();
  operationQueue_->addOperationWithBlock([weakSelf, folder, token, dataCollectionEnabled, existingReportManager] {
    auto self = weakSelf.lock();
    if (self) self->runQueueStep(folder, token, dataCollectionEnabled, existingReportManager);
  });
  return true;
}

void RDZOnDemandModel::runQueueStep(const std::string& folder, const std::shared_ptr<RDZDataCollectionToken>& token,
                                    bool dataCollectionEnabled,
                                    const std::shared_ptr<RDZExistingReportManager>& existingReportManager) {
  // Worked out while this step still counts as pending: at a rate of 3 with three steps pending,
  // the quota reads as full.
  double delay = calculateUploadDelay();
  if (dataCollectionEnabled) {
    if (existingReportManager) existingReportManager->handleOnDemandReportUpload(folder, token, true);
    RDZDebugLog("Submitted an on-demand exception, starting delay %.20f", delay);
  } else {
    std::optional<std::string> evicted;
    {
      std::lock_guard<std::mutex> paths(pathsLock_);
      // Newest first, so the back is the oldest: a fifth folder pushes out the first one stored.
      storedActiveReportPaths_.insert(storedActiveReportPaths_.begin(), folder);
      if (storedActiveReportPaths_.size() > kRDZMaxStoredOnDemandReports) {
        evicted = storedActiveReportPaths_.back();
        storedActiveReportPaths_.pop_back();
      }
    }
    if (evicted) {
      // Deleted after pathsLock_ is released, so users of the list do not wait for the disk. The
      // report moves from the recorded to the dropped count, which the next recording passes on.
      fileManager_->removeItemAtPath(*evicted);
      decrementRecordedExceptionCount();
      incrementDroppedExceptionCount();
    }
    RDZDebugLog("Stored an on-demand exception, starting delay %.20f", delay);
  }
  // The cast drops fractions: 13.5 becomes 13 seconds.
  implementOnDemandUploadDelay(static_cast<int32_t>(delay));
  // Comes after the wait, so the slot stays taken until then.
  decrementQueuedOperationCount();
}

std::optional<std::string> RDZOnDemandModel::recordOnDemandExceptionWithModel(const ZDRExceptionModel& model) {
  // The counts are those from before this exception is added.
  return RDZExceptionRecordOnDemandModel(model, recordedOnDemandExceptionCount(), droppedOnDemandExceptionCount());
}

bool RDZOnDemandModel::isQueueFull() {
  // Compared as doubles so a fractional rate works: at 2.5 a third pending step is accepted and a
  // fourth refused.
  return static_cast<double>(getQueuedOperationsCount()) >= settings_->onDemandUploadRate();
}

double RDZOnDemandModel::calculateStepDuration() {
  bool full = isQueueFull();
  double now = nowSinceReferenceDate();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // -1 means never calculated. The first call starts at 0 with no time elapsed, so the time since
  // construction does not count.
  if (currentStep_ == -1.0) {
    currentStep_ = 0.0;
    lastUpdated_ = now;
  }
  double stepDuration = settings_->onDemandBackoffStepDuration();
  // A step duration of 0 would divide by zero: the exponent then moves by the whole interval.
  double elapsed = (now - lastUpdated_) / (stepDuration > 0 ? stepDuration : 1.0);
  // With a step duration of 6, 12 seconds move the exponent by 2: from 3 to 5 when full, to 1 when
  // not, within 0 to 100.
  double up = std::min(currentStep_ + elapsed, kMaxStep);
  double down = std::max(currentStep_ - elapsed, 0.0);
  double step = full ? up : down;
  if (step != currentStep_) {
    // The time moves only with the exponent, so a stay at 0 or 100 counts in full towards the next
    // change.
    currentStep_ = step;
    lastUpdated_ = now;
  }
  return step;
}

double RDZOnDemandModel::calculateUploadDelay() {
  double step = calculateStepDuration();
  // With base 1.5, exponent 2 and a rate of 10 this is 2.25 * 6 = 13.5 seconds. The negated test
  // below also catches NaN, which a plain "greater than" would let through.
  double delay = std::pow(settings_->onDemandBackoffBase(), step) * (60.0 / settings_->onDemandUploadRate());
  // A rate of 0 gives an infinite delay; it is capped like any other long one.
  if (!(delay <= kMaxDelaySeconds)) delay = kMaxDelaySeconds;
  return delay;
}

void RDZOnDemandModel::implementOnDemandUploadDelay(int32_t seconds) {
  SleepFunction sleep;
  {
    // Copied under the lock but called outside it, so a long wait does not block new recordings or
    // the counters.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    sleep = sleep_;
  }
  if (sleep) {
    sleep(seconds);
  } else if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
}

#define RDZ_COUNTER(getter, field)                                                                                     \
  int32_t RDZOnDemandModel::getter() {                                                                                 \
    std::lock_guard<std::recursive_mutex> lock(lock_);                                                                 \
    return field;                                                                                                      \
  }
RDZ_COUNTER(recordedOnDemandExceptionCount, recorded_)
RDZ_COUNTER(droppedOnDemandExceptionCount, dropped_)
RDZ_COUNTER(getQueuedOperationsCount, queued_)
#undef RDZ_COUNTER

#define RDZ_COUNTER_CHANGE(name, statement)                                                                            \
  void RDZOnDemandModel::name() {                                                                                      \
    std::lock_guard<std::recursive_mutex> lock(lock_);                                                                 \
    statement;                                                                                                         \
  }
RDZ_COUNTER_CHANGE(incrementRecordedExceptionCount, ++recorded_)
RDZ_COUNTER_CHANGE(decrementRecordedExceptionCount, --recorded_)
RDZ_COUNTER_CHANGE(incrementDroppedExceptionCount, ++dropped_)
RDZ_COUNTER_CHANGE(decrementDroppedExceptionCount, --dropped_)
RDZ_COUNTER_CHANGE(resetDroppedExceptionCount, dropped_ = 0)
RDZ_COUNTER_CHANGE(incrementQueuedOperationCount, ++queued_)
RDZ_COUNTER_CHANGE(decrementQueuedOperationCount, --queued_)
#undef RDZ_COUNTER_CHANGE

std::vector<std::string> RDZOnDemandModel::storedActiveReportPaths() {
  std::lock_guard<std::mutex> lock(pathsLock_);
  return storedActiveReportPaths_;
}

std::vector<std::string> RDZOnDemandModel::takeStoredActiveReportPaths() {
  std::lock_guard<std::mutex> lock(pathsLock_);
  std::vector<std::string> paths;
  // The swap empties the list under the same lock, so no path is handed out twice and later ones
  // start a new list.
  paths.swap(storedActiveReportPaths_);
  return paths;
}

double RDZOnDemandModel::currentStep() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return currentStep_;
}
