// Crash capture: the time from a fault to the death of the process, per kind of crash (a stack
// overflow on a thread the app started itself among them), with our crash recording installed
// against the same fault with the system's default handling. Each
// iteration is a fresh child process; only the fault-to-death time is counted.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/support/BenchSupport.h"
#include "tests/sdk/crash/CrashContextSetup.h"
#include "tests/support/TemporarySandbox.h"

namespace {

enum Kind : int64_t { kAbort = 0, kSegv = 1, kUncaughtException = 2, kThreadStackOverflow = 3 };

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wexceptions"
#else
#pragma GCC diagnostic ignored "-Wterminate"
#endif
void throwUncaught() noexcept { throw std::runtime_error("bench"); }
#pragma GCC diagnostic pop

// Recurses until the thread's stack runs out; the volatile frame keeps every call.
__attribute__((noinline)) int overflow(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return overflow(depth + 1) + frame[0];
}

[[noreturn]] void child(Kind kind, bool ours, const std::string& folder, volatile double* faultTime) {
  alarm(20);  // never outlives a broken run
  int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    dup2(quiet, 1);
    dup2(quiet, 2);
  }
  if (ours) startCrashRecordingInChild(folder);
  *faultTime = monotonicSeconds();
  switch (kind) {
    case kAbort: abort();
    case kSegv: {
      volatile uintptr_t unmapped = 8;  // hidden from the compiler, which would warn about the store
      *reinterpret_cast<volatile int*>(unmapped) = 1;
      break;
    }
    case kUncaughtException: throwUncaught(); break;
    case kThreadStackOverflow: std::thread([] { overflow(0); }).join(); break;
  }
  _exit(92);
}

void crash(benchmark::State& state, Kind kind, bool ours) {
  auto* faultTime = static_cast<volatile double*>(
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  for (auto _ : state) {
    TemporarySandbox folder;
    *faultTime = 0;
    pid_t pid = fork();
    if (pid == 0) child(kind, ours, folder.path(), faultTime);
    int status = 0;
    waitpid(pid, &status, 0);
    double died = monotonicSeconds();
    if (!WIFSIGNALED(status) || *faultTime == 0) {
      state.SkipWithError(("the child did not crash: status " + std::to_string(status)).c_str());
      break;
    }
    state.SetIterationTime(died - *faultTime);
  }
  munmap(const_cast<double*>(faultTime), sizeof(double));
}

const bool registered = [] {
  const std::pair<Kind, const char*> all[] = {{kAbort, "abort"},
                                              {kSegv, "segv"},
                                              {kUncaughtException, "uncaught_exception"},
                                              {kThreadStackOverflow, "thread_stack_overflow"}};
  for (const auto& [kind, name] : all) {
    for (bool ours : {true, false}) {
      std::string title = std::string("CrashCapture/") + name + (ours ? "/ours" : "/reference");
      benchmark::RegisterBenchmark(title.c_str(),
                                   [kind = kind, ours](benchmark::State& state) { crash(state, kind, ours); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(benchSize(20, 1));
    }
  }
  return true;
}();

}  // namespace
