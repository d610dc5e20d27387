// The crash-time context: a read-only block sealed after start-up and a writable block, carved out
// of one guard-paged mapping, plus the launch initialisation that fills them and installs handlers.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>

#include "sdk/crash/capture/RDZFile.h"

struct RDZAllocator;
class DispatchQueue;

constexpr uint32_t kRDZSignalCount = 7;
constexpr size_t kRDZStackSize = 0x40000;
constexpr uint32_t kRDZMaxBinaryImages = 1024;
constexpr uint32_t kRDZMaxExceptionPorts = 14;
constexpr uint32_t kRDZMaxRuntimeImages = 8;
// Disk space held for the crash record ("record-space.reserve" beside the crashed marker), given back
// when a crash is recorded so that a full disk still takes the record; the last part is kept
// until a cut record has to be ended.
constexpr uint64_t kRDZRecordSpaceSize = 512 * 1024;
constexpr uint64_t kRDZRecordSpaceTail = 16 * 1024;

// One loaded image as the crash-time readers see it; a base of 0 marks a free node. Section
// addresses include the image's slide and are 0 when the image has no such section.
struct RDZBinaryImageRuntimeNode {
  uintptr_t baseAddress;  // read and swapped atomically
  uint64_t size;          // of the code segment
  uintptr_t ehFrame;
  uintptr_t unwindInfo;
  uintptr_t crashInfo;
  // ELF images: the exception-frame header whose table finds a function's call-frame record.
  uintptr_t ehFrameHeader;
  // The image's file (absolute, kept for the life of the process) and build identifier text, so
  // that a frame can be named later even where the image is not loaded.
  const char* path;
  char uuid[33];
};

struct RDZBinaryImageReadOnlyContext {
  const char* path;
  // No file is at path yet (the report folder began the run empty): nothing to remove first.
  bool pathIsNew;
};

struct RDZBinaryImageWritableContext {
  RDZFile file;
  RDZBinaryImageRuntimeNode nodes[kRDZMaxBinaryImages];
};

struct RDZExceptionReadOnlyContext {
  const char* path;
  std::terminate_handler originalTerminateHandler;
  uint32_t maxCustomExceptions;
  // Header addresses of the images of the C++ runtime (throw, unwinding, terminate), and the
  // terminate thunk some compilers put into the app itself: frames there lie between a throw site
  // and the terminate handler.
  uintptr_t runtimeImages[kRDZMaxRuntimeImages];
  uintptr_t terminateThunk;
};

struct RDZExceptionWritableContext {
  uint32_t customExceptionCount;
};

struct RDZHostContext {
  const char* documentDirectoryPath;
  uint64_t pageSize;
};

struct RDZSignalReadContext {
  const char* path;
  struct sigaction originalActions[kRDZSignalCount];
  stack_t originalStack;
};

struct RDZMachOriginalPorts {
  uint32_t count;
  uint32_t masks[kRDZMaxExceptionPorts];
  uint32_t ports[kRDZMaxExceptionPorts];
  int32_t behaviors[kRDZMaxExceptionPorts];
  int32_t flavors[kRDZMaxExceptionPorts];
};

struct RDZMachExceptionReadContext {
  uint32_t port;
  uint64_t thread;
  const char* path;
  uint32_t mask;
  RDZMachOriginalPorts originalPorts;
};

struct RDZKVStorage {
  const char* incrementalPath;
  const char* compactedPath;
  uint32_t maxIncrementalCount;
  uint32_t maxCount;
};

struct RDZABStorage {
  const char* aPath;
  const char* bPath;
  uint32_t maxSize;
  uint32_t maxEntries;
  bool restrictBySize;
  uint32_t* entryCount;
};

struct RDZUserLoggingReadOnlyContext {
  RDZKVStorage userKVStorage;
  RDZKVStorage internalKVStorage;
  RDZABStorage logStorage;
  RDZABStorage errorStorage;
  RDZABStorage customExceptionStorage;
};

struct RDZUserLoggingWritableContext {
  const char* activeUserLogPath;
  const char* activeErrorLogPath;
  const char* activeCustomExceptionPath;
  uint32_t userKVCount;
  uint32_t internalKVCount;
  uint32_t errorsCount;
};

struct RDZReadOnlyContext {
  bool initialized;
  bool debuggerAttached;
  // The process whose run the report folder is: a child forked from it (without exec) records
  // nothing into it.
  int32_t processId;
  const char* previouslyCrashedFileFullPath;
  const char* logPath;
  const char* reportPath;
  const char* recordSpacePath;
  void* signalStack;
  void* machStack;
  RDZBinaryImageReadOnlyContext binaryimage;
  RDZExceptionReadOnlyContext exception;
  RDZHostContext host;
  RDZSignalReadContext signal;
  RDZMachExceptionReadContext machException;
  RDZUserLoggingReadOnlyContext logging;
};

