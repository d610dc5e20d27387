// The device: idiom, model, system, orientation. Values come from settings that tests set,
// with an iPhone as the default.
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

  UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
  void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
  const std::string& model() const { return model_; }
  void setModel(std::string m) { model_ = std::move(m); }
  const std::string& name() const { return name_; }
  const std::string& systemName() const { return systemName_; }
  const std::string& systemVersion() const { return systemVersion_; }
  void setSystemVersion(std::string v) { systemVersion_ = std::move(v); }
  UIDeviceOrientation orientation() const { return orientation_; }
  void setOrientation(UIDeviceOrientation o) { orientation_ = o; }

  // Back to an iPhone in portrait (tests).
  void reset();

 private:
  UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomPhone;
  std::string model_ = "iPhone";
  std::string name_ = "iPhone";
  std::string systemName_ = "iOS";
  std::string systemVersion_ = "15.0";
  UIDeviceOrientation orientation_ = 1;
};
