// Gesture recognizers: tap (taps required, require-to-fail), long press, pan (translation,
// velocity, state). Touches reach them from the window or straight from the driver.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

class UIView;
class UIResponder;
class UITouch;
class UIEvent;
class UIGestureRecognizer;

using UIGestureRecognizerState = long;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStatePossible = 0;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStateBegan = 1;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStateChanged = 2;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStateEnded = 3;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStateCancelled = 4;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStateFailed = 5;
inline constexpr UIGestureRecognizerState UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded;

class UIGestureRecognizerDelegate {
 public:
  virtual ~UIGestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer* g) {
    (void)g;
    return true;
  }
  virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* g, UITouch* touch) {
    (void)g;
    (void)touch;
    return true;
  }
  virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer* g,
                                                                                   UIGestureRecognizer* other) {
    (void)g;
    (void)other;
    return false;
  }
};

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
 public:
  using Handler = std::function<void(UIGestureRecognizer& g)>;

  UIGestureRecognizer() = default;
  // The target is held weakly; the action is a named action the target answers.
  UIGestureRecognizer(std::weak_ptr<UIResponder> target, std::string action);
  explicit UIGestureRecognizer(Handler handler);
  virtual ~UIGestureRecognizer() = default;

  void addTarget(std::weak_ptr<UIResponder> target, std::string action);
  void addHandler(Handler handler);
  void removeAllTargets() {
    targets_.clear();
    handlers_.clear();
  }

  UIGestureRecognizerState state() const { return state_; }
  // Sets the state and, for began, changed, ended (recognized) and cancelled, sends the actions.
  void setState(UIGestureRecognizerState s);
  // Unretained: the view it is attached to.
  UIView* view() const { return view_; }
  void setViewForRecognizer(UIView* v) { view_ = v; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
  bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
  void setDelaysTouchesBegan(bool d) { delaysTouchesBegan_ = d; }
  UIGestureRecognizerDelegate* delegate() const { return delegate_.lock().get(); }
  void setDelegate(std::weak_ptr<UIGestureRecognizerDelegate> d) { delegate_ = std::move(d); }
  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  // This recognizer waits until other fails; when other recognizes, this one fails.
  void requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other);
  // Where the gesture is, in a view's coordinates (null: the window's).
  CGPoint locationInView(const UIView* view) const;
  long numberOfTouches() const { return touching_ ? 1 : 0; }

  // Touch input (from the window's event delivery or the driver).
  virtual void touchesBegan(UITouch* touch);
  virtual void touchesMoved(UITouch* touch);
  virtual void touchesEnded(UITouch* touch);
  virtual void touchesCancelled(UITouch* touch);
  virtual void reset();
  // For drivers: tells the recognizer that a gesture it waits on has failed or recognized.
  void requiredGestureDidFinish(UIGestureRecognizer* other, bool recognized);

  // The dynamic class name (demangled), for the driver and dumps.
  std::string className() const;

 protected:
  // Ends a discrete gesture, waiting for the required recognizers first.
  void recognizeWhenAllowed();
  void sendActions();
  void fail();
  CGPoint windowLocation_;
  bool touching_ = false;

 private:
  struct Target {
    std::weak_ptr<UIResponder> target;
    std::string action;
  };
  std::vector<Target> targets_;
  std::vector<Handler> handlers_;
  UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
  UIView* view_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  bool delaysTouchesBegan_ = false;
  std::weak_ptr<UIGestureRecognizerDelegate> delegate_;
  std::string name_;
  std::vector<std::weak_ptr<UIGestureRecognizer>> requiredToFail_;
  std::vector<std::weak_ptr<UIGestureRecognizer>> dependents_;
  bool waitingForRequired_ = false;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  long numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(long n) { tapsRequired_ = n; }
  long numberOfTouchesRequired() const { return touchesRequired_; }
  void setNumberOfTouchesRequired(long n) { touchesRequired_ = n; }
  void touchesBegan(UITouch* touch) override;
  void touchesEnded(UITouch* touch) override;
  void touchesMoved(UITouch* touch) override;
  void reset() override;

 private:
  long tapsRequired_ = 1;
  long touchesRequired_ = 1;
  long tapsSeen_ = 0;
  CGPoint start_;
};

class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double d) { minimumPressDuration_ = d; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double d) { allowableMovement_ = d; }
  void touchesBegan(UITouch* touch) override;
  void touchesMoved(UITouch* touch) override;
  void touchesEnded(UITouch* touch) override;
  void reset() override;

 private:
  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
  uint64_t timer_ = 0;
  CGPoint start_;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  CGPoint translationInView(const UIView* view) const;
  void setTranslation(CGPoint translation, const UIView* view);
  // Points per second, from the last two touch samples.
  CGPoint velocityInView(const UIView* view) const;
  void touchesBegan(UITouch* touch) override;
  void touchesMoved(UITouch* touch) override;
  void touchesEnded(UITouch* touch) override;
  void touchesCancelled(UITouch* touch) override;
  void reset() override;

 private:
  CGPoint start_, last_, velocity_;
  double lastTime_ = 0;
  bool moved_ = false;
};

class UIScreenEdgePanGestureRecognizer : public UIPanGestureRecognizer {
 public:
  using UIPanGestureRecognizer::UIPanGestureRecognizer;
  unsigned long edges() const { return edges_; }
  void setEdges(unsigned long e) { edges_ = e; }

 private:
  unsigned long edges_ = 0;
};
