// The engine's log at the process's exit: what objects destroyed then write back (the persisted
// state's last write, a store closed late) is still logged, after the log's own first use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "tests/support/ChildProcess.h"

namespace {

void logStoreFailureAtExit() { ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Error, 43000, "Cannot persist configs to disk"); }

}  // namespace

// A handler registered before the log's first use runs at the exit after everything that use
// made is destroyed: so does the destructor of state made before the log was first used. A
// store failure (which the log holds back within a minute) logged from there must find the log
// whole; the fresh process's sanitizers fail the test otherwise.
TEST(EngineLogAtExit, AStoreFailureLoggedAtTheExitFindsTheLogWhole) {
  if (testRanInAFreshProcess()) return;
  ASSERT_EQ(std::atexit(logStoreFailureAtExit), 0);
  ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Error, 43000, "Cannot persist configs to disk");
  ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Error, 12056, "a transaction failed");
}
