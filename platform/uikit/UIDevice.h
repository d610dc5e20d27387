// The device: idiom, model, system, orientation. The facts come from the process's device
// settings (fixed defaults, changed by tests), so runs repeat.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UITraitCollection.h"

using UIDeviceOrientation = long;
using UIInterfaceOrientation = long;
inline constexpr UIInterfaceOrientation UIInterfaceOrientationUnknown = 0;
inline constexpr UIInterfaceOrientation UIInterfaceOrientationPortrait = 1;
inline constexpr UIInterfaceOrientation UIInterfaceOrientationPortraitUpsideDown = 2;
inline constexpr UIInterfaceOrientation UIInterfaceOrientationLandscapeLeft = 4;
inline constexpr UIInterfaceOrientation UIInterfaceOrientationLandscapeRight = 3;

class UIDevice {
 public:
  static UIDevice* currentDevice();

  UIUserInterfaceIdiom userInterfaceIdiom() const;
  // Writes the idiom into the device settings.
  void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom);
  std::string model() const;
  std::string localizedModel() const;
  std::string name() const;
  std::string systemName() const;
  std::string systemVersion() const;
  UIDeviceOrientation orientation() const { return orientation_; }
  void setOrientation(UIDeviceOrientation o) { orientation_ = o; }

  // Back to the default device settings in portrait (tests).
  void reset();

 private:
  UIDeviceOrientation orientation_ = 1;
};
