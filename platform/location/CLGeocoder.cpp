// Reverse geocoding from the gazetteer, answered on the main queue.
#include "platform/location/CLGeocoder.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/CLGazetteer.h"

// Finds the nearest place at once on the calling thread and queues only the answer. The block
// carries the place and the handler, not the geocoder, so it does not depend on the geocoder's
// lifetime.
void CLGeocoder::reverseGeocodeLocation(const CLLocation& location, CompletionHandler completion) {
  auto found = CLGazetteer::nearest(location.coordinate(), kReverseGeocodeRadius);
  DispatchQueue::main()->async([found, completion = std::move(completion)] {
    if (!completion) return;
    if (!found) {
      // The error is local to this block, so a handler that needs it later must copy the Error,
      // not keep the pointer.
      Error error = Error::withDescription(kCLErrorDomain, kCLErrorGeocodeFoundNoResult,
                                           "The operation couldn't be completed. (kCLErrorDomain error 8.)");
      completion({}, &error);
      return;
    }
    completion({std::make_shared<CLPlacemark>(found->name, found->coordinate)}, nullptr);
  });
}
