// Installation of the fatal-signal handlers and the handler that records and chains on.
#include "sdk/crash/capture/RDZSignal.h"

#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/kernel/MachTask.h"
#include "sdk/crash/capture/RDZProcess.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

const int kRDZFatalSignals[kRDZSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

// The address sanitizer's own call, where it is linked in.
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size) __attribute__((weak));

namespace {

bool isDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool isEmpty(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == nullptr;
}

// A signal sent by a process (kill, raise, abort, sigqueue, tgkill) rather than raised by the
// faulting instruction; its information names the sender instead of an address.
bool wasSent(const siginfo_t* info) { return info != nullptr && info->si_code <= 0; }

bool namesSender(const siginfo_t* info) {
  return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
}

void writeSignalSection(RDZFile* file, const siginfo_t* info, int savedErrno) {
  RDZFileWriteSectionStart(file, "signal");
  RDZFileWriteHashStart(file);
  if (info != nullptr) {
    const char* name = nullptr;
    const char* codeName = nullptr;
    RDZSignalNameLookup(info->si_signo, &name, &codeName);
    RDZFileWriteHashEntryUint64(file, "number", static_cast<uint32_t>(info->si_signo));
    RDZFileWriteHashEntryUint64(file, "code", static_cast<uint32_t>(info->si_code));
    // A sent signal has no faulting address: that part of its information is the sender's.
    RDZFileWriteHashEntryUint64(file, "address", wasSent(info) ? 0 : reinterpret_cast<uintptr_t>(info->si_addr));
    RDZFileWriteHashEntryString(file, "name", name);
    RDZFileWriteHashEntryString(file, "code_name", codeName);
    if (namesSender(info)) {
      RDZFileWriteHashEntryUint64(file, "sender_pid", static_cast<uint32_t>(info->si_pid));
      RDZFileWriteHashEntryUint64(file, "sender_uid", static_cast<uint32_t>(info->si_uid));
    }
  }
  RDZFileWriteHashEntryUint64(file, "errno", static_cast<uint32_t>(savedErrno));
  RDZFileWriteHashEntryUint64(file, "time", static_cast<uint64_t>(time(nullptr)));
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
}

}  // namespace

void RDZSignalNameLookup(int signal, const char** name, const char** codeName) {
  // By this platform's own signal numbers (SIGBUS and SIGSYS differ from other kernels).
  const char* n = "UNKNOWN";
  switch (signal) {
    case SIGILL: n = "SIGILL"; break;
    case SIGTRAP: n = "SIGTRAP"; break;
    case SIGABRT: n = "SIGABRT"; break;
    case SIGFPE: n = "SIGFPE"; break;
    case SIGBUS: n = "SIGBUS"; break;
    case SIGSEGV: n = "SIGSEGV"; break;
    case SIGSYS: n = "SIGSYS"; break;
    default: break;
  }
  if (name != nullptr) *name = n;
  if (codeName != nullptr) *codeName = signal == SIGABRT ? "ABORT" : nullptr;
}

void RDZSignalInstallAltStack(RDZSignalReadContext* context) {
  // Every thread the platform starts, and the main thread, has an alternate stack of its own
  // (ThreadCrashSupport.h); one shared stack would be trampled by two threads crashing at once. The
  // preallocated stack serves only a thread that has none, and is never moved onto another thread.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t stack{};
  stack.ss_sp = rdzContext.readonly != nullptr ? rdzContext.readonly->signalStack : nullptr;
  stack.ss_size = kRDZStackSize;
  stack.ss_flags = 0;
  if (stack.ss_sp == nullptr || sigaltstack(&stack, nullptr) != 0) {
    RDZSDKLogError("Unable to setup stack %s", strerror(errno));
  }
  memset(&context->originalStack, 0, sizeof context->originalStack);
}