struct RDZInternalLogContext {
  int32_t logFd;
  uint32_t logLevel;
};

struct RDZWritableContext {
  RDZInternalLogContext internalLogging;
  volatile bool crashOccurred;
  // The thread that records the crash (0 before), and whether its recording is written: a later
  // crash of another thread waits for it, a fault of the recording thread itself ends the process.
  volatile uint32_t recordingThread;
  volatile bool recordingFinished;
  // The record being written and its path: a fault while recording writes out what the buffer
  // holds, then the record is ended as cut.
  RDZFile* volatile recordingFile;
  const char* volatile recordingPath;
  // The signal whose crash is recorded: the process ends with it, whatever comes later.
  volatile int recordingSignal;
  // The thread whose crash holds the end of the process (0: none): any other thread that would
  // end it normally (exit, a return from main) waits for the crash to end it by its signal.
  volatile uint32_t holdingThread;
  // A fault the app's earlier handler took, and returned from with our handler in place (it may
  // have repaired it): the same fault coming straight back ends the process.
  volatile int handedOverSignal;
  volatile uint32_t handedOverThread;
  volatile uintptr_t handedOverAddress;
  volatile uint64_t handedOverRegisters;
  // The record (and marker) of a sent signal handed to the app's earlier handler, which may leave
  // it by a jump and let the run go on: withdrawn when the process ends normally, replaced by a
  // later crash. markerWasThere: the marker was left by an earlier record of this run, and stays.
  volatile bool recordPending;
  volatile bool markerWasThere;
  // Set by a child forked without exec that ran the signal handler: a vfork child shares this
  // memory, and its handler's frames on the alternate stack never returned.
  volatile bool forkedChildRanHandler;
  // The app's one-shot earlier handlers (SA_RESETHAND) that have run, by signal in table order:
  // each signal is at its default action for the app since.
  volatile bool oneShotHandlerRan[kRDZSignalCount];
  RDZBinaryImageWritableContext binaryImage;
  RDZUserLoggingWritableContext logging;
  RDZExceptionWritableContext exception;
  // The record's write buffer (a write call per JSON token was most of the cost of recording), on
  // a page of its own: whatever happens to it, the state above stays writable for the handler
  // that ends a cut record.
  alignas(4096) char recordBuffer[kRDZFileBufferSize];
};

// The one global record the crash handlers read.
struct RDZContext {
  RDZReadOnlyContext* readonly;
  RDZWritableContext* writable;
  RDZAllocator* allocator;
};

extern RDZContext rdzContext;

// What one launch's report gives the context. Built by the report manager from the report, the
// settings and the file manager.
struct RDZContextInitData {
  std::optional<std::string> customBundleId;
  std::string sessionId;
  std::string appQualitySessionId;
  std::string rootPath;
  std::string previouslyCrashedFileRootPath;
  bool errorsEnabled = false;
  bool customExceptionsEnabled = false;
  uint32_t maxCustomExceptions = 0;
  uint32_t maxErrorLogSize = 0;
  uint32_t maxLogSize = 0;
  uint32_t maxKeyValues = 0;
  std::string betaToken;
  // The report folder began the run empty: the records made at the start are new files, with no
  // earlier one to remove first.
  bool rootStartsEmpty = false;
};

bool RDZContextInitialize(const RDZContextInitData& initData);
// The serial queues made by the initialisation: ".logging" and ".binary-images".
std::shared_ptr<DispatchQueue> RDZContextLoggingQueue();
std::shared_ptr<DispatchQueue> RDZContextBinaryImagesQueue();
bool RDZContextIsInitialized();
// Whether this is the process the context was set up in (false in a child forked from it).
bool RDZContextIsOwnProcess();
// Marks the calling thread's crash as holding the end of the process (see holdingThread).
void RDZContextHoldProcessEnd();
// Lets the end of the process go again (the crash was handed to the app's own handler).
void RDZContextReleaseProcessEnd();
// Withdraws the record and marker of a fault the app's handler took (recordPending), if any: the
// run went past it. Safe in a signal handler.
void RDZContextWithdrawPendingRecord();
bool RDZContextMarkAndCheckIfCrashed();
bool RDZContextRecordMetadata(const char* rootPath, const RDZContextInitData& initData);
void RDZCreateCrashedMarkerFile();
// Gives the disk space held for the crash record back: all but its tail when a crash starts to be
// recorded, all of it when a cut record has to be ended. Safe in a signal handler.
void RDZContextReleaseRecordSpace(bool all);
// Closes a crash record; one that a full disk cut short is ended as a cut record (the held space
// given back first). Safe in a signal handler.
void RDZContextCloseRecord(RDZFile* file, const char* path);

// The "host" section writer of the metadata record.
bool RDZHostWriteHostInfo(RDZFile* file);
void RDZHostInitialize(RDZHostContext* host);
uint64_t RDZHostGetPageSize();
bool RDZHostIsRosettaTranslated();
