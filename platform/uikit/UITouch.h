// A finger on the screen and the event that carries the touches of one moment.
#pragma once

#include <memory>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

// Holds the state of touches and of the events that group them. A UITouch keeps its current and
// previous window locations, its phase and the view it began on; location queries convert the
// stored window points on demand. An event shares its touches by pointer, so a touch changed later
// also changes in the event. The view and window are plain pointers that the touch does not keep
// alive.
class UIView;
class UIWindow;

using UITouchPhase = long;
inline constexpr UITouchPhase UITouchPhaseBegan = 0;
inline constexpr UITouchPhase UITouchPhaseMoved = 1;
inline constexpr UITouchPhase UITouchPhaseStationary = 2;
inline constexpr UITouchPhase UITouchPhaseEnded = 3;
inline constexpr UITouchPhase UITouchPhaseCancelled = 4;

class UITouch {
 public:
  UITouchPhase phase() const { return phase_; }
  void setPhase(UITouchPhase p) { phase_ = p; }
  // Location in a view's coordinates (null: the window's).
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;
  // Shifts the current point into previous_, so one call per move keeps the two a step apart;
  // setting the same point twice makes them equal.
  void setWindowLocation(CGPoint p) {
    previous_ = location_;
    location_ = p;
  }
  CGPoint windowLocation() const { return location_; }
  // Unretained: the view hit at the start of the touch and its window.
  UIView* view() const { return view_; }
  void setView(UIView* v) { view_ = v; }
  UIWindow* window() const { return window_; }
  void setWindow(UIWindow* w) { window_ = w; }
  long tapCount() const { return tapCount_; }
  void setTapCount(long n) { tapCount_ = n; }
  double timestamp() const { return timestamp_; }
  void setTimestamp(double t) { timestamp_ = t; }

 private:
  UITouchPhase phase_ = UITouchPhaseBegan;
  CGPoint location_, previous_;
  UIView* view_ = nullptr;
  UIWindow* window_ = nullptr;
  // A touch counts as a single tap until setTapCount says otherwise.
  long tapCount_ = 1;
  double timestamp_ = 0;
};

using UIEventType = long;
inline constexpr UIEventType UIEventTypeTouches = 0;

class UIEvent {
 public:
  UIEventType type() const { return UIEventTypeTouches; }
  const std::vector<std::shared_ptr<UITouch>>& allTouches() const { return touches_; }
  void setTouches(std::vector<std::shared_ptr<UITouch>> t) { touches_ = std::move(t); }
  double timestamp() const { return timestamp_; }
  void setTimestamp(double t) { timestamp_ = t; }

 private:
  std::vector<std::shared_ptr<UITouch>> touches_;
  double timestamp_ = 0;
};
