// The experiments' thin logger: every line goes unchanged to the measurement monitor.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/foundation/Value.h"

class ZMEMonitor {
 public:
  void logWithLevel(int64_t level, int64_t messageCode, const std::string& message) const;
  void logWithLevel(int64_t level, int64_t messageCode, const std::string& message, const Value& context) const;
  void logWithLevel(int64_t level, int64_t messageCode, const std::string& message, const Value& context1,
                    const Value& context2) const;
  void logWithLevel(int64_t level, int64_t messageCode, const std::string& message, const Value& context1,
                    const Value& context2, const Value& context3) const;
  void clearMonitoringData() const;
};

// The name and reason of a caught exception, as the queue guards log it.
std::string ZMEExceptionDescription(std::exception_ptr exception);
