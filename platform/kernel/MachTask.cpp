// Task, thread and memory calls of the crash-time code over raw Linux system calls and /proc.
#include "platform/kernel/MachTask.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/kernel/ProcFile.h"
#include "platform/kernel/ThreadCrashSupport.h"
#include "platform/kernel/ThreadTrace.h"

namespace {

// Formats "/proc/self/task/<id>/<leaf>" without the C library's formatter (not signal-safe).
void taskPath(char* out, size_t size, thread_act_t thread, const char* leaf) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + thread % 10);
    thread /= 10;
  } while (thread != 0 && n < 15);
  size_t at = 0;
  const char* prefix = "/proc/self/task/";
  while (*prefix != '\0' && at + 1 < size) out[at++] = *prefix++;
  while (n > 0 && at + 1 < size) out[at++] = digits[--n];
  if (at + 1 < size) out[at++] = '/';
  while (*leaf != '\0' && at + 1 < size) out[at++] = *leaf++;
  out[at] = '\0';
}

bool threadExists(thread_act_t thread) {
  char path[64];
  taskPath(path, sizeof path, thread, "");
  return access(path, F_OK) == 0;
}

// Calls visit with the id of every thread of this process, listed from /proc/self/task with raw
// reads; false when the folder could not be read to its end.
template <typename Visit> bool forEachTaskThread(Visit visit) {
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[4096];
  bool whole = true;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    for (long offset = 0; offset < n;) {
      auto* entry = reinterpret_cast<ProcDirectoryEntry*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '0' || name[0] > '9') continue;
      thread_act_t id = 0;
      while (*name >= '0' && *name <= '9') id = id * 10 + static_cast<uint32_t>(*name++ - '0');
      visit(id);
    }
  }
  close(fd);
  return whole;
}

}  // namespace

task_t mach_task_self() { return static_cast<task_t>(getpid()); }

thread_act_t mach_thread_self() { return static_cast<thread_act_t>(syscall(SYS_gettid)); }

kern_return_t task_threads(task_t task, thread_act_t* list, uint32_t capacity, uint32_t* count) {
  if (list == nullptr || count == nullptr) return KERN_INVALID_ADDRESS;
  *count = 0;
  if (task != mach_task_self()) return KERN_NOT_SUPPORTED;
  bool full = false;
  bool whole = forEachTaskThread([&](thread_act_t id) {
    if (*count >= capacity) {
      full = true;
      return;
    }
    list[(*count)++] = id;
  });
  if (!whole) return KERN_FAILURE;
  return full ? KERN_RESOURCE_SHORTAGE : KERN_SUCCESS;
}

namespace {

// One slot per thread that is or was being parked. A slot is claimed by writing its thread id;
// the state moves idle -> requested (suspender) -> parked (the thread, in the handler) ->
// released (resumer) -> idle (the thread, leaving the handler). A requester that gives up moves
// requested -> abandoned, and a late handler then returns at once.
enum ParkState : int { kParkIdle = 0, kParkRequested, kParkParked, kParkReleased, kParkAbandoned };

struct ParkSlot {
  std::atomic<uint32_t> thread{0};
  std::atomic<int> state{kParkIdle};
  // Suspensions not yet resumed (Mach counts nested suspends).
  std::atomic<uint32_t> suspendCount{0};
  // Value-initialized so that the table is constant-initialized: it stays in zero pages that no
  // start-up touches, instead of being cleared by a static initializer (72 pages at every start).
  arm_thread_state64_t registers{};
};

constexpr uint32_t kParkSlots = kMachMaxThreads;
ParkSlot parkSlots[kParkSlots];
std::atomic<bool> parkHandlerInstalled{false};
constexpr int64_t kParkTimeoutNanos = 200 * 1000 * 1000;

int parkSignal() { return SIGRTMIN + 3; }

int64_t nowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Threads outside a whole-task stop's list park without a slot: they are counted, hold no
// registers, and wait together until the gate opens.
struct UnlistedPark {
  std::atomic<int> active{0};
  std::atomic<int> gateClosed{0};
  std::atomic<int> parked{0};
};
UnlistedPark unlistedPark;

ParkSlot* findSlot(thread_act_t thread, bool claim) {
  for (ParkSlot& slot : parkSlots) {
    if (slot.thread.load() == thread) return &slot;
  }
  if (!claim) return nullptr;
  for (ParkSlot& slot : parkSlots) {
    uint32_t expected = 0;
    if (slot.thread.compare_exchange_strong(expected, thread)) return &slot;
  }
  // Full: take over the slot of a thread that has ended, then that of one no stop holds (a thread
  // left out of this list may be parked by an earlier stop's; its slot is free between stops).
  for (int pass = 0; pass < 2; ++pass) {
    for (ParkSlot& slot : parkSlots) {
      uint32_t old = slot.thread.load();
      if (slot.suspendCount.load() != 0 || (pass == 0 && threadExists(old))) continue;
      int state = slot.state.load();
      if (state != kParkIdle && state != kParkAbandoned) continue;
      if (slot.thread.compare_exchange_strong(old, thread)) {
        slot.state.store(kParkIdle);
        return &slot;
      }
    }
  }
  return nullptr;
}

void futexWait(std::atomic<int>* word, int value, int64_t timeoutNanos) {
  timespec timeout{static_cast<time_t>(timeoutNanos / 1000000000), static_cast<long>(timeoutNanos % 1000000000)};
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, timeoutNanos >= 0 ? &timeout : nullptr,
          nullptr, 0);
}