void RDZSignalInitialize(RDZSignalReadContext* context) {
  if (context == nullptr) return;
  if (!RDZUnlinkIfExists(context->path)) RDZSDKLogError("Unable to reset the signal log file %s", strerror(errno));
  RDZSignalInstallAltStack(context);
  for (uint32_t i = 0; i < kRDZSignalCount; ++i) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    action.sa_sigaction = RDZSignalHandler;
    struct sigaction previous {};
    memset(&context->originalActions[i], 0, sizeof context->originalActions[i]);
    if (sigaction(kRDZFatalSignals[i], &action, &previous) != 0) {
      RDZSDKLogError("Unable to install handler for %d (%s)", kRDZFatalSignals[i], strerror(errno));
      continue;
    }
    if (!isDefault(previous)) context->originalActions[i] = previous;
  }
}

void RDZSignalSafeRemoveHandlers(bool includingAbort) {
  for (uint32_t i = 0; i < kRDZSignalCount; ++i) {
    int signal = kRDZFatalSignals[i];
    if (signal == SIGABRT && !includingAbort) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    if (sigaction(signal, &action, nullptr) != 0) {
      RDZSDKLogError("Unable to set default handler for %d (%s)", signal, strerror(errno));
    }
  }
}

bool RDZSignalSafeInstallPreexistingHandlers(RDZSignalReadContext* context, int signal, siginfo_t* info,
                                             void* userContext) {
  RDZSignalSafeRemoveHandlers(true);
  if (context == nullptr) return false;
  if (context->originalStack.ss_sp != nullptr) {
    if (sigaltstack(&context->originalStack, nullptr) != 0) {
      RDZSDKLogError("Unable to setup stack %s", strerror(errno));
      return false;
    }
  }
  bool result = true;
  for (uint32_t i = 0; i < kRDZSignalCount; ++i) {
    const struct sigaction& saved = context->originalActions[i];
    if (isEmpty(saved)) continue;
    int current = kRDZFatalSignals[i];
    if (sigaction(current, &saved, nullptr) != 0) {
      RDZSDKLogError("Unable to install handler for %d (%s)", current, strerror(errno));
      result = false;
    }
    if (signal >= 0 && signal == current) {
      if (saved.sa_flags & SA_SIGINFO) {
        if (saved.sa_sigaction != nullptr) saved.sa_sigaction(signal, info, userContext);
      } else if (saved.sa_handler != SIG_IGN && saved.sa_handler != SIG_DFL && saved.sa_handler != nullptr) {
        saved.sa_handler(signal);
      }
    }
  }
  return result;
}

// Ends the process with the signal, by its default action, at once: the other threads stay where
// the recording stopped them (none runs on, exits or returns from a system call), and a fault is
// not run again (a trap would go on past its instruction). Returns only when the signal could
// not end the process.
void RDZSignalEndProcessWith(int signal) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal);
}

namespace {

int signalIndex(int signal) {
  for (uint32_t i = 0; i < kRDZSignalCount; ++i) {
    if (kRDZFatalSignals[i] == signal) return static_cast<int>(i);
  }
  return -1;
}

// The saved previous action of a handled signal, or null.
const struct sigaction* previousAction(const RDZSignalReadContext* context, int signal) {
  int i = signalIndex(signal);
  return i < 0 || isEmpty(context->originalActions[i]) ? nullptr : &context->originalActions[i];
}

// The app's action for signal as the kernel would now apply it: a one-shot handler (SA_RESETHAND)
// that has run once is the default action since.
const struct sigaction* appAction(const RDZSignalReadContext* context, const RDZWritableContext* writable, int signal) {
  const struct sigaction* previous = previousAction(context, signal);
  int i = signalIndex(signal);
  if (previous != nullptr && (previous->sa_flags & SA_RESETHAND) != 0 &&
      __atomic_load_n(&writable->oneShotHandlerRan[i], __ATOMIC_SEQ_CST))
    return nullptr;
  return previous;
}

void sleepBriefly() {
  struct timespec pause {
    0, 1000000
  };
  nanosleep(&pause, nullptr);
}

bool isFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP ||
         signal == SIGSYS;
}

