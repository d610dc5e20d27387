// Locations from ISO 6709 text ("+40.7128-074.0060+010.000/"), as movie location items hold them.
#pragma once

#include <string_view>

#include "platform/location/CLLocation.h"

struct CLLocationCorvantis {
  // Never fails: text in none of the degree, degree-minute or degree-minute-second forms gives
  // (0, 0) at altitude 0. Accuracies are 0 and the timestamp is now.
  static CLLocation locationForIso6709String(std::string_view text);
};
