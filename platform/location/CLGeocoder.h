// Reverse geocoding (the platform's CLGeocoder) answered from the offline gazetteer: the nearest
// known place within 2 km, or the platform's "no result" error (kCLErrorDomain 8). Completions
// run on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/location/CLPlacemark.h"

inline constexpr const char* kCLErrorDomain = "kCLErrorDomain";
inline constexpr int64_t kCLErrorGeocodeFoundNoResult = 8;
inline constexpr int64_t kCLErrorGeocodeCanceled = 10;

class CLGeocoder {
 public:
  using CompletionHandler =
      std::function<void(const std::vector<std::shared_ptr<CLPlacemark>>& placemarks, const Error* error)>;
  static constexpr double kReverseGeocodeRadius = 2000.0;

  // The answer arrives even when the geocoder is gone by then, as a request in flight keeps it.
  void reverseGeocodeLocation(const CLLocation& location, CompletionHandler completion);
};
