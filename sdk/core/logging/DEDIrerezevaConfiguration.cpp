// The measurement SDK's process-wide configuration.
#include "sdk/core/logging/DEDIrerezevaConfiguration.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

// Switches measurement collection on or off for the process by optionally saving the choice in the
// standard user defaults and then posting a notification. No copy of the switch is kept in the
// object: listeners take the value from the notification, later launches from the defaults.
std::shared_ptr<DEDIrerezevaConfiguration> DEDIrerezevaConfiguration::sharedInstance() {
  static const std::shared_ptr<DEDIrerezevaConfiguration> instance = std::make_shared<DEDIrerezevaConfiguration>();
  return instance;
}

void DEDIrerezevaConfiguration::setAnalyticsCollectionEnabled(bool analyticsCollectionEnabled) {
  setAnalyticsCollectionEnabledPersistSetting(analyticsCollectionEnabled, true);
}

void DEDIrerezevaConfiguration::setAnalyticsCollectionEnabledPersistSetting(bool analyticsCollectionEnabled,
                                                                            bool shouldPersist) {
  if (shouldPersist) {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
    // True is stored as 1 and false as 2. Both are non-zero, so a reader must compare with the
    // constants and not treat the integer as a bool.
    defaults->setInteger(analyticsCollectionEnabled ? kDEDIrerezevaMeasurementEnabledStateEnabled
                                                    : kDEDIrerezevaMeasurementEnabledStateDisabled,
                         kDEDIrerezevaMeasurementEnabledStateKey);
    // Runs before the post, so an observer that reads the defaults finds the new state.
    defaults->synchronize();
  }
  Notification notification;
  notification.name = kDEDIrerezevaConfigurationSetEnabledNotification;
  notification.object = this;
  // shared_from_this needs a shared_ptr owner, which sharedInstance provides; an object on the
  // stack would throw here.
  notification.objectValue = Value::object(shared_from_this());
  notification.userInfo =
      Value::Dictionary{{kDEDIrerezevaConfigurationSetEnabledNotification, Value(analyticsCollectionEnabled)}};
  NotificationCenter::defaultCenter()->postNotification(notification);
}