void futexWake(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void parkHandler(int, siginfo_t*, void* userContext) {
  int savedErrno = errno;
  ParkSlot* slot = findSlot(mach_thread_self(), false);
  int expected = kParkRequested;
  if (slot != nullptr && slot->state.compare_exchange_strong(expected, kParkParked)) {
    thread_state_from_user_context(userContext, &slot->registers);
    futexWake(&slot->state);
    while (slot->state.load() == kParkParked) futexWait(&slot->state, kParkParked, -1);
    slot->state.store(kParkIdle);
    futexWake(&slot->state);
  } else if (unlistedPark.active.load() != 0) {
    unlistedPark.parked.fetch_add(1);
    futexWake(&unlistedPark.parked);
    while (unlistedPark.gateClosed.load() != 0) futexWait(&unlistedPark.gateClosed, 1, -1);
  }
  errno = savedErrno;
}

void installParkHandler() {
  if (parkHandlerInstalled.load()) return;
  struct sigaction action {};
  action.sa_sigaction = parkHandler;
  // Interrupted system calls restart once the thread is resumed; a parked thread takes no other
  // signal meanwhile (one that would end or divert it waits until it is resumed).
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  if (sigaction(parkSignal(), &action, nullptr) == 0) parkHandlerInstalled.store(true);
}

// Asks the thread to park; KERN_SUCCESS once the request is sent.
kern_return_t requestPark(ParkSlot* slot, thread_act_t thread) {
  installParkHandler();
  // A thread still leaving an earlier park finishes first.
  for (int64_t start = nowNanos(); slot->state.load() == kParkReleased;) {
    if (nowNanos() - start > kParkTimeoutNanos) return KERN_OPERATION_TIMED_OUT;
    futexWait(&slot->state, kParkReleased, 1000000);
  }
  slot->state.store(kParkRequested);
  if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread), parkSignal()) != 0) {
    slot->state.store(kParkIdle);
    return errno == ESRCH ? MACH_SEND_INVALID_DEST : KERN_FAILURE;
  }
  return KERN_SUCCESS;
}

// Waits for a requested park until the deadline; KERN_SUCCESS once the thread is parked. Past the
// deadline the request is withdrawn, and a late handler returns at once.
kern_return_t awaitPark(ParkSlot* slot, thread_act_t thread, int64_t deadline) {
  for (;;) {
    int state = slot->state.load();
    if (state == kParkParked) return KERN_SUCCESS;
    int64_t left = deadline - nowNanos();
    if (left <= 0) {
      int expected = kParkRequested;
      if (slot->state.compare_exchange_strong(expected, kParkAbandoned)) {
        return threadExists(thread) ? KERN_OPERATION_TIMED_OUT : MACH_SEND_INVALID_DEST;
      }
      continue;  // it parked just now
    }
    futexWait(&slot->state, state, left < 5000000 ? left : 5000000);
  }
}

