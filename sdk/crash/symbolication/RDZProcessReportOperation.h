// On-device symbolication of a report's crash files: each thread's addresses resolved, demangled
// and written beside the crash file with the extension "symbolicated".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "sdk/crash/symbolication/RDZSymbolResolver.h"

// Splits symbolication into operations that work on one array of threads held by shared pointer.
// The base class holds the array, and its subclasses resolve, demangle and serialise the frames in
// their main(). RDZProcessReportOperation builds an array for each crash file and starts the three
// in that order. Frames are changed in place, so results travel in the array and no operation
// returns any.
class RDZInternalReport;
class ZDRStackFrame;

using RDZThreadArray = std::vector<std::vector<std::shared_ptr<ZDRStackFrame>>>;

class RDZThreadArrayOperation : public Operation {
 public:
  // The array must not be null: the operations dereference it without a check.
  explicit RDZThreadArrayOperation(std::shared_ptr<RDZThreadArray> threadArray)
      : threadArray_(std::move(threadArray)) {}
  // Each frame of each thread in order; a cancellation leaves the rest of that thread.
  void enumerateFramesWithBlock(const std::function<void(ZDRStackFrame& frame)>& block);
  const std::shared_ptr<RDZThreadArray>& threadArray() const { return threadArray_; }

 private:
  std::shared_ptr<RDZThreadArray> threadArray_;
};

class RDZSymbolicationOperation : public RDZThreadArrayOperation {
 public:
  RDZSymbolicationOperation(std::shared_ptr<RDZThreadArray> threadArray, std::shared_ptr<RDZSymbolResolver> resolver)
      : RDZThreadArrayOperation(std::move(threadArray)), symbolResolver_(std::move(resolver)) {}
  void main() override;

 private:
  // Shared between the files of a report, so image records and symbol tables are loaded once for
  // all of them.
  std::shared_ptr<RDZSymbolResolver> symbolResolver_;
};

class RDZDemangleOperation : public RDZThreadArrayOperation {
 public:
  using RDZThreadArrayOperation::RDZThreadArrayOperation;
  // Accepts null. nullopt means that the name is not mangled in a known form or could not be
  // demangled.
  static std::optional<std::string> demangleSymbol(const char* symbol);
  static std::optional<std::string> demangleCppSymbol(const char* symbol);
  static std::optional<std::string> demangleBlockInvokeCppSymbol(const char* symbol);
  void main() override;
};

// Reads the frames without changing them, so it has to run after the steps that fill them.
class RDZSerializeSymbolicatedFramesOperation : public RDZThreadArrayOperation {
 public:
  RDZSerializeSymbolicatedFramesOperation(std::shared_ptr<RDZThreadArray> threadArray, std::string outputPath)
      : RDZThreadArrayOperation(std::move(threadArray)), outputPath_(std::move(outputPath)) {}
  void main() override;

 private:
  std::string outputPath_;
};

class RDZProcessReportOperation : public Operation {
 public:
  // A null report makes main() return at once; the resolver must be set whenever there is a
  // report.
  RDZProcessReportOperation(std::shared_ptr<RDZInternalReport> report, std::shared_ptr<RDZSymbolResolver> resolver)
      : report_(std::move(report)), symbolResolver_(std::move(resolver)) {}
  void main() override;

  std::string binaryImagePath() const;
  static std::shared_ptr<RDZThreadArray> threadArrayFromFile(const std::string& path);
  // The resolver must already hold the image records, otherwise the frames are written without
  // names. The output path is the crash file's path with ".symbolicated" added.
  static bool symbolicateFile(const std::string& path, const std::shared_ptr<RDZSymbolResolver>& resolver);
  const std::shared_ptr<RDZInternalReport>& report() const { return report_; }

 private:
  std::shared_ptr<RDZInternalReport> report_;
  std::shared_ptr<RDZSymbolResolver> symbolResolver_;
};
