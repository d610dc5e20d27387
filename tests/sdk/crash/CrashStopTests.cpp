// What a crash recording leaves of the app's own behaviour, in child processes: a record taken
// while the process lives on leaves its threads' system calls alone, a forked child's crash is its
// own, an earlier handler that repairs a fault keeps the run going, and what cannot be recorded.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "CrashContextSetup.h"
#include "CrashTestSupport.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZException.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestWait.h"

namespace {

// Null stores are the point here: the undefined-behaviour checks stay out of the way.
__attribute__((noinline, no_sanitize("undefined"))) void faultByNullStore() {
  volatile uintptr_t where = 0;
  *reinterpret_cast<volatile int*>(where) = 1;
  asm volatile("" ::: "memory");
}

// The kernel's letter for the thread's state ('S' asleep, 'R' running), or 0 once it is gone.
char threadState(pid_t thread) {
  std::string stat = readWholeFile("/proc/self/task/" + std::to_string(thread) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A thread sleeps in poll on a pipe while the main thread records an exception on demand, and is
// woken by a byte in the pipe only once the record is written: however late a loaded machine runs
// either thread, the record falls inside the sleep. The sleep must end by that byte and by nothing
// else: poll is never restarted after a signal handler has run, so a signal of the recording would
// end it with EINTR. Ends with 0 when the byte ended it, 3 when it was cut short, 4 when the byte
// never came within a test's wait.
[[noreturn]] void recordWhileAThreadSleeps(const std::string& folder, bool withoutPtrace) {
  if (withoutPtrace && !denyPtraceInThisProcess()) _exit(6);
  startCrashRecordingInChild(folder);
  RDZFileManager().createReportDirectories();
  static int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) _exit(7);
  static std::atomic<pid_t> sleeper{0};
  static std::atomic<int> outcome{-1};
  std::thread thread([] {
    pthread_setname_np(pthread_self(), "sleeper");
    sleeper = static_cast<pid_t>(syscall(SYS_gettid));
    pollfd woken{wake[0], POLLIN, 0};
    int ready = poll(&woken, 1, int(kTestWaitSeconds * 1000));
    outcome = ready == 1 ? 0 : ready == 0 ? 4 : 3;
  });
  while (sleeper == 0) sched_yield();
  while (threadState(sleeper) != 'S') sched_yield();
  auto path = RDZExceptionRecordOnDemand(RDZExceptionTypeCustom, "Stop", "while asleep", {}, false, 1, 0);
  const char byte = 1;
  if (write(wake[1], &byte, 1) != 1) _exit(8);
  thread.join();
  if (!path) _exit(5);
  writeTextFile(folder + "/on-demand-path", *path);
  _exit(outcome);
}

// The app's own terminate handler, which the reporter's hands on to: the abort, and nothing else.
[[noreturn]] void abortAsTheAppsHandler() { abort(); }

// Ends the child as an uncaught exception does, without a throw in it: the exception was thrown
// and caught before the fork, and the terminate handler runs with it as the current exception.
// A forked child of a process with threads may call only async-signal-safe functions (a throw
// allocates, and the allocator's lock may be held for good by a thread the fork left behind): the
// reporter's handler must hand on to the app's at once, with nothing allocated.
[[noreturn]] __attribute__((noinline)) void terminateAsAnUncaughtExceptionDoes() noexcept { std::terminate(); }

// Set in a forked child before its crash: from then on an allocation ends it with kAllocatedInChild.
volatile sig_atomic_t inForkedChild = 0;
constexpr int kAllocatedInChild = 97;

void endIfAllocatedInChild(const volatile void*, size_t) {
  if (inForkedChild) _exit(kAllocatedInChild);
}
void letFreesBe(const volatile void*) {}

}  // namespace

// The address sanitizer's allocation hook, where it is linked in.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace {

// A forked child (no exec) of this recording process, which has threads, crashes twice over: by a
// fault, and by the terminate handler with an exception caught. Each child does nothing but a
// store before its crash, and the reporter's handlers must do nothing unsafe after a fork either:
// an allocation in the child ends it with kAllocatedInChild (under the address sanitizer). The
// parent checks that its own report holds nothing of them. 0 when so.
[[noreturn]] void crashInForkedChildren(const std::string& folder) {
  std::set_terminate(abortAsTheAppsHandler);
  const bool watched = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                       __sanitizer_install_malloc_and_free_hooks(endIfAllocatedInChild, letFreesBe) != 0;
  startCrashRecordingInChild(folder);
  int endings[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    pid_t pid = -1;
    try {
      throw std::runtime_error("in the forked child");
    } catch (const std::exception&) {
      pid = fork();
      if (pid == 0) {
        inForkedChild = 1;
        if (i == 0) faultByNullStore();
        terminateAsAnUncaughtExceptionDoes();
        _exit(9);
      }
    }
    ChildEnding ending = waitForChildWithin(pid, "a forked child's crash");
    endings[i] = ending.signaled ? ending.signal : ending.exited ? 1000 + ending.status : -1;
  }
  // A last word: whether the allocations of the children were watched.
  writeTextFile(folder + "/endings", std::to_string(endings[0]) + " " + std::to_string(endings[1]) + " " +
                                         (watched ? "watched" : "unwatched"));
  _exit(0);
}

char* protectedPage = nullptr;
std::atomic<int> repairs{0};

void repairPage(int, siginfo_t* info, void*) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  auto page = reinterpret_cast<uintptr_t>(protectedPage);
  if (address >= page && address < page + 4096) mprotect(protectedPage, 4096, PROT_READ | PROT_WRITE);
  repairs.fetch_add(1);
}

