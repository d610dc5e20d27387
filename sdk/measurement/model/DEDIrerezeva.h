// The public analytics interface through which the application logs its events.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// For now every event is kept in memory in the order logged, so that callers can be checked; the
// measurement engine takes them over once it is built. Safe from any thread; never blocks for long.
class DEDIrerezeva {
 public:
  DEDIrerezeva() = delete;

  // An application event: origin "app", the name and its parameters (text keys to text values).
  static void logEventWithName(const std::string& name, const Value::Dictionary& parameters);

  struct LoggedEvent {
    std::string origin;
    std::string name;
    Value::Dictionary parameters;
  };
  static std::vector<LoggedEvent> loggedEvents();
  static void clearLoggedEvents();
};
