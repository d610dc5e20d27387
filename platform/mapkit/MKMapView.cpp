// The map model, its annotation views and drags; pins; local search.
#include "platform/mapkit/MKMapView.h"

#include <algorithm>
#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/CLGazetteer.h"
#include "platform/mapkit/MKAnnotation.h"
#include "platform/mapkit/MKLocalSearch.h"
#include "platform/uikit/UIColor.h"

// Keeps the region, the annotations and their views, and reports to a weakly held delegate. The
// two lists run in parallel: once an annotation is added, its view sits at the same index, which
// lookup and removal rely on. View requests and drag changes reach the delegate during the call,
// region changes later through the main queue. Local search also looks up its places at once and
// queues its completion.
MKMapView::MKMapView(CGRect frame) : UIView(frame), region_(initialRegion()) {}

// These spans are the upper limits of regionThatFits, so the initial region would pass through it
// unchanged.
MKCoordinateRegion MKMapView::initialRegion() { return {{0, 0}, {180, 360}}; }

void MKMapView::setRegion(MKCoordinateRegion region, bool animated) {
  region_ = regionThatFits(region);
  // The queued block does not keep the map alive, and a map gone by then tells no one. The
  // delegate is read when the block runs, so it is the one set at that time, while region_ has
  // already changed when this method returns.
  std::weak_ptr<MKMapView> weak = weakAs<MKMapView>();
  DispatchQueue::main()->async([weak, animated] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->mapViewRegionDidChangeAnimated(self.get(), animated);
  });
}

// Clamps the spans and leaves the centre alone: a longitude span of 400 becomes 360, and a
// latitude span of -5 becomes 0.
MKCoordinateRegion MKMapView::regionThatFits(MKCoordinateRegion region) const {
  region.span.latitudeDelta = std::clamp(region.span.latitudeDelta, 0.0, 180.0);
  region.span.longitudeDelta = std::clamp(region.span.longitudeDelta, 0.0, 360.0);
  return region;
}

void MKMapView::addAnnotation(const std::shared_ptr<MKAnnotation>& annotation) {
  // Compares pointers, so adding the same object again does nothing, while two objects with equal
  // contents get a view each.
  if (!annotation || std::find(annotations_.begin(), annotations_.end(), annotation) != annotations_.end()) return;
  annotations_.push_back(annotation);
  std::shared_ptr<MKAnnotationView> view;
  if (auto d = delegate()) view = d->mapViewViewForAnnotation(this, annotation);
  // Without a delegate, or when it returns null, the annotation gets a plain pin.
  if (!view) view = std::make_shared<MKPinAnnotationView>(annotation, "");
  view->setAnnotation(annotation);
  views_.push_back(view);
  addSubview(view);
}

void MKMapView::removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation) {
  auto it = std::find(annotations_.begin(), annotations_.end(), annotation);
  if (it == annotations_.end()) return;
  // Taken before the erase, which invalidates the iterator; the same index then finds the view.
  size_t index = static_cast<size_t>(it - annotations_.begin());
  annotations_.erase(it);
  views_[index]->removeFromSuperview();
  views_.erase(views_.begin() + static_cast<long>(index));
}

void MKMapView::removeAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations) {
  // A caller may pass annotations() itself, and without the copy the loop would walk the very
  // vector that removeAnnotation erases from.
  auto copy = annotations;
  for (auto& a : copy) removeAnnotation(a);
}

std::shared_ptr<MKAnnotationView> MKMapView::viewForAnnotation(const MKAnnotation* annotation) const {
  for (size_t i = 0; i < annotations_.size(); ++i) {
    if (annotations_[i].get() == annotation) return views_[i];
  }
  return nullptr;
}

void MKMapView::changeDragState(MKAnnotationView* view, MKAnnotationViewDragState state) {
  MKAnnotationViewDragState old = view->dragState();
  // Stored before the delegate is called, so the view already answers the new state inside the
  // callback.
  view->setDragState(state);
  if (auto d = delegate()) d->mapViewAnnotationViewDidChangeDragStateFromOldState(this, view, state, old);
}

bool MKMapView::dragAnnotation(const std::shared_ptr<MKAnnotation>& annotation, CLLocationCoordinate2D to) {
  // This shared pointer keeps the view alive through all four state changes, even if the delegate
  // removes the annotation during one.
  auto view = viewForAnnotation(annotation.get());
  if (!view || !view->isDraggable() || !view->isUserInteractionEnabled()) return false;
  changeDragState(view.get(), MKAnnotationViewDragStateStarting);
  changeDragState(view.get(), MKAnnotationViewDragStateDragging);
  // Set before the ending state, so a delegate can read the new coordinate there. The base
  // MKAnnotation ignores the call, so an annotation moves only if it overrides setCoordinate.
  annotation->setCoordinate(to);
  changeDragState(view.get(), MKAnnotationViewDragStateEnding);
  changeDragState(view.get(), MKAnnotationViewDragStateNone);
  return true;
}

std::string MKMapView::dumpDescription() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s centre %.5f,%.5f span %.5f x %.5f, %zu pin(s)",
                mapType_ == MKMapTypeSatellite ? "satellite"
                : mapType_ == MKMapTypeHybrid  ? "hybrid"
                                               : "standard",
                region_.center.latitude, region_.center.longitude, region_.span.latitudeDelta,
                region_.span.longitudeDelta, annotations_.size());
  return buf;
}

std::string MKAnnotationView::dumpDescription() const {
  if (!annotation_) return "";
  char buf[120];
  auto c = annotation_->coordinate();
  std::snprintf(buf, sizeof buf, "\"%s\" at %.5f,%.5f%s", annotation_->title().c_str(), c.latitude, c.longitude,
                draggable_ ? " draggable" : "");
  return buf;
}

// Components run from 0 to 1; in 8-bit terms this is about 255, 59, 48.
std::shared_ptr<UIColor> MKPinAnnotationView::redPinColor() { return UIColor::colorWithRed(1.0, 0.231, 0.188, 1.0); }

void MKLocalSearch::startWithCompletionHandler(CompletionHandler completion) {
  std::string query = request_ ? request_->naturalLanguageQuery() : "";
  auto places = CLGazetteer::search(query);
  // The block owns the places and the handler and does not capture this, so the search object may
  // be gone when it runs.
  DispatchQueue::main()->async([places, completion = std::move(completion)] {
    if (!completion) return;
    if (places.empty()) {
      Error error = Error::withDescription(MKErrorDomain, MKErrorPlacemarkNotFound,
                                           "The operation couldn't be completed. (MKErrorDomain error 4.)");
      completion(nullptr, &error);
      return;
    }
    std::vector<std::shared_ptr<MKMapItem>> items;
    for (auto& p : places)
      items.push_back(std::make_shared<MKMapItem>(std::make_shared<MKPlacemark>(p.name, p.coordinate)));
    completion(std::make_shared<MKLocalSearchResponse>(std::move(items)), nullptr);
  });
}