// Stores value at address; one instruction for every call, as a write barrier's store is.
__attribute__((noinline)) void storeThroughBarrier(volatile char* address, char value) { *address = value; }

// Maps a read-only page and installs the app's own SIGSEGV handler, as an app does before it
// starts the reporter.
void mapReadOnlyPageBehindTheAppsHandler(void (*appHandler)(int, siginfo_t*, void*)) {
  protectedPage = static_cast<char*>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_SIGINFO;
  handler.sa_sigaction = appHandler;
  sigaction(SIGSEGV, &handler, nullptr);
}

// Whether the run left a crash record or the marker of one.
bool crashWasRecorded(const std::string& folder) {
  return fileExists(folder + "/previously-crashed") || !readWholeFile(folder + "/report/signal.crashrecord").empty();
}

// The app's own SIGSEGV handler, installed before the reporter, repairs a write to a read-only
// page (or, with "ineffective", only returns). The page is made read-only again before each
// write, the last three through the same instruction at the same address, as a write barrier
// does. 0 when the writes went through, the run recorded no crash, and the reporter's handler is
// back in place.
[[noreturn]] void faultRepairedByEarlierHandler(const std::string& folder, bool ineffective) {
  mapReadOnlyPageBehindTheAppsHandler(ineffective ? [](int, siginfo_t*, void*) { repairs.fetch_add(1); } : repairPage);
  startCrashRecordingInChild(folder);
  volatile char* page = protectedPage;
  page[0] = 7;
  mprotect(protectedPage, 4096, PROT_READ);
  page[1] = 8;
  for (char value = 1; value <= 3; ++value) {
    mprotect(protectedPage, 4096, PROT_READ);
    storeThroughBarrier(page + 2, value);
  }
  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  bool ours = (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction != repairPage;
  bool recorded = crashWasRecorded(folder);
  _exit(page[0] == 7 && page[1] == 8 && page[2] == 3 && repairs == 5 && ours && !recorded ? 0 : 3);
}

// The page is made read-only and written again three times by one call of the same function with
// the same value, as a loop of an event-driven program does: the fault comes back each time with
// the same registers, though the handler repaired the last one and the program went on.
__attribute__((noinline)) void protectAndStore(volatile char* address) {
  mprotect(protectedPage, 4096, PROT_READ);
  storeThroughBarrier(address, 5);
}

[[noreturn]] void faultRepairedAgainWithTheSameRegisters(const std::string& folder) {
  mapReadOnlyPageBehindTheAppsHandler(repairPage);
  startCrashRecordingInChild(folder);
  static std::atomic<int> rounds{0};
  for (rounds = 0; rounds < 3; ++rounds) protectAndStore(protectedPage + 2);
  bool recorded = crashWasRecorded(folder);
  _exit(protectedPage[2] == 5 && repairs == 3 && !recorded ? 0 : 3);
}

// The app's handler hands the fault on to another handler of the app's by installing it, and
// returns: the fault runs again under that one, which repairs it.
void handOnToTheRepairer(int signal, siginfo_t*, void*) {
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_SIGINFO;
  handler.sa_sigaction = repairPage;
  sigaction(signal, &handler, nullptr);
}

[[noreturn]] void faultHandedOnToAnotherHandler(const std::string& folder) {
  mapReadOnlyPageBehindTheAppsHandler(handOnToTheRepairer);
  startCrashRecordingInChild(folder);
  storeThroughBarrier(protectedPage + 2, 5);
  bool recorded = crashWasRecorded(folder);
  _exit(protectedPage[2] == 5 && repairs == 1 && !recorded ? 0 : 3);
}

// The guarded read of a scenario's fault, for a handler that leaves it by a jump.
thread_local sigjmp_buf* tGuard = nullptr;

// An earlier handler whose fault is fatal without us, though our handler stays in place: with
// "blocks-the-fault" it blocks the signal in the context it returns to (the fault runs again
// blocked, and the kernel ends the process); with "one-shot-jump" it is a one-shot handler
// (SA_RESETHAND) that leaves guarded reads by a jump (the second read meets the default action);
// with "one-shot-raise" a one-shot handler that raises the signal again and returns, as a handler
// that prints a message and dies does. Two reads of address 0 follow.
[[noreturn]] void faultFatalBehindTheEarlierHandler(const std::string& kind, const std::string& folder) {
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_SIGINFO;
  if (kind == "blocks-the-fault") {
    handler.sa_sigaction = [](int signal, siginfo_t*, void* context) {
      sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
    };
  } else if (kind == "one-shot-jump") {
    handler.sa_flags |= SA_RESETHAND;
    handler.sa_sigaction = [](int, siginfo_t*, void*) { siglongjmp(*tGuard, 1); };
  } else {
    handler.sa_flags |= SA_RESETHAND;
    handler.sa_sigaction = [](int signal, siginfo_t*, void*) { raise(signal); };
  }
  sigaction(SIGSEGV, &handler, nullptr);
  startCrashRecordingInChild(folder);
  for (int i = 0; i < 2; ++i) {
    sigjmp_buf jump;
    tGuard = &jump;
    if (sigsetjmp(jump, 1) == 0) faultByNullStore();
  }
  _exit(8);
}

// A process that forbids dumping (core files and other processes reading its memory) records on
// demand, then crashes, with core files allowed and written into folder. 4 when the record made
// it dumpable.
[[noreturn]] void recordAndCrashUndumpable(const std::string& folder) {
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || chdir(folder.c_str()) != 0) _exit(6);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  startCrashRecordingInChild(folder);
  RDZFileManager().createReportDirectories();
  if (!RDZExceptionRecordOnDemand(RDZExceptionTypeCustom, "Undumpable", "on demand", {}, false, 1, 0)) _exit(5);
  if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(4);
  std::thread([] {
    for (;;) pause();
  }).detach();
  faultByNullStore();
  _exit(8);
}

