// The current device, read from the device settings.
#include "platform/uikit/UIDevice.h"

#include "platform/foundation/DeviceSettings.h"

// Gives out one process-wide device that reads its facts from DeviceSettings on each call, so a
// settings change shows at once. Only the orientation is kept in the object, which is why reset
// has to restore both places.
UIDevice* UIDevice::currentDevice() {
  static UIDevice device;
  return &device;
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
  return static_cast<UIUserInterfaceIdiom>(DeviceSettings::current().idiom);
}

void UIDevice::setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) {
  // Edits a copy and stores it whole, so the other settings keep their values.
  auto s = DeviceSettings::current();
  s.idiom = static_cast<UserInterfaceIdiom>(idiom);
  DeviceSettings::setCurrent(s);
}

std::string UIDevice::model() const { return DeviceSettings::current().model; }
std::string UIDevice::localizedModel() const { return DeviceSettings::current().localizedModel; }
std::string UIDevice::name() const { return DeviceSettings::current().deviceName; }
std::string UIDevice::systemName() const { return DeviceSettings::current().systemName; }
std::string UIDevice::systemVersion() const { return DeviceSettings::current().systemVersion; }

void UIDevice::reset() {
  DeviceSettings::resetToDefaults();
  orientation_ = 1;
}
