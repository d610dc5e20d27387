// Named colours and component equality.
#include "platform/uikit/UIColor.h"

#include <cstdio>

// Hands out colours as new shared objects holding four doubles. The named colours go through
// colorWithWhite or colorWithRed, which store components as given, with no clamping. Two calls for
// the same colour return different pointers, so callers compare with isEqual or UIColorEqual.
// Components have no setters; a changed colour is a new object, as in colorWithAlphaComponent.
std::shared_ptr<UIColor> UIColor::colorWithRed(double r, double g, double b, double a) {
  return std::make_shared<UIColor>(r, g, b, a);
}
std::shared_ptr<UIColor> UIColor::colorWithWhite(double w, double a) { return std::make_shared<UIColor>(w, w, w, a); }
// Transparent black: all four components are 0, so it does not equal a white with alpha 0.
std::shared_ptr<UIColor> UIColor::clearColor() { return colorWithWhite(0, 0); }
std::shared_ptr<UIColor> UIColor::whiteColor() { return colorWithWhite(1, 1); }
std::shared_ptr<UIColor> UIColor::blackColor() { return colorWithWhite(0, 1); }
// The literals must stay floating-point; 1 / 3 in integers would give 0, which is black.
std::shared_ptr<UIColor> UIColor::darkGrayColor() { return colorWithWhite(1.0 / 3.0, 1); }
std::shared_ptr<UIColor> UIColor::lightGrayColor() { return colorWithWhite(2.0 / 3.0, 1); }
std::shared_ptr<UIColor> UIColor::grayColor() { return colorWithWhite(0.5, 1); }
std::shared_ptr<UIColor> UIColor::redColor() { return colorWithRed(1, 0, 0, 1); }
std::shared_ptr<UIColor> UIColor::greenColor() { return colorWithRed(0, 1, 0, 1); }
std::shared_ptr<UIColor> UIColor::blueColor() { return colorWithRed(0, 0, 1, 1); }
std::shared_ptr<UIColor> UIColor::darkTextColor() { return colorWithWhite(0, 1); }
std::shared_ptr<UIColor> UIColor::labelColor() { return colorWithWhite(0, 1); }
std::shared_ptr<UIColor> UIColor::systemBackgroundColor() { return colorWithWhite(1, 1); }
std::shared_ptr<UIColor> UIColor::systemGroupedBackgroundColor() {
  return colorWithRed(242.0 / 255, 242.0 / 255, 247.0 / 255, 1);
}
std::shared_ptr<UIColor> UIColor::systemBlueColor() { return colorWithRed(0, 122.0 / 255, 1, 1); }

// Replaces the alpha instead of multiplying it: 0.5 applied to a half-transparent colour stays
// 0.5.
std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(double alpha) const {
  return std::make_shared<UIColor>(red_, green_, blue_, alpha);
}

bool UIColor::isEqual(const UIColor& o) const {
  // Exact comparison with no tolerance, so 1.0 / 3.0 does not equal 0.333.
  return red_ == o.red_ && green_ == o.green_ && blue_ == o.blue_ && alpha_ == o.alpha_;
}

std::string UIColor::description() const {
  char buf[96];
  // Keeps three significant digits, so 242.0 / 255 prints as 0.949 and close but unequal colours
  // can print alike.
  std::snprintf(buf, sizeof buf, "rgba(%.3g,%.3g,%.3g,%.3g)", red_, green_, blue_, alpha_);
  return buf;
}

bool UIColorEqual(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b) {
  // Also settles the case of two nulls, so the next test only has to catch a single null before
  // the dereference.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}
