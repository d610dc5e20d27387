// Stopping threads by ptrace from a helper process that shares this address space.
//
// A process cannot trace threads of its own thread group, so the stopping is done by a helper
// cloned with the address space, files and folder shared but as a process of its own. The
// helper seizes each thread (PTRACE_SEIZE, then PTRACE_INTERRUPT): the kernel stops it whatever
// signals it blocks, and an interrupted system call restarts when it is let go, so the thread
// sees neither a signal nor EINTR. The helper shares this process's memory and thread pointer, so
// its code takes no lock, calls no C library function (raw system calls only) and is not
// instrumented by the sanitizers.
#include "platform/kernel/ThreadTrace.h"

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/kernel/ProcFile.h"

#define RDZ_TRACE_HELPER __attribute__((no_sanitize("address", "undefined"), noinline))

namespace {

// The raw system call; a failure comes back as -errno, and errno (thread-local, shared with the
// thread that started the helper) is never touched.
#if defined(__x86_64__)
RDZ_TRACE_HELPER long rawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  long result;
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
RDZ_TRACE_HELPER long rawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}
#endif

enum SlotState : int { kSlotPending = 0, kSlotSeized, kSlotStopped, kSlotRefused, kSlotGone };
// TakingOver: a crash has claimed the stop another thread holds and is listing the threads that
// stop did not hold; Extending: they are listed, for the helper to stop.
enum Phase : int {
  kPhaseIdle = 0,
  kPhaseStarting,
  kPhaseHolding,
  kPhaseTakingOver,
  kPhaseExtending,
  kPhaseReleasing,
  kPhaseFinished
};

struct Slot {
  uint32_t thread;
  int state;
  int pendingSignal;  // a signal the thread was stopped on its way to take: handed back when it goes on
  arm_thread_state64_t registers;
};

// A thread outside the list, stopped on its way to take a signal: the signal is handed back when
// it goes on. Such stops are rare (the interrupt's own stop carries none); past the table's size
// the signal is lost, never the stop.
struct UnlistedSignal {
  uint32_t thread;
  int signal;
};
constexpr uint32_t kUnlistedSignals = 64;
// Threads outside the list are seized in batches and then waited for, so that they stop nearly together.
constexpr uint32_t kUnlistedBatch = 256;
// Listings of the task until one finds no thread that is not held yet (a thread not stopped yet may
// start another meanwhile).
constexpr int kUnlistedPasses = 8;

// Zero-initialised, outside any heap: the helper and the thread that started it share it.
struct Shared {
  Slot slots[kMachMaxThreads];
  uint32_t count;
  long owner;
  uint32_t requester;  // the thread that asked for the stop
  long helper;
  int phase;
  int go;
  // 1 from before the helper starts until it ends, when the kernel clears it (CLONE_CHILD_CLEARTID):
  // the helper's death is seen at once, whatever killed it (a filter that kills on ptrace).
  int helperAlive;
  // Stops that share the current hold (a fatal exception's record, then its abort's): the hold
  // is let go when the last of them releases it.
  int holders;
  // A whole-task stop: the helper stops the threads outside the list as well, listing them through
  // taskDirectory (this process's /proc/self/task, open in the file table the helper shares).
  int wholeTask;
  bool taskDirectoryOpen;
  int taskDirectory;
  uint32_t unlistedStopped;
  uint32_t unlistedRunning;
  UnlistedSignal unlistedSignals[kUnlistedSignals];
  uint32_t unlistedSignalCount;
  uint32_t batch[kUnlistedBatch];
};
Shared shared;

constexpr size_t kHelperStackSize = 64 * 1024;
alignas(64) char helperStack[kHelperStackSize];

// How long the helper may take to stop every thread (one in uninterruptible sleep stops only when
// it wakes), and to let them go again.
constexpr int64_t kStopBoundNanos = 3000000000;