int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr int kBlockingThreads = 200;

// With ptrace refused, a worker crashes beside 200 threads that block every signal (three of
// them busy, the rest asleep), while main, which blocks them too, ends the run normally as soon
// as the crash began. The fault's time (monotonic) goes to folder/fault-time first.
[[noreturn]] void crashBesideThreadsThatCannotBeParked(const std::string& folder) {
  if (!denyPtraceInThisProcess()) _exit(7);
  startCrashRecordingInChild(folder);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  static std::atomic<int> started{0};
  for (int i = 0; i < kBlockingThreads; ++i) {
    bool busy = i < 3;
    std::thread([busy] {
      started.fetch_add(1);
      for (;;) {
        if (busy) asm volatile("" ::: "memory");
        else sleep(1);
      }
    }).detach();
  }
  while (started.load() < kBlockingThreads) sched_yield();
  static std::string faultTime;
  faultTime = folder + "/fault-time";
  std::thread([] {
    pthread_setname_np(pthread_self(), "crasher");
    sigset_t fault;
    sigemptyset(&fault);
    sigaddset(&fault, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &fault, nullptr);
    writeTextFile(faultTime, std::to_string(monotonicNanos()));
    faultByNullStore();
  }).detach();
  std::string marker = folder + "/previously-crashed";
  while (access(marker.c_str(), F_OK) != 0) sched_yield();
  exit(0);
}

