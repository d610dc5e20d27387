// The process entry. Until the application's screens stand, it runs a self-check of the foundation.
#include <cstdio>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/Value.h"

int main(int, char**) {
  std::printf("Corvantis: foundation self-check (the application's main job comes with its screens)\n");
  Value sample = Value::dictionary({{"PixelWidth", 4032}, {"ExposureTime", 0.1}, {"Make", "Camera"}});
  std::printf("  value:  %s\n", sample.description().c_str());
  std::printf("  uuid:   %s\n", UUID().UUIDString().c_str());
  std::printf("  now:    %s\n", Value(Date::now()).stringValue().c_str());
  std::printf("  base64: %s\n", DataUtil::base64Encode(DataUtil::fromString("Corvantis")).c_str());
  return 0;
}
