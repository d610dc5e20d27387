// Installation of the fatal-signal handlers and the handler that records and chains on.
#include "sdk/crash/capture/RDZSignal.h"

#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/kernel/MachTask.h"
#include "sdk/crash/capture/RDZProcess.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

const int kRDZFatalSignals[kRDZSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

namespace {

bool isDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool isEmpty(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == nullptr;
}

void writeSignalSection(RDZFile* file, int signal, const siginfo_t* info, int savedErrno) {
  RDZFileWriteSectionStart(file, "signal");
  RDZFileWriteHashStart(file);
  if (info != nullptr) {
    const char* name = nullptr;
    const char* codeName = nullptr;
    RDZSignalNameLookup(info->si_signo, &name, &codeName);
    RDZFileWriteHashEntryUint64(file, "number", static_cast<uint32_t>(info->si_signo));
    RDZFileWriteHashEntryUint64(file, "code", static_cast<uint32_t>(info->si_code));
    RDZFileWriteHashEntryUint64(file, "address", reinterpret_cast<uintptr_t>(info->si_addr));
    RDZFileWriteHashEntryString(file, "name", name);
    RDZFileWriteHashEntryString(file, "code_name", codeName);
  }
  (void)signal;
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

namespace {

// The saved previous action of a handled signal, or null.
const struct sigaction* previousAction(const RDZSignalReadContext* context, int signal) {
  for (uint32_t i = 0; i < kRDZSignalCount; ++i) {
    if (kRDZFatalSignals[i] == signal)
      return isEmpty(context->originalActions[i]) ? nullptr : &context->originalActions[i];
  }
  return nullptr;
}

void sleepBriefly() {
  struct timespec pause {
    0, 1000000
  };
  nanosleep(&pause, nullptr);
}

// Ends the process with the signal: its default action, and, for a signal that was sent rather than
// caused by the faulting instruction (si_code <= 0: kill, raise, abort), the signal sent again. A
// hardware fault simply returns and faults again under the default action.
void endWithSignal(int signal, const siginfo_t* info) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  if (info == nullptr || info->si_code <= 0) {
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal);
    // Delivered on return from the call; reaching here means it was blocked after all.
    _exit(128 + signal);
  }
}

}  // namespace

void RDZSignalHandler(int signal, siginfo_t* info, void* userContext) {
  int savedErrno = errno;
  errno = 0;
  RDZSDKLogWarn("Signal: %d", signal);
  if (reinterpret_cast<uintptr_t>(info) < kRDZMinimumValidAddress) info = nullptr;
  if (reinterpret_cast<uintptr_t>(userContext) < kRDZMinimumValidAddress) userContext = nullptr;

  RDZReadOnlyContext* readonly = rdzContext.readonly;
  RDZWritableContext* writable = rdzContext.writable;
  if (readonly == nullptr || writable == nullptr) {
    endWithSignal(signal, info);
    errno = savedErrno;
    return;
  }

  // A signal that was sent while the app ignores it would have changed nothing without us: not a crash.
  const struct sigaction* previous = previousAction(&readonly->signal, signal);
  if (info != nullptr && info->si_code <= 0 && previous != nullptr && (previous->sa_flags & SA_SIGINFO) == 0 &&
      previous->sa_handler == SIG_IGN) {
    RDZSDKLogInfo("Signal %d sent while ignored by the app; not a crash", signal);
    errno = savedErrno;
    return;
  }

  uint32_t self = static_cast<uint32_t>(syscall(SYS_gettid));
  if (RDZContextMarkAndCheckIfCrashed()) {
    if (writable->recordingThread == self) {
      // The recording itself faulted: what is written stays, the process ends with this signal.
      RDZSDKLogGatherEnd();
      RDZFileFlush(writable->recordingFile);
      RDZSDKLogError("Error: fault while recording a crash; ending the process");
      endWithSignal(signal, info);
      errno = savedErrno;
      return;
    }
    // Another thread records this crash: wait until it has written its record and handed the
    // signal on (which ends the process); if the process outlives that, end with this signal.
    RDZSDKLogError("Error: crash has already occurred; waiting for its recording");
    while (writable->recordingThread != 0 && !writable->recordingFinished) sleepBriefly();
    RDZSignalSafeRemoveHandlers(true);
    endWithSignal(signal, info);
    errno = savedErrno;
    return;
  }
  writable->recordingThread = self;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);

  RDZFile file;
  bool opened = RDZFileInitWithPath(&file, readonly->signal.path, false);
  if (opened) {
    RDZFileUseWriteBuffer(&file, writable->recordBuffer);
    writable->recordingFile = &file;
    writeSignalSection(&file, signal, info, savedErrno);
    RDZFileFlush(&file);
  }
  // Unblocked once the signal section is on disk (whole, whatever comes next), so that a fault
  // while recording the rest reaches this handler instead of killing silently, and so that other
  // threads can be stopped by their signal.
  sigset_t all;
  sigfillset(&all);
  if (sigprocmask(SIG_UNBLOCK, &all, nullptr) != 0) {
    RDZSDKLogError("Unable to unmask signals - we risk infinite recursion here");
  }
  if (!opened) {
    RDZSDKLogError("Unable to open signal file");
  } else {
    RDZHandler(&file, mach_thread_self(), userContext);
    writable->recordingFile = nullptr;
    RDZFileClose(&file);
  }
  writable->recordingFinished = true;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);

  // Hand-off: the handlers that were there before ours come back, and the one of this signal runs
  // now. Whatever it does, the process then ends with the original signal.
  RDZSignalSafeInstallPreexistingHandlers(&readonly->signal, signal, info, userContext);
  endWithSignal(signal, info);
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
