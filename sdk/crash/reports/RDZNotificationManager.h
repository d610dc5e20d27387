// Keeps the foreground state and the device and interface orientations in the internal keys.
#pragma once

#include <vector>

#include "platform/dispatch/NotificationCenter.h"

// Observes application and device notifications from registration until destruction and records
// each change; the two names here are spelled as UIKit's own so that its notifications match.
inline constexpr const char* kRDZDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kRDZStatusBarOrientationDidChangeNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

class RDZNotificationManager {
 public:
  RDZNotificationManager() = default;
  ~RDZNotificationManager();
  void registerNotificationListener();
  void captureInitialNotificationStates();

  void willBecomeActive();
  void didBecomeInactive();
  void didChangeOrientation();
  void didChangeUIOrientation();

 private:
  // One per observer added; the destructor needs them to remove the observers.
  std::vector<NotificationObserverToken> tokens_;
};