// A fault the thread's own instruction raised (not one sent as a fault's signal): returning from
// its handler runs the instruction again. The app's earlier handler has such a fault first, before
// anything is recorded; any other signal goes to it only once the crash is recorded.
bool raisedByFault(int signal, const siginfo_t* info) { return isFaultSignal(signal) && !wasSent(info); }

// While the crash is recorded, this thread takes no signal but a fault of its own: anything sent
// (a kill, a timer, a terminal's interrupt) waits until the process ends with the crash's signal.
void blockAllButFaults() {
  sigset_t set;
  sigfillset(&set);
  for (int signal : kRDZFatalSignals) {
    if (isFaultSignal(signal)) sigdelset(&set, signal);
  }
  if (sigprocmask(SIG_SETMASK, &set, nullptr) != 0) {
    RDZSDKLogError("Unable to unmask signals - we risk infinite recursion here");
  }
}

// A fault of the recording thread itself: what is recorded stays and is closed as a cut record;
// the process ends with the crash's own signal.
void endCutRecording(RDZWritableContext* writable, int signal) {
  RDZSDKLogGatherEnd();
  int original = writable->recordingSignal != 0 ? writable->recordingSignal : signal;
  if (writable->recordingFinished) {
    // After the record was closed (in a handler it was handed over to): nothing to cut.
    RDZSignalEndProcessWith(original);
    return;
  }
  RDZSDKLogError("Error: fault while recording a crash; ending the process");
  RDZFile* file = writable->recordingFile;
  writable->recordingFile = nullptr;
  if (file != nullptr) {
    RDZFileFlush(file);
    RDZFileClose(file);
  }
  RDZContextReleaseRecordSpace(true);
  if (writable->recordingPath != nullptr) RDZFileEndCutRecord(writable->recordingPath, "fault while recording");
  writable->recordingFinished = true;
  RDZSignalEndProcessWith(original);
  if (original != signal) RDZSignalEndProcessWith(signal);
}

bool isHandlerFunction(const struct sigaction* action) {
  if (action == nullptr) return false;
  if (action->sa_flags & SA_SIGINFO) return action->sa_sigaction != nullptr;
  return action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN && action->sa_handler != nullptr;
}

uintptr_t faultPC(const void* userContext) {
  arm_thread_state64_t state;
  thread_state_from_user_context(userContext, &state);
  return static_cast<uintptr_t>(state.pc);
}

// The faulting thread's registers folded into one word: the same instruction faulting on the same
// address again after the run went on (a loop, a write barrier that protects its page again)
// comes with other registers, the fault straight back from a handler that repaired nothing with
// the same ones.
uint64_t registerDigest(const void* userContext) {
  arm_thread_state64_t state;
  thread_state_from_user_context(userContext, &state);
  uint64_t digest = state.pc ^ (state.sp * 0x9E3779B97F4A7C15ull) ^ state.fp;
  for (uint64_t value : state.x) digest = (digest ^ value) * 0x100000001B3ull;
  return digest;
}

// Whether the memory access that faulted would fault again as things stand: the kernel is asked
// to make the page ready for that kind of access (read or write) without making it, which it
// refuses where the mapping or its protection would refuse the access. True where that cannot be
// told (a fault of another kind, an instruction fetch, a kernel without the request).
bool accessStillFaults(int signal, const siginfo_t* info, const void* userContext) {
#if defined(__x86_64__) && defined(MADV_POPULATE_WRITE)
  if (info == nullptr || userContext == nullptr) return true;
  bool pageFault = (signal == SIGSEGV && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR)) ||
                   (signal == SIGBUS && info->si_code == BUS_ADRERR);
  if (!pageFault) return true;
  // The page-fault error code the kernel passes on: bit 1 a write, bit 4 an instruction fetch.
  auto error = static_cast<uint64_t>(static_cast<const ucontext_t*>(userContext)->uc_mcontext.gregs[REG_ERR]);
  if ((error & 0x10) != 0) return true;
  constexpr uintptr_t kPage = 4096;
  auto* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(info->si_addr) & ~(kPage - 1));
  int saved = errno;
  bool refused = madvise(page, kPage, (error & 0x2) != 0 ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) != 0;
  errno = saved;
  return refused;