kern_return_t park(ParkSlot* slot, thread_act_t thread) {
  kern_return_t result = requestPark(slot, thread);
  return result == KERN_SUCCESS ? awaitPark(slot, thread, nowNanos() + kParkTimeoutNanos) : result;
}

bool inList(const thread_act_t* threads, uint32_t count, thread_act_t thread) {
  for (uint32_t i = 0; i < count; ++i) {
    if (threads[i] == thread) return true;
  }
  return false;
}

// Every thread of the task outside the list (and but the caller): asked to park when park is set,
// each without a slot (returns how many were asked); otherwise only counted as running.
uint32_t parkOrCountUnlisted(const thread_act_t* threads, uint32_t count, bool park, thread_stop_unlisted_t* unlisted) {
  *unlisted = {};
  if (park) {
    installParkHandler();
    unlistedPark.gateClosed.store(1);
    unlistedPark.parked.store(0);
    unlistedPark.active.store(1);
  }
  thread_act_t self = mach_thread_self();
  uint32_t asked = 0;
  forEachTaskThread([&](thread_act_t thread) {
    if (thread == self || inList(threads, count, thread)) return;
    if (!park) {
      ++unlisted->running;
    } else if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread), parkSignal()) == 0) {
      ++asked;
    }
  });
  return asked;
}

// Waits until the deadline for the asked threads outside the list to park, and counts them.
void awaitUnlistedParks(uint32_t asked, int64_t deadline, thread_stop_unlisted_t* unlisted) {
  for (;;) {
    int parked = unlistedPark.parked.load();
    int64_t left = deadline - nowNanos();
    if (static_cast<uint32_t>(parked) >= asked || left <= 0) break;
    futexWait(&unlistedPark.parked, parked, left < 5000000 ? left : 5000000);
  }
  uint32_t parked = static_cast<uint32_t>(unlistedPark.parked.load());
  unlisted->stopped = parked < asked ? parked : asked;
  unlisted->running = asked - unlisted->stopped;
}

// Parks every thread of the list whose outcome is THREAD_STOP_RUNNING, and with unlisted every
// thread of the task outside the list: all are asked at once, and all are waited for on one bound,
// so that threads that never answer (they block every signal) cost that bound once, not each. The
// outcomes become THREAD_STOP_PARKED or THREAD_STOP_GONE.
void parkAll(const thread_act_t* threads, uint32_t count, uint8_t* outcome, thread_stop_unlisted_t* unlisted) {
  ParkSlot* slots[kMachMaxThreads];
  for (uint32_t i = 0; i < count && i < kMachMaxThreads; ++i) {
    slots[i] = nullptr;
    if (outcome[i] != THREAD_STOP_RUNNING) continue;
    ParkSlot* slot = findSlot(threads[i], true);
    if (slot == nullptr) continue;
    if (slot->suspendCount.load() > 0) {
      slot->suspendCount.fetch_add(1);
      outcome[i] = THREAD_STOP_PARKED;
      continue;
    }
    kern_return_t sent = requestPark(slot, threads[i]);
    if (sent == MACH_SEND_INVALID_DEST) outcome[i] = THREAD_STOP_GONE;
    if (sent == KERN_SUCCESS) slots[i] = slot;
  }
  uint32_t unlistedAsked = unlisted != nullptr ? parkOrCountUnlisted(threads, count, true, unlisted) : 0;
  int64_t deadline = nowNanos() + kParkTimeoutNanos;
  for (uint32_t i = 0; i < count && i < kMachMaxThreads; ++i) {
    if (slots[i] == nullptr) continue;
    kern_return_t parked = awaitPark(slots[i], threads[i], deadline);
    if (parked == KERN_SUCCESS) {
      slots[i]->suspendCount.store(1);
      outcome[i] = THREAD_STOP_PARKED;
    }
    if (parked == MACH_SEND_INVALID_DEST) outcome[i] = THREAD_STOP_GONE;
  }
  if (unlisted != nullptr) awaitUnlistedParks(unlistedAsked, deadline, unlisted);
}

