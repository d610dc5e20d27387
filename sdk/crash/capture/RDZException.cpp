// The terminate handler and the exception section writer.
#include "sdk/crash/capture/RDZException.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/TypeName.h"
#include "platform/kernel/MachTask.h"
#include "sdk/crash/capture/RDZProcess.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"

namespace {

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
    thread_act_t crashed = mach_thread_self();
    auto record = [&] {
      RDZFile file;
      // Buffered: a write call per JSON token was most of the time to record (the exception is
      // recorded in ordinary code, before the abort that ends the process).
      if (!RDZFileInitWithPath(&file, readonly->exception.path, true)) {
        RDZSDKLogError("Unable to open exception file");
        return;
      }
      RDZExceptionWrite(&file, type, name, reason, frames, nullptr);
      RDZFileFlush(&file);  // the exception itself is on disk before the riskier thread walk
      RDZHandler(&file, crashed, nullptr);
      RDZFileClose(&file);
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
  if (!RDZContextIsInitialized()) return std::nullopt;
  RDZSDKLogInfo("Recording an exception structure on demand");
  const RDZReadOnlyContext* readonly = rdzContext.readonly;
  std::string path =
      PathUtil::appendingPathComponent(RDZFileManager().activePath(), RDZExecutionIdentifierModel().executionID());
  if (readonly->reportPath == nullptr || !FileManager::defaultManager()->copyItemAtPath(readonly->reportPath, path)) {
    RDZSDKLogError("Unable to create a new report to record on-demand exeption.");
    return std::nullopt;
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
  RDZHandler(&file, mach_thread_self(), nullptr);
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

void RDZTerminateHandler() {
  RDZSDKLogInfo("C++ terminate handler invoked");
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
  if (chain) {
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
