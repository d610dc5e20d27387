// Locations (the platform's CLLocation): a coordinate with altitude, accuracies and a timestamp.
#pragma once

#include <cmath>
#include <string>

#include "platform/foundation/Date.h"

using CLLocationDegrees = double;
using CLLocationDistance = double;
using CLLocationAccuracy = double;

struct CLLocationCoordinate2D {
  CLLocationDegrees latitude = 0;
  CLLocationDegrees longitude = 0;
  bool operator==(const CLLocationCoordinate2D&) const = default;
};

inline constexpr CLLocationCoordinate2D kCLLocationCoordinate2DInvalid{-180.0, -180.0};

inline CLLocationCoordinate2D CLLocationCoordinate2DMake(CLLocationDegrees latitude, CLLocationDegrees longitude) {
  return {latitude, longitude};
}
// Latitude within ±90 and longitude within ±180.
inline bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D c) {
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 &&
         std::fabs(c.longitude) <= 180;
}

class CLLocation {
 public:
  // The empty location: coordinate (0, 0) with a negative horizontal accuracy, so no usable position
  // (isValid() is false); the photo library stores it as no location. Stamped now.
  CLLocation() : horizontalAccuracy_(-1), timestamp_(Date::now()) {}
  // initWithLatitude:longitude: -- horizontal accuracy 0, no altitude (vertical accuracy -1).
  CLLocation(CLLocationDegrees latitude, CLLocationDegrees longitude)
      : coordinate_{latitude, longitude}, timestamp_(Date::now()) {}
  // initWithCoordinate:altitude:horizontalAccuracy:verticalAccuracy:timestamp:
  CLLocation(CLLocationCoordinate2D coordinate, CLLocationDistance altitude, CLLocationAccuracy horizontalAccuracy,
             CLLocationAccuracy verticalAccuracy, Date timestamp)
      : coordinate_(coordinate), altitude_(altitude), horizontalAccuracy_(horizontalAccuracy),
        verticalAccuracy_(verticalAccuracy), timestamp_(timestamp) {}

  CLLocationCoordinate2D coordinate() const { return coordinate_; }
  CLLocationDistance altitude() const { return altitude_; }
  CLLocationAccuracy horizontalAccuracy() const { return horizontalAccuracy_; }
  CLLocationAccuracy verticalAccuracy() const { return verticalAccuracy_; }
  Date timestamp() const { return timestamp_; }

  // A usable position: a valid coordinate with a non-negative horizontal accuracy.
  bool isValid() const { return CLLocationCoordinate2DIsValid(coordinate_) && horizontalAccuracy_ >= 0; }

  // "<+48.85660000,+2.35220000> +/- 0.00m (alt 35.50m +/- -1.00m)", for logs.
  std::string description() const;

  // Same coordinate, altitude and accuracies (the timestamp is when it was made, not what it says).
  bool isEqualToLocation(const CLLocation& other) const {
    return coordinate_ == other.coordinate_ && altitude_ == other.altitude_ &&
           horizontalAccuracy_ == other.horizontalAccuracy_ && verticalAccuracy_ == other.verticalAccuracy_;
  }

 private:
  CLLocationCoordinate2D coordinate_;
  CLLocationDistance altitude_ = 0;
  CLLocationAccuracy horizontalAccuracy_ = 0;
  CLLocationAccuracy verticalAccuracy_ = -1;
  Date timestamp_;
};
