// The symbolication steps of one report.
#include "sdk/crash/symbolication/RDZProcessReportOperation.h"

#include <cstring>

#include "platform/foundation/TypeName.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/component/ZDRStackFrame.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZLogging.h"

// Turns the thread addresses in a report's crash files into named frames written to a neighbouring
// file. The image records are loaded first; then each crash file is read into one thread array,
// and three operations pass over it in a fixed order: symbol lookup, demangling and serialising.
// They exchange results only through the frames they share, so a step started too early would find
// nothing to work on. A crash file that yields no threads is skipped without stopping the others.
void RDZThreadArrayOperation::enumerateFramesWithBlock(const std::function<void(ZDRStackFrame& frame)>& block) {
  for (auto& thread : *threadArray_) {
    for (auto& frame : thread) {
      if (frame) block(*frame);
      if (isCancelled()) break;
    }
  }
}

void RDZSymbolicationOperation::main() {
  // A thread's first address is where it stood (the crashing instruction itself), not a return
  // address: it is looked up as it is, never stepped back into the function before.
  for (auto& thread : *threadArray()) {
    bool first = true;
    for (auto& frame : thread) {
      if (frame) symbolResolver_->updateStackFrame(*frame, !first);
      // Cleared even when the first slot is null, so position alone decides which frame is not a
      // return address.
      first = false;
      if (isCancelled()) break;
    }
  }
}

std::optional<std::string> RDZDemangleOperation::demangleCppSymbol(const char* symbol) {
  return TypeName::demangled(symbol);
}

// A block's symbol is its enclosing function's mangled name with one more leading underscore and a
// suffix. For __ZN1A1fEv_block_invoke_2 the suffix starts at 10, the 9 characters from index 1 are
// _ZN1A1fEv, and the result is A::f()_block_invoke_2.
std::optional<std::string> RDZDemangleOperation::demangleBlockInvokeCppSymbol(const char* symbol) {
  std::string name = symbol;
  size_t at = name.rfind("_block_invoke");
  // Fewer than five characters before the suffix leave no room for a mangled name after the __Z
  // prefix.
  if (at == std::string::npos || at < 5) return std::nullopt;
  std::optional<std::string> function = demangleCppSymbol(name.substr(1, at - 1).c_str());
  if (!function) return std::nullopt;
  return *function + name.substr(at);
}

// The prefix picks the route. Plain C names match neither one and give nullopt, which leaves the
// frame's symbol as it was.
std::optional<std::string> RDZDemangleOperation::demangleSymbol(const char* symbol) {
  if (!symbol) return std::nullopt;
  if (strncmp(symbol, "_Z", 2) == 0) return demangleCppSymbol(symbol);
  if (strncmp(symbol, "__Z", 3) == 0) return demangleBlockInvokeCppSymbol(symbol);
  return std::nullopt;
}

void RDZDemangleOperation::main() {
  enumerateFramesWithBlock([](ZDRStackFrame& frame) {
    if (!frame.rawSymbol) return;
    // rawSymbol keeps the mangled text, so both forms can be written out.
    if (auto demangled = demangleSymbol(frame.rawSymbol->c_str())) frame.symbol = demangled;
  });
}

void RDZSerializeSymbolicatedFramesOperation::main() {
  RDZFile file{};
  if (!RDZFileInitWithPathMode(&file, outputPath_.c_str(), false, false)) {
    RDZErrorLog("Failed to create output file");
    return;
  }
  RDZFileWriteSectionStart(&file, "threads");
  RDZFileWriteArrayStart(&file);
  for (const auto& thread : *threadArray()) {
    // A thread without frames still writes an empty array, so positions match the threads of the
    // crash file.
    RDZFileWriteArrayStart(&file);
    for (const auto& frame : thread) {
      if (!frame) continue;
      RDZFileWriteHashStart(&file);
      RDZFileWriteHashEntryString(&file, "symbol", frame->symbol ? frame->symbol->c_str() : nullptr);
      // raw_symbol is left out when it equals symbol, so its absence means that both are the same;
      // a frame without a symbol still gets the entry.
      if (frame->rawSymbol != frame->symbol || !frame->symbol) {
        RDZFileWriteHashEntryString(&file, "raw_symbol", frame->rawSymbol ? frame->rawSymbol->c_str() : nullptr);
      }
      RDZFileWriteHashEntryUint64(&file, "offset", frame->offset);
      RDZFileWriteHashEntryString(&file, "library", frame->library ? frame->library->c_str() : nullptr);
      RDZFileWriteHashEnd(&file);
    }
    RDZFileWriteArrayEnd(&file);
  }
  RDZFileWriteArrayEnd(&file);
  RDZFileWriteSectionEnd(&file);
  RDZFileClose(&file);
}

// Without a report the path is empty, which the resolver rejects as a failed load.
std::string RDZProcessReportOperation::binaryImagePath() const { return report_ ? report_->binaryImagePath() : ""; }

// The first section with a "threads" array is used and later ones are ignored. A thread without a
// stacktrace becomes an empty list to keep its position. Null means unreadable or without such an
// array; an empty array gives a non-null result.
std::shared_ptr<RDZThreadArray> RDZProcessReportOperation::threadArrayFromFile(const std::string& path) {
  std::optional<std::vector<Value>> sections = RDZFileReadSections(path.c_str(), false);
  if (!sections) return nullptr;
  for (const Value& section : *sections) {
    const Value& threads = section["threads"];
    if (!threads.isArray()) continue;
    auto array = std::make_shared<RDZThreadArray>();
    for (const Value& thread : threads.asArray()) {
      std::vector<std::shared_ptr<ZDRStackFrame>> frames;
      const Value& stacktrace = thread["stacktrace"];
      if (stacktrace.isArray()) {
        for (const Value& address : stacktrace.asArray()) {
          frames.push_back(ZDRStackFrame::stackFrameWithAddress(address.unsignedValue()));
        }
      }
      array->push_back(std::move(frames));
    }
    return array;
  }
  return nullptr;
}

// True means that the threads were read and the steps started; failing to open the output file is
// only logged.
bool RDZProcessReportOperation::symbolicateFile(const std::string& path,
                                                const std::shared_ptr<RDZSymbolResolver>& resolver) {
  auto threads = threadArrayFromFile(path);
  if (!threads) return false;
  RDZSymbolicationOperation symbolicate(threads, resolver);
  RDZDemangleOperation demangle(threads);
  RDZSerializeSymbolicatedFramesOperation serialize(threads, path + ".symbolicated");
  symbolicate.start();
  demangle.start();
  serialize.start();
  return true;
}

void RDZProcessReportOperation::main() {
  if (!report_ || !symbolResolver_->loadBinaryImagesFromFile(binaryImagePath())) return;
  for (const auto& name : RDZInternalReport::crashFileNames()) {
    // The frame images of all crash files are loaded before any file is symbolicated, because the
    // resolver searches them together and ahead of the binary images.
    symbolResolver_->loadFrameImagesFromFile(report_->pathForContentFile(name));
  }
  for (const auto& name : RDZInternalReport::crashFileNames()) {
    symbolicateFile(report_->pathForContentFile(name), symbolResolver_);
  }
}
