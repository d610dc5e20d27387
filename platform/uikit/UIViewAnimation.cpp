// Block animations. The animation block's end state applies at once; each view property it
// changes becomes an animation record on the view's layer, and the completion runs when every
// such layer's own time (speed, time offset and begin time, as the platform reckons them) has
// run through delay + duration. Removing a layer's animations ends the block unfinished. As on
// the platform, animations are committed at the end of the current turn of the main queue, so a
// layer paused in the same turn holds them at their start.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIView.h"

namespace {
struct Group {
  uint64_t id = 0;
  double duration = 0, delay = 0;
  double createdAt = 0;  // media time of the animation block
  std::function<void(bool)> completion;
  struct Touched {
    std::weak_ptr<CALayer> layer;
    std::string key;
    double begin = 0;
  };
  std::vector<Touched> touched;
  bool started = false, done = false, checkQueued = false;
};

struct AnimationState {
  bool enabled = true;
  std::vector<double> durations;
  std::vector<std::shared_ptr<Group>> building;  // groups whose animation block is running
  std::vector<std::shared_ptr<Group>> running;
  uint64_t nextId = 1;
  UIViewAnimationCurve curve = UIViewAnimationCurveEaseInOut;
};
AnimationState& anim() {
  static AnimationState s;
  return s;
}

void check(const std::shared_ptr<Group>& g);

void queueCheck(const std::shared_ptr<Group>& g, double delay) {
  std::weak_ptr<Group> weak = g;
  UIKitScheduler::after(delay, [weak] {
    if (auto g = weak.lock()) check(g);
  });
}

void finish(const std::shared_ptr<Group>& g, bool finished) {
  g->done = true;
  for (auto& t : g->touched) {
    if (auto l = t.layer.lock()) {
      if (l->hasAnimationForKey(t.key)) l->removeAnimationForKey(t.key);
    }
  }
  auto& r = anim().running;
  r.erase(std::remove(r.begin(), r.end(), g), r.end());
  if (g->completion) {
    auto c = std::move(g->completion);
    c(finished);
  }
}

void check(const std::shared_ptr<Group>& g) {
  g->checkQueued = false;
  if (g->done) return;
  double now = CACurrentMediaTime();
  if (!g->started) {
    // The animations are committed now: each begins at its layer's local time of the block's
    // moment, reckoned with the timing the layer has now (a layer paused in the same turn holds
    // its animations at their start).
    g->started = true;
    for (auto& t : g->touched) {
      if (auto l = t.layer.lock()) t.begin = l->convertTimeFromLayer(g->createdAt, nullptr);
    }
  }
  double total = g->delay + g->duration;
  bool anyLeft = false;
  double wait = 0;
  bool paused = false;
  for (auto& t : g->touched) {
    auto l = t.layer.lock();
    if (!l || !l->hasAnimationForKey(t.key)) continue;
    anyLeft = true;
    double elapsed = l->convertTimeFromLayer(now, nullptr) - t.begin;
    if (elapsed + 1e-9 >= total) continue;
    double speed = l->effectiveSpeed();
    if (speed <= 0) {
      paused = true;  // a timing change re-checks
      continue;
    }
    wait = std::max(wait, (total - elapsed) / speed);
  }
  if (!anyLeft) {
    finish(g, false);  // every record was removed before the end
    return;
  }
  if (paused) return;
  if (wait > 0) {
    queueCheck(g, wait);
    return;
  }
  finish(g, true);
}

void timingChanged() {
  for (auto& g : anim().running) {
    if (g->done || g->checkQueued || !g->started) continue;
    g->checkQueued = true;
    queueCheck(g, 0);
  }
}

void run(double duration, double delay, std::function<void()> animations, std::function<void(bool)> completion) {
  static bool observing = false;
  if (!observing) {
    observing = true;
    CALayerSetTimingObserver(&timingChanged);
  }
  auto& s = anim();
  bool animated = s.enabled && duration > 0;
  auto g = std::make_shared<Group>();
  g->id = s.nextId++;
  g->duration = animated ? duration : 0;
  g->delay = animated ? delay : 0;
  g->completion = std::move(completion);
  g->createdAt = CACurrentMediaTime();
  s.durations.push_back(g->duration);
  if (animated) s.building.push_back(g);
  try {
    if (animations) animations();
  } catch (...) {
    s.durations.pop_back();
    if (animated) s.building.pop_back();
    throw;
  }
  s.durations.pop_back();
  if (animated) s.building.pop_back();
  if (!animated || g->touched.empty()) {
    // Nothing to animate: the completion follows on the clock all the same.
    std::weak_ptr<Group> keep = g;
    auto c = std::move(g->completion);
    if (c) UIKitScheduler::after(g->delay + g->duration, [c] { c(true); });
    return;
  }
  s.running.push_back(g);
  queueCheck(g, 0);
}
}  // namespace

void UIView::noteAnimatedChange(const char* keyPath) {
  auto& s = anim();
  if (s.building.empty()) return;
  auto& g = s.building.back();
  std::string key = "uikit." + std::to_string(g->id) + "." + keyPath;
  if (layer_->hasAnimationForKey(key)) return;
  layer_->addAnimation({key, keyPath, g->duration, 0});
  g->touched.push_back({layer_, key, 0});
}

void UIView::animateWithDurationAnimations(double duration, std::function<void()> animations) {
  run(duration, 0, std::move(animations), nullptr);
}

void UIView::animateWithDurationAnimationsCompletion(double duration, std::function<void()> animations,
                                                     std::function<void(bool)> completion) {
  run(duration, 0, std::move(animations), std::move(completion));
}

void UIView::animateWithDurationDelayOptionsAnimationsCompletion(double duration, double delay, UIViewAnimationOptions,
                                                                 std::function<void()> animations,
                                                                 std::function<void(bool)> completion) {
  run(duration, delay, std::move(animations), std::move(completion));
}

void UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
    double duration, double delay, double, double, UIViewAnimationOptions, std::function<void()> animations,
    std::function<void(bool)> completion) {
  run(duration, delay, std::move(animations), std::move(completion));
}

void UIView::transitionWithView(UIView*, double duration, UIViewAnimationOptions, std::function<void()> animations,
                                std::function<void(bool)> completion) {
  run(duration, 0, std::move(animations), std::move(completion));
}

void UIView::performWithoutAnimation(std::function<void()> actions) {
  auto& s = anim();
  bool was = s.enabled;
  auto building = std::move(s.building);
  s.building.clear();
  s.enabled = false;
  if (actions) actions();
  s.enabled = was;
  s.building = std::move(building);
}

bool UIView::areAnimationsEnabled() { return anim().enabled; }
void UIView::setAnimationsEnabled(bool e) { anim().enabled = e; }
void UIView::setAnimationCurve(UIViewAnimationCurve c) { anim().curve = c; }
double UIView::inheritedAnimationDuration() { return anim().durations.empty() ? 0 : anim().durations.back(); }
