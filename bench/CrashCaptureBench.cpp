// Crash capture: the time from a fault to the death of the process, per kind of crash (a stack
// overflow on a thread the app started itself among them), with our crash recording installed
// against the same fault with the system's default handling (each iteration a fresh child process,
// only the fault-to-death time counted); the same for a fault beside 100 threads that block every
// signal, with ptrace and with ptrace refused (a seccomp filter); the time to stop 20 threads; and
// 1,000 faults the app's own handler recovers (guarded reads it leaves by a jump), alone and
// beside 100 threads that block every signal, with our recording installed over the app's handler
// against the app's handler alone.
#include <benchmark/benchmark.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"
#include "platform/kernel/MachTask.h"
#include "tests/sdk/crash/CrashContextSetup.h"
#include "tests/support/ForkServer.h"
#include "tests/support/TemporarySandbox.h"

namespace {

enum Kind : int64_t {
  kAbort = 0,
  kSegv = 1,
  kUncaughtException = 2,
  kThreadStackOverflow = 3,
  kSegvBesideBlockingThreads = 4,
  kSegvBesideBlockingThreadsWithoutPtrace = 5,
};

constexpr int kBlockingThreads = 100;

// Refuses ptrace to the whole process (its helper included), as a restrictive system does.
// The status of a child that could not deny itself ptrace: the kernel takes no seccomp filter here.
constexpr int kNoSeccomp = 93;

bool denyPtrace() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Threads that block every signal and sleep; the fault comes on the calling thread, which takes it.
void startBlockingThreads() {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  static std::atomic<int> started{0};
  for (int i = 0; i < kBlockingThreads; ++i) {
    std::thread([] {
      started.fetch_add(1);
      for (;;) pause();
    }).detach();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  while (started.load() < kBlockingThreads) std::this_thread::yield();
}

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
  if (kind == kSegvBesideBlockingThreadsWithoutPtrace && !denyPtrace()) _exit(kNoSeccomp);
  if (ours) startCrashRecordingInChild(folder);
  if (kind == kSegvBesideBlockingThreads || kind == kSegvBesideBlockingThreadsWithoutPtrace) startBlockingThreads();
  *faultTime = monotonicSeconds();
  switch (kind) {
    case kAbort: abort();
    case kSegvBesideBlockingThreads:
    case kSegvBesideBlockingThreadsWithoutPtrace:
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

// How an iteration's child ended: its wait status, and when (monotonic seconds) it was seen to.
struct ChildEnd {
  int status;
  double at;
};

// Runs body in a child forked into a fresh folder and waits for its end; false, with the row ended
// by an error, when the child could not be forked. The children record crashes, which is more than
// a child of a process with threads may do.
bool runChild(benchmark::State& state, const std::function<void(const std::string&)>& body, ChildEnd* end) {
  TemporarySandbox folder;
  pid_t pid = forkWithOneThread();
  if (pid < 0) {
    state.SkipWithError("a fork in a process with threads");
    return false;
  }
  if (pid == 0) {
    body(folder.path());
    _exit(92);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *end = {status, monotonicSeconds()};
  return true;
}

void crash(benchmark::State& state, Kind kind, bool ours) {
  auto* faultTime = static_cast<volatile double*>(
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  for (auto _ : state) {
    *faultTime = 0;
    ChildEnd end{};
    if (!runChild(
            state, [&](const std::string& folder) { child(kind, ours, folder, faultTime); }, &end))
      break;
    int status = end.status;
    double died = end.at;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp) {
      benchSkipMissingInput(state, "a seccomp filter, which the row's child denies ptrace with");
      break;
    }
    if (!WIFSIGNALED(status) || *faultTime == 0) {
      state.SkipWithError(("the child did not crash: status " + std::to_string(status)).c_str());
      break;
    }
    state.SetIterationTime(died - *faultTime);
  }
  munmap(const_cast<double*>(faultTime), sizeof(double));
}

constexpr int kRecoveredFaults = 1000;

thread_local sigjmp_buf* tGuardedRead = nullptr;

void leaveGuardedRead(int, siginfo_t*, void*) {
  if (tGuardedRead != nullptr) siglongjmp(*tGuardedRead, 1);
}

// Whether the read at address faulted (and the app's handler jumped back here).
__attribute__((noinline)) bool guardedReadFaults(uintptr_t address) {
  sigjmp_buf jump;
  tGuardedRead = &jump;
  bool faulted = sigsetjmp(jump, 1) != 0;
  volatile uintptr_t hidden = address;  // hidden from the compiler, which would warn about the read
  if (!faulted) (void)*reinterpret_cast<volatile int*>(hidden);
  tGuardedRead = nullptr;
  return faulted;
}

// The child of a recovered-faults row: the app's handler first, our recording over it (ours), then
// the guarded reads, timed into *seconds. 94 when a read did not fault and jump back.
[[noreturn]] void recoverFaults(bool besideBlockingThreads, bool ours, const std::string& folder,
                                volatile double* seconds) {
  alarm(60);
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_SIGINFO;
  handler.sa_sigaction = leaveGuardedRead;
  sigaction(SIGSEGV, &handler, nullptr);
  if (ours) startCrashRecordingInChild(folder);
  if (besideBlockingThreads) startBlockingThreads();
  double start = monotonicSeconds();
  for (int i = 0; i < kRecoveredFaults; ++i) {
    if (!guardedReadFaults(8)) _exit(94);
  }
  *seconds = monotonicSeconds() - start;
  _exit(0);
}

void recoveredFaults(benchmark::State& state, bool besideBlockingThreads, bool ours) {
  auto* seconds = static_cast<volatile double*>(
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  for (auto _ : state) {
    *seconds = -1;
    ChildEnd end{};
    auto body = [&](const std::string& folder) { recoverFaults(besideBlockingThreads, ours, folder, seconds); };
    if (!runChild(state, body, &end)) break;
    if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0 || *seconds < 0) {
      state.SkipWithError(("the child did not recover its faults: status " + std::to_string(end.status)).c_str());
      break;
    }
    state.SetIterationTime(*seconds);
  }
  munmap(const_cast<double*>(seconds), sizeof(double));
}

// Stopping 20 threads while a crash is recorded. Ours stops threads that block every signal, by
// ptrace from the helper process; the reference parks threads that take signals, one signal each
// (the way that cannot stop the others). Half of the threads sleep, half keep a processor busy.
// Only the stop is timed; the threads go on after each iteration.
void stopThreads(benchmark::State& state, bool ours) {
  constexpr int kThreads = 20;
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  thread_act_t ids[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (ours) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      ids[i] = mach_thread_self();
      started.fetch_add(1);
      while (!done.load()) {
        if (i % 2 == 0) usleep(1000);
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  uint8_t outcome[kThreads] = {};
  for (auto _ : state) {
    double start = monotonicSeconds();
    bool stopped = true;
    if (ours) {
      stopped = task_suspend_threads(ids, kThreads, false, outcome) == KERN_SUCCESS;
    } else {
      for (thread_act_t id : ids) stopped = thread_suspend(id) == KERN_SUCCESS && stopped;
    }
    state.SetIterationTime(monotonicSeconds() - start);
    if (ours) {
      task_resume_threads(ids, kThreads, outcome);
    } else {
      for (thread_act_t id : ids) thread_resume(id);
    }
    if (!stopped) {
      state.SkipWithError("a thread was not stopped");
      break;
    }
  }
  done = true;
  for (auto& thread : threads) thread.join();
}

const bool registered = [] {
  const std::pair<Kind, const char*> all[] = {
      {kAbort, "abort"},
      {kSegv, "segv"},
      {kUncaughtException, "uncaught_exception"},
      {kThreadStackOverflow, "thread_stack_overflow"},
      {kSegvBesideBlockingThreads, "segv_beside_100_blocking_threads"},
      {kSegvBesideBlockingThreadsWithoutPtrace, "segv_beside_100_blocking_threads_without_ptrace"}};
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
  for (bool beside : {false, true}) {
    for (bool ours : {true, false}) {
      std::string title = std::string("CrashCapture/recovered_faults_1000") +
                          (beside ? "_beside_100_blocking_threads" : "") + (ours ? "/ours" : "/reference");
      benchmark::RegisterBenchmark(title.c_str(),
                                   [beside, ours](benchmark::State& state) { recoveredFaults(state, beside, ours); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(benchSize(5, 1));
    }
  }
  for (bool ours : {true, false}) {
    benchmark::RegisterBenchmark(ours ? "CrashCapture/stop_20_threads/ours" : "CrashCapture/stop_20_threads/reference",
                                 [ours](benchmark::State& state) { stopThreads(state, ours); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(benchSize(50, 1));
  }
  return true;
}();

}  // namespace
