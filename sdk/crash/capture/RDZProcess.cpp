// The common crash recording of every handler, and the debugger check.
#include "sdk/crash/capture/RDZProcess.h"

#include <cstring>
#include <unistd.h>

#include "platform/kernel/Sysctl.h"
#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUnwind.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

const char* const kRegisterNames[29] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",
                                        "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19",
                                        "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28"};

constexpr uint32_t kRecursionThreshold = 10;

// A crash-information record as images publish it (version 5 layout, 56 bytes).
struct CrashInfoRecord {
  uint32_t version;
  uint32_t pad;
  uint64_t message;
  uint64_t signature;
  uint64_t backtrace;
  uint64_t message2;
  uint64_t reserved;
  uint64_t reserved2;
};

void writeRegisters(RDZFile* file, const RDZThreadContext& context) {
  RDZFileWriteHashKey(file, "registers");
  RDZFileWriteHashStart(file);
  for (int i = 0; i < 29; ++i) RDZFileWriteHashEntryUint64(file, kRegisterNames[i], context.ss.x[i]);
  RDZFileWriteHashEntryUint64(file, "fp", RDZThreadContextGetFP(&context));
  RDZFileWriteHashEntryUint64(file, "sp", RDZThreadContextGetSP(&context));
  RDZFileWriteHashEntryUint64(file, "lr", RDZThreadContextGetLR(&context));
  RDZFileWriteHashEntryUint64(file, "pc", RDZThreadContextGetPC(&context));
  RDZFileWriteHashEntryUint64(file, "cpsr", context.ss.cpsr);
  RDZFileWriteHashEnd(file);
}

void markImageWithFrame(RDZProcess* process, uint64_t pc) {
  int index = RDZBinaryImageSafeFindImageIndexForAddress(pc);
  if (index >= 0) process->imagesWithFrames[index / 64] |= uint64_t{1} << (index % 64);
}

// The threads a crash recording left stopped, to let them go should the crash be repaired.
struct HeldThreads {
  thread_act_t threads[kMachMaxThreads];
  uint8_t outcome[kMachMaxThreads];
  uint32_t count;
};
HeldThreads heldThreads;

uint32_t currentLogLevel() {
  return rdzContext.writable != nullptr ? rdzContext.writable->internalLogging.logLevel : 1;
}

void setLogLevel(uint32_t level) {
  if (rdzContext.writable != nullptr) rdzContext.writable->internalLogging.logLevel = level;
}

}  // namespace

// Thread names here are kernel thread ids, which carry no generation bits: only equal ids match.
bool RDZProcessIsSameThread(thread_act_t a, thread_act_t b) { return a == b; }

bool RDZProcessInit(RDZProcess* process, thread_act_t crashedThread, const void* uctx) {
  if (process == nullptr) return false;
  memset(process, 0, sizeof *process);
  process->task = mach_task_self();
  process->thisThread = mach_thread_self();
  process->crashedThread = crashedThread;
  process->uctx = uctx;
  // The crashed thread leads the list (and so every per-thread section): its record is written
  // first. It and the recording thread are listed whatever the list's capacity leaves out.
  uint32_t first = 0;
  process->threads[first++] = crashedThread;
  if (!RDZProcessIsSameThread(process->thisThread, crashedThread)) process->threads[first++] = process->thisThread;
  uint32_t listed = 0;
  kern_return_t result = task_threads(process->task, process->threads + first, kMachMaxThreads - first, &listed);
  uint32_t count = first;
  for (uint32_t i = first; i < first + listed; ++i) {
    thread_act_t thread = process->threads[i];
    if (RDZProcessIsSameThread(thread, crashedThread) || RDZProcessIsSameThread(thread, process->thisThread)) continue;
    process->threads[count++] = thread;
  }
  process->threadCount = count;
  if (result != KERN_SUCCESS && result != KERN_RESOURCE_SHORTAGE) {
    RDZSDKLogError("Error: unable to get task threads");
    return false;
  }
  return true;
}

// Every thread is stopped at once, whatever its signal mask (by ptrace from a helper process);
// one that cannot be stopped must not leave the ones after it running. Only the threads stopped
// here are let go.
bool RDZProcessSuspendAllOtherThreads(RDZProcess* process) {
  kern_return_t result = task_suspend_threads(process->threads, process->threadCount, process->parkBySignal,
                                              process->stopOutcome, &process->unlisted);
  if (process->unlisted.stopped + process->unlisted.running > 0) {
    RDZSDKLogWarn("%u more threads not listed (%u of them running)",
                  process->unlisted.stopped + process->unlisted.running, process->unlisted.running);
  }
  if (result == KERN_SUCCESS) return true;
  for (uint32_t i = 0; i < process->threadCount; ++i) {
    if (process->stopOutcome[i] == THREAD_STOP_RUNNING)
      RDZSDKLogError("Unable to suspend thread %d", static_cast<int>(process->threads[i]));
  }
  return false;
}

