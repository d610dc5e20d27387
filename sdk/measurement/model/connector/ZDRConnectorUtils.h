// The rule tables that keep interop callers away from the names and origins the measurement SDK
// reserves for itself.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

class ZDRConnectorUtils {
 public:
  ZDRConnectorUtils() = delete;
  static bool isOriginAllowed(const std::string& origin);
  // "app" or "app+..." (a forwarded application origin).
  static bool isAppOrigin(const std::string& origin);
  static bool isListenerOriginAllowed(const std::string& origin);
  static bool isEventNameAllowedForListeners(const std::string& name);
  static bool shouldLogEventWithName(const std::string& name, const Value::Dictionary& parameters);
  static bool isUserPropertyAllowed(const std::string& name, const std::string& origin);
  static bool isUserPropertyAllowedForQuery(const std::string& name);
};
