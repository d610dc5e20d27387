// Layer geometry mirroring, timing conversion and the animation record.
#include "platform/uikit/CALayer.h"

#include <algorithm>

#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIView.h"

// Gives layers their geometry, time spaces and animation list without running any animation. A
// layer with a view reads its geometry and parent from that view, while a free layer uses its own
// frame and parent pointer. Time conversion and effective speed walk up the resulting superlayer
// chain. Timing setters and animation removals call one process-wide observer after the change, so
// it reads the new values.
double CACurrentMediaTime() { return UIKitScheduler::now(); }

namespace {
CALayerTimingObserver& timingObserver() {
  // One slot for all layers; null, the initial value, turns notification off.
  static CALayerTimingObserver o = nullptr;
  return o;
}
void notifyTimingObserver() {
  if (auto o = timingObserver()) o();
}
}  // namespace

void CALayerSetTimingObserver(CALayerTimingObserver observer) { timingObserver() = observer; }

void CALayer::setSpeed(float v) {
  speed_ = v;
  notifyTimingObserver();
}
void CALayer::setTimeOffset(double v) {
  timeOffset_ = v;
  notifyTimingObserver();
}
void CALayer::setBeginTime(double v) {
  beginTime_ = v;
  notifyTimingObserver();
}
void CALayer::removeAllAnimations() {
  animations_.clear();
  ++removeAllCount_;
  notifyTimingObserver();
}

bool CALayer::hasAnimationForKey(const std::string& key) const {
  for (auto& a : animations_)
    if (a.key == key) return true;
  return false;
}

double CALayer::effectiveSpeed() const {
  double s = 1;
  // Speeds 0.5 here and 2 on the parent give 1; a single 0 in the chain gives 0.
  for (const CALayer* l = this; l; l = l->superlayer()) s *= l->speed_;
  return s;
}

CGRect CALayer::frame() const { return view_ ? view_->frame() : freeFrame_; }
// A free layer's bounds keep the size of its frame but start at the origin.
CGRect CALayer::bounds() const { return view_ ? view_->bounds() : CGRect{{0, 0}, freeFrame_.size}; }
float CALayer::opacity() const { return view_ ? static_cast<float>(view_->alpha()) : 1.0f; }

CALayer* CALayer::superlayer() const {
  if (view_) return view_->superview() ? view_->superview()->layer() : nullptr;
  return freeSuperlayer_;
}

// With begin time 2, speed 2 and offset 1, parent time 5 becomes (5 - 2) * 2 + 1 = 7. The
// conversions to global time undo this: (7 - 1) / 2 + 2 = 5.
double CALayer::localTimeFromParent(double t) const { return (t - beginTime_) * speed_ + timeOffset_; }

double CALayer::convertTimeFromLayer(double t, const CALayer* layer) const {
  // Bring t to global time, then down the chain of this layer's ancestors.
  double global = t;
  if (layer) {
    std::vector<const CALayer*> chain;
    for (const CALayer* l = layer; l; l = l->superlayer()) chain.push_back(l);
    for (const CALayer* l : chain) {
      // A paused layer maps every parent time to its offset, so there is no inverse and the
      // division would be by zero. The climb ends with the value reached so far.
      if (l->speed_ == 0) break;
      global = (global - l->timeOffset_) / l->speed_ + l->beginTime_;
    }
  }
  std::vector<const CALayer*> mine;
  for (const CALayer* l = this; l; l = l->superlayer()) mine.push_back(l);
  double local = global;
  // The chain was gathered from this layer upwards, so it is walked backwards to apply the root's
  // timing first.
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) local = (*it)->localTimeFromParent(local);
  return local;
}

double CALayer::convertTimeToLayer(double t, const CALayer* layer) const {
  double global = t;
  for (const CALayer* l = this; l; l = l->superlayer()) {
    if (l->speed_ == 0) break;
    global = (global - l->timeOffset_) / l->speed_ + l->beginTime_;
  }
  return layer ? layer->convertTimeFromLayer(global, nullptr) : global;
}

void CALayer::addAnimation(CAAnimationRecord a) {
  // A key names at most one animation, so the new one replaces the old; animations with an empty
  // key pile up.
  if (!a.key.empty()) removeAnimationForKey(a.key);
  animations_.push_back(std::move(a));
}

void CALayer::removeAnimationForKey(const std::string& key) {
  animations_.erase(std::remove_if(animations_.begin(), animations_.end(), [&](auto& a) { return a.key == key; }),
                    animations_.end());
  notifyTimingObserver();
}

std::vector<std::string> CALayer::animationKeys() const {
  std::vector<std::string> keys;
  for (auto& a : animations_) keys.push_back(a.key);
  return keys;
}

std::vector<CALayer*> CALayer::sublayers() const {
  std::vector<CALayer*> out;
  if (view_)
    for (auto& v : view_->subviews()) out.push_back(v->layer());
  for (auto& l : freeSublayers_) out.push_back(l.get());
  return out;
}

void CALayer::addSublayer(std::shared_ptr<CALayer> layer) {
  if (!layer) return;
  // Leaving the old parent first keeps the layer in one list only; the shared_ptr parameter keeps
  // it alive in between.
  layer->removeFromSuperlayer();
  layer->freeSuperlayer_ = this;
  freeSublayers_.push_back(std::move(layer));
}

void CALayer::removeFromSuperlayer() {
  if (!freeSuperlayer_) return;
  auto& list = freeSuperlayer_->freeSublayers_;
  // Cleared before the erase, which may release the last reference and destroy this layer.
  freeSuperlayer_ = nullptr;
  list.erase(std::remove_if(list.begin(), list.end(), [&](auto& l) { return l.get() == this; }), list.end());
}