void unpark(ParkSlot* slot) {
  slot->state.store(kParkReleased);
  futexWake(&slot->state);
}

void releaseUnlistedParks() {
  if (unlistedPark.active.exchange(0) == 0) return;
  unlistedPark.gateClosed.store(0);
  futexWake(&unlistedPark.gateClosed);
}

}  // namespace

void thread_state_from_user_context(const void* userContext, arm_thread_state64_t* state) {
  memset(state, 0, sizeof *state);
  if (userContext == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(userContext);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R8,
                       REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (unsigned i = 0; i < sizeof order / sizeof order[0]; ++i) state->x[i] = static_cast<uint64_t>(g[order[i]]);
  state->fp = static_cast<uint64_t>(g[REG_RBP]);
  state->sp = static_cast<uint64_t>(g[REG_RSP]);
  state->pc = static_cast<uint64_t>(g[REG_RIP]);
  state->cpsr = static_cast<uint32_t>(g[REG_EFL]);
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  for (int i = 0; i < 29; ++i) state->x[i] = m.regs[i];
  state->fp = m.regs[29];
  state->lr = m.regs[30];
  state->sp = m.sp;
  state->pc = m.pc;
  state->cpsr = static_cast<uint32_t>(m.pstate);
#endif
}

kern_return_t thread_suspend(thread_act_t thread) {
  if (thread == mach_thread_self()) return KERN_FAILURE;  // it could never be resumed
  ParkSlot* slot = findSlot(thread, true);
  if (slot == nullptr) return KERN_RESOURCE_SHORTAGE;
  if (slot->suspendCount.load() > 0) {
    slot->suspendCount.fetch_add(1);
    return KERN_SUCCESS;
  }
  kern_return_t result = park(slot, thread);
  if (result == KERN_SUCCESS) slot->suspendCount.store(1);
  return result;
}

kern_return_t thread_resume(thread_act_t thread) {
  ParkSlot* slot = findSlot(thread, false);
  if (slot == nullptr || slot->suspendCount.load() == 0) {
    return threadExists(thread) ? KERN_FAILURE : MACH_SEND_INVALID_DEST;
  }
  if (slot->suspendCount.fetch_sub(1) == 1) unpark(slot);
  return KERN_SUCCESS;
}

kern_return_t task_suspend_threads(const thread_act_t* threads, uint32_t count, bool parkBySignal, uint8_t* outcome,
                                   thread_stop_unlisted_t* unlisted) {
  if (threads == nullptr || outcome == nullptr) return KERN_INVALID_ADDRESS;
  ThreadTraceUnlisted traced{};
  bool started = ThreadTraceStop(threads, count, outcome, parkBySignal, unlisted != nullptr ? &traced : nullptr);
  bool anyTraced = false;
  for (uint32_t i = 0; i < count; ++i) anyTraced = anyTraced || outcome[i] == kThreadTraceStopped;
  anyTraced = anyTraced || traced.stopped > 0;
  // A helper that could stop none (ptrace refused for every thread) holds nothing.
  if (started && !anyTraced) ThreadTraceRelease();
  thread_act_t self = mach_thread_self();
  kern_return_t result = KERN_SUCCESS;
  for (uint32_t i = 0; i < count; ++i) {
    if (threads[i] == self) {
      outcome[i] = THREAD_STOP_SELF;
      continue;
    }
    if (outcome[i] == kThreadTraceStopped) {
      outcome[i] = THREAD_STOP_TRACED;
      continue;
    }
    if (outcome[i] == kThreadTraceGone) {
      outcome[i] = THREAD_STOP_GONE;
      continue;
    }
    outcome[i] = THREAD_STOP_RUNNING;
  }
  // The helper that holds the listed threads holds the others too; without one they are parked by
  // signal with the listed ones, or left running.
  bool unlistedBySignal = unlisted != nullptr && !(anyTraced && ThreadTraceHolding());
  if (unlisted != nullptr && !unlistedBySignal) {
    *unlisted = {traced.stopped, traced.running};
    // A helper still stopping them past its bound: counted at their worst, as running.
    if (!traced.counted) parkOrCountUnlisted(threads, count, false, unlisted);
  }
  if (parkBySignal) {
    parkAll(threads, count, outcome, unlistedBySignal ? unlisted : nullptr);
  } else if (unlistedBySignal) {
    parkOrCountUnlisted(threads, count, false, unlisted);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (outcome[i] == THREAD_STOP_RUNNING) result = KERN_OPERATION_TIMED_OUT;
  }
  if (unlisted != nullptr && unlisted->running > 0) result = KERN_OPERATION_TIMED_OUT;
  return result;
}

bool task_traced_threads_held() { return ThreadTraceHolding(); }

kern_return_t task_resume_threads(const thread_act_t* threads, uint32_t count, uint8_t* outcome) {
  if (threads == nullptr || outcome == nullptr) return KERN_INVALID_ADDRESS;
  kern_return_t result = KERN_SUCCESS;
  bool traced = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (outcome[i] == THREAD_STOP_PARKED && thread_resume(threads[i]) != KERN_SUCCESS) result = KERN_FAILURE;
    traced = traced || outcome[i] == THREAD_STOP_TRACED;
    outcome[i] = THREAD_STOP_RUNNING;
  }
  // Only the stop these threads were held by is released (another caller's stop is its own).
  if (traced) ThreadTraceRelease();
  releaseUnlistedParks();
  return result;
}

