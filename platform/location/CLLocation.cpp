// Locations as text for logs.
#include "platform/location/CLLocation.h"

#include <cstdio>

// Formats into a fixed stack buffer, where snprintf cuts anything past 159 characters; %+ writes
// the sign of positive degrees too.
std::string CLLocation::description() const {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "<%+.8f,%+.8f> +/- %.2fm (alt %.2fm +/- %.2fm)", coordinate_.latitude,
                coordinate_.longitude, horizontalAccuracy_, altitude_, verticalAccuracy_);
  return buffer;
}