// Under a filter that kills whatever calls ptrace, the process records on demand and then
// crashes on main beside two threads; the fault's time goes to folder/fault-time first. 4 when the
// on-demand record failed.
[[noreturn]] void crashWherePtraceKills(const std::string& folder) {
  if (!denyPtraceInThisProcess(true)) _exit(7);
  startCrashRecordingInChild(folder);
  RDZFileManager().createReportDirectories();
  for (int i = 0; i < 2; ++i) {
    std::thread([] {
      for (;;) pause();
    }).detach();
  }
  if (!RDZExceptionRecordOnDemand(RDZExceptionTypeCustom, "Killing filter", "on demand", {}, false, 1, 0)) _exit(4);
  writeTextFile(folder + "/fault-time", std::to_string(monotonicNanos()));
  faultByNullStore();
  _exit(8);
}

sigjmp_buf guardedJump;

// A fault the app's own handler leaves by a jump, which leaves no record and no marker behind (4
// when it does); then an on-demand record, and the run ends normally. 3 when the new report
// carries a crash record.
[[noreturn]] void recordOnDemandAfterAJumpOut(const std::string& folder) {
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_SIGINFO;
  handler.sa_sigaction = [](int, siginfo_t*, void*) { siglongjmp(guardedJump, 1); };
  sigaction(SIGSEGV, &handler, nullptr);
  startCrashRecordingInChild(folder);
  RDZFileManager().createReportDirectories();
  if (sigsetjmp(guardedJump, 1) == 0) faultByNullStore();
  if (fileExists(folder + "/report/signal.crashrecord") || fileExists(folder + "/previously-crashed")) _exit(4);
  auto path = RDZExceptionRecordOnDemand(RDZExceptionTypeCustom, "After", "a jump", {}, false, 1, 0);
  if (!path) _exit(5);
  if (fileExists(*path + "/signal.crashrecord")) _exit(3);
  exit(0);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int overflowStack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return overflowStack(depth + 1) + frame[0];
}

// The crashes this reporter cannot record, each as the README names it.
[[noreturn]] void crashBeyondReach(const std::string& kind, const std::string& folder) {
  if (kind == "limit-unconfigured") faultByNullStore();
  startCrashRecordingInChild(folder);
  if (kind == "limit-blocked-fault") {
    std::thread([] {
      sigset_t fault;
      sigemptyset(&fault);
      sigaddset(&fault, SIGSEGV);
      pthread_sigmask(SIG_BLOCK, &fault, nullptr);
      faultByNullStore();
    }).join();
  }
  if (kind == "limit-clone-overflow") {
    // A thread started by clone() itself: the thread library never saw it, so it has no
    // alternate signal stack for the handler to run on once its own stack is gone.
    constexpr size_t kStack = 256 * 1024;
    static char* stack =
        static_cast<char*>(mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    clone([](void*) -> int { return overflowStack(0); }, stack + kStack,
          CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM, nullptr);
    for (;;) pause();
  }
  _exit(8);
}

}  // namespace

