// The engine following the application's life cycle: a stale configuration and the conversion value
// refreshed when the app becomes active, persisted state saved and an upload made under a platform
// background task when it resigns active, and that task released on return to the foreground.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/Notification.h"
#include "platform/uikit/UIApplication.h"

class ZIDMeasurementContext;

// Notification names the engine and the screen-view reporter observe.
const char* ZIDDidFinishLaunchingNotificationName();
const char* ZIDDidBecomeActiveNotificationName();
const char* ZIDWillResignActiveNotificationName();
const char* ZIDWillEnterForegroundNotificationName();
const char* ZIDWindowDidResignKeyNotificationName();
const char* ZIDDidEnterBackgroundNotificationName();

inline constexpr const char* kZIDBackgroundTaskName = "ZIDAnalyticsMeasurementBackgroundTask";

// What the life-cycle handlers hand work on to.
class ZIDAppLifecycleHost {
 public:
  virtual ~ZIDAppLifecycleHost() = default;
  virtual bool isNetworkReadyForRequest() = 0;
  virtual void fetchRemoteConfig() = 0;
  virtual void fetchSKANCV() = 0;
  virtual void uploadData() = 0;
  // The measurement facade's operation queue (default: the facade's own).
  virtual void queueOperationWithBlock(std::function<void()> block);
};

class ZIDAppLifecycle : public std::enable_shared_from_this<ZIDAppLifecycle> {
 public:
  static constexpr double kConfigRefreshInterval = 604800;  // 7 days

  // What the launch handler does: make the screen-view reporter, and hand a launch notification with
  // a user-info dictionary to campaign attribution.
  struct LaunchHandlers {
    std::function<void()> createScreenViewReporter;
    std::function<void(const Notification&)> handleStoredURLAfterAppLaunch;
  };
  // Observes did-finish-launching once per process; later calls replace the handlers.
  static void subscribeForAppDidFinishLaunchingNotifications(LaunchHandlers handlers);
  static void handleAppDidFinishLaunching(const Notification& notification);
  // YES when the class "DAVUvuvidAdizoz" exists.
  static bool isZodevozoRemoteConfigSDKPresent();

  // Neither is owned; both must outlive this object.
  ZIDAppLifecycle(ZIDMeasurementContext& context, ZIDAppLifecycleHost& host) : context_(context), host_(host) {}
  ~ZIDAppLifecycle();

  void subscribeForAppForegroundBackgroundNotifications();
  void handleAppDidBecomeActiveEvent(const Notification& notification);
  void handleAppWillResignActiveEvent(const Notification& notification);
  void handleAppWillEnterForegroundNotification(const Notification& notification);
  // Flushes the persisted state and ends the background task held, if any.
  void terminateBackgroundTask();
  // Holds the new task and ends the one held before, if any.
  void swapBackgroundTaskWithNewTaskID(UIBackgroundTaskIdentifier taskID);
  UIBackgroundTaskIdentifier backgroundUpdateTask() const { return backgroundUpdateTask_.load(); }

 private:
  ZIDMeasurementContext& context_;  // unretained: the engine owns this object
  ZIDAppLifecycleHost& host_;       // unretained
  std::atomic<UIBackgroundTaskIdentifier> backgroundUpdateTask_{UIBackgroundTaskInvalid};
  bool subscribed_ = false;
};
