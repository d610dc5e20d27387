// Map regions: a centre coordinate and a span in degrees.
#pragma once

#include "platform/location/CLLocation.h"

// Plain values for the area a map shows, with the map type numbers. The Make functions store what
// they get without limits; MKMapView::regionThatFits clamps the spans.
struct MKCoordinateSpan {
  CLLocationDegrees latitudeDelta = 0;
  CLLocationDegrees longitudeDelta = 0;
  bool operator==(const MKCoordinateSpan&) const = default;
};

// The span is the full extent, so 180 by 360 around (0, 0) covers latitudes -90 to 90.
struct MKCoordinateRegion {
  CLLocationCoordinate2D center;
  MKCoordinateSpan span;
  bool operator==(const MKCoordinateRegion&) const = default;
};

inline MKCoordinateSpan MKCoordinateSpanMake(CLLocationDegrees latitudeDelta, CLLocationDegrees longitudeDelta) {
  return {latitudeDelta, longitudeDelta};
}
inline MKCoordinateRegion MKCoordinateRegionMake(CLLocationCoordinate2D center, MKCoordinateSpan span) {
  return {center, span};
}

using MKMapType = unsigned long;
inline constexpr MKMapType MKMapTypeStandard = 0;
inline constexpr MKMapType MKMapTypeSatellite = 1;
inline constexpr MKMapType MKMapTypeHybrid = 2;
