// Script logging through the measurement monitor.
#include "sdk/measurement/script/host/ZIDPixieLogger.h"

#include "sdk/measurement/model/monitor/ZIDMonitor.h"

// Sends script log lines to the shared monitor: logWithLevel translates the script's level through
// monitorLevelForScriptLevel, where silent wins over monitored, so level 5 with both flags set
// gives 5, not 4.
int64_t ZIDPixieLogger::monitorLevelForScriptLevel(int64_t level, bool silent, bool monitored) {
  switch (level) {
    case 2: return 8;
    case 3: return 7;
    case 5: return silent ? 5 : (monitored ? 4 : 3);
    case 6: return silent ? 2 : (monitored ? 1 : 0);
    default: return 6;
  }
}

void ZIDPixieLogger::logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context,
                                  bool silent, bool monitored) {
  // The monitor call takes its contexts as Value objects, so each string is wrapped, in the same
  // order.
  std::vector<Value> contexts(context.begin(), context.end());
  ZIDMonitor::sharedMonitor()->logWithLevelContexts(monitorLevelForScriptLevel(level, silent, monitored),
                                                    kZIDPixieLogMessageCode, message, contexts);
}
