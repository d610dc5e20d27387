// The place picker's pin: a coordinate with a title and subtitle.
#pragma once

#include <memory>
#include <string>

#include "platform/location/CLLocation.h"
#include "platform/mapkit/MKAnnotation.h"

// Keeps the pin's position and texts as plain stored values that the map reads through the
// MKAnnotation overrides. The coordinate and the location object are separate state:
// setCoordinate, the call a drag arrives through, changes the coordinate alone.
class UIPlacePickerAnnotation : public MKAnnotation {
 public:
  UIPlacePickerAnnotation() = default;
  // initWithCoordinate:
  explicit UIPlacePickerAnnotation(CLLocationCoordinate2D coordinate) : coordinate_(coordinate) {}

  CLLocationCoordinate2D coordinate() const override { return coordinate_; }
  void setCoordinate(CLLocationCoordinate2D c) override { coordinate_ = c; }
  std::string title() const override { return myTitle_; }
  std::string subtitle() const override { return mySubtitle_; }
  void setTitle(std::string t) { myTitle_ = std::move(t); }
  void setSubtitle(std::string s) { mySubtitle_ = std::move(s); }
  const std::string& myTitle() const { return myTitle_; }
  const std::string& mySubtitle() const { return mySubtitle_; }
  const std::shared_ptr<CLLocation>& location() const { return location_; }
  // Stored as given, without moving the pin. A caller who wants both to name the same place must
  // also call setCoordinate.
  void setLocation(std::shared_ptr<CLLocation> l) { location_ = std::move(l); }

 private:
  CLLocationCoordinate2D coordinate_;
  std::string myTitle_, mySubtitle_;
  std::shared_ptr<CLLocation> location_;
};
