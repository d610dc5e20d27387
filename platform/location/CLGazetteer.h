// The offline source of place names that geocoding and local search answer from: a few
// well-known places, plus what a run registers. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/location/CLLocation.h"

struct CLGazetteerPlace {
  std::string name;
  CLLocationCoordinate2D coordinate;
};

class CLGazetteer {
 public:
  // Adds a place (searched before the built-in ones).
  static void registerPlace(const std::string& name, CLLocationCoordinate2D coordinate);
  // Back to the built-in places only.
  static void reset();
  // Places whose name contains the query, ignoring case (ASCII), registered ones first; an
  // empty or blank query finds nothing.
  static std::vector<CLGazetteerPlace> search(const std::string& query);
  // The nearest place within maxMeters of the coordinate, if any.
  static std::optional<CLGazetteerPlace> nearest(CLLocationCoordinate2D coordinate, double maxMeters);
  // Great-circle distance in metres.
  static double distanceBetween(CLLocationCoordinate2D a, CLLocationCoordinate2D b);
};
