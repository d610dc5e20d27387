// The backing layer of a view: geometry mirror, corner, border, shadow, mask, timing and a
// record of the animations added to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

class UIColor;
class UIView;
class UIBezierPath;

double CACurrentMediaTime();

// One animation attached to a layer: what it changes and over how long (no interpolation is run).
struct CAAnimationRecord {
  std::string key;
  std::string keyPath;
  double duration = 0;
  double beginTime = 0;
};

// Told whenever a layer's timing or animations change, so that running view animations can
// re-check whether they have ended (set by the view animation machinery).
using CALayerTimingObserver = void (*)();
void CALayerSetTimingObserver(CALayerTimingObserver observer);

class CALayer {
 public:
  CALayer() = default;
  virtual ~CALayer() = default;

  // Unretained: the view that this layer backs, or null for a free layer.
  UIView* delegate() const { return view_; }
  void setDelegate(UIView* view) { view_ = view; }

  CGRect frame() const;
  CGRect bounds() const;

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double v) { cornerRadius_ = v; }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool v) { masksToBounds_ = v; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double v) { borderWidth_ = v; }
  const std::shared_ptr<UIColor>& borderColor() const { return borderColor_; }
  void setBorderColor(std::shared_ptr<UIColor> c) { borderColor_ = std::move(c); }
  float shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(float v) { shadowOpacity_ = v; }
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double v) { shadowRadius_ = v; }
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize v) { shadowOffset_ = v; }
  const std::shared_ptr<UIColor>& shadowColor() const { return shadowColor_; }
  void setShadowColor(std::shared_ptr<UIColor> c) { shadowColor_ = std::move(c); }
  const std::shared_ptr<UIBezierPath>& shadowPath() const { return shadowPath_; }
  void setShadowPath(std::shared_ptr<UIBezierPath> p) { shadowPath_ = std::move(p); }
  const std::shared_ptr<CALayer>& mask() const { return mask_; }
  void setMask(std::shared_ptr<CALayer> m) { mask_ = std::move(m); }
  bool allowsGroupOpacity() const { return allowsGroupOpacity_; }
  void setAllowsGroupOpacity(bool v) { allowsGroupOpacity_ = v; }
  bool shouldRasterize() const { return shouldRasterize_; }
  void setShouldRasterize(bool v) { shouldRasterize_ = v; }
  double rasterizationScale() const { return rasterizationScale_; }
  void setRasterizationScale(double v) { rasterizationScale_ = v; }
  float opacity() const;
  CGRect freeFrame() const { return freeFrame_; }
  // Free layers (masks, shape layers) keep their own frame; a view's layer mirrors the view.
  void setFrame(CGRect f) { freeFrame_ = f; }

  // Timing: a layer with speed 0 is paused at timeOffset; the platform's local-time formula.
  float speed() const { return speed_; }
  void setSpeed(float v);
  double timeOffset() const { return timeOffset_; }
  void setTimeOffset(double v);
  double beginTime() const { return beginTime_; }
  void setBeginTime(double v);
  // Converts t from layer's time space (null: global media time) to this layer's.
  double convertTimeFromLayer(double t, const CALayer* layer) const;
  double convertTimeToLayer(double t, const CALayer* layer) const;

  void addAnimation(CAAnimationRecord animation);
  void removeAllAnimations();
  void removeAnimationForKey(const std::string& key);
  std::vector<std::string> animationKeys() const;
  const std::vector<CAAnimationRecord>& animations() const { return animations_; }
  bool hasAnimationForKey(const std::string& key) const;
  // The product of this layer's speed and its ancestors' (0: paused somewhere above or here).
  double effectiveSpeed() const;
  int removeAllAnimationsCount() const { return removeAllCount_; }

  // The sublayers: the layers of the view's subviews, in order, then free sublayers.
  std::vector<CALayer*> sublayers() const;
  void addSublayer(std::shared_ptr<CALayer> layer);
  void removeFromSuperlayer();
  CALayer* superlayer() const;

  void setNeedsDisplay() { ++displayRequests_; }
  int displayRequests() const { return displayRequests_; }

 private:
  double localTimeFromParent(double parentTime) const;

  UIView* view_ = nullptr;
  CALayer* freeSuperlayer_ = nullptr;
  std::vector<std::shared_ptr<CALayer>> freeSublayers_;
  CGRect freeFrame_;
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  double borderWidth_ = 0;
  std::shared_ptr<UIColor> borderColor_;
  float shadowOpacity_ = 0;
  double shadowRadius_ = 3;
  CGSize shadowOffset_{0, -3};
  std::shared_ptr<UIColor> shadowColor_;
  std::shared_ptr<UIBezierPath> shadowPath_;
  std::shared_ptr<CALayer> mask_;
  bool allowsGroupOpacity_ = true;
  bool shouldRasterize_ = false;
  double rasterizationScale_ = 1;
  float speed_ = 1;
  double timeOffset_ = 0;
  double beginTime_ = 0;
  std::vector<CAAnimationRecord> animations_;
  int removeAllCount_ = 0;
  int displayRequests_ = 0;
};
