// A benchmark program whose one benchmark leaves work on a queue held for the end of the process
// (as the monitor's sample write after a script's log line is). The programs' entry must run that
// work, and stop the threads that would run it, before the static objects are destroyed: a static
// object here checks, as it is destroyed after main returns, that the work has run by then, and
// ends the program with status 1 if not.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "platform/dispatch/DispatchLastAtExit.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

std::atomic<bool> leftWork{false};
std::atomic<bool> workRan{false};

struct CheckedAtExit {
  ~CheckedAtExit() {
    if (!leftWork || workRan) return;
    std::fputs("the work left for the end of the process had not run when its static objects were destroyed\n", stderr);
    _exit(1);
  }
} checkedAtExit;

void LeavesWorkForTheEnd(benchmark::State& state) {
  for (auto _ : state) {
    // Due in an hour: only the end of the process can run it.
    DispatchAfterOrLastAtExit(DispatchQueue::create("bench.end"), 3600, [] { workRan = true; });
  }
  leftWork = true;
}
BENCHMARK(LeavesWorkForTheEnd)->Iterations(1);

}  // namespace
