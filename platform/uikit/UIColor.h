// Colours as RGBA components; equality compares components as the platform's isEqual: does.
#pragma once

#include <memory>
#include <string>

class UIColor {
 public:
  UIColor(double red, double green, double blue, double alpha) : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

  static std::shared_ptr<UIColor> colorWithRed(double r, double g, double b, double a);
  static std::shared_ptr<UIColor> colorWithWhite(double white, double alpha);
  static std::shared_ptr<UIColor> clearColor();
  static std::shared_ptr<UIColor> whiteColor();
  static std::shared_ptr<UIColor> blackColor();
  static std::shared_ptr<UIColor> darkGrayColor();
  static std::shared_ptr<UIColor> lightGrayColor();
  static std::shared_ptr<UIColor> grayColor();
  static std::shared_ptr<UIColor> redColor();
  static std::shared_ptr<UIColor> greenColor();
  static std::shared_ptr<UIColor> blueColor();
  static std::shared_ptr<UIColor> darkTextColor();
  static std::shared_ptr<UIColor> labelColor();
  static std::shared_ptr<UIColor> systemBackgroundColor();
  static std::shared_ptr<UIColor> systemGroupedBackgroundColor();
  static std::shared_ptr<UIColor> systemBlueColor();

  std::shared_ptr<UIColor> colorWithAlphaComponent(double alpha) const;

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }
  bool isEqual(const UIColor& other) const;
  // "rgba(r,g,b,a)" with components rounded to three places, for dumps.
  std::string description() const;

 private:
  double red_, green_, blue_, alpha_;
};

// Null-safe equality of two colour references: same object, both null, or equal components.
bool UIColorEqual(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b);
