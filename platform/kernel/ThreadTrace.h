// Stopping the other threads of this process whatever their signal masks: a helper process that
// shares this address space attaches to each of them with ptrace, takes its registers and holds it
// until released. Crash-time code: no allocation, no locks, raw system calls only.
#pragma once

#include <cstdint>

#include "platform/kernel/MachTask.h"

// The threads of this process that a whole-task stop found outside its list (past the list's
// capacity, or started after it was taken): how many it holds and how many ran on. Not counted when
// the helper had not finished stopping them within its bound.
struct ThreadTraceUnlisted {
  uint32_t stopped;
  uint32_t running;
  bool counted;
};

// What became of one thread of a stop request.
enum ThreadTraceOutcome : uint8_t {
  kThreadTraceRunning = 0,  // not stopped: ptrace refused it (or it did not stop in time)
  kThreadTraceStopped,      // stopped by the helper; its registers are held
  kThreadTraceGone,         // ended before it could be stopped
};

// Stops every thread of threads but the calling one; outcome[i] tells what became of threads[i].
// Returns false, with every outcome kThreadTraceRunning, when no helper could be started (ptrace or
// clone refused, the process not dumpable, or a stop already in progress). A thread that ptrace refuses (a seccomp
// filter, a restrictive Yama scope, another tracer) is left running. Waits at most a few seconds for threads in
// uninterruptible sleep; a stopped thread's interrupted system call restarts when it is released.
// With takeOver (a crash), a stop another thread of this process holds is taken over instead:
// the threads it does not hold are stopped too, and it is released only by the caller. A helper
// that dies (a filter that kills on ptrace) is seen at once: the stop then holds nothing.
// With unlisted (a whole-task stop), every other thread of this process is stopped as well, however
// many there are (the helper lists them again until none is new), and counted there; the release
// lets them go with the rest.
bool ThreadTraceStop(const thread_act_t* threads, uint32_t count, uint8_t* outcome, bool takeOver,
                     ThreadTraceUnlisted* unlisted = nullptr);

// The registers of a thread the current stop holds; false for any other thread.
bool ThreadTraceState(thread_act_t thread, arm_thread_state64_t* state);

// Whether a stop is in progress (its helper started and not yet released).
bool ThreadTraceActive();

// Whether the current stop still holds its threads (false once its helper has died: they went on).
bool ThreadTraceHolding();

// Lets every held thread go on as if nothing happened, and waits for the helper to end. Only the
// thread that holds the stop (the one that took it over, after a take-over) releases it.
void ThreadTraceRelease();