#else
  (void)signal;
  (void)info;
  (void)userContext;
  return true;
#endif
}

// Whether this fault is the one handed to the app's handler a moment ago, back at once: the
// handler returned without repairing it. Forgets the hand-over either way.
bool faultCameBack(RDZWritableContext* writable, int signal, const siginfo_t* info, const void* userContext,
                   uint32_t self) {
  bool back = writable->handedOverSignal == signal && !wasSent(info) && info != nullptr &&
              writable->handedOverThread == self &&
              writable->handedOverAddress == reinterpret_cast<uintptr_t>(info->si_addr) &&
              writable->handedOverRegisters == registerDigest(userContext);
  writable->handedOverSignal = 0;
  return back;
}

// The saved handler of signal called as the kernel would call it, with the thread's mask that
// of the fault plus the handler's own mask (and the signal itself unless SA_NODEFER): a handler
// that leaves by a jump without restoring the mask keeps what it would have kept without us.
void callAppHandler(const struct sigaction* previous, int signal, siginfo_t* info, void* userContext) {
  // The kernel would have put a one-shot handler's signal back to the default action as it called it.
  int index = signalIndex(signal);
  if ((previous->sa_flags & SA_RESETHAND) != 0 && index >= 0)
    __atomic_store_n(&rdzContext.writable->oneShotHandlerRan[index], true, __ATOMIC_SEQ_CST);
  sigset_t mask;
  if (userContext != nullptr) {
    mask = static_cast<const ucontext_t*>(userContext)->uc_sigmask;
  } else {
    sigemptyset(&mask);
  }
  for (int other = 1; other < NSIG; ++other) {
    if (sigismember(&previous->sa_mask, other) == 1) sigaddset(&mask, other);
  }
  if ((previous->sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (previous->sa_flags & SA_SIGINFO) {
    previous->sa_sigaction(signal, info, userContext);
  } else {
    previous->sa_handler(signal);
  }
}

// The record is written; a sent signal (an abort, a raise) or one that no fault raised goes to the
// app's own handler, which may leave it by a jump (its record then waits, and is withdrawn should
// the run end normally, or replaced by a later crash); once it returns, the process ends with the
// signal. So, before it runs, the crash is over: the other threads go on, the end of the process
// is no longer held and our handlers stay in place for the next fault.
void handOverToAppHandler(RDZWritableContext* writable, const struct sigaction* previous, int signal, siginfo_t* info,
                          void* userContext) {
  RDZSDKLogWarn("Signal %d: handed to the app's own handler", signal);
  RDZProcessResumeHeldThreads();
  writable->recordPending = true;
  writable->recordingThread = 0;
  writable->recordingSignal = 0;
  writable->recordingPath = nullptr;
  __atomic_store_n(&writable->crashOccurred, false, __ATOMIC_SEQ_CST);
  RDZContextReleaseProcessEnd();
  callAppHandler(previous, signal, info, userContext);
}

bool isOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == RDZSignalHandler;
}

// A fault goes to the app's own earlier handler first, before anything is recorded, as it would
// without us: a guarded read that the handler leaves by a jump costs no record, no stop of the
// other threads, no file and no log line, and nothing of it is left to withdraw. Returns true
// when the run may go on: the handler repaired the access, returned with our handler still in
// place (should the same fault come straight back, that ends the process recorded), handed the
// signal on to another handler of the app's, moved the thread past the fault, or returned from a
// trap or a refused system call, which do not run again. False when the fault proved fatal: the
// handler returned leaving the faulting instruction to run again under the default action (which
// it set, or SIG_IGN; or a one-shot handler's) or blocked, which would end the process without us
// seeing it. A handler that ends the process itself from inside (_exit, or the signal raised again
// unblocked) leaves no record.
bool appHandlerTookFault(RDZWritableContext* writable, const struct sigaction* previous, int signal, siginfo_t* info,
                         void* userContext, uint32_t self) {
  uintptr_t pc = faultPC(userContext);
  uint64_t registers = registerDigest(userContext);
  callAppHandler(previous, signal, info, userContext);
  if (signal == SIGTRAP || signal == SIGSYS || (userContext != nullptr && faultPC(userContext) != pc)) return true;
  // A repaired access (a page made writable, a file grown) runs again and goes through, whatever
  // action or mask the handler left; nothing is left to watch for.
  if (!accessStillFaults(signal, info, userContext)) return true;
  struct sigaction now {};
  bool readable = sigaction(signal, nullptr, &now) == 0;
  if (readable && !isOurs(now) && isHandlerFunction(&now)) {
    // The fault runs again under that handler, as it would without us.
    RDZSDKLogWarn("Signal %d: the app's handler handed the fault on to another handler", signal);
    return true;
  }
  bool oneShot = (previous->sa_flags & SA_RESETHAND) != 0;
  if ((readable && !isOurs(now)) || oneShot) {
    RDZSDKLogWarn("Signal %d: the app's handler returned and left the fault to another action; it is a crash", signal);
    return false;
  }
  // The fault runs again blocked: the kernel ends the process at once, by the default action.
  if (userContext != nullptr && sigismember(&static_cast<const ucontext_t*>(userContext)->uc_sigmask, signal) == 1) {
    RDZSDKLogWarn("Signal %d: the app's handler returned with the fault blocked; it is a crash", signal);
    return false;
  }
  writable->handedOverThread = self;
  writable->handedOverAddress = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  writable->handedOverRegisters = registers;
  writable->handedOverSignal = signal;
  return true;
}

void discardPending(int signal) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  timespec none{0, 0};
  while (sigtimedwait(&only, nullptr, &none) == signal) {}
}

