// Script log lines into the measurement monitor, under message code 24005.
#pragma once

#include "sdk/measurement/script/host/ZMPHostModules.h"

inline constexpr int64_t kZIDPixieLogMessageCode = 24005;

class ZIDPixieLogger : public ZMPLoggerDelegate {
 public:
  // The monitor level of a script level: 2 → 8, 3 → 7; 5 → 5 when silent, else 4 when monitored,
  // else 3; 6 → 2 when silent, else 1 when monitored, else 0; anything else 6.
  static int64_t monitorLevelForScriptLevel(int64_t level, bool silent, bool monitored);
  void logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context, bool silent,
                    bool monitored) override;
};