kern_return_t thread_get_state(thread_act_t thread, int flavor, void* state, uint32_t* count) {
  if (state == nullptr || count == nullptr) return KERN_INVALID_ADDRESS;
  if (flavor != ARM_THREAD_STATE64 || *count < ARM_THREAD_STATE64_COUNT) return KERN_INVALID_ARGUMENT;
  if (thread == mach_thread_self()) return KERN_FAILURE;
  if (ThreadTraceState(thread, static_cast<arm_thread_state64_t*>(state))) {
    *count = ARM_THREAD_STATE64_COUNT;
    return KERN_SUCCESS;
  }
  ParkSlot* slot = findSlot(thread, true);
  if (slot == nullptr) return KERN_RESOURCE_SHORTAGE;
  bool parkedHere = false;
  if (slot->suspendCount.load() == 0) {
    kern_return_t result = park(slot, thread);
    if (result != KERN_SUCCESS) return result;
    parkedHere = true;
  }
  memcpy(state, &slot->registers, sizeof slot->registers);
  *count = ARM_THREAD_STATE64_COUNT;
  if (parkedHere) unpark(slot);
  return KERN_SUCCESS;
}

kern_return_t vm_read_overwrite(task_t task, vm_address_t address, vm_size_t size, void* out, vm_size_t* outSize) {
  if (outSize != nullptr) *outSize = 0;
  if (out == nullptr) return KERN_INVALID_ADDRESS;
  if (size == 0) return KERN_SUCCESS;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  ssize_t n = process_vm_readv(static_cast<pid_t>(task), &local, 1, &remote, 1, 0);
  if (n < 0 || static_cast<vm_size_t>(n) != size) return KERN_INVALID_ADDRESS;
  if (outSize != nullptr) *outSize = size;
  return KERN_SUCCESS;
}