// A child made by vfork runs our handler on its parent's alternate stack, in the parent's memory:
// what the address sanitizer marked there for the child's frames, which never returned, would
// read as overflows in the parent's next handler. The child says so; the parent clears the marks.
void clearMarksOfAForkedChild(RDZWritableContext* writable) {
  if (!__atomic_exchange_n(&writable->forkedChildRanHandler, false, __ATOMIC_SEQ_CST)) return;
  stack_t current{};
  if (__asan_unpoison_memory_region == nullptr || sigaltstack(nullptr, &current) != 0 ||
      (current.ss_flags & SS_DISABLE) != 0)
    return;
  __asan_unpoison_memory_region(current.ss_sp, current.ss_size);
}

// A forked child's crash is not recorded into its parent's report: the signal goes on to the
// handler that was there before ours, or to the default action, as it would without us.
void handOnInForkedChild(RDZReadOnlyContext* readonly, RDZWritableContext* writable, int signal, siginfo_t* info,
                         void* userContext) {
  __atomic_store_n(&writable->forkedChildRanHandler, true, __ATOMIC_SEQ_CST);
  const struct sigaction* previous = previousAction(&readonly->signal, signal);
  RDZSignalSafeInstallPreexistingHandlers(&readonly->signal, signal, info, userContext);
  if (isHandlerFunction(previous)) return;
  RDZSignalEndProcessWith(signal);
  if (!raisedByFault(signal, info)) _exit(128 + signal);
}

}  // namespace