RDZ_TRACE_HELPER int load(const int* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
RDZ_TRACE_HELPER void store(int* word, int value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

RDZ_TRACE_HELPER void traceFutexWake(int* word) {
  rawSyscall(SYS_futex, reinterpret_cast<long>(word), FUTEX_WAKE_PRIVATE, INT_MAX);
}

RDZ_TRACE_HELPER void traceFutexWait(int* word, int value, const timespec* timeout) {
  rawSyscall(SYS_futex, reinterpret_cast<long>(word), FUTEX_WAIT_PRIVATE, value, reinterpret_cast<long>(timeout));
}

int64_t traceNowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether the helper has ended. Its end clears helperAlive, but for one that died writing a core
// (a filter's kill comes as a signal that dumps): the kernel is asked then, leaving it unreaped.
bool helperGone() {
  if (load(&shared.helperAlive) == 0) return true;
  if (shared.helper == 0) return false;
  siginfo_t info{};
  int saved = errno;
  long result = syscall(SYS_waitid, P_PID, static_cast<id_t>(shared.helper), &info,
                        WEXITED | WNOHANG | WNOWAIT | __WALL, nullptr);
  errno = saved;
  return result == 0 && info.si_pid == static_cast<pid_t>(shared.helper);
}

// Waits until *word holds value, the bound passes or (untilHelperEnds) the helper is gone; true
// when it holds.
bool waitFor(int* word, int value, int64_t boundNanos, bool untilHelperEnds = true) {
  int64_t start = traceNowNanos();
  for (int now = load(word); now != value; now = load(word)) {
    if (untilHelperEnds && helperGone()) return false;
    int64_t left = boundNanos - (traceNowNanos() - start);
    if (left <= 0) return false;
    timespec step{0, static_cast<long>(left < 1000000 ? left : 1000000)};
    traceFutexWait(word, now, &step);
  }
  return true;
}

RDZ_TRACE_HELPER void takeRegisters(Slot* slot) {
  user_regs_struct regs;
  for (size_t i = 0; i < sizeof regs; ++i) reinterpret_cast<volatile char*>(&regs)[i] = 0;
  iovec vector{&regs, sizeof regs};
  if (rawSyscall(SYS_ptrace, PTRACE_GETREGSET, slot->thread, NT_PRSTATUS, reinterpret_cast<long>(&vector)) != 0) return;
  arm_thread_state64_t& out = slot->registers;
#if defined(__x86_64__)
  // The order of thread_state_from_user_context.
  const unsigned long long order[] = {regs.rax, regs.rbx, regs.rcx, regs.rdx, regs.rsi, regs.rdi, regs.r8,
                                      regs.r9,  regs.r10, regs.r11, regs.r12, regs.r13, regs.r14, regs.r15};
  for (unsigned i = 0; i < sizeof order / sizeof order[0]; ++i) out.x[i] = order[i];
  out.fp = regs.rbp;
  out.sp = regs.rsp;
  out.pc = regs.rip;
  out.cpsr = static_cast<uint32_t>(regs.eflags);
#elif defined(__aarch64__)
  for (int i = 0; i < 29; ++i) out.x[i] = regs.regs[i];
  out.fp = regs.regs[29];
  out.lr = regs.regs[30];
  out.sp = regs.sp;
  out.pc = regs.pc;
  out.cpsr = static_cast<uint32_t>(regs.pstate);
#endif
}

// Waits for a seized thread to stop (or end) and takes its registers.
RDZ_TRACE_HELPER void awaitStop(Slot* slot) {
  for (;;) {
    int status = 0;
    long result = rawSyscall(SYS_wait4, slot->thread, reinterpret_cast<long>(&status), __WALL, 0);
    if (result == -EINTR) continue;
    if (result < 0 || WIFEXITED(status) || WIFSIGNALED(status)) {
      store(&slot->state, kSlotGone);
      return;
    }
    if (!WIFSTOPPED(status)) continue;
    // A stop on the way to a signal keeps the signal for when the thread goes on; the interrupt's
    // own stop (or a group stop) has none to give back.
    if ((status >> 16) == 0) slot->pendingSignal = WSTOPSIG(status);
    takeRegisters(slot);
    store(&slot->state, kSlotStopped);
    return;
  }
}

RDZ_TRACE_HELPER bool listed(uint32_t thread) {
  if (thread == shared.requester) return true;
  uint32_t count = __atomic_load_n(&shared.count, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < count; ++i) {
    if (shared.slots[i].thread == thread) return true;
  }
  return false;
}

// What a listing of the threads outside the list does with each.
enum UnlistedAction { kSeizeUnlisted, kCountUnlisted, kReleaseUnlisted };

RDZ_TRACE_HELPER int takeUnlistedSignal(uint32_t thread) {
  for (uint32_t i = 0; i < shared.unlistedSignalCount; ++i) {
    if (shared.unlistedSignals[i].thread != thread) continue;
    int signal = shared.unlistedSignals[i].signal;
    shared.unlistedSignals[i] = shared.unlistedSignals[--shared.unlistedSignalCount];
    return signal;
  }
  return 0;
}

// Waits for the seized threads of the batch to stop, keeping a signal one was stopped on its way to take.
RDZ_TRACE_HELPER void awaitBatch(uint32_t* count) {
  for (uint32_t i = 0; i < *count; ++i) {
    for (;;) {
      int status = 0;
      long result = rawSyscall(SYS_wait4, shared.batch[i], reinterpret_cast<long>(&status), __WALL, 0);
      if (result == -EINTR) continue;
      if (result >= 0 && WIFSTOPPED(status) && (status >> 16) == 0 && shared.unlistedSignalCount < kUnlistedSignals)
        shared.unlistedSignals[shared.unlistedSignalCount++] = {shared.batch[i], WSTOPSIG(status)};
      if (result < 0 || WIFEXITED(status) || WIFSIGNALED(status) || WIFSTOPPED(status)) break;
    }
  }
  *count = 0;
}

// Whether the helper traces thread (only its tracer may read its registers).
RDZ_TRACE_HELPER bool traced(uint32_t thread) {
  user_regs_struct regs;
  iovec vector{&regs, sizeof regs};
  return rawSyscall(SYS_ptrace, PTRACE_GETREGSET, thread, NT_PRSTATUS, reinterpret_cast<long>(&vector)) == 0;
}

// One action on every thread of the task that the list does not hold (nor the requester), from a
// fresh listing of the task's folder. Seizing counts the threads seized into *first; counting,
// those held into *first and those that run on into *second.
RDZ_TRACE_HELPER void visitUnlisted(UnlistedAction action, uint32_t* first, uint32_t* second) {
  if (!shared.taskDirectoryOpen) return;
  int fd = shared.taskDirectory;
  if (rawSyscall(SYS_lseek, fd, 0, SEEK_SET) != 0) return;
  alignas(8) char buffer[4096];
  uint32_t batched = 0;
  for (;;) {
    long n = rawSyscall(SYS_getdents64, fd, reinterpret_cast<long>(buffer), sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<ProcDirectoryEntry*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '0' || name[0] > '9') continue;
      uint32_t thread = 0;
      while (*name >= '0' && *name <= '9') thread = thread * 10 + static_cast<uint32_t>(*name++ - '0');
      if (listed(thread)) continue;
      if (action == kReleaseUnlisted) {
        rawSyscall(SYS_ptrace, PTRACE_DETACH, thread, 0, takeUnlistedSignal(thread));
      } else if (action == kCountUnlisted) {
        ++*(traced(thread) ? first : second);
      } else if (rawSyscall(SYS_ptrace, PTRACE_SEIZE, thread, 0, 0) == 0) {  // else held already, refused or gone
        rawSyscall(SYS_ptrace, PTRACE_INTERRUPT, thread, 0, 0);
        shared.batch[batched++] = thread;
        ++*first;
        if (batched == kUnlistedBatch) awaitBatch(&batched);
      }
    }
  }
  awaitBatch(&batched);
}

// Stops every thread of the task outside the list, however many, then counts what it holds of them
// and what ran on (refused by ptrace, or held by another tracer).
RDZ_TRACE_HELPER void stopUnlisted() {
  for (int pass = 0; pass < kUnlistedPasses; ++pass) {
    uint32_t seized = 0;
    visitUnlisted(kSeizeUnlisted, &seized, nullptr);
    if (seized == 0) break;
  }
  uint32_t stopped = 0;
  uint32_t running = 0;
  visitUnlisted(kCountUnlisted, &stopped, &running);
  shared.unlistedStopped = stopped;
  shared.unlistedRunning = running;
}

RDZ_TRACE_HELPER int helperMain(void*) {
  // A fault here must end the helper, not run the process's crash handlers in it.
  const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
  for (int signal : faults) {
    unsigned long action[4] = {0, 0, 0, 0};  // SIG_DFL, no flags, no restorer, empty mask
    rawSyscall(SYS_rt_sigaction, signal, reinterpret_cast<long>(action), 0, 8);
  }
  // The helper never outlives the thread that started it: should the process end meanwhile, so
  // does the helper, and with it every hold. Should the helper itself be killed, it writes no core
  // file: its memory is the process's.
  rawSyscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  unsigned long noCore[2] = {0, 0};
  rawSyscall(SYS_prlimit64, 0, RLIMIT_CORE, reinterpret_cast<long>(noCore), 0);
  if (rawSyscall(SYS_getppid) != shared.owner) return 0;
  while (load(&shared.go) == 0) traceFutexWait(&shared.go, 0, nullptr);

  for (uint32_t seized = 0;;) {
    uint32_t count = __atomic_load_n(&shared.count, __ATOMIC_ACQUIRE);
    // Every thread is asked to stop before any is waited for, so that they stop nearly together.
    for (uint32_t i = seized; i < count; ++i) {
      Slot* slot = &shared.slots[i];
      long result = rawSyscall(SYS_ptrace, PTRACE_SEIZE, slot->thread, 0, 0);
      if (result == 0) {
        rawSyscall(SYS_ptrace, PTRACE_INTERRUPT, slot->thread, 0, 0);
        slot->state = kSlotSeized;
      } else if (result == -EPERM && traced(slot->thread)) {
        // Held already, as a thread outside the list of the stop a crash took over.
        slot->pendingSignal = takeUnlistedSignal(slot->thread);
        takeRegisters(slot);
        store(&slot->state, kSlotStopped);
      } else {
        store(&slot->state, result == -ESRCH ? kSlotGone : kSlotRefused);
      }
    }
    for (uint32_t i = seized; i < count; ++i) {
      if (shared.slots[i].state == kSlotSeized) awaitStop(&shared.slots[i]);
    }
    seized = count;
    if (load(&shared.wholeTask)) stopUnlisted();
    // Released already (the stop took too long for the thread that asked): let go at once.
    int asked = load(&shared.phase);
    if ((asked == kPhaseStarting || asked == kPhaseExtending) &&
        __atomic_compare_exchange_n(&shared.phase, &asked, kPhaseHolding, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      traceFutexWake(&shared.phase);
    }
    // A crash taking the stop over lists its threads before it says Extending: the count read
    // above is stale until then.
    int phase = load(&shared.phase);
    for (; phase == kPhaseHolding || phase == kPhaseTakingOver; phase = load(&shared.phase))
      traceFutexWait(&shared.phase, phase, nullptr);
    if (phase != kPhaseExtending) break;
  }
  for (uint32_t i = 0; i < shared.count; ++i) {
    Slot* slot = &shared.slots[i];
    if (load(&slot->state) != kSlotStopped) continue;
    rawSyscall(SYS_ptrace, PTRACE_DETACH, slot->thread, 0, slot->pendingSignal);
  }
  if (load(&shared.wholeTask)) visitUnlisted(kReleaseUnlisted, nullptr, nullptr);
  store(&shared.phase, kPhaseFinished);
  traceFutexWake(&shared.phase);
  return 0;
}

void resetShared() {
  shared.count = 0;
  shared.helper = 0;
  if (shared.taskDirectoryOpen) close(shared.taskDirectory);
  shared.taskDirectoryOpen = false;
  store(&shared.wholeTask, 0);
  shared.unlistedStopped = shared.unlistedRunning = shared.unlistedSignalCount = 0;
  store(&shared.go, 0);
  store(&shared.phase, kPhaseIdle);
  traceFutexWake(&shared.phase);
}

}  // namespace

namespace {

// Makes the current stop a whole-task one: the helper lists the task through a folder it shares.
bool openTaskDirectory() {
  if (!shared.taskDirectoryOpen) {
    shared.taskDirectory = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    shared.taskDirectoryOpen = shared.taskDirectory >= 0;
  }
  if (!shared.taskDirectoryOpen) return false;
  store(&shared.wholeTask, 1);
  return true;
}

// The outcome of each of threads from what the current stop holds, and what it holds of the
// threads outside them.
void takeOutcomes(const thread_act_t* threads, uint32_t count, uint8_t* outcome, ThreadTraceUnlisted* unlisted) {
  if (unlisted != nullptr)
    *unlisted = {shared.unlistedStopped, shared.unlistedRunning, load(&shared.phase) == kPhaseHolding};
  uint32_t held = __atomic_load_n(&shared.count, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; j < held; ++j) {
      if (shared.slots[j].thread != threads[i]) continue;
      int state = load(&shared.slots[j].state);
      if (state == kSlotStopped) outcome[i] = kThreadTraceStopped;
      if (state == kSlotGone) outcome[i] = kThreadTraceGone;
    }
  }
}

// Reaps a helper that has ended (or ends it) and forgets the stop.
void endHelper() {
  if (shared.helper != 0) {
    if (load(&shared.phase) != kPhaseFinished && !helperGone())
      syscall(SYS_kill, static_cast<pid_t>(shared.helper), SIGKILL);
    int status = 0;
    while (syscall(SYS_wait4, static_cast<pid_t>(shared.helper), &status, __WALL, nullptr) < 0 && errno == EINTR) {}
  }
  resetShared();
}

bool startStop(const thread_act_t* threads, uint32_t count, uint8_t* outcome, uint32_t self,
               ThreadTraceUnlisted* unlisted);

// A crash while another thread of this process holds a stop (an on-demand record): the crash
// takes it over, as the one that releases it, and the helper stops the threads it does not hold
// yet (the thread that recorded among them). A stop that is being let go is waited for, and a
// fresh one started.
bool takeOverStop(const thread_act_t* threads, uint32_t count, uint8_t* outcome, uint32_t self,
                  ThreadTraceUnlisted* unlisted) {
  if (load(&shared.phase) == kPhaseStarting) waitFor(&shared.phase, kPhaseHolding, kStopBoundNanos);
  int holding = kPhaseHolding;
  if (!__atomic_compare_exchange_n(&shared.phase, &holding, kPhaseTakingOver, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    if (!waitFor(&shared.phase, kPhaseIdle, kStopBoundNanos, false)) return false;
    int idle = kPhaseIdle;
    if (!__atomic_compare_exchange_n(&shared.phase, &idle, kPhaseStarting, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return false;
    return startStop(threads, count, outcome, self, unlisted);
  }
  shared.requester = self;
  __atomic_store_n(&shared.holders, 1, __ATOMIC_RELEASE);
  uint32_t held = shared.count;
  for (uint32_t i = 0; i < count && held < kMachMaxThreads; ++i) {
    if (threads[i] == self) continue;
    bool known = false;
    for (uint32_t j = 0; j < held && !known; ++j) known = shared.slots[j].thread == threads[i];
    if (known) continue;
    Slot& slot = shared.slots[held++];
    slot.thread = threads[i];
    slot.state = kSlotPending;
    slot.pendingSignal = 0;
    memset(&slot.registers, 0, sizeof slot.registers);
  }
  __atomic_store_n(&shared.count, held, __ATOMIC_RELEASE);
  if (unlisted != nullptr) openTaskDirectory();
  // Only now may the helper look at the list: a helper that saw Extending before the count was
  // stored would stop none of the new threads and say it holds them all.
  store(&shared.phase, kPhaseExtending);
  traceFutexWake(&shared.phase);
  waitFor(&shared.phase, kPhaseHolding, kStopBoundNanos);
  takeOutcomes(threads, count, outcome, unlisted);
  return true;
}

// Starts the helper for a stop this thread has just claimed (phase Starting).
bool startStop(const thread_act_t* threads, uint32_t count, uint8_t* outcome, uint32_t self,
               ThreadTraceUnlisted* unlisted) {
  // A process that is not dumpable (it changed its credentials, or said so) refuses ptrace even
  // from its own helper. Its dumpability is never changed for the stop: that would let other
  // processes of the user attach to it or read its memory meanwhile, and a crash ending the
  // process in the stop would write a core it forbade. Its threads are stopped otherwise.
  if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) {
    resetShared();
    return false;
  }
  uint32_t held = 0;
  for (uint32_t i = 0; i < count && held < kMachMaxThreads; ++i) {
    if (threads[i] == self) continue;
    Slot& slot = shared.slots[held++];
    slot.thread = threads[i];
    slot.state = kSlotPending;
    slot.pendingSignal = 0;
    memset(&slot.registers, 0, sizeof slot.registers);
  }
  shared.count = held;
  shared.owner = getpid();
  shared.requester = self;
  shared.holders = 1;
  if (unlisted != nullptr) openTaskDirectory();
  store(&shared.helperAlive, 1);
  // No SIGCHLD when it ends (the app's own child handling never sees it); the helper is not traced
  // by whoever may trace this process. Its end clears helperAlive.
  int pid = clone(helperMain, helperStack + kHelperStackSize,
                  CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED | CLONE_CHILD_CLEARTID, nullptr, nullptr, nullptr,
                  &shared.helperAlive);
  if (pid <= 0) {
    resetShared();
    return false;
  }
  shared.helper = pid;
  // Under a Yama scope of 1 only a named tracer may attach to a process that is not its child.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  store(&shared.go, 1);
  traceFutexWake(&shared.go);
  waitFor(&shared.phase, kPhaseHolding, kStopBoundNanos);
  // A helper that died before it held the threads (a filter that kills on ptrace) holds none:
  // whatever it stopped went on when it died.
  if (helperGone()) {
    endHelper();
    return false;
  }
  takeOutcomes(threads, count, outcome, unlisted);
  return true;
}

}  // namespace

bool ThreadTraceStop(const thread_act_t* threads, uint32_t count, uint8_t* outcome, bool takeOver,
                     ThreadTraceUnlisted* unlisted) {
  for (uint32_t i = 0; i < count; ++i) outcome[i] = kThreadTraceRunning;
  if (unlisted != nullptr) *unlisted = {0, 0, false};
  auto self = static_cast<uint32_t>(syscall(SYS_gettid));
  int idle = kPhaseIdle;
  if (__atomic_compare_exchange_n(&shared.phase, &idle, kPhaseStarting, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return startStop(threads, count, outcome, self, unlisted);
  if (shared.owner != getpid()) return false;
  // A stop this thread already holds serves again: its threads are still stopped.
  if (idle == kPhaseHolding && shared.requester == self) {
    __atomic_add_fetch(&shared.holders, 1, __ATOMIC_ACQ_REL);
    takeOutcomes(threads, count, outcome, unlisted);
    return true;
  }
  if (!takeOver) return false;
  return takeOverStop(threads, count, outcome, self, unlisted);
}

bool ThreadTraceState(thread_act_t thread, arm_thread_state64_t* state) {
  int phase = load(&shared.phase);
  if (phase == kPhaseIdle || phase == kPhaseFinished) return false;
  for (uint32_t i = 0; i < shared.count; ++i) {
    const Slot& slot = shared.slots[i];
    if (slot.thread != thread) continue;
    if (load(&slot.state) != kSlotStopped) return false;
    memcpy(state, &slot.registers, sizeof *state);
    return true;
  }
  return false;
}

bool ThreadTraceActive() {
  int phase = load(&shared.phase);
  return phase != kPhaseIdle;
}

bool ThreadTraceHolding() {
  int phase = load(&shared.phase);
  return (phase == kPhaseHolding || phase == kPhaseTakingOver || phase == kPhaseExtending) && !helperGone();
}

void ThreadTraceRelease() {
  int phase = load(&shared.phase);
  if (phase == kPhaseIdle || shared.helper == 0) return;
  // A stop a crash took over is the crash's to let go.
  if (shared.requester != static_cast<uint32_t>(syscall(SYS_gettid))) return;
  if (__atomic_sub_fetch(&shared.holders, 1, __ATOMIC_ACQ_REL) > 0) return;
  for (phase = load(&shared.phase); phase == kPhaseStarting || phase == kPhaseHolding;) {
    if (__atomic_compare_exchange_n(&shared.phase, &phase, kPhaseReleasing, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      break;
  }
  if (phase != kPhaseStarting && phase != kPhaseHolding) return;  // taken over meanwhile
  traceFutexWake(&shared.phase);
  // A helper still waiting for a thread to stop is ended instead: its end lets every thread it
  // holds go on.
  waitFor(&shared.phase, kPhaseFinished, kStopBoundNanos);
  endHelper();
}

#undef RDZ_TRACE_HELPER