bool runStopScenario(const std::string& scenario, const std::string& folder) {
  if (scenario == "nonfatal-sleep") recordWhileAThreadSleeps(folder, false);
  if (scenario == "nonfatal-sleep-without-ptrace") recordWhileAThreadSleeps(folder, true);
  if (scenario == "fork-crash") crashInForkedChildren(folder);
  if (scenario == "undumpable") recordAndCrashUndumpable(folder);
  if (scenario == "unparkable-threads") crashBesideThreadsThatCannotBeParked(folder);
  if (scenario == "ptrace-kills") crashWherePtraceKills(folder);
  if (scenario == "on-demand-after-jump") recordOnDemandAfterAJumpOut(folder);
  if (scenario == "repaired-fault") faultRepairedByEarlierHandler(folder, false);
  if (scenario == "unrepaired-fault") faultRepairedByEarlierHandler(folder, true);
  if (scenario.rfind("limit-", 0) == 0) crashBeyondReach(scenario, folder);
  if (scenario == "blocks-the-fault" || scenario.rfind("one-shot-", 0) == 0)
    faultFatalBehindTheEarlierHandler(scenario, folder);
  if (scenario == "repaired-same-registers") faultRepairedAgainWithTheSameRegisters(folder);
  if (scenario == "handed-on-to-another") faultHandedOnToAnotherHandler(folder);
  return false;
}

namespace {

Value threadsOf(const std::string& recordPath) { return sectionNamed(readSections(recordPath), "threads"); }

}  // namespace

// With ptrace the sleeping thread is stopped and read, and its sleep restarts unseen; without it,
// the thread is left alone and named as running in the record. The record is made while the thread
// sleeps, whatever the load: the sleep ends only once the record is written.
TEST(CrashStop, ARecordTheProcessOutlivesLeavesAThreadsSleepWhole) {
  for (bool withoutPtrace : {false, true}) {
    SCOPED_TRACE(withoutPtrace ? "without ptrace" : "with ptrace");
    ScratchFolder folder;
    ChildResult result =
        runCrashScenario(withoutPtrace ? "nonfatal-sleep-without-ptrace" : "nonfatal-sleep", folder.path());
    ASSERT_TRUE(result.exited) << result.signal;
    ASSERT_EQ(result.status, 0) << readWholeFile(folder.file("report/sdk.log")).substr(0, 3000);
    std::string record = readWholeFile(folder.file("on-demand-path")) + "/custom_exception_a.crashrecord";
    Value threads = threadsOf(record);
    Value names = sectionNamed(readSections(record), "thread_names");
    bool seen = false;
    for (size_t i = 0; i < names.asArray().size(); ++i) {
      if (names[i].asString() != "sleeper") continue;
      seen = true;
      const Value& thread = threads[i];
      if (withoutPtrace) {
        EXPECT_TRUE(thread["running"].boolValue());
        EXPECT_EQ(thread["registers"]["pc"].unsignedValue(), 0u);
      } else {
        EXPECT_FALSE(thread["running"].boolValue());
        EXPECT_NE(thread["registers"]["pc"].unsignedValue(), 0u);
        EXPECT_FALSE(thread["stacktrace"].asArray().empty());
      }
    }
    EXPECT_TRUE(seen) << readWholeFile(record).substr(0, 3000);
  }
}

