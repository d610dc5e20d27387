// The main screen: bounds in points, scale, current mode, traits. Tests choose the size.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.h"

class UITraitCollection;

class UIScreenMode {
 public:
  CGSize size;  // pixels
  double pixelAspectRatio = 1;
};

class UIScreen {
 public:
  static UIScreen* mainScreen();

  CGRect bounds() const { return bounds_; }
  double scale() const { return scale_; }
  double nativeScale() const { return scale_; }
  // The native mode: pixels of the upright panel, not turned with the bounds.
  std::shared_ptr<UIScreenMode> currentMode() const;
  std::shared_ptr<UITraitCollection> traitCollection() const;

  // Sets the screen (points and scale); the idiom comes from the device.
  void configure(CGSize pointSize, double scale);
  // The insets that windows keep clear (status bar, home indicator); zero by default.
  UIEdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
  void setSafeAreaInsets(UIEdgeInsets insets) { safeAreaInsets_ = insets; }
  // A phone of 390 x 844 points at scale 3 (tests reset to it).
  void reset();

 private:
  CGRect bounds_{{0, 0}, {390, 844}};
  double scale_ = 3;
  UIEdgeInsets safeAreaInsets_;
};
