// The main screen and the traits that follow from its size and the device idiom.
#include "platform/uikit/UIScreen.h"

#include <algorithm>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UITraitCollection.h"

UIScreen* UIScreen::mainScreen() {
  static UIScreen screen;
  return &screen;
}

std::shared_ptr<UIScreenMode> UIScreen::currentMode() const {
  auto m = std::make_shared<UIScreenMode>();
  // The panel's pixels in its native (upright) orientation, whichever way the screen is turned.
  double shortSide = std::min(bounds_.size.width, bounds_.size.height);
  double longSide = std::max(bounds_.size.width, bounds_.size.height);
  m->size = {shortSide * scale_, longSide * scale_};
  return m;
}

std::shared_ptr<UITraitCollection> UIScreen::traitCollection() const {
  UIUserInterfaceIdiom idiom = UIDevice::currentDevice()->userInterfaceIdiom();
  bool landscape = bounds_.size.width > bounds_.size.height;
  UIUserInterfaceSizeClass h, v;
  if (idiom == UIUserInterfaceIdiomPad) {
    h = v = UIUserInterfaceSizeClassRegular;
  } else {
    // Large phones are regular-width in landscape.
    h = (landscape && bounds_.size.width >= 736) ? UIUserInterfaceSizeClassRegular : UIUserInterfaceSizeClassCompact;
    v = landscape ? UIUserInterfaceSizeClassCompact : UIUserInterfaceSizeClassRegular;
  }
  return std::make_shared<UITraitCollection>(idiom, h, v, scale_,
                                             UIApplication::sharedApplication()->userInterfaceLayoutDirection());
}

void UIScreen::configure(CGSize size, double scale) {
  bounds_ = {{0, 0}, size};
  scale_ = scale;
}

void UIScreen::reset() {
  configure({390, 844}, 3);
  safeAreaInsets_ = {};
}