// Each forked child ends by its own signal, with nothing allocated after the fork (an ending of
// 1097 says the reporter's handler allocated in the child), and leaves nothing in the parent's report.
TEST(CrashStop, AForkedChildsCrashIsNotFiledAsTheParentsRun) {
  ScratchFolder folder;
  ChildResult result = runCrashScenario("fork-crash", folder.path());
  std::string log = readWholeFile(folder.file("child.log"));
  ASSERT_TRUE(result.exited && result.status == 0) << result.status << " " << result.signal << "\n"
                                                   << log.substr(0, 6000);
  ASSERT_EQ(log.find("AddressSanitizer"), std::string::npos) << log.substr(log.find("AddressSanitizer"), 6000);
#if defined(__SANITIZE_ADDRESS__)
  const std::string watched = " watched";
#else
  const std::string watched = " unwatched";
#endif
  EXPECT_EQ(readWholeFile(folder.file("endings")), std::to_string(SIGSEGV) + " " + std::to_string(SIGABRT) + watched);
  EXPECT_FALSE(fileExists(folder.file("previously-crashed")));
  for (const char* record : {"signal.crashrecord", "exception.crashrecord"})
    EXPECT_EQ(readWholeFile(folder.file(std::string("report/") + record)), "") << record;
}

// A fault the app's earlier handler repairs lets the run go on: also when the same store faults
// again later with the same registers (the program went on between), and when the handler hands the
// fault on to another handler of the app's, which repairs it.
TEST(CrashStop, AFaultTheAppsEarlierHandlerRepairsLetsTheRunGoOn) {
  for (const char* kind : {"repaired-fault", "repaired-same-registers", "handed-on-to-another"}) {
    SCOPED_TRACE(kind);
    ScratchFolder folder;
    ChildResult result = runCrashScenario(kind, folder.path());
    EXPECT_TRUE(result.exited && result.status == 0) << result.status << " " << result.signal << "\n"
                                                     << readWholeFile(folder.file("report/sdk.log")).substr(0, 3000);
  }
}

// A fault that the earlier handler leaves to end the process, our handler still in place: it comes
// straight back unrepaired, runs again blocked, or meets the default action a one-shot handler
// leaves (after a jump, or under the signal it raised again). The fault is recorded as itself.
TEST(CrashStop, AFaultTheEarlierHandlerLeavesInPlaceEndsTheProcessRecorded) {
  for (const char* kind : {"unrepaired-fault", "blocks-the-fault", "one-shot-jump", "one-shot-raise"}) {
    SCOPED_TRACE(kind);
    ScratchFolder folder;
    ChildResult result = runCrashScenario(kind, folder.path());
    EXPECT_TRUE(result.signaled) << result.status;
    EXPECT_EQ(result.signal, SIGSEGV);
    Value signal = sectionNamed(readSections(folder.file("report/signal.crashrecord")), "signal");
    EXPECT_EQ(signal["name"].asString(), "SIGSEGV");
    uint64_t code = signal["code"].unsignedValue();
    EXPECT_TRUE(code == SEGV_MAPERR || code == SEGV_ACCERR) << "the fault's, not a sent signal's: " << code;
    EXPECT_TRUE(fileExists(folder.file("previously-crashed")));
  }
}

// The limits the README lists: each crash ends the process by its signal and leaves no record.
TEST(CrashStop, CrashesBeyondTheReportersReachEndByTheirSignalUnrecorded) {
  for (const char* kind : {"limit-unconfigured", "limit-blocked-fault", "limit-clone-overflow"}) {
    SCOPED_TRACE(kind);
    ScratchFolder folder;
    ChildResult result = runCrashScenario(kind, folder.path());
    EXPECT_TRUE(result.signaled) << result.status;
    EXPECT_EQ(result.signal, SIGSEGV);
    EXPECT_EQ(readWholeFile(folder.file("report/signal.crashrecord")), "");
    EXPECT_FALSE(fileExists(folder.file("previously-crashed")));
  }
}

// The stop never makes a process that forbids dumping dumpable: an on-demand record leaves it as
// it was, and its crash is recorded (every thread stopped otherwise) without a core file.
TEST(CrashStop, AProcessThatForbidsDumpingStaysSoAndItsCrashWritesNoCore) {
  ScratchFolder folder;
  ChildResult result = runCrashScenario("undumpable", folder.path());
  ASSERT_TRUE(result.signaled) << result.status << "\n" << readWholeFile(folder.file("child.log")).substr(0, 3000);
  EXPECT_EQ(result.signal, SIGSEGV);
  EXPECT_FALSE(result.coreDumped);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
  Value threads = threadsOf(folder.file("report/signal.crashrecord"));
  ASSERT_GE(threads.asArray().size(), 2u);
  for (const Value& thread : threads.asArray()) {
    EXPECT_FALSE(thread["stacktrace"].asArray().empty());
    EXPECT_FALSE(thread["running"].boolValue());
  }
}

