// The terminate handler and the exception section writer.
#include "sdk/crash/capture/RDZException.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <typeinfo>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/TypeName.h"
#include "platform/kernel/Dyld.h"
#include "platform/kernel/MachTask.h"
#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZProcess.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUnwind.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"

extern "C" uintptr_t RDZTerminateThunkAddress(void);

namespace {

// The registers of the frame that threw, while its exception reaches the terminate handler on
// this thread; null otherwise.
thread_local const RDZThreadContext* tThrowSite = nullptr;

// Notes the images of the C++ runtime that throws, unwinds and terminates. An image is found by a
// function it exports (the sanitizers' image too, which wraps the throw); the app's own image is
// never one of them, even when the runtime is linked into it.
void noteRuntimeImages(RDZExceptionReadOnlyContext* context) {
  static const char* const kRuntimeFunctions[] = {
      "__cxa_throw",          "__cxa_rethrow",   "_Unwind_RaiseException", "_Unwind_Resume",
      "__gxx_personality_v0", "_ZSt9terminatev", "__cxa_call_terminate",   "__cxa_begin_catch"};
  auto executable = reinterpret_cast<uintptr_t>(dyld_main_executable_header());
  uint32_t count = 0;
  memset(context->runtimeImages, 0, sizeof context->runtimeImages);
  for (const char* name : kRuntimeFunctions) {
    void* function = dlsym(RTLD_DEFAULT, name);
    if (function == nullptr) continue;
    // Where the loader mapped the object: dladdr would also scan its symbol table for a name.
    uintptr_t base = 0;
    dl_find_object found{};
    Dl_info info{};
    if (_dl_find_object(function, &found) == 0) base = reinterpret_cast<uintptr_t>(found.dlfo_map_start);
    else if (dladdr(function, &info) != 0) base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (base == 0 || base == executable) continue;
    bool known = false;
    for (uint32_t i = 0; i < count; ++i) known = known || context->runtimeImages[i] == base;
    if (!known && count < kRDZMaxRuntimeImages) context->runtimeImages[count++] = base;
  }
  context->terminateThunk = RDZTerminateThunkAddress();
}

// The thunk is a few instructions: a call of the catch start and one of terminate.
bool inTerminateThunk(const RDZExceptionReadOnlyContext& context, uint64_t pc) {
  return context.terminateThunk != 0 && pc >= context.terminateThunk && pc < context.terminateThunk + 32;
}

bool inRuntime(const RDZExceptionReadOnlyContext& context, uint64_t pc) {
  if (inTerminateThunk(context, pc)) return true;
  RDZBinaryImageRuntimeNode image{};
  if (!RDZBinaryImageSafeFindImageForAddress(pc, &image)) return false;
  for (uintptr_t base : context.runtimeImages) {
    if (base != 0 && base == image.baseAddress) return true;
  }
  return false;
}

// Walks up from the terminate handler whose frame is at handlerFrame, past the runtime's frames
// (terminate, the personality routine, the unwinder, the throw), to the frame that threw: the
// first frame of the exception's record, instead of the reporter's own.
__attribute__((noinline)) bool locateThrowSite(uintptr_t handlerFrame, RDZThreadContext* site) {
  if (!RDZContextIsInitialized() || rdzContext.readonly == nullptr) return false;
  RDZThreadContext start;
  memset(&start, 0, sizeof start);
  auto* frame = static_cast<uintptr_t*>(__builtin_frame_address(0));
  start.ss.pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
#if defined(__aarch64__)
  start.ss.lr = start.ss.pc;
#endif
  start.ss.fp = frame[0];
  start.ss.sp = reinterpret_cast<uintptr_t>(frame) + 16;
  RDZUnwindContext unwind;
  RDZUnwindInit(&unwind, &start);
  unwind.firstPCIsReturnAddress = true;
  while (RDZUnwindNextFrame(&unwind)) {
    uint64_t pc = RDZUnwindGetPC(&unwind);
    uint64_t sp = RDZThreadContextGetSP(&unwind.registers);
    if (sp <= handlerFrame) continue;  // the handler itself
#if defined(__x86_64__)
    if (inTerminateThunk(rdzContext.readonly->exception, pc)) {
      // The thunk has neither a frame record nor a call-frame record: below its caller's return
      // address it pushed one word. The caller is the function that threw, at its landing pad.
      uint64_t returnAddress = 0;
      if (!RDZReadMemory(sp + 8, &returnAddress, sizeof returnAddress) || returnAddress < kRDZMinimumValidAddress)
        return false;
      *site = unwind.registers;
      site->ss.pc = returnAddress - 1;
      site->ss.sp = sp + 16;
      return true;
    }
#endif
    if (inRuntime(rdzContext.readonly->exception, pc)) continue;
    *site = unwind.registers;
    // A return address: one byte back lies in the call that threw, which may be its function's
    // last instruction.
    site->ss.pc = pc - 1;
    return true;
  }
  return false;
}

// After a fatal exception is recorded, the thread goes on to an earlier terminate handler and the
// abort with every other thread stopped: should anything on the way wait for one of them (a lock
// it holds), a SIGABRT sent to this thread after a few seconds ends the wait the way the abort
// would.
void armAbortWatchdog() {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGABRT;
  event._sigev_un._tid = static_cast<pid_t>(mach_thread_self());
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
  itimerspec once{{0, 0}, {3, 0}};
  timer_settime(timer, 0, &once, nullptr);
}

// Whether a crash has begun (being recorded, or recorded and the process about to end by it).
bool crashBegan() {
  const RDZWritableContext* writable = rdzContext.writable;
  return writable != nullptr && (__atomic_load_n(&writable->crashOccurred, __ATOMIC_SEQ_CST) ||
                                 __atomic_load_n(&writable->holdingThread, __ATOMIC_SEQ_CST) != 0);
}

// The live report folder copied into a new report, but for the crash records (a signal's,
// an exception's, a Mach exception's): those belong to this run's crash alone, and one being
// written is never carried by another report.
bool copyLiveReport(const RDZReadOnlyContext* readonly, const std::string& path) {
  auto files = FileManager::defaultManager();
  if (readonly->reportPath == nullptr || !files->createDirectoryAtPath(path, true)) return false;
  const char* crashRecords[] = {readonly->signal.path, readonly->exception.path, readonly->machException.path};
  for (const std::string& name : files->contentsOfDirectoryAtPath(readonly->reportPath)) {
    bool crashRecord = false;
    for (const char* record : crashRecords)
      crashRecord = crashRecord || (record != nullptr && PathUtil::lastPathComponent(record) == name);
    if (crashRecord) continue;
    std::string source = PathUtil::appendingPathComponent(readonly->reportPath, name);
    if (!files->copyItemAtPath(source, PathUtil::appendingPathComponent(path, name))) return false;
  }
  return true;
}

void writeHexEntry(RDZFile* file, const char* key, const std::string& text) {
  RDZFileWriteHashKey(file, key);
  RDZFileWriteHexEncodedBytes(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  file->needComma = true;
}

}  // namespace

const char* RDZExceptionNameForType(uint32_t type) {
  switch (type) {
    case RDZExceptionTypeObjectiveC: return "objective-c";
    case RDZExceptionTypeCpp: return "c++";
    case RDZExceptionTypeCustom: return "custom";
    default: return "unknown";
  }
}

void RDZExceptionInitialize(RDZExceptionReadOnlyContext* context, RDZExceptionWritableContext* writable) {
  if (context == nullptr) return;
  if (!RDZUnlinkIfExists(context->path)) RDZSDKLogError("Unable to reset the exception file %s", strerror(errno));
  noteRuntimeImages(context);
  context->originalTerminateHandler = std::set_terminate(RDZTerminateHandler);
  if (writable != nullptr) writable->customExceptionCount = 0;
}

void RDZExceptionWrite(RDZFile* file, uint32_t type, const std::string& name, const std::string& reason,
                       const std::vector<RDZExceptionFrame>& frames, const char* rolloutsText) {
  RDZFileWriteSectionStart(file, "exception");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryString(file, "type", RDZExceptionNameForType(type));
  writeHexEntry(file, "name", name);
  writeHexEntry(file, "reason", reason);
  RDZFileWriteHashEntryUint64(file, "time", static_cast<uint64_t>(time(nullptr)));
  if (!frames.empty()) {
    RDZFileWriteHashKey(file, "frames");
    RDZFileWriteArrayStart(file);
    for (const RDZExceptionFrame& frame : frames) {
      RDZFileWriteHashStart(file);
      RDZFileWriteHashEntryUint64(file, "pc", frame.address);
      if (!frame.symbol.empty()) writeHexEntry(file, "symbol", frame.symbol);
      RDZFileWriteHashEntryUint64(file, "offset", frame.offset);
      if (!frame.library.empty()) writeHexEntry(file, "library", frame.library);
      if (!frame.fileName.empty()) writeHexEntry(file, "file", frame.fileName);
      RDZFileWriteHashEntryUint64(file, "line", frame.lineNumber);
      RDZFileWriteHashEnd(file);
    }
    RDZFileWriteArrayEnd(file);
  }
  if (rolloutsText != nullptr) {
    RDZFileWriteHashKey(file, "rollouts");
    RDZFileWriteStringUnquoted(file, rolloutsText);
    file->needComma = true;
  }
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
}

void RDZExceptionRecord(uint32_t type, const std::string& name, const std::string& reason,
                        const std::vector<RDZExceptionFrame>& frames, const char* rolloutsText) {
  if (!RDZContextIsInitialized()) return;
  bool fatal = type == RDZExceptionTypeObjectiveC || type == RDZExceptionTypeCpp;
  RDZSDKLogInfo("Recording an exception structure (%d)", fatal ? 1 : 0);
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  if (fatal) {
    // A forked child's crash is not its parent's: it goes on to the abort unrecorded.
    if (!RDZContextIsOwnProcess()) return;
    // No other thread ends the process normally before the abort that follows the record.
    RDZContextHoldProcessEnd();
    thread_act_t crashed = mach_thread_self();
    const RDZThreadContext* site = tThrowSite;
    auto record = [&] {
      // The marker first: a process killed while recording still tells the next launch it crashed.
      RDZCreateCrashedMarkerFile();
      RDZContextReleaseRecordSpace(false);
      RDZFile file;
      if (!RDZFileInitWithPath(&file, readonly->exception.path, false)) {
        RDZSDKLogError("Unable to open exception file");
        return;
      }
      // Buffered in the context's own buffer: a write call per JSON token was most of the time to
      // record, and nothing may be allocated or freed once the other threads are stopped (one of
      // them may hold the allocator's lock).
      RDZFileUseWriteBuffer(&file, rdzContext.writable->recordBuffer);
      RDZExceptionWrite(&file, type, name, reason, frames, nullptr);
      RDZFileFlush(&file);  // the exception itself is on disk before the riskier thread walk
      // The other threads stay stopped through the abort that follows, until the process ends.
      RDZHandlerRecord(&file, crashed, nullptr, site, true, true);
      RDZContextCloseRecord(&file, readonly->exception.path);
      armAbortWatchdog();
    };
    auto queue = RDZContextExceptionQueue();
    if (queue != nullptr) {
      queue->sync(record);
    } else {
      record();
    }
  } else {
    RDZUserLoggingWriteAndCheckABFiles(
        &readonly->logging.customExceptionStorage, &rdzContext.writable->logging.activeCustomExceptionPath,
        [&](RDZFile* file) { RDZExceptionWrite(file, type, name, reason, frames, rolloutsText); });
  }
  RDZSDKLogInfo("Finished recording an exception structure");
}

std::optional<std::string> RDZExceptionRecordOnDemand(uint32_t type, const std::string& name, const std::string& reason,
                                                      const std::vector<RDZExceptionFrame>& frames, bool fatal,
                                                      int recordedCount, int droppedCount) {
  if (!RDZContextIsInitialized() || !RDZContextIsOwnProcess()) return std::nullopt;
  // Once a crash began, the process is about to end by it: its report is the run's last.
  if (crashBegan()) {
    RDZSDKLogWarn("A crash is being recorded; the on-demand exception is not recorded");
    return std::nullopt;
  }
  RDZSDKLogInfo("Recording an exception structure on demand");
  const RDZReadOnlyContext* readonly = rdzContext.readonly;
  std::string path =
      PathUtil::appendingPathComponent(RDZFileManager().activePath(), RDZExecutionIdentifierModel().executionID());
  if (!copyLiveReport(readonly, path)) {
    RDZSDKLogError("Unable to create a new report to record on-demand exeption.");
    return std::nullopt;
  }
  // The room the live log reserves past its lines is not the new report's to keep.
  for (const char* log : {readonly->logging.logStorage.aPath, readonly->logging.logStorage.bPath}) {
    if (log != nullptr)
      RDZFileDropReservedTail(PathUtil::appendingPathComponent(path, PathUtil::lastPathComponent(log)).c_str());
  }
  RDZUnlinkIfExists(readonly->logging.customExceptionStorage.aPath);
  RDZUnlinkIfExists(readonly->logging.customExceptionStorage.bPath);
  rdzContext.writable->exception.customExceptionCount = 0;

  RDZFile file;
  std::string keys = PathUtil::appendingPathComponent(path, "internal_incremental_kv.crashrecord");
  if (!RDZFileInitWithPath(&file, keys.c_str(), true)) {
    RDZSDKLogError("Unable to open k-v file");
    return std::nullopt;
  }
  RDZUserLoggingWriteKVSection(&file, "com.rodovadiruz.on-demand.recorded-exceptions",
                               Value(std::to_string(recordedCount)));
  RDZUserLoggingWriteKVSection(&file, "com.rodovadiruz.on-demand.dropped-exceptions",
                               Value(std::to_string(droppedCount)));
  RDZFileClose(&file);

  std::string target;
  if (fatal) {
    std::string marker = PathUtil::appendingPathComponent(path, "custom_fatal.crashrecord");
    if (!FileManager::defaultManager()->createFileAtPath(marker, Data())) {
      RDZSDKLogError("Unable to create custom exception file. On demand exception will not be logged with analytics.");
    }
    target = PathUtil::appendingPathComponent(path, "exception.crashrecord");
  } else {
    target = PathUtil::appendingPathComponent(path, "custom_exception_a.crashrecord");
  }
  if (!RDZFileInitWithPath(&file, target.c_str(), true)) {
    RDZSDKLogError("Unable to open log file for on demand custom exception");
    return std::nullopt;
  }
  RDZExceptionWrite(&file, type, name, reason, frames, nullptr);
  // The process goes on: its threads are resumed, and only a fatal one counts as a crash.
  RDZHandlerRecord(&file, mach_thread_self(), nullptr, nullptr, false, fatal);
  RDZFileClose(&file);
  RDZSDKLogInfo("Finished recording on demand exception structure");
  return path;
}

void RDZExceptionRecordNSException(const Exception& exception, const std::vector<uint64_t>& callStackReturnAddresses) {
  std::vector<RDZExceptionFrame> frames;
  for (uint64_t address : callStackReturnAddresses) {
    RDZExceptionFrame frame;
    frame.address = address;
    frames.push_back(frame);
  }
  RDZExceptionRecord(RDZExceptionTypeObjectiveC, exception.name(), exception.reason(), frames, nullptr);
}

void RDZCatchAndRecordActiveException() {
  std::exception_ptr active = std::current_exception();
  if (!active) {
    RDZSDKLogError("no active exception");
    return;
  }
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    RDZSDKLogError("Error: invalid parameter");
    return;
  }
  RDZSDKLogInfo("Recording exception of type '%s'", type->name());
  std::string typeName = TypeName::of(*type);
  try {
    std::rethrow_exception(active);
  } catch (const char* text) {
    RDZExceptionRecord(RDZExceptionTypeCpp, "const char *", text != nullptr ? text : "", {}, nullptr);
  } catch (const std::string& text) {
    RDZExceptionRecord(RDZExceptionTypeCpp, "std::string", text, {}, nullptr);
  } catch (const Exception& exception) {
    // The platform's exception objects are the runtime's exceptions, not C++ ones.
    RDZExceptionRecordNSException(exception);
  } catch (const std::exception& exception) {
    RDZExceptionRecord(RDZExceptionTypeCpp, typeName, exception.what(), {}, nullptr);
  } catch (const std::exception* exception) {
    RDZExceptionRecord(RDZExceptionTypeCpp, typeName, exception != nullptr ? exception->what() : "", {}, nullptr);
  } catch (...) { RDZExceptionRecord(RDZExceptionTypeCpp, typeName, "", {}, nullptr); }
}

