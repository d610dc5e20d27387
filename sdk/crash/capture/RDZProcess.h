// The common crash recording: every thread's registers and stack, runtime hints, names and statistics.
#pragma once

#include <cstdint>

#include "platform/kernel/MachTask.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/capture/RDZThreadContext.h"

struct RDZProcess {
  task_t task;
  thread_act_t thisThread;
  thread_act_t crashedThread;
  thread_act_t threads[kMachMaxThreads];
  uint32_t threadCount;
  const void* uctx;
  // The crashed thread's registers when the caller knows them better than the thread itself (an
  // exception's throw site); null otherwise.
  const RDZThreadContext* crashedContext;
  // What became of each thread of the list when this recording stopped them (thread_stop_outcome_t).
  uint8_t stopOutcome[kMachMaxThreads];
  // The threads of the task past the list's capacity (or started after it was taken): stopped with
  // the others and counted, not recorded one by one.
  thread_stop_unlisted_t unlisted;
  // Whether a thread that ptrace cannot stop may be parked by signal instead (a crash), or is left
  // running (a record the process lives on after: a signal would cut the thread's system call).
  bool parkBySignal;
  // The binary-image nodes that hold a recorded frame (bit per node index).
  uint64_t imagesWithFrames[1024 / 64];
};

// Whether two thread names denote the same thread.
bool RDZProcessIsSameThread(thread_act_t a, thread_act_t b);

// The common recording: the crashed marker, every other thread stopped, the process sections, the
// threads resumed.
bool RDZHandler(RDZFile* file, thread_act_t crashedThread, const void* uctx);
// The recording with its choices: crashedContext as RDZProcess's; keepSuspended leaves every
// other thread stopped when it returns (a crash: the process is about to end, and no thread may
// run on, exit or come back early from a system call meanwhile); only a recording with
// markCrashed leaves the crashed marker. The marker comes first, so that a recording cut short by
// a kill still tells the next launch.
bool RDZHandlerRecord(RDZFile* file, thread_act_t crashedThread, const void* uctx,
                      const RDZThreadContext* crashedContext, bool keepSuspended, bool markCrashed);
// Lets the threads that a recording with keepSuspended left stopped go on (a crash handed to a
// handler that repaired it). Safe in a signal handler.
bool RDZProcessResumeHeldThreads();
// The "frame_images" section: path, build identifier, base and size of each image that holds a
// recorded frame, as they were at the crash.
bool RDZProcessRecordFrameImages(RDZProcess* process, RDZFile* file);
// The crashed thread leads the list and the recording thread follows it, whatever the number of
// threads; the others follow as the kernel lists them, up to the list's capacity.
bool RDZProcessInit(RDZProcess* process, thread_act_t crashedThread, const void* uctx);
// Stops every other thread of the task, those past the list too; false when some ran on (each
// listed one is marked "running" in the threads record, the others are counted).
bool RDZProcessSuspendAllOtherThreads(RDZProcess* process);
bool RDZProcessResumeAllOtherThreads(RDZProcess* process);
// Whether the thread at index of the list ran on through the recording (it could not be stopped).
bool RDZProcessThreadRanOn(const RDZProcess* process, uint32_t index);
bool RDZProcessGetThreadState(const RDZProcess* process, thread_act_t thread, RDZThreadContext* context);
// Whether RDZProcessGetThreadState gives thread's registers as the recording thread took them by
// a call, so that its pc is a return address.
bool RDZProcessThreadStateIsTakenByCall(const RDZProcess* process, thread_act_t thread);
bool RDZProcessRecordAllThreads(RDZProcess* process, RDZFile* file);
// The "threads_not_listed" section, when the task had threads past the list: how many ("count"),
// and how many of them ran on through the recording ("running").
bool RDZProcessRecordUnlistedThreads(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordRuntimeInfo(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordDispatchQueueNames(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordThreadNames(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordStats(RDZProcess* process, RDZFile* file);
bool RDZHostWriteDiskUsage(RDZFile* file);
bool RDZProcessDebuggerAttached();

// Masks the 36 characters of the first "(" + UUID + ")" in text, keeping the dashes; in place.
void RDZProcessMaskUUIDs(char* text);