bool RDZProcessResumeAllOtherThreads(RDZProcess* process) {
  return task_resume_threads(process->threads, process->threadCount, process->stopOutcome) == KERN_SUCCESS;
}

// Whether the thread at index ran on through the recording: neither stopped nor the recording or
// crashed thread, and not ended.
bool RDZProcessThreadRanOn(const RDZProcess* process, uint32_t index) {
  if (index >= process->threadCount) return false;
  uint8_t outcome = process->stopOutcome[index];
  // A thread stopped by ptrace went on when the helper that held it died.
  bool freed = outcome == THREAD_STOP_TRACED && !task_traced_threads_held();
  if (outcome != THREAD_STOP_RUNNING && !freed) return false;
  thread_act_t thread = process->threads[index];
  return !RDZProcessIsSameThread(thread, process->thisThread) &&
         !RDZProcessIsSameThread(thread, process->crashedThread);
}

// Whether the registers of thread are those of the recording thread where it asked for them (its
// pc then is a return address), rather than where a fault or a stop left it.
bool RDZProcessThreadStateIsTakenByCall(const RDZProcess* process, thread_act_t thread) {
  if (RDZProcessIsSameThread(thread, process->crashedThread) &&
      (process->crashedContext != nullptr || process->uctx != nullptr))
    return false;
  return RDZProcessIsSameThread(thread, process->thisThread);
}

__attribute__((noinline)) bool RDZProcessGetThreadState(const RDZProcess* process, thread_act_t thread,
                                                        RDZThreadContext* context) {
  if (reinterpret_cast<uintptr_t>(context) < kRDZMinimumValidAddress || process == nullptr) {
    RDZSDKLogError("Invalid context supplied");
    return false;
  }
  if (RDZProcessIsSameThread(thread, process->crashedThread)) {
    if (process->crashedContext != nullptr) {
      *context = *process->crashedContext;
      return true;
    }
    if (process->uctx != nullptr) {
      RDZThreadContextFromUserContext(process->uctx, context);
      return true;
    }
  }
  if (RDZProcessThreadStateIsTakenByCall(process, thread)) {
    RDZSDKLogDebug("Faking current thread");
    memset(context, 0, sizeof *context);
    // The caller's frame stays alive while its stack is walked, so the walk starts there.
    auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    auto* frame = static_cast<uintptr_t*>(__builtin_frame_address(0));
    context->ss.pc = pc;
#if defined(__aarch64__)
    context->ss.lr = pc;
#endif
    context->ss.fp = frame != nullptr ? frame[0] : 0;
    // The caller's stack pointer once this call has returned: above this frame's saved fp and return address.
    context->ss.sp = reinterpret_cast<uintptr_t>(frame) + 16;
    return true;
  }
  memset(context, 0, sizeof *context);
  // A thread that ran on has no registers to give that would still be true; none is asked for
  // them (asking would signal it).
  for (uint32_t i = 0; i < process->threadCount; ++i) {
    if (process->threads[i] == thread && RDZProcessThreadRanOn(process, i)) return true;
  }
  uint32_t count = ARM_THREAD_STATE64_COUNT;
  kern_return_t result = thread_get_state(thread, ARM_THREAD_STATE64, &context->ss, &count);
  // A thread that ended meanwhile, or one that blocks every signal and so cannot be stopped on this
  // platform, is written with zero registers rather than cutting the threads record short.
  if (result == MACH_SEND_INVALID_DEST || result == KERN_OPERATION_TIMED_OUT) {
    memset(context, 0, sizeof *context);
    return true;
  }
  if (result != KERN_SUCCESS) {
    RDZSDKLogError("Failed to get thread state via thread_get_state for thread: %i", static_cast<int>(thread));
    return false;
  }
  return true;
}

