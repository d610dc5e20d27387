// The experiments' logger over the shared measurement monitor.
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"

#include "platform/foundation/Exception.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

// Passes the experiments' log calls to the shared ZIDMonitor with level, code, text and context
// values unchanged, and turns a caught exception into one line of text for such a log. The class
// code here keeps no state: sharedMonitor() is asked again at each call.
void ZMEMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::string& message) const {
  ZIDMonitor::sharedMonitor()->logWithLevel(level, messageCode, message);
}

void ZMEMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::string& message,
                              const Value& context) const {
  ZIDMonitor::sharedMonitor()->logWithLevel(level, messageCode, message, context);
}

void ZMEMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::string& message, const Value& context1,
                              const Value& context2) const {
  ZIDMonitor::sharedMonitor()->logWithLevel(level, messageCode, message, context1, context2);
}

void ZMEMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::string& message, const Value& context1,
                              const Value& context2, const Value& context3) const {
  ZIDMonitor::sharedMonitor()->logWithLevel(level, messageCode, message, context1, context2, context3);
}

void ZMEMonitor::clearMonitoringData() const { ZIDMonitor::sharedMonitor()->clearMonitoringData(); }

std::string ZMEExceptionDescription(std::exception_ptr exception) {
  // An exception_ptr can't be inspected directly, so it is rethrown and sorted by type; it must
  // not be null. Exception comes first so that its name is kept: name "A" with reason "b" gives
  // "A: b".
  try {
    std::rethrow_exception(exception);
  } catch (const Exception& e) { return e.name() + ": " + e.reason(); } catch (const std::exception& e) {
    return e.what();
  } catch (...) { return "unknown exception"; }
}
