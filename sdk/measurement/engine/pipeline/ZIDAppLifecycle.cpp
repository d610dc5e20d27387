// Application life cycle and the background task of the measurement engine.
#include "sdk/measurement/engine/pipeline/ZIDAppLifecycle.h"

#include <cmath>
#include <mutex>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Clock.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

namespace {

// Connects application notifications to the engine's configuration, upload and persistence work.
// Launch handling is static and process-wide, with its handlers shared under one mutex, while each
// instance observes activation, resignation and the return to the foreground. Handlers pass work
// to the scheduler with weak references, so blocks that run after the object is gone do nothing.
// Resigning active saves state, takes a background task and queues an upload; the task is held in
// one atomic slot until it is swapped out or ended. An instance must be owned by a shared_ptr
// before it subscribes.
std::mutex& launchMutex() {
  static std::mutex mutex;
  return mutex;
}
// Created on first use and shared by the whole process; read or replace it only while holding the
// launch mutex.
ZIDAppLifecycle::LaunchHandlers& launchHandlers() {
  static ZIDAppLifecycle::LaunchHandlers handlers;
  return handlers;
}

}  // namespace

const char* ZIDDidFinishLaunchingNotificationName() { return UIApplicationDidFinishLaunchingNotification; }
const char* ZIDDidBecomeActiveNotificationName() { return UIApplicationDidBecomeActiveNotification; }
const char* ZIDWillResignActiveNotificationName() { return UIApplicationWillResignActiveNotification; }
const char* ZIDWillEnterForegroundNotificationName() { return UIApplicationWillEnterForegroundNotification; }
const char* ZIDWindowDidResignKeyNotificationName() { return "UIWindowDidResignKeyNotification"; }
const char* ZIDDidEnterBackgroundNotificationName() { return UIApplicationDidEnterBackgroundNotification; }

// The default forwards to the facade's queue; a host can override it to run the block elsewhere.
void ZIDAppLifecycleHost::queueOperationWithBlock(std::function<void()> block) {
  ZIDAnalytics::queueOperationWithBlock(std::move(block));
}

void ZIDAppLifecycle::subscribeForAppDidFinishLaunchingNotifications(LaunchHandlers handlers) {
  static DispatchOnce subscribed;
  {
    std::lock_guard lock(launchMutex());
    // Stored before the observer is added, so a notification that arrives right after registration
    // already finds the handlers.
    launchHandlers() = std::move(handlers);
  }
  // A second registration would run the handlers twice for one launch, so later calls only replace
  // what the single observer looks up.
  dispatchOnce(subscribed, [] {
    NotificationCenter::defaultCenter()->addObserverForName(
        ZIDDidFinishLaunchingNotificationName(), nullptr, nullptr,
        [](const Notification& notification) { handleAppDidFinishLaunching(notification); });
  });
}

void ZIDAppLifecycle::handleAppDidFinishLaunching(const Notification& notification) {
  LaunchHandlers handlers;
  {
    std::lock_guard lock(launchMutex());
    // Copied under the lock and called outside it: std::mutex is not recursive, so a handler that
    // subscribed again would otherwise deadlock.
    handlers = launchHandlers();
  }
  // Either handler may be left unset; calling an empty std::function would throw.
  if (handlers.createScreenViewReporter) handlers.createScreenViewReporter();
  if (!notification.userInfo.empty() && handlers.handleStoredURLAfterAppLaunch)
    handlers.handleStoredURLAfterAppLaunch(notification);
}

bool ZIDAppLifecycle::isZodevozoRemoteConfigSDKPresent() {
  // Looked up by name at run time, so this code needs no link-time reference to the class.
  return ClassRegistry::shared().classNamed("DAVUvuvidAdizoz") != nullptr;
}

ZIDAppLifecycle::~ZIDAppLifecycle() {
  if (subscribed_) NotificationCenter::defaultCenter()->removeObserver(this);
}