// Without ptrace the threads are parked by signal, all at once on one bound: 200 threads that
// never answer cost that bound once (they cost it each, one after another, forty seconds in all).
// The crashed thread's record comes first and whole. The bound here is far above the stop's own
// and far below a wait per thread, so that a loaded machine does not decide it.
TEST(CrashStop, WithoutPtraceThreadsThatCannotBeParkedCostOneBoundAndTheCrashedThreadComesFirst) {
  ScratchFolder folder;
  ChildResult result = runCrashScenario("unparkable-threads", folder.path());
  int64_t ended = monotonicNanos();
  ASSERT_TRUE(result.signaled) << result.status << "\n" << readWholeFile(folder.file("child.log")).substr(0, 3000);
  EXPECT_EQ(result.signal, SIGSEGV);
  int64_t faulted = std::stoll("0" + readWholeFile(folder.file("fault-time")));
  EXPECT_LT(ended - faulted, int64_t(10000000000)) << "fault to death, ns";
  std::string record = folder.file("report/signal.crashrecord");
  Value threads = threadsOf(record);
  ASSERT_GT(threads.asArray().size(), size_t(kBlockingThreads) + 1);
  EXPECT_TRUE(threads[0]["crashed"].boolValue());
  EXPECT_GE(threads[0]["stacktrace"].asArray().size(), 2u);
  EXPECT_EQ(sectionNamed(readSections(record), "thread_names")[0].asString(), "crasher");
  size_t running = 0;
  for (const Value& thread : threads.asArray()) running += thread["running"].boolValue() ? 1 : 0;
  EXPECT_GE(running, size_t(kBlockingThreads) + 1);  // the 200 and main
}

// A filter that kills on ptrace kills the helper at its first attach: that is seen at once, and
// the threads are parked by signal instead, with no wait on the helper's bound (three seconds,
// twice). The bound here is far above the stop's own and far below that wait.
TEST(CrashStop, AFilterThatKillsOnPtraceCostsNoWait) {
  ScratchFolder folder;
  ChildResult result = runCrashScenario("ptrace-kills", folder.path());
  int64_t ended = monotonicNanos();
  ASSERT_TRUE(result.signaled) << result.status << "\n" << readWholeFile(folder.file("child.log")).substr(0, 3000);
  EXPECT_EQ(result.signal, SIGSEGV);
  int64_t faulted = std::stoll("0" + readWholeFile(folder.file("fault-time")));
  EXPECT_LT(ended - faulted, int64_t(4000000000)) << "fault to death, ns";
  Value threads = threadsOf(folder.file("report/signal.crashrecord"));
  ASSERT_GE(threads.asArray().size(), 3u);
  for (const Value& thread : threads.asArray()) EXPECT_FALSE(thread["running"].boolValue());
}

// A fault the app's handler leaves by a jump is no crash: nothing of it is written, and a report
// recorded on demand afterwards carries no crash record.
TEST(CrashStop, AFaultTheAppLeavesByAJumpLeavesNothingForAnOnDemandReportToCarry) {
  ScratchFolder folder;
  ChildResult result = runCrashScenario("on-demand-after-jump", folder.path());
  ASSERT_TRUE(result.exited) << result.signal;
  EXPECT_EQ(result.status, 0) << readWholeFile(folder.file("child.log")).substr(0, 3000);
  EXPECT_FALSE(fileExists(folder.file("report/signal.crashrecord")));
  EXPECT_FALSE(fileExists(folder.file("previously-crashed")));
}