namespace {
// In a child forked from the recording process (without exec) nothing is recorded: the handler
// hands on at once to the app's earlier one, or to the abort, with nothing looked at or allocated
// on the way, since the child of a process with threads may call only async-signal-safe functions.
[[noreturn]] void terminateInForkedChild(std::terminate_handler previous) {
  if (previous != nullptr && previous != RDZTerminateHandler) {
    std::set_terminate(previous);
    previous();
  }
  abort();
}
}  // namespace

void RDZTerminateHandler() {
  if (rdzContext.readonly != nullptr && !RDZContextIsOwnProcess())
    terminateInForkedChild(rdzContext.readonly->exception.originalTerminateHandler);
  RDZSDKLogInfo("C++ terminate handler invoked");
  RDZThreadContext site;
  bool siteFound = locateThrowSite(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), &site);
  tThrowSite = siteFound ? &site : nullptr;
  std::terminate_handler previous =
      rdzContext.readonly != nullptr ? rdzContext.readonly->exception.originalTerminateHandler : nullptr;
  bool chain = false;
  if (previous == RDZTerminateHandler) {
    RDZSDKLogError("Error: original handler was set recursively");
  } else if (previous != nullptr) {
    RDZSDKLogInfo("restoring pre-existing handler");
    if (std::set_terminate(previous) == previous) {
      RDZSDKLogError("handler has already been restored, aborting");
      abort();
    }
    chain = true;
  }
  RDZCatchAndRecordActiveException();
  tThrowSite = nullptr;
  if (chain) {
    // Still with every other thread stopped: none may run on (or end the process) before the
    // abort's own record is written.
    RDZSDKLogInfo("invoking pre-existing handler");
    previous();
  }
  RDZSDKLogInfo("aborting");
  abort();
}

void RDZExceptionCheckHandlers() {
  if (rdzContext.readonly != nullptr && rdzContext.readonly->debuggerAttached) return;
  std::terminate_handler current = std::get_terminate();
  if (current == RDZTerminateHandler) return;
  std::string symbol = "(null)", image = "(null)";
  RDZDladdr(reinterpret_cast<uintptr_t>(current), [&](const char* s, const char* p) {
    if (s != nullptr) symbol = s;
    if (p != nullptr) image = p;
  });
  RDZSDKLogWarn("Warning: std::get_terminate is '%s' in '%s'", symbol.c_str(), image.c_str());
}
