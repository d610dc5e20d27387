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
};

// Whether two thread names denote the same thread.
bool RDZProcessIsSameThread(thread_act_t a, thread_act_t b);

bool RDZHandler(RDZFile* file, thread_act_t crashedThread, const void* uctx);
bool RDZProcessInit(RDZProcess* process, thread_act_t crashedThread, const void* uctx);
bool RDZProcessSuspendAllOtherThreads(RDZProcess* process);
bool RDZProcessResumeAllOtherThreads(RDZProcess* process);
bool RDZProcessGetThreadState(const RDZProcess* process, thread_act_t thread, RDZThreadContext* context);
bool RDZProcessRecordAllThreads(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordRuntimeInfo(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordDispatchQueueNames(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordThreadNames(RDZProcess* process, RDZFile* file);
bool RDZProcessRecordStats(RDZProcess* process, RDZFile* file);
bool RDZHostWriteDiskUsage(RDZFile* file);
bool RDZProcessDebuggerAttached();

// Masks the 36 characters of the first "(" + UUID + ")" in text, keeping the dashes; in place.
void RDZProcessMaskUUIDs(char* text);