void RDZSignalHandler(int signal, siginfo_t* info, void* userContext) {
  int savedErrno = errno;
  errno = 0;
  if (reinterpret_cast<uintptr_t>(info) < kRDZMinimumValidAddress) info = nullptr;
  if (reinterpret_cast<uintptr_t>(userContext) < kRDZMinimumValidAddress) userContext = nullptr;

  RDZReadOnlyContext* readonly = rdzContext.readonly;
  RDZWritableContext* writable = rdzContext.writable;
  if (readonly == nullptr || writable == nullptr) {
    RDZSignalEndProcessWith(signal);
    errno = savedErrno;
    return;
  }

  // A signal that was sent while the app ignores it would have changed nothing without us: not a crash.
  const struct sigaction* previous = appAction(&readonly->signal, writable, signal);
  if (wasSent(info) && previous != nullptr && (previous->sa_flags & SA_SIGINFO) == 0 &&
      previous->sa_handler == SIG_IGN) {
    errno = savedErrno;
    return;
  }

  // A forked child hands the signal on before anything else, the log line included: a vfork child
  // runs in its parent's memory, where opening the log would leave the parent a descriptor that
  // only the child had.
  if (!RDZContextIsOwnProcess()) {
    handOnInForkedChild(readonly, writable, signal, info, userContext);
    errno = savedErrno;
    return;
  }
  clearMarksOfAForkedChild(writable);

  uint32_t self = static_cast<uint32_t>(syscall(SYS_gettid));
  bool cameBack = faultCameBack(writable, signal, info, userContext, self);
  if (!cameBack && raisedByFault(signal, info) && isHandlerFunction(previous) &&
      !__atomic_load_n(&writable->crashOccurred, __ATOMIC_SEQ_CST)) {
    if (appHandlerTookFault(writable, previous, signal, info, userContext, self)) {
      errno = savedErrno;
      return;
    }
    // The handler may have raised the signal again while it was blocked: under the action it set,
    // that would end the process as soon as the recording unblocks fault signals. The process ends
    // with this signal once recorded all the same.
    discardPending(signal);
  }
  RDZSDKLogWarn("Signal: %d", signal);
  if (RDZContextMarkAndCheckIfCrashed()) {
    if (writable->recordingThread == self) {
      if (wasSent(info) && !writable->recordingFinished) {
        // Sent to the thread that records: the recording goes on, and the process ends with the
        // crash's signal afterwards.
        RDZSDKLogWarn("Signal %d sent while recording a crash; recording goes on", signal);
        errno = savedErrno;
        return;
      }
      endCutRecording(writable, signal);
      errno = savedErrno;
      return;
    }
    // Another thread records this crash, stops this one and ends the process with its own signal.
    // Should the process outlive that (a handler it handed over to went on), it ends with the
    // crash's signal.
    RDZSDKLogError("Error: crash has already occurred; waiting for its recording");
    // The thread that marked the crash names itself as the recorder a moment later; ending the
    // process before then would lose its record.
    for (int i = 0; i < 2000 && writable->recordingThread == 0; ++i) sleepBriefly();
    if (writable->recordingThread != 0) {
      while (!writable->recordingFinished && __atomic_load_n(&writable->crashOccurred, __ATOMIC_SEQ_CST))
        sleepBriefly();
      for (int i = 0; i < 2000 && __atomic_load_n(&writable->crashOccurred, __ATOMIC_SEQ_CST); ++i) sleepBriefly();
    }
    // The crash was handed to the app's handler and is over: this fault is a crash of its own.
    if (!__atomic_load_n(&writable->crashOccurred, __ATOMIC_SEQ_CST)) {
      errno = savedErrno;
      RDZSignalHandler(signal, info, userContext);
      return;
    }
    RDZSignalSafeRemoveHandlers(true);
    RDZSignalEndProcessWith(writable->recordingSignal != 0 ? writable->recordingSignal : signal);
    errno = savedErrno;
    return;
  }
  writable->recordingThread = self;
  writable->recordingSignal = signal;
  writable->recordingFinished = false;
  RDZContextHoldProcessEnd();
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  blockAllButFaults();
  // A record of an earlier fault that the app's handler took gives way to this crash's.
  if (__atomic_exchange_n(&writable->recordPending, false, __ATOMIC_SEQ_CST)) {
    unlink(readonly->signal.path);
  } else {
    writable->markerWasThere = readonly->previouslyCrashedFileFullPath != nullptr &&
                               access(readonly->previouslyCrashedFileFullPath, F_OK) == 0;
  }
  // The marker first: a process killed while recording still tells the next launch it crashed.
  RDZCreateCrashedMarkerFile();
  RDZContextReleaseRecordSpace(false);

  RDZFile file;
  writable->recordingPath = readonly->signal.path;
  if (!RDZFileInitWithPath(&file, readonly->signal.path, false)) {
    RDZSDKLogError("Unable to open signal file");
  } else {
    RDZFileUseWriteBuffer(&file, writable->recordBuffer);
    writable->recordingFile = &file;
    writeSignalSection(&file, info, savedErrno);
    RDZFileFlush(&file);  // the signal section is on disk, whole, whatever comes next
    RDZHandlerRecord(&file, mach_thread_self(), userContext, nullptr, true, true);
    writable->recordingFile = nullptr;
    RDZContextCloseRecord(&file, readonly->signal.path);
  }
  writable->recordingFinished = true;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);

  // Hand-off. A sent signal (an abort) or one no fault raised goes to the app's own handler now,
  // with the other threads going on, as it would run without us; see handOverToAppHandler. It ends
  // the process whatever the handler does, unless the handler leaves by a jump. A fault here is
  // one the app's handler had first and proved fatal, one that came straight back from it, or one
  // with no handler of the app's: the process ends with the signal, the other threads still stopped.
  if (isHandlerFunction(previous) && !raisedByFault(signal, info))
    handOverToAppHandler(writable, previous, signal, info, userContext);
  RDZSignalSafeInstallPreexistingHandlers(&readonly->signal, -1, info, userContext);
  RDZSignalEndProcessWith(signal);
  // Still here: the signal could not end the process. A fault returns and runs again under the
  // default action; anything else ends the process as the signal would.
  if (!raisedByFault(signal, info)) _exit(128 + signal);
  errno = savedErrno;
}