void ZIDAppLifecycle::subscribeForAppForegroundBackgroundNotifications() {
  // Observing twice would deliver each notification twice.
  if (subscribed_) return;
  subscribed_ = true;
  auto center = NotificationCenter::defaultCenter();
  // Without shared_ptr ownership this is empty and every forwarded notification is dropped.
  std::weak_ptr<ZIDAppLifecycle> weakSelf = weak_from_this();
  auto forward = [weakSelf](void (ZIDAppLifecycle::*handler)(const Notification&)) {
    return [weakSelf, handler](const Notification& notification) {
      // The lock keeps the object alive for the whole handler call.
      if (auto self = weakSelf.lock()) (self.get()->*handler)(notification);
    };
  };
  center->addObserver(this, forward(&ZIDAppLifecycle::handleAppDidBecomeActiveEvent),
                      ZIDDidBecomeActiveNotificationName(), nullptr);
  center->addObserver(this, forward(&ZIDAppLifecycle::handleAppWillResignActiveEvent),
                      ZIDWillResignActiveNotificationName(), nullptr);
  center->addObserver(this, forward(&ZIDAppLifecycle::handleAppWillEnterForegroundNotification),
                      ZIDWillEnterForegroundNotificationName(), nullptr);
}

void ZIDAppLifecycle::handleAppDidBecomeActiveEvent(const Notification&) {
  std::weak_ptr<ZIDAppLifecycle> weakSelf = weak_from_this();
  // Only the configuration refresh depends on this setting; the fetchSKANCV block below is
  // scheduled on every activation.
  if (context_.remoteSettings().blocklistInternal()) {
    context_.scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:4197", [weakSelf] {
      auto self = weakSelf.lock();
      if (!self) return;
      // The absolute difference also covers a timestamp that lies ahead of the clock: 10 days
      // ahead gives 864,000 and refreshes, while 3 days either way gives 259,200 and is left
      // alone.
      double age = std::fabs(Clock::now() - self->context_.remoteSettings().lastRemoteConfigUpdateTimestamp());
      if (age < kConfigRefreshInterval) return;
      if (self->host_.isNetworkReadyForRequest()) {
        self->host_.fetchRemoteConfig();
      } else {
        ZIDMonitorLog(8, 23143, "Network operation is pending. Ignoring request to fetch configuration");
      }
    });
  }
  context_.scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:4204", [weakSelf] {
    if (auto self = weakSelf.lock()) self->host_.fetchSKANCV();
  });
}

void ZIDAppLifecycle::handleAppWillResignActiveEvent(const Notification&) {
  // Saved at once rather than with the queued upload, as the app may be suspended before queued
  // work runs.
  if (auto persisted = context_.persistedConfig()) persisted->synchronizeToDisk();
  ZIDMonitorLog(8, 23144, "App will resign active state. Scheduling data upload");
  std::weak_ptr<ZIDAppLifecycle> weakSelf = weak_from_this();
  // Taken before the upload is queued, to ask the platform for time to run it. The expiration
  // block must end the task, because iOS terminates an app that lets one expire unended.
  UIBackgroundTaskIdentifier task =
      UIApplication::sharedApplication()->beginBackgroundTaskWithName(kZIDBackgroundTaskName, [weakSelf] {
        if (auto self = weakSelf.lock()) self->terminateBackgroundTask();
      });
  // Also ends a task still held from an earlier resignation, so repeated resignations do not pile
  // up tasks.
  swapBackgroundTaskWithNewTaskID(task);
  ZIDMonitorLog(8, 23145, "Background task started. Task ID", {std::to_string(task)});
  // The upload goes through the facade's operation queue first and then the worker queue; the weak
  // reference is checked again at each step.
  host_.queueOperationWithBlock([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->context_.scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:4250", [weakSelf] {
      if (auto self = weakSelf.lock()) self->host_.uploadData();
    });
  });
}

void ZIDAppLifecycle::handleAppWillEnterForegroundNotification(const Notification&) { terminateBackgroundTask(); }

void ZIDAppLifecycle::terminateBackgroundTask() {
  // State is written before the task ends, since a backgrounded app can be suspended once its last
  // task is released.
  if (auto persisted = context_.persistedConfig()) persisted->synchronizeToDisk();
  swapBackgroundTaskWithNewTaskID(UIBackgroundTaskInvalid);
}

void ZIDAppLifecycle::swapBackgroundTaskWithNewTaskID(UIBackgroundTaskIdentifier taskID) {
  // The atomic exchange hands each identifier to one caller only, so an expiry and a return to the
  // foreground cannot both end the same task. Holding 7 and swapping in 9 ends 7; swapping in the
  // invalid value then ends 9 and leaves the slot empty.
  UIBackgroundTaskIdentifier previous = backgroundUpdateTask_.exchange(taskID);
  if (previous == UIBackgroundTaskInvalid) return;
  ZIDMonitorLog(7, 23142, "Cancelling background upload task. Task ID ", {std::to_string(previous)});
  UIApplication::sharedApplication()->endBackgroundTask(previous);
}
