// Per-thread alternate signal stacks and dispatch-queue slots, in a fixed lock-free table.
#include "platform/kernel/ThreadCrashSupport.h"

#include <sys/mman.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace {

// Large enough for the crash recording, which walks every thread's stack on it.
constexpr size_t kAltStackSize = 0x40000;
constexpr size_t kMaxRegisteredThreads = 1024;

struct QueueSlot {
  std::atomic<uint32_t> thread{0};
  std::atomic<std::atomic<const char*>*> label{nullptr};
};
QueueSlot queueSlots[kMaxRegisteredThreads];

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Owns the calling thread's stack and slot registration; undone when the thread ends.
struct ThreadState {
  void* mapping = nullptr;
  size_t mappingSize = 0;
  std::atomic<const char*> label{nullptr};
  QueueSlot* slot = nullptr;

  void prepare() {
    if (slot == nullptr) registerSlot();
    if (mapping != nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // someone else's
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = kAltStackSize + page;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return;
    mprotect(memory, page, PROT_NONE);  // an overflow of the handler itself faults instead of running into other memory
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size);
      return;
    }
    mapping = memory;
    mappingSize = size;
  }

  void registerSlot() {
    uint32_t self = currentThreadId();
    for (QueueSlot& candidate : queueSlots) {
      uint32_t expected = 0;
      if (candidate.thread.compare_exchange_strong(expected, self)) {
        candidate.label.store(&label);
        slot = &candidate;
        return;
      }
    }
  }

  ~ThreadState() {
    if (slot != nullptr) {
      slot->label.store(nullptr);
      slot->thread.store(0);
    }
    if (mapping != nullptr) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      stack_t current{};
      // Only the stack installed here is removed, and never while a handler runs on it.
      if (sigaltstack(nullptr, &current) == 0 &&
          current.ss_sp == static_cast<char*>(mapping) + (mappingSize - kAltStackSize) &&
          (current.ss_flags & SS_ONSTACK) == 0 && sigaltstack(&off, nullptr) == 0) {
        munmap(mapping, mappingSize);
      }
    }
  }
};

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

// The main thread is prepared before main runs.
__attribute__((constructor)) void prepareMainThread() { ThreadCrashSupportPrepareCurrentThread(); }

using ThreadCreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The next pthread_create behind this one: the C library's, or a sanitizer's wrapper of it.
ThreadCreateFunction nextThreadCreate() {
  static const auto function = reinterpret_cast<ThreadCreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return function;
}

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

// Not noexcept: a cancelled or exiting thread unwinds through it.
void* startPreparedThread(void* boxed) {
  ThreadStart start = *static_cast<ThreadStart*>(boxed);
  delete static_cast<ThreadStart*>(boxed);
  ThreadCrashSupportPrepareCurrentThread();
  return start.routine(start.argument);
}

}  // namespace

// Every thread, whoever starts it (std::thread, a library, the app), gets its alternate signal
// stack before its own code runs: a stack overflow on it can then still be recorded.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept {
  ThreadCreateFunction next = nextThreadCreate();
  if (next == nullptr) return EAGAIN;
  auto* start = new (std::nothrow) ThreadStart{routine, argument};
  if (start == nullptr) return next(thread, attributes, routine, argument);
  int result = next(thread, attributes, startPreparedThread, start);
  if (result != 0) delete start;
  return result;
}

void ThreadCrashSupportPrepareCurrentThread() { threadState().prepare(); }

const char* ThreadCrashSupportSetQueueLabel(const char* label) {
  ThreadState& state = threadState();
  if (state.slot == nullptr) state.registerSlot();
  return state.label.exchange(label);
}

unsigned long long ThreadCrashSupportQueueSlotAddress(unsigned thread) {
  if (thread == 0) return 0;
  for (QueueSlot& slot : queueSlots) {
    if (slot.thread.load() == thread) return reinterpret_cast<uintptr_t>(slot.label.load());
  }
  return 0;
}
