// The SDK core's version text.
#pragma once

#include <string>

std::string ZDRZodevozoVersion();
