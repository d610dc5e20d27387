// The children a test starts, and the waits for them: every wait has a bound, past which the child
// is killed and the test fails naming what it waited for. A test process has threads (the dispatch
// queues' among them), so a child of it made by a plain fork may call only async-signal-safe
// functions until it execs: children that run the test program's own code come from
// startTestProgramChild (tests/support/ForkServer.h), from testRanInAFreshProcess, or from
// forkWithOneThread in a process that has one thread. scripts/check_forks.py refuses other forks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "tests/support/ForkServer.h"

// The bound on one child, and on one wait for a word from it: minutes, since a sanitized child on a
// machine busy on every core takes many times its quiet time, and never the test run's whole budget.
constexpr double kChildBoundSeconds = 300;

// How a child ended.
struct ChildEnding {
  bool timedOut = false;  // it outlived the bound and was killed
  bool exited = false;
  int status = -1;  // the exit status, when it exited
  bool signaled = false;
  int signal = 0;  // the signal that ended it, when one did
  bool exitedWith(int code) const { return exited && status == code; }
  // "exited with 3", "ended by signal 9", "killed when it outlived its bound" (for failure messages).
  std::string describe() const;
};

// Waits for the child pid. Past boundSeconds of wall time it is killed, the test fails saying that
// it waited so long for `what`, and the ending says timedOut. A pid below 0 (no child was made)
// fails the test the same way and returns an ending with none of its flags set. Given the file a
// child writes its output to (progressFile), the bound is on the child's silence: each time the
// file has grown the wait's bound starts again, so that a child doing many steps of work, each
// reported, is killed only when a step hangs, however many steps a busy machine makes slow.
ChildEnding waitForChildWithin(pid_t pid, const std::string& what, double boundSeconds = kChildBoundSeconds,
                               int progressFile = -1);

// Reads exactly size bytes from fd, waiting at most boundSeconds in all: false when the stream
// ended or failed first, or (the test failing, naming `what`) when the bound passed.
bool readWithin(int fd, void* data, size_t size, const std::string& what, double boundSeconds = kChildBoundSeconds);

// Runs the current test again, alone, in a fresh start of this program, where it begins with one
// thread (so that it may fork with forkWithOneThread). Here it returns true once that run has
// ended, the test failing with the run's output unless it passed; in the fresh start it returns
// false, and the test goes on there. The wait's bound is on the fresh start's silence (its output
// is the progress file above): a test that runs many rounds there reports each on its output.
//   if (testRanInAFreshProcess()) return;
bool testRanInAFreshProcess();
