// The current device's settings.
#include "platform/uikit/UIDevice.h"

UIDevice* UIDevice::currentDevice() {
  static UIDevice device;
  return &device;
}

void UIDevice::reset() { *this = UIDevice(); }
