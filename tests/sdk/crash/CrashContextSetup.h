// Crash recording started in a child process, as the scenario tests and the capture benchmark
// run it: the context over one folder with fixed limits, then a bounded wait until it is sealed.
#pragma once

#include <sys/uio.h>

#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "platform/foundation/Sandbox.h"
#include "sdk/crash/capture/RDZContext.h"
#include "tests/support/TestWait.h"

// Whether the read-only block refuses writes: the kernel copy into it fails once it is sealed
// (rewriting the same value is harmless before that).
inline bool readOnlyBlockSealed() {
  bool value = rdzContext.readonly->initialized;
  iovec local{&value, sizeof value};
  iovec remote{&rdzContext.readonly->initialized, sizeof value};
  return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) < 0;
}

// The sandbox home is folder/home and reports go to folder/report. Returns once the notify unit
// has marked the context initialised and sealed it; ends the process with 91 when the context
// refuses its data and with 90 when it is not sealed within a test's wait (tests/support/TestWait.h).
inline void startCrashRecordingInChild(const std::string& folder) {
  Sandbox::setHome(folder + "/home");
  std::filesystem::create_directories(folder + "/report");
  RDZContextInitData data;
  data.sessionId = "session-1";
  data.appQualitySessionId = "aqs-1";
  data.rootPath = folder + "/report";
  data.previouslyCrashedFileRootPath = folder;
  data.customExceptionsEnabled = true;
  data.maxCustomExceptions = 8;
  data.errorsEnabled = true;
  data.maxLogSize = 100;
  // A scenario that needs several lines in each file of the log pair asks for more room.
  if (const char* size = std::getenv("CORV_CRASH_MAX_LOG_SIZE")) data.maxLogSize = uint32_t(std::atoi(size));
  data.maxKeyValues = 64;
  if (!RDZContextInitialize(data)) _exit(91);
  // Polls bounded by the clock, not by a count of turns, whose time depends on the processor and
  // on the load beside it.
  if (!pollUntil([] { return RDZContextIsInitialized() && readOnlyBlockSealed(); })) _exit(90);
}
