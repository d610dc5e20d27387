// The view of an annotation on the map, and the pin.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIView.h"

// Holds what a map keeps for each annotation's view: the annotation, a reuse identifier, drag and
// callout settings and, for pins, a tint. The setters only store their values. MKMapView reads the
// draggable flag before a drag, then steps the drag state and tells its delegate.
class MKAnnotation;
class UIColor;

using MKAnnotationViewDragState = unsigned long;
inline constexpr MKAnnotationViewDragState MKAnnotationViewDragStateNone = 0;
inline constexpr MKAnnotationViewDragState MKAnnotationViewDragStateStarting = 1;
inline constexpr MKAnnotationViewDragState MKAnnotationViewDragStateDragging = 2;
// MKMapView::dragAnnotation goes through 1, 2 and 4 and back to 0, without passing this state.
inline constexpr MKAnnotationViewDragState MKAnnotationViewDragStateCanceling = 3;
inline constexpr MKAnnotationViewDragState MKAnnotationViewDragStateEnding = 4;

class MKAnnotationView : public UIView {
 public:
  MKAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier)
      : annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {}

  const std::shared_ptr<MKAnnotation>& annotation() const { return annotation_; }
  // The map calls this on the view its delegate returns, so a view made for another annotation is
  // bound to the one being added.
  void setAnnotation(std::shared_ptr<MKAnnotation> a) { annotation_ = std::move(a); }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  bool isDraggable() const { return draggable_; }
  void setDraggable(bool d) { draggable_ = d; }
  bool canShowCallout() const { return canShowCallout_; }
  void setCanShowCallout(bool c) { canShowCallout_ = c; }
  MKAnnotationViewDragState dragState() const { return dragState_; }
  // Stores the state silently; the delegate is told by MKMapView::changeDragState, not from here.
  void setDragState(MKAnnotationViewDragState s) { dragState_ = s; }
  std::string dumpDescription() const override;

 private:
  std::shared_ptr<MKAnnotation> annotation_;
  std::string reuseIdentifier_;
  bool draggable_ = false;
  bool canShowCallout_ = false;
  MKAnnotationViewDragState dragState_ = MKAnnotationViewDragStateNone;
};

class MKPinAnnotationView : public MKAnnotationView {
 public:
  using MKAnnotationView::MKAnnotationView;
  static std::shared_ptr<UIColor> redPinColor();
  const std::shared_ptr<UIColor>& pinTintColor() const { return pinTintColor_; }
  void setPinTintColor(std::shared_ptr<UIColor> c) { pinTintColor_ = std::move(c); }

 private:
  // Null until set; redPinColor is not filled in as a default.
  std::shared_ptr<UIColor> pinTintColor_;
};