namespace {

uint64_t parseHex(const char** at) {
  uint64_t value = 0;
  for (;; ++*at) {
    char c = **at;
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
}

}  // namespace

kern_return_t vm_stack_region(vm_address_t address, vm_address_t* start, vm_address_t* end) {
  if (start == nullptr || end == nullptr) return KERN_INVALID_ADDRESS;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return KERN_FAILURE;
  constexpr uint64_t kReach = 64 * 1024;
  char buffer[4096];
  size_t held = 0;
  bool found = false;
  for (bool more = true; more && !found;) {
    ssize_t n = read(fd, buffer + held, sizeof buffer - 1 - held);
    if (n < 0 && errno == EINTR) continue;
    more = n > 0;
    if (n > 0) held += static_cast<size_t>(n);
    buffer[held] = '\0';
    // Whole lines only; a partial last line waits for the next read.
    size_t consumed = 0;
    for (;;) {
      char* newline = static_cast<char*>(memchr(buffer + consumed, '\n', held - consumed));
      if (newline == nullptr) break;
      *newline = '\0';
      const char* at = buffer + consumed;
      consumed = static_cast<size_t>(newline - buffer) + 1;
      uint64_t low = parseHex(&at);
      if (*at++ != '-') continue;
      uint64_t high = parseHex(&at);
      bool readable = at[0] == ' ' && at[1] == 'r';
      if (!readable) continue;
      if ((low <= address && address < high) || (low > address && low - address <= kReach)) {
        *start = low <= address ? low : address;
        *end = high;
        found = true;
        break;
      }
    }
    if (consumed == 0 && held == sizeof buffer - 1) held = 0;  // a line longer than the buffer: drop it
    memmove(buffer, buffer + consumed, held - consumed);
    held -= consumed;
  }
  close(fd);
  return found ? KERN_SUCCESS : KERN_INVALID_ADDRESS;
}

kern_return_t thread_identifier_info(thread_act_t thread, thread_identifier_info_data_t* out) {
  if (out == nullptr) return KERN_INVALID_ADDRESS;
  if (!threadExists(thread)) return MACH_SEND_INVALID_DEST;
  out->thread_id = thread;
  out->thread_handle = 0;
  out->dispatch_qaddr = ThreadCrashSupportQueueSlotAddress(thread);
  return KERN_SUCCESS;
}

kern_return_t thread_get_name(thread_act_t thread, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return KERN_INVALID_ADDRESS;
  buffer[0] = '\0';
  char path[64];
  taskPath(path, sizeof path, thread, "comm");
  long n = procReadFile(path, buffer, size);
  if (n < 0) return MACH_SEND_INVALID_DEST;
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  return KERN_SUCCESS;
}

kern_return_t host_statistics64(vm_statistics64_data_t* out, uint64_t pageSize) {
  if (out == nullptr || pageSize == 0) return KERN_INVALID_ADDRESS;
  char text[8192];
  if (procReadFile("/proc/meminfo", text, sizeof text) <= 0) return KERN_FAILURE;
  uint64_t freeKB = 0, activeKB = 0, inactiveKB = 0, wiredKB = 0;
  if (!procFindNumber(text, "MemFree:", &freeKB) || !procFindNumber(text, "Active:", &activeKB) ||
      !procFindNumber(text, "Inactive:", &inactiveKB)) {
    return KERN_FAILURE;
  }
  procFindNumber(text, "Unevictable:", &wiredKB);
  out->free_count = freeKB * 1024 / pageSize;
  out->active_count = activeKB * 1024 / pageSize;
  out->inactive_count = inactiveKB * 1024 / pageSize;
  out->wire_count = wiredKB * 1024 / pageSize;
  return KERN_SUCCESS;
}

kern_return_t task_basic_info(mach_task_basic_info_data_t* out) {
  if (out == nullptr) return KERN_INVALID_ADDRESS;
  char text[256];
  if (procReadFile("/proc/self/statm", text, sizeof text) <= 0) return KERN_FAILURE;
  uint64_t pages[2] = {0, 0};
  const char* at = text;
  for (uint64_t& value : pages) {
    while (*at == ' ') ++at;
    if (*at < '0' || *at > '9') return KERN_FAILURE;
    while (*at >= '0' && *at <= '9') value = value * 10 + static_cast<uint64_t>(*at++ - '0');
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  out->virtual_size = pages[0] * page;
  out->resident_size = pages[1] * page;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return KERN_FAILURE;
  out->user_time = {static_cast<int64_t>(usage.ru_utime.tv_sec), static_cast<int32_t>(usage.ru_utime.tv_usec)};
  out->system_time = {static_cast<int64_t>(usage.ru_stime.tv_sec), static_cast<int32_t>(usage.ru_stime.tv_usec)};
  return KERN_SUCCESS;
}
