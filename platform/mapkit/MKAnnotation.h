// Something shown at a coordinate on a map, with a title and subtitle.
#pragma once

#include <string>

#include "platform/location/CLLocation.h"

class MKAnnotation {
 public:
  virtual ~MKAnnotation() = default;
  virtual CLLocationCoordinate2D coordinate() const = 0;
  // Draggable annotations take the new coordinate when a drag ends.
  virtual void setCoordinate(CLLocationCoordinate2D coordinate) { (void)coordinate; }
  virtual std::string title() const { return ""; }
  virtual std::string subtitle() const { return ""; }
};
