// Exception recording: fatal ones through the terminate handler, custom ones from the public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crash/capture/RDZContext.h"

class DispatchQueue;
class Exception;

enum RDZExceptionType : uint32_t {
  RDZExceptionTypeObjectiveC = 1,
  RDZExceptionTypeCpp = 2,
  RDZExceptionTypeUnknown = 3,
  RDZExceptionTypeCustom = 4,
};

// One frame of a recorded exception's stack; empty texts are left out of the record.
struct RDZExceptionFrame {
  uint64_t address = 0;
  std::string symbol;
  uint64_t offset = 0;
  std::string library;
  std::string fileName;
  uint32_t lineNumber = 0;
};

const char* RDZExceptionNameForType(uint32_t type);
void RDZExceptionInitialize(RDZExceptionReadOnlyContext* context, RDZExceptionWritableContext* writable);
void RDZExceptionWrite(RDZFile* file, uint32_t type, const std::string& name, const std::string& reason,
                       const std::vector<RDZExceptionFrame>& frames, const char* rolloutsText);
void RDZExceptionRecord(uint32_t type, const std::string& name, const std::string& reason,
                        const std::vector<RDZExceptionFrame>& frames, const char* rolloutsText);
// Records an exception into a fresh report of its own (a copy of the current one), with the
// recorded and dropped on-demand counts; the path of the new report, or nullopt.
std::optional<std::string> RDZExceptionRecordOnDemand(uint32_t type, const std::string& name, const std::string& reason,
                                                      const std::vector<RDZExceptionFrame>& frames, bool fatal,
                                                      int recordedCount, int droppedCount);
// Records an exception object (type 1): its name, its reason and one frame per return address of
// its call stack.
void RDZExceptionRecordNSException(const Exception& exception,
                                   const std::vector<uint64_t>& callStackReturnAddresses = {});
[[noreturn]] void RDZTerminateHandler();
void RDZCatchAndRecordActiveException();
void RDZExceptionCheckHandlers();

// The serial ".exception" queue made by the context initialisation.
std::shared_ptr<DispatchQueue> RDZContextExceptionQueue();
