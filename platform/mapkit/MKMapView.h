// A map model: region, map type and annotations with their views, and a delegate told of region
// changes, views for annotations and drags. Nothing is drawn; the driver and tests read the model
// and drag pins with dragAnnotation.
#pragma once

#include <memory>
#include <vector>

#include "platform/mapkit/MKAnnotationView.h"
#include "platform/mapkit/MKGeometry.h"
#include "platform/uikit/UIView.h"

class MKAnnotation;
class MKMapView;

class MKMapViewDelegate {
 public:
  virtual ~MKMapViewDelegate() = default;
  // Null: the map's own view.
  virtual std::shared_ptr<MKAnnotationView> mapViewViewForAnnotation(MKMapView* mapView,
                                                                     const std::shared_ptr<MKAnnotation>& annotation) {
    (void)mapView;
    (void)annotation;
    return nullptr;
  }
  virtual void mapViewRegionDidChangeAnimated(MKMapView* mapView, bool animated) {
    (void)mapView;
    (void)animated;
  }
  virtual void mapViewAnnotationViewDidChangeDragStateFromOldState(MKMapView* mapView, MKAnnotationView* view,
                                                                   MKAnnotationViewDragState newState,
                                                                   MKAnnotationViewDragState oldState) {
    (void)mapView;
    (void)view;
    (void)newState;
    (void)oldState;
  }
};

class MKMapView : public UIView {
 public:
  MKMapView() : MKMapView(CGRectZero) {}
  explicit MKMapView(CGRect frame);

  // The region a new map shows: the whole world around (0, 0).
  static MKCoordinateRegion initialRegion();

  // Held weakly (the platform's delegate is unretained).
  void setDelegate(std::weak_ptr<MKMapViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<MKMapViewDelegate> delegate() const { return delegate_.lock(); }

  MKCoordinateRegion region() const { return region_; }
  // Spans are kept within the world; the delegate hears of the change on the main queue.
  void setRegion(MKCoordinateRegion region, bool animated);
  MKCoordinateRegion regionThatFits(MKCoordinateRegion region) const;
  CLLocationCoordinate2D centerCoordinate() const { return region_.center; }
  MKMapType mapType() const { return mapType_; }
  void setMapType(MKMapType t) { mapType_ = t; }

  const std::vector<std::shared_ptr<MKAnnotation>>& annotations() const { return annotations_; }
  void addAnnotation(const std::shared_ptr<MKAnnotation>& annotation);
  void removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation);
  void removeAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations);
  // The view shown for an annotation on the map, or null.
  std::shared_ptr<MKAnnotationView> viewForAnnotation(const MKAnnotation* annotation) const;

  // A user's drag of an annotation's view to a coordinate: starting, dragging, the coordinate
  // set, ending, then none, each told to the delegate. False when the view is not draggable.
  bool dragAnnotation(const std::shared_ptr<MKAnnotation>& annotation, CLLocationCoordinate2D to);

  std::string dumpDescription() const override;

 private:
  void changeDragState(MKAnnotationView* view, MKAnnotationViewDragState state);

  std::weak_ptr<MKMapViewDelegate> delegate_;
  MKCoordinateRegion region_;
  MKMapType mapType_ = MKMapTypeStandard;
  std::vector<std::shared_ptr<MKAnnotation>> annotations_;
  std::vector<std::shared_ptr<MKAnnotationView>> views_;
};