namespace {

// One thread's object of the threads array; false when its state could not be read (nothing is
// written then).
bool recordThread(RDZProcess* process, RDZFile* file, uint32_t i) {
  thread_act_t thread = process->threads[i];
  RDZSDKLogInfo("recording thread %d data", static_cast<int>(thread));
  RDZThreadContext context;
  RDZUnwindContext unwind;
  bool ok = RDZProcessGetThreadState(process, thread, &context);
  if (!ok) RDZSDKLogError("Unable to get thread state");
  if (ok && !RDZUnwindInit(&unwind, &context)) {
    RDZSDKLogError("Unable to init unwind context");
    ok = false;
  }
  if (!ok) return false;
  unwind.firstPCIsReturnAddress = RDZProcessThreadStateIsTakenByCall(process, thread);

  RDZFileWriteHashStart(file);
  writeRegisters(file, context);
  RDZFileWriteHashKey(file, "stacktrace");
  RDZFileWriteArrayStart(file);
  uint32_t savedLevel = currentLogLevel();
  uint64_t repeatedPC = 0;
  uint32_t repeatCount = 0;
  uint64_t markedPC = 0;
  while (RDZUnwindNextFrame(&unwind)) {
    uint64_t pc = RDZUnwindGetPC(&unwind);
    uint32_t count = RDZUnwindGetStackRepeatCount(&unwind);
    if (pc != markedPC) {
      markImageWithFrame(process, pc);
      markedPC = pc;
    }
    if (repeatedPC != 0 && repeatedPC == pc) {
      repeatCount = count;
      continue;
    }
    if (count < kRecursionThreshold || repeatedPC != 0) {
      if (repeatedPC != 0) setLogLevel(savedLevel);
      RDZFileWriteArrayEntryUint64(file, pc);
    } else {
      RDZSDKLogWarn("Possible infinite recursion - suppressing logging");
      setLogLevel(RDZSDKLogLevelWarn);
      repeatedPC = pc;
    }
  }
  RDZFileWriteArrayEnd(file);
  if (RDZProcessIsSameThread(thread, process->crashedThread)) RDZFileWriteHashEntryBoolean(file, "crashed", true);
  // Its registers and stack are unknown, and it may have changed what the record shows.
  if (RDZProcessThreadRanOn(process, i)) RDZFileWriteHashEntryBoolean(file, "running", true);
  if (repeatedPC != 0) {
    RDZFileWriteHashEntryUint64(file, "repeated_pc", repeatedPC);
    RDZFileWriteHashEntryUint64(file, "repeat_count", repeatCount);
  }
  if (unwind.limitReached) {
    // The stack was cut: the rest is walked only to say how much of it is missing.
    setLogLevel(RDZSDKLogLevelWarn);
    uint64_t dropped = RDZUnwindCountRemainingFrames(&unwind);
    if (dropped > 0) RDZFileWriteHashEntryUint64(file, "frames_dropped", dropped);
  }
  setLogLevel(savedLevel);
  RDZFileWriteHashEnd(file);
  return true;
}

void startThreads(RDZFile* file) {
  RDZFileWriteSectionStart(file, "threads");
  RDZFileWriteArrayStart(file);
}

// Writes the threads from first on and closes the section; a thread whose state cannot be read
// ends the array there, keeping the file well-formed.
bool recordThreadsFrom(RDZProcess* process, RDZFile* file, uint32_t first) {
  for (uint32_t i = first; i < process->threadCount; ++i) {
    if (recordThread(process, file, i)) continue;
    RDZSDKLogError("Failed to record thread state. Closing threads JSON to prevent malformed crash report.");
    RDZFileWriteArrayEnd(file);
    RDZFileWriteSectionEnd(file);
    return false;
  }
  RDZFileWriteArrayEnd(file);
  RDZFileWriteSectionEnd(file);
  RDZSDKLogInfo("Completed recording all thread data");
  return true;
}

}  // namespace

bool RDZProcessRecordAllThreads(RDZProcess* process, RDZFile* file) {
  startThreads(file);
  return recordThreadsFrom(process, file, 0);
}

