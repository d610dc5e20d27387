// A named place with its location (the platform's CLPlacemark).
#pragma once

#include <memory>
#include <string>

#include "platform/location/CLLocation.h"

// Pairs a name with a location built from the bare coordinate, which therefore has horizontal
// accuracy 0, vertical accuracy -1 and the moment of construction as its timestamp.
class CLPlacemark {
 public:
  CLPlacemark(std::string name, CLLocationCoordinate2D coordinate)
      : name_(std::move(name)), location_(std::make_shared<CLLocation>(coordinate.latitude, coordinate.longitude)) {}
  virtual ~CLPlacemark() = default;

  const std::string& name() const { return name_; }
  const std::shared_ptr<CLLocation>& location() const { return location_; }

 private:
  std::string name_;
  std::shared_ptr<CLLocation> location_;
};
