// The SDK core's version text.
#include "sdk/core/app/ZDRZodevozoVersion.h"

#include "sdk/core/logging/ZDRLogger.h"

std::string ZDRZodevozoVersion() { return kZDRSDKVersion; }
