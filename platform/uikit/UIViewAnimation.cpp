// Block animations: end states apply at once, completions run on the platform clock.
#include <vector>

#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIView.h"

namespace {
struct AnimationState {
  bool enabled = true;
  std::vector<double> durations;
  UIViewAnimationCurve curve = UIViewAnimationCurveEaseInOut;
};
AnimationState& anim() {
  static AnimationState s;
  return s;
}

void run(double duration, double delay, std::function<void()> animations, std::function<void(bool)> completion) {
  auto& s = anim();
  bool animated = s.enabled && duration > 0;
  s.durations.push_back(animated ? duration : 0);
  if (animations) animations();
  s.durations.pop_back();
  if (completion) {
    double wait = animated ? delay + duration : 0;
    UIKitScheduler::after(wait, [completion = std::move(completion)] { completion(true); });
  }
}
}  // namespace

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

void UIView::transitionWithView(UIView*, double duration, UIViewAnimationOptions,
                                                                   std::function<void()> animations,
                                                                   std::function<void(bool)> completion) {
  run(duration, 0, std::move(animations), std::move(completion));
}

void UIView::performWithoutAnimation(std::function<void()> actions) {
  auto& s = anim();
  bool was = s.enabled;
  s.enabled = false;
  if (actions) actions();
  s.enabled = was;
}

bool UIView::areAnimationsEnabled() { return anim().enabled; }
void UIView::setAnimationsEnabled(bool e) { anim().enabled = e; }
void UIView::setAnimationCurve(UIViewAnimationCurve c) { anim().curve = c; }
double UIView::inheritedAnimationDuration() { return anim().durations.empty() ? 0 : anim().durations.back(); }