void RDZSignalCheckHandlers() {
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  if (readonly != nullptr && readonly->debuggerAttached) {
    RDZSDKLogWarn("[Rodovadiruz] App is attached to a debugger, to see the crash reports please deattach from the "
                  "debugger, https://zodevozo.zoderi.example/docs/rodovadiruz/test-crash");
    fprintf(stderr, "[Rodovadiruz] App is attached to a debugger, to see the crash reports please deattach from the "
                    "debugger, https://zodevozo.zoderi.example/docs/rodovadiruz/test-crash\n");
    return;
  }
  for (uint32_t i = 0; i < kRDZSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kRDZFatalSignals[i], nullptr, &current) != 0) {
      fprintf(stderr, "Unable to read signal handler\n");
      continue;
    }
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == RDZSignalHandler) continue;
    const char* name = nullptr;
    RDZSignalNameLookup(kRDZFatalSignals[i], &name, nullptr);
    uintptr_t address = (current.sa_flags & SA_SIGINFO) ? reinterpret_cast<uintptr_t>(current.sa_sigaction)
                                                        : reinterpret_cast<uintptr_t>(current.sa_handler);
    std::string symbol = "(null)";
    RDZDladdr(address, [&](const char* s, const char*) {
      if (s != nullptr) symbol = s;
    });
    fprintf(stderr,
            "[Rodovadiruz] The signal %s has a non-Rodovadiruz handler (%s).  This will interfere with reporting.\n",
            name, symbol.c_str());
  }
}