bool RDZProcessRecordUnlistedThreads(RDZProcess* process, RDZFile* file) {
  uint32_t count = process->unlisted.stopped + process->unlisted.running;
  if (count == 0) return true;
  RDZFileWriteSectionStart(file, "threads_not_listed");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryUint64(file, "count", count);
  RDZFileWriteHashEntryUint64(file, "running", process->unlisted.running);
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

void RDZProcessMaskUUIDs(char* text) {
  if (text == nullptr) return;
  size_t length = strlen(text);
  for (size_t open = 0; open + 37 < length; ++open) {
    if (text[open] != '(' || text[open + 37] != ')') continue;
    for (size_t i = open + 1; i < open + 37; ++i) {
      if (text[i] != '-') text[i] = '*';
    }
    return;
  }
}

bool RDZProcessRecordRuntimeInfo(RDZProcess* process, RDZFile* file) {
  RDZThreadContext crashed;
  if (!RDZProcessGetThreadState(process, process->crashedThread, &crashed)) {
    RDZSDKLogError("unable to get crashed thread state");
  }
  RDZFileWriteSectionStart(file, "runtime");
  RDZFileWriteHashStart(file);
  // No object runtime with a message-send function runs here, so no selector can be recovered.
  RDZFileWriteHashEntryString(file, "objc_selector", "");
  RDZFileWriteHashKey(file, "crash_info_entries");
  RDZFileWriteArrayStart(file);
  if (rdzContext.writable != nullptr) {
    for (uint32_t i = 0; i < kRDZMaxBinaryImages; ++i) {
      uintptr_t address = rdzContext.writable->binaryImage.nodes[i].crashInfo;
      if (address == 0) continue;
      CrashInfoRecord record{};
      if (!RDZReadMemory(address, &record, sizeof record)) continue;
      RDZSDKLogDebug("Found crash info with version %d", static_cast<int>(record.version));
      if (record.version >= 6 || record.message == 0) continue;
      RDZSDKLogDebug("attempting to read crash info string");
      char message[257] = {0};
      size_t length = 0;
      while (length < 256 && RDZReadMemory(record.message + length, &message[length], 1) && message[length] != '\0')
        ++length;
      if (length < 256 && message[length] != '\0') {
        RDZSDKLogError("Failed to copy crash info string");
        continue;
      }
      message[length] = '\0';
      RDZProcessMaskUUIDs(message);
      RDZFileWriteArrayEntryHexEncodedString(file, message);
    }
  }
  RDZFileWriteArrayEnd(file);
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

bool RDZProcessRecordDispatchQueueNames(RDZProcess* process, RDZFile* file) {
  RDZFileWriteSectionStart(file, "dispatch_queue_names");
  RDZFileWriteArrayStart(file);
  for (uint32_t i = 0; i < process->threadCount; ++i) {
    thread_identifier_info_data_t info{};
    const char* label = "";
    if (thread_identifier_info(process->threads[i], &info) != KERN_SUCCESS) {
      RDZSDKLogError("Unable to get thread info");
    } else if (info.dispatch_qaddr != 0) {
      uint64_t queue = 0;
      const char* name = nullptr;
      if (RDZReadMemory(info.dispatch_qaddr, &queue, sizeof queue) && queue != 0 &&
          RDZReadString(static_cast<uintptr_t>(queue), &name, 128) && name != nullptr) {
        label = name;
      }
    }
    RDZFileWriteArrayEntryString(file, label);
  }
  RDZFileWriteArrayEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

bool RDZProcessRecordThreadNames(RDZProcess* process, RDZFile* file) {
  RDZFileWriteSectionStart(file, "thread_names");
  RDZFileWriteArrayStart(file);
  for (uint32_t i = 0; i < process->threadCount; ++i) {
    char name[64] = {0};
    thread_get_name(process->threads[i], name, sizeof name);
    RDZFileWriteArrayEntryString(file, name);
  }
  RDZFileWriteArrayEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

bool RDZProcessRecordStats(RDZProcess* process, RDZFile* file) {
  (void)process;
  uint64_t page = rdzContext.readonly != nullptr && rdzContext.readonly->host.pageSize != 0
                      ? rdzContext.readonly->host.pageSize
                      : static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  vm_statistics64_data_t vm{};
  if (host_statistics64(&vm, page) != KERN_SUCCESS) {
    RDZSDKLogError("Failed to get vm statistics");
    RDZSDKLogError("Unable to get process memory usage");
    return false;
  }
  mach_task_basic_info_data_t task{};
  if (task_basic_info(&task) != KERN_SUCCESS) {
    RDZSDKLogError("Failed to get task info");
    RDZSDKLogError("Unable to get process stats");
    return false;
  }
  auto micros = [](const time_value_t& t) {
    return static_cast<uint64_t>(t.seconds) * 1000000ull + static_cast<uint64_t>(t.microseconds);
  };
  RDZFileWriteSectionStart(file, "process_stats");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryUint64(file, "active", vm.active_count * page);
  RDZFileWriteHashEntryUint64(file, "inactive", vm.inactive_count * page);
  RDZFileWriteHashEntryUint64(file, "wired", vm.wire_count * page);
  RDZFileWriteHashEntryUint64(file, "freeMem", vm.free_count * page);
  RDZFileWriteHashEntryUint64(file, "free_mem", vm.free_count * page);
  RDZFileWriteHashEntryUint64(file, "virtual", task.virtual_size);
  RDZFileWriteHashEntryUint64(file, "resident", task.resident_size);
  RDZFileWriteHashEntryUint64(file, "user_time", micros(task.user_time));
  RDZFileWriteHashEntryUint64(file, "sys_time", micros(task.system_time));
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

bool RDZHostWriteDiskUsage(RDZFile* file) {
  RDZFileWriteSectionStart(file, "storage");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryUint64(file, "free", 0);
  RDZFileWriteHashEntryUint64(file, "total", 0);
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

bool RDZProcessRecordFrameImages(RDZProcess* process, RDZFile* file) {
  RDZFileWriteSectionStart(file, "frame_images");
  RDZFileWriteArrayStart(file);
  if (rdzContext.writable != nullptr) {
    for (uint32_t i = 0; i < kRDZMaxBinaryImages; ++i) {
      if ((process->imagesWithFrames[i / 64] & (uint64_t{1} << (i % 64))) == 0) continue;
      const RDZBinaryImageRuntimeNode& node = rdzContext.writable->binaryImage.nodes[i];
      uintptr_t base = __atomic_load_n(&node.baseAddress, __ATOMIC_SEQ_CST);
      if (base == 0) continue;
      const char* path = nullptr;
      if (!RDZReadString(reinterpret_cast<uintptr_t>(node.path), &path, 4096)) path = nullptr;
      char uuid[33];
      memcpy(uuid, node.uuid, sizeof uuid);
      uuid[32] = '\0';
      RDZFileWriteHashStart(file);
      RDZFileWriteHashEntryString(file, "path", path);
      RDZFileWriteHashEntryString(file, "uuid", uuid);
      RDZFileWriteHashEntryUint64(file, "base", base);
      RDZFileWriteHashEntryUint64(file, "size", node.size);
      RDZFileWriteHashEnd(file);
    }
  }
  RDZFileWriteArrayEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

bool RDZHandler(RDZFile* file, thread_act_t crashedThread, const void* uctx) {
  return RDZHandlerRecord(file, crashedThread, uctx, nullptr, false, true);
}

bool RDZHandlerRecord(RDZFile* file, thread_act_t crashedThread, const void* uctx,
                      const RDZThreadContext* crashedContext, bool keepSuspended, bool markCrashed) {
  if (markCrashed) RDZCreateCrashedMarkerFile();
  RDZProcess process;
  RDZProcessInit(&process, crashedThread, uctx);
  process.crashedContext = crashedContext;
  process.parkBySignal = markCrashed;
  // The crashed thread's registers and stack are written, and on disk, before the others are
  // stopped, whenever they need no stop (they come from the fault or from this thread itself):
  // whatever the stop costs or meets, the record holds them.
  startThreads(file);
  uint32_t first = 0;
  bool threadsClosed = false;
  bool crashedStateKnown =
      uctx != nullptr || crashedContext != nullptr || RDZProcessIsSameThread(crashedThread, process.thisThread);
  if (crashedStateKnown && process.threadCount > 0 && RDZProcessIsSameThread(process.threads[0], crashedThread)) {
    if (recordThread(&process, file, 0)) {
      first = 1;
    } else {
      RDZSDKLogError("Failed to record thread state. Closing threads JSON to prevent malformed crash report.");
      RDZFileWriteArrayEnd(file);
      RDZFileWriteSectionEnd(file);
      threadsClosed = true;
    }
    RDZFileFlush(file);
  }
  RDZProcessSuspendAllOtherThreads(&process);
  if (!threadsClosed) recordThreadsFrom(&process, file, first);
  RDZProcessRecordUnlistedThreads(&process, file);
  RDZProcessRecordRuntimeInfo(&process, file);
  RDZProcessRecordDispatchQueueNames(&process, file);
  RDZProcessRecordThreadNames(&process, file);
  RDZProcessRecordStats(&process, file);
  RDZHostWriteDiskUsage(file);
  RDZProcessRecordFrameImages(&process, file);
  // A crash: the threads stay stopped until the process ends (or the crash is repaired).
  if (keepSuspended) {
    memcpy(heldThreads.threads, process.threads, sizeof process.threads[0] * process.threadCount);
    memcpy(heldThreads.outcome, process.stopOutcome, sizeof process.stopOutcome[0] * process.threadCount);
    heldThreads.count = process.threadCount;
    return true;
  }
  return RDZProcessResumeAllOtherThreads(&process);
}

bool RDZProcessResumeHeldThreads() {
  uint32_t count = heldThreads.count;
  heldThreads.count = 0;
  return task_resume_threads(heldThreads.threads, count, heldThreads.outcome) == KERN_SUCCESS;
}

bool RDZProcessDebuggerAttached() {
  kinfo_proc info{};
  if (sysctlProcessInfo(getpid(), &info) != 0) {
    RDZSDKLogError("sysctl failed while trying to get kinfo_proc");
    return false;
  }
  return (info.kp_proc.p_flag & P_TRACED) != 0;
}
