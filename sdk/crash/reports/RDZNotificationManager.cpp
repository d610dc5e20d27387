// Foreground and orientation changes written as internal keys.
#include "sdk/crash/reports/RDZNotificationManager.h"

#include <string>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/reports/RDZApplication.h"

namespace {

// Mirrors the foreground state and two orientations into internal keys, so that they hold the
// latest known values. Registration first writes starting values through the context logging
// queue, then adds four observers whose handlers each record one key. The orientation handlers
// read the current value from the device or application and ignore the notification's content.
constexpr const char* kInBackgroundKey = "com.rodovadiruz.in-background";
constexpr const char* kDeviceOrientationKey = "com.rodovadiruz.device-orientation";
constexpr const char* kUIOrientationKey = "com.rodovadiruz.ui-orientation";

long deviceOrientation() {
  // 0 is UIKit's unknown orientation, used as well when there is no device object.
  UIDevice* device = UIDevice::currentDevice();
  return device ? device->orientation() : 0;
}

// Only an application has a status bar; an extension reads as unknown.
long interfaceOrientation() {
  UIApplication* application = RDZApplicationSharedApplication();
  return application ? application->statusBarOrientation() : 0;
}

}  // namespace

RDZNotificationManager::~RDZNotificationManager() {
  // The observers hold a bare pointer to this object, so they must be gone before it is.
  auto center = NotificationCenter::defaultCenter();
  for (const auto& token : tokens_) center->removeObserver(token);
}

void RDZNotificationManager::registerNotificationListener() {
  // Starting values are queued before any observer exists, so a change seen later is not recorded
  // ahead of them by this object. Each call adds four more observers, so a second call would have
  // every change recorded twice.
  captureInitialNotificationStates();
  auto center = NotificationCenter::defaultCenter();
  tokens_.push_back(center->addObserverForName(UIApplicationWillEnterForegroundNotification, nullptr, nullptr,
                                               [this](const Notification&) { willBecomeActive(); }));
  tokens_.push_back(center->addObserverForName(UIApplicationDidEnterBackgroundNotification, nullptr, nullptr,
                                               [this](const Notification&) { didBecomeInactive(); }));
  tokens_.push_back(center->addObserverForName(kRDZDeviceOrientationDidChangeNotification, nullptr, nullptr,
                                               [this](const Notification&) { didChangeOrientation(); }));
  tokens_.push_back(center->addObserverForName(kRDZStatusBarOrientationDidChangeNotification, nullptr, nullptr,
                                               [this](const Notification&) { didChangeUIOrientation(); }));
}

void RDZNotificationManager::captureInitialNotificationStates() {
  // Both orientations are read here on the calling thread; only the write moves to the queue. The
  // block copies the two numbers and not this object, so it may run after the manager is gone.
  long orientation = deviceOrientation();
  long uiOrientation = interfaceOrientation();
  auto queue = RDZContextLoggingQueue();
  auto write = [orientation, uiOrientation] {
    // The background key starts as "0" without asking for the application's state. All three go
    // out in one write.
    RDZUserLoggingWriteInternalKeyValues({{kInBackgroundKey, "0"},
                                          {kDeviceOrientationKey, std::to_string(orientation)},
                                          {kUIOrientationKey, std::to_string(uiOrientation)}});
  };
  // Without a queue the starting values are skipped, and the keys are first written on a change.
  if (queue) queue->async(write);
}

void RDZNotificationManager::willBecomeActive() {
  RDZUserLoggingRecordInternalKeyValue(kInBackgroundKey, Value(false));
}

void RDZNotificationManager::didBecomeInactive() {
  RDZUserLoggingRecordInternalKeyValue(kInBackgroundKey, Value(true));
}

void RDZNotificationManager::didChangeOrientation() {
  RDZUserLoggingRecordInternalKeyValue(kDeviceOrientationKey, Value(deviceOrientation()));
}

void RDZNotificationManager::didChangeUIOrientation() {
  RDZUserLoggingRecordInternalKeyValue(kUIOrientationKey, Value(interfaceOrientation()));
}
