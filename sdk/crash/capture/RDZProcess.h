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
  // Which threads of the list this recording stopped.
  bool suspended[kMachMaxThreads];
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
// The "frame_images" section: path, build identifier, base and size of each image that holds a
// recorded frame, as they were at the crash.
bool RDZProcessRecordFrameImages(RDZProcess* process, RDZFile* file);
bool RDZProcessInit(RDZProcess* process, thread_act_t crashedThread, const void* uctx);
bool RDZProcessSuspendAllOtherThreads(RDZProcess* process);
bool RDZProcessResumeAllOtherThreads(RDZProcess* process);
bool RDZProcessGetThreadState(const RDZProcess* process, thread_act_t thread, RDZThreadContext* context);
// Whether RDZProcessGetThreadState gives thread's registers as the recording thread took them by
// a call, so that its pc is a return address.
bool RDZProcessThreadStateIsTakenByCall(const RDZProcess* process, thread_act_t thread);
bool RDZProcessRecordAllThreads(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordRuntimeInfo(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordDispatchQueueNames(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordThreadNames(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordStats(RDZProcess* process, RDZFile* file);
bool RDZHostWriteDiskUsage(RDZFile* file);
bool RDZProcessDebuggerAttached();

// Masks the 36 characters of the first "(" + UUID + ")" in text, keeping the dashes; in place.
void RDZProcessMaskUUIDs(char* text);
