// Motion effects: tilt-driven offsets of a key path, and groups of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

using UIInterpolatingMotionEffectType = long;
inline constexpr UIInterpolatingMotionEffectType UIInterpolatingMotionEffectTypeTiltAlongHorizontalAxis = 0;
inline constexpr UIInterpolatingMotionEffectType UIInterpolatingMotionEffectTypeTiltAlongVerticalAxis = 1;

// Common base that lets a group hold effects of different kinds; the virtual destructor makes
// deleting through a base pointer well defined.
class UIMotionEffect {
 public:
  virtual ~UIMotionEffect() = default;
};

// Holds the description of an effect only: a key path, a tilt axis and a range. Key path and axis
// are fixed at construction. The range starts as 0 to 0, and the setters do not check that the
// minimum is below the maximum.
class UIInterpolatingMotionEffect : public UIMotionEffect {
 public:
  UIInterpolatingMotionEffect(std::string keyPath, UIInterpolatingMotionEffectType type)
      : keyPath_(std::move(keyPath)), type_(type) {}
  const std::string& keyPath() const { return keyPath_; }
  UIInterpolatingMotionEffectType type() const { return type_; }
  double minimumRelativeValue() const { return min_; }
  void setMinimumRelativeValue(double v) { min_ = v; }
  double maximumRelativeValue() const { return max_; }
  void setMaximumRelativeValue(double v) { max_ = v; }

 private:
  std::string keyPath_;
  UIInterpolatingMotionEffectType type_;
  double min_ = 0, max_ = 0;
};

// A group is itself an effect, so groups can be nested. Setting the effects replaces the whole
// list, and the group shares ownership of its members.
class UIMotionEffectGroup : public UIMotionEffect {
 public:
  const std::vector<std::shared_ptr<UIMotionEffect>>& motionEffects() const { return effects_; }
  void setMotionEffects(std::vector<std::shared_ptr<UIMotionEffect>> e) { effects_ = std::move(e); }

 private:
  std::vector<std::shared_ptr<UIMotionEffect>> effects_;
};
