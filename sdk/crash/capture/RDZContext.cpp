// Launch initialisation of the crash-time context, the crashed flag, the marker file and metadata.
#include "sdk/crash/capture/RDZContext.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Sandbox.h"
#include "platform/kernel/Sysctl.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/crash/capture/RDZAllocator.h"
#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZException.h"
#include "sdk/crash/capture/RDZMachException.h"
#include "sdk/crash/capture/RDZProcess.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZSignal.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/capture/RDZUtilities.h"

// Builds and publishes the process-wide state that crash handling reads. RDZContextInitialize
// carves the read-only and writable parts from one allocator, fills them with parallel tasks, and
// only when those are done marks the context initialised and protects it. Later changes therefore
// go to the writable part, through atomics where threads compete: the crashed flag picks one
// recorder, holdingThread keeps exit waiting while a crash is recorded, and recordPending lets a
// record be withdrawn once. Much of the rest checks for null pointers or a foreign process id,
// because it may run before initialisation or in a forked child.
RDZContext rdzContext = {nullptr, nullptr, nullptr};

namespace {

const char* kBaseLabel = "com.zoderi.zodevozo.rodovadiruz.ios";

struct ContextQueues {
  std::shared_ptr<DispatchQueue> logging;
  std::shared_ptr<DispatchQueue> binaryImages;
  std::shared_ptr<DispatchQueue> exception;
};

// Built on first use. The pointers inside stay null until RDZContextInitialize creates the queues,
// so the getters at the end of the file return null before that.
ContextQueues& contextQueues() {
  static ContextQueues queues;
  return queues;
}

std::string joinPath(const std::string& directory, const char* leaf) {
  if (!directory.empty() && directory.back() == '/') return directory + leaf;
  return directory + "/" + leaf;
}

const char* dupPath(const std::string& directory, const char* leaf) {
  return RDZDupString(joinPath(directory, leaf).c_str());
}

// The storage descriptions sit in the part that gets protected, so the counters they point to live
// in the writable context. The initialisers are positional and depend on the field order of the
// structs. With errors disabled, the error storage gets 0 in place of maxCustomExceptions.
void userLoggingInitialize(RDZReadOnlyContext* readonly, RDZWritableContext* writable, const RDZContextInitData& data) {
  const std::string& root = data.rootPath;
  auto& logging = readonly->logging;
  logging.errorStorage = {dupPath(root, "errors_a.crashrecord"),
                          dupPath(root, "errors_b.crashrecord"),
                          0,
                          data.errorsEnabled ? data.maxCustomExceptions : 0,
                          false,
                          &writable->logging.errorsCount};
  logging.logStorage = {
      dupPath(root, "log_a.crashrecord"), dupPath(root, "log_b.crashrecord"), data.maxLogSize, 0, true, nullptr};
  logging.customExceptionStorage = {dupPath(root, "custom_exception_a.crashrecord"),
                                    dupPath(root, "custom_exception_b.crashrecord"),
                                    0,
                                    data.maxCustomExceptions,
                                    false,
                                    &writable->exception.customExceptionCount};
  logging.userKVStorage = {dupPath(root, "user_incremental_kv.crashrecord"),
                           dupPath(root, "user_compacted_kv.crashrecord"), 64, data.maxKeyValues};
  logging.internalKVStorage = {dupPath(root, "internal_incremental_kv.crashrecord"),
                               dupPath(root, "internal_compacted_kv.crashrecord"), 64, 32};
  RDZUserLoggingInitialize(&logging, &writable->logging);
}

// Holds disk space for the crash record in a file of its own; without room for it (or a file
// system that cannot allocate ahead) nothing is held. The file outlives the run: a start after one
// that did not crash finds its blocks held already, where freeing them with the run's report
// folder and allocating them again cost a block discard and a fresh allocation at every start.
void holdRecordSpace(const char* path) {
  if (path == nullptr) return;
  // No O_TRUNC: truncating would give back the blocks held since an earlier run. O_NOFOLLOW
  // refuses a symbolic link at this path.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // posix_fallocate returns its error instead of setting errno, hence strerror(error) below.
  int error = posix_fallocate(fd, 0, static_cast<off_t>(kRDZRecordSpaceSize));
  close(fd);
  if (error != 0) {
    RDZSDKLogWarn("Unable to hold disk space for the crash record %s", strerror(error));
    // Removes the file so that a partial allocation does not keep taking up space.
    unlink(path);
  }
}

void writeNullableString(RDZFile* file, const char* key, const std::optional<std::string>& value) {
  RDZFileWriteHashEntryString(file, key, value ? value->c_str() : nullptr);
}

}  // namespace

// Keeps the result between 4096 and 16384: a reported 65536 becomes 16384, and a failed or
// odd-sized query also gives 16384.
uint64_t RDZHostGetPageSize() {
  RDZHostIsRosettaTranslated();
  int32_t page = 0;
  size_t length = sizeof page;
  if (sysctlbyname("hw.pagesize", &page, &length, nullptr, 0) != 0 || length != sizeof page) return 16384;
  if (page <= 4096) return 4096;
  if (page > 16384) return 16384;
  return static_cast<uint64_t>(page);
}

bool RDZHostIsRosettaTranslated() {
  int translated = 0;
  size_t length = sizeof translated;
  if (sysctlbyname("sysctl.proc_translated", &translated, &length, nullptr, 0) != 0) {
    // ENOENT means the system does not know this name, which counts as not translated and is not
    // worth an error.
    if (errno != ENOENT) RDZSDKLogError("Failed to query sysctl.proc_translated %s", strerror(errno));
    return false;
  }
  if (translated == 1) {
    RDZSDKLogInfo("Running under Rosetta 2 emulation. Using the arm64 page size.");
    return true;
  }
  return false;
}

void RDZHostInitialize(RDZHostContext* host) {
  host->pageSize = RDZHostGetPageSize();
  auto documents = SearchPathForDirectoriesInDomains(SearchPathDirectory::DocumentDirectory, UserDomainMask, true);
  host->documentDirectoryPath = documents.empty() ? nullptr : RDZDupString(documents.front().c_str());
}

bool RDZHostWriteHostInfo(RDZFile* file) {
  DeviceSettings device = DeviceSettings::current();
  RDZFileWriteSectionStart(file, "host");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryString(file, "model", device.machine.c_str());
  char machine[128] = {0};
  size_t length = sizeof machine;
  bool haveMachine = sysctlbyname("hw.model", machine, &length, nullptr, 0) == 0;
  RDZFileWriteHashEntryString(file, "machine", haveMachine ? machine : "(failed)");
  char build[128] = {0};
  // The previous query overwrote length with the size of its own result, so it must be set back to
  // the full buffer.
  length = sizeof build;
  if (sysctlbyname("kern.osversion", build, &length, nullptr, 0) != 0) build[0] = '\0';
  RDZFileWriteHashEntryString(file, "os_build_version", build);
  // Parts missing from the version stay 0, so "17.2" is written as "17.2.0".
  long parts[3] = {0, 0, 0};
  sscanf(device.systemVersion.c_str(), "%ld.%ld.%ld", &parts[0], &parts[1], &parts[2]);
  char version[64];
  snprintf(version, sizeof version, "%ld.%ld.%ld", parts[0], parts[1], parts[2]);
  RDZFileWriteHashEntryString(file, "os_display_version", version);
  RDZFileWriteHashEntryString(file, "platform", "ios");
  std::string lowerModel = device.model;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lowerModel) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  bool pad = lowerModel.find("ipad") != std::string::npos || device.idiom == UserInterfaceIdiom::Pad;
  RDZFileWriteHashEntryString(file, "zodevozo_platform", pad ? "ipados" : "ios");
  RDZFileWriteHashEntryString(file, "locale", device.localeIdentifier.c_str());
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}

// Returns false only when the file cannot be opened; a failure in the host or executable section
// is logged and the other sections are still written.
bool RDZContextRecordMetadata(const char* rootPath, const RDZContextInitData& initData) {
  std::string path = joinPath(rootPath != nullptr ? rootPath : "", "metadata.crashrecord");
  // A root known to start empty has no old file, so the unlink is skipped.
  if (!initData.rootStartsEmpty && !RDZUnlinkIfExists(path.c_str()))
    RDZSDKLogError("Unable to unlink existing metadata file %s", strerror(errno));
  RDZFile file;
  // Buffered: the file is written once as the process starts, in a few writes instead of one per
  // key and value.
  if (!RDZFileInitWithPath(&file, path.c_str(), true)) return false;

  std::string version = ZDRZodevozoVersion();
  std::string generator = "Rodovadiruz iOS SDK/" + version;
  RDZFileWriteSectionStart(&file, "identity");
  RDZFileWriteHashStart(&file);
  RDZFileWriteHashEntryString(&file, "generator", generator.c_str());
  RDZFileWriteHashEntryString(&file, "display_version", version.c_str());
  RDZFileWriteHashEntryString(&file, "build_version", version.c_str());
  RDZFileWriteHashEntryUint64(&file, "started_at", static_cast<uint64_t>(Date::now().timeIntervalSince1970()));
  RDZFileWriteHashEntryString(&file, "session_id", initData.sessionId.c_str());
  RDZFileWriteHashEntryString(&file, "app_quality_session_id", initData.appQualitySessionId.c_str());
  RDZFileWriteHashEntryString(&file, "install_id", "");
  RDZFileWriteHashEntryString(&file, "beta_token", initData.betaToken.c_str());
  RDZFileWriteHashEntryBoolean(&file, "absolute_log_timestamps", true);
  RDZFileWriteHashEnd(&file);
  RDZFileWriteSectionEnd(&file);

  if (!RDZHostWriteHostInfo(&file)) RDZSDKLogError("Unable to write out host metadata");

  auto bundle = Bundle::mainBundle();
  // A missing bundle, a missing key and a value that is not a string all give nullopt, which
  // writeNullableString passes on as a null value, so the key is still written.
  auto text = [&](const char* key) -> std::optional<std::string> {
    Value value = bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
    if (!value.isString()) return std::nullopt;
    return value.stringValue();
  };
  RDZFileWriteSectionStart(&file, "application");
  RDZFileWriteHashStart(&file);
  std::optional<std::string> bundleId;
  if (bundle) bundleId = bundle->bundleIdentifier();
  writeNullableString(&file, "bundle_id", bundleId);
  writeNullableString(&file, "custom_bundle_id", initData.customBundleId);
  writeNullableString(&file, "build_version", text("CFBundleVersion"));
  writeNullableString(&file, "display_version", text("CFBundleShortVersionString"));
  std::optional<std::string> extension;
  // The extension identifier is nested in the NSExtension dictionary; a bundle without that
  // dictionary gets a null extension_id.
  Value extensionInfo = bundle ? bundle->objectForInfoDictionaryKey("NSExtension") : Value();
  if (extensionInfo.isDictionary()) {
    Value point = extensionInfo.asDictionary()["NSExtensionPointIdentifier"];
    if (point.isString()) extension = point.stringValue();
  }
  writeNullableString(&file, "extension_id", extension);
  RDZFileWriteHashEnd(&file);
  RDZFileWriteSectionEnd(&file);

  if (!RDZBinaryImageRecordMainExecutable(&file)) RDZSDKLogError("Unable to write out executable metadata");
  RDZFileClose(&file);
  return true;
}

void RDZCreateCrashedMarkerFile() {
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  if (readonly == nullptr || readonly->previouslyCrashedFileFullPath == nullptr) return;
  // A forked child's crash is not its parent's run crashing.
  if (!RDZContextIsOwnProcess()) return;
  // An existing marker is fine: without O_EXCL it is simply opened again and left as it was. Only
  // the file's presence counts, so nothing is written to it.
  int fd = open(readonly->previouslyCrashedFileFullPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    RDZSDKLogError("Unable to create the crashed marker file");
    return;
  }
  close(fd);
  RDZSDKLogInfo("Created the crashed marker file");
}

// With all false, only the front of the held space is freed and the last kRDZRecordSpaceTail bytes
// stay held, so that a later call with all true still has room to give back. Where holes cannot be
// punched, the whole file goes at once.
void RDZContextReleaseRecordSpace(bool all) {
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  if (readonly == nullptr || readonly->recordSpacePath == nullptr) return;
  if (!all) {
    int fd = open(readonly->recordSpacePath, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    bool punched = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                             static_cast<off_t>(kRDZRecordSpaceSize - kRDZRecordSpaceTail)) == 0;
    close(fd);
    if (punched) return;
  }
  unlink(readonly->recordSpacePath);
}

// Flushes before reading the failed flag, since buffered data may fail only when written out, and
// copies the flag before the file is closed. After a failure all held space is freed first, so
// that RDZFileEndCutRecord has room to finish the cut record.
void RDZContextCloseRecord(RDZFile* file, const char* path) {
  RDZFileFlush(file);
  bool failed = file->failed;
  RDZFileClose(file);
  if (!failed) return;
  RDZSDKLogError("Unable to write the whole crash record");
  RDZContextReleaseRecordSpace(true);
  RDZFileEndCutRecord(path, "write failed");
}

// A forked child inherits a copy of the context with its parent's process id, so the comparison
// fails there. It is also false before the context exists.
bool RDZContextIsOwnProcess() {
  return rdzContext.readonly != nullptr && rdzContext.readonly->processId == static_cast<int32_t>(getpid());
}

// Stores the thread id rather than a plain flag, so that waitForCrashToEndProcess can tell the
// recording thread from the others. Zero stands for no holder.
void RDZContextHoldProcessEnd() {
  if (rdzContext.writable == nullptr) return;
  __atomic_store_n(&rdzContext.writable->holdingThread, static_cast<uint32_t>(gettid()), __ATOMIC_SEQ_CST);
}

void RDZContextReleaseProcessEnd() {
  if (rdzContext.writable == nullptr) return;
  __atomic_store_n(&rdzContext.writable->holdingThread, 0u, __ATOMIC_SEQ_CST);
}

// Undoes a record made for a fault that the app's own handler then dealt with: the signal file
// goes, and so does the crashed marker if this run created it.
void RDZContextWithdrawPendingRecord() {
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  RDZWritableContext* writable = rdzContext.writable;
  if (readonly == nullptr || writable == nullptr || !RDZContextIsOwnProcess()) return;
  // The exchange clears the flag as it reads it, so of several callers only one removes the files.
  if (!__atomic_exchange_n(&writable->recordPending, false, __ATOMIC_SEQ_CST)) return;
  RDZSDKLogInfo("The app's handler took the fault and the run went on; its record is withdrawn");
  if (readonly->signal.path != nullptr) unlink(readonly->signal.path);
  // A marker that was there before this fault does not belong to the withdrawn record and must
  // stay.
  if (!writable->markerWasThere && readonly->previouslyCrashedFileFullPath != nullptr)
    unlink(readonly->previouslyCrashedFileFullPath);
}

namespace {

// Run by exit (also when main returns) and quick_exit. A thread that ran on while a crash is
// recorded (it could not be stopped) must not end the process with its own status: it waits for
// the crash to end the process by its signal, or for the record to be written and the fault handed
// to the app's own handler. The wait is bounded; past it the process ends with the crash's signal
// all the same. A process that ends normally after the app's handler took a fault did not crash.
void waitForCrashToEndProcess() {
  RDZWritableContext* writable = rdzContext.writable;
  if (writable == nullptr || !RDZContextIsOwnProcess()) return;
  auto self = static_cast<uint32_t>(gettid());
  uint32_t holder = __atomic_load_n(&writable->holdingThread, __ATOMIC_SEQ_CST);
  // The recording thread is itself ending the process; waiting here would mean waiting for itself
  // until the bound runs out.
  if (holder == self) return;
  if (holder == 0) {
    RDZContextWithdrawPendingRecord();
    return;
  }
  RDZSDKLogWarn("The process end waits for the crash being recorded");
  timespec step{0, 1000000};
  // 30000 sleeps of 1 ms make a bound of about 30 seconds, somewhat more when sleeps overrun.
  for (int i = 0; i < 30000 && __atomic_load_n(&writable->holdingThread, __ATOMIC_SEQ_CST) != 0; ++i)
    nanosleep(&step, nullptr);
  if (__atomic_load_n(&writable->holdingThread, __ATOMIC_SEQ_CST) == 0) {
    RDZContextWithdrawPendingRecord();
    return;
  }
  int signal = writable->recordingSignal != 0 ? writable->recordingSignal : SIGABRT;
  RDZSignalEndProcessWith(signal);
  // Reached only if the call above returns. The status follows the shell convention, so signal 11
  // gives 139, and _exit runs no further exit handlers.
  _exit(128 + signal);
}

// The flag keeps a repeated initialisation from registering the exit handlers again.
void holdProcessEndOnce() {
  static std::atomic<bool> registered{false};
  if (registered.exchange(true)) return;
  atexit(waitForCrashToEndProcess);
  at_quick_exit(waitForCrashToEndProcess);
}

}  // namespace

bool RDZContextIsInitialized() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return rdzContext.readonly != nullptr && rdzContext.readonly->initialized;
}

// Returns the earlier value of the flag: the first caller gets false and goes on to record, later
// ones get true. False also comes back while the context is not initialised, and then the flag is
// not set.
bool RDZContextMarkAndCheckIfCrashed() {
  if (!RDZContextIsInitialized() || rdzContext.writable == nullptr) return false;
  // Several handlers may race here; the exchange lets exactly one of them record.
  auto* flag = reinterpret_cast<volatile bool*>(&rdzContext.writable->crashOccurred);
  bool previous = __atomic_exchange_n(const_cast<bool*>(flag), true, __ATOMIC_SEQ_CST);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return previous;
}

namespace {

// Blocks carved from the allocator's mapping, made just before, are zero already (the kernel hands
// out zeroed pages): writing zeros over them would only fault in both stacks whole at every start.
// A block that fell back to malloc is zeroed here.
void zeroUnlessFromFreshMapping(const RDZAllocator* allocator, void* block, size_t size) {
  if (block == nullptr) return;
  auto address = reinterpret_cast<uintptr_t>(block);
  if (allocator) {
    for (const RDZAllocatorRegion* region : {&allocator->writeableRegion, &allocator->readableRegion}) {
      // The block must lie wholly inside one region; ending exactly at the region's end still
      // counts. With a null allocator the loop is skipped and the block is zeroed.
      if (address >= region->start && address + size <= region->start + region->size) return;
    }
  }
  memset(block, 0, size);
}

}  // namespace

// Runs in three stages: allocate and publish both contexts, fill them with parallel tasks, then
// mark and protect. False means an empty root path; the contexts are published by then, but
// initialized stays false and no crash handlers are installed.
bool RDZContextInitialize(const RDZContextInitData& initData) {
  ContextQueues& queues = contextQueues();
  std::string base = kBaseLabel;
  queues.logging = DispatchQueue::create(base + ".logging");
  queues.binaryImages = DispatchQueue::create(base + ".binary-images");
  queues.exception = DispatchQueue::create(base + ".exception");

  // The writable size covers exactly the two stacks and the writable context allocated below;
  // another writable block needs this sum raised.
  RDZAllocator* allocator =
      RDZAllocatorCreate(2 * kRDZStackSize + sizeof(RDZWritableContext), sizeof(RDZReadOnlyContext) + 16384);
  rdzContext.allocator = allocator;
  auto* readonly = static_cast<RDZReadOnlyContext*>(
      RDZAllocatorSafeAllocate(allocator, sizeof(RDZReadOnlyContext), RDZAllocationTypeReadOnly));
  zeroUnlessFromFreshMapping(allocator, readonly, sizeof *readonly);
  // The pointer is kept in the read-only context, but the stack itself comes from the writable
  // region, because it must still take writes after the protection is on.
  readonly->signalStack = RDZAllocatorSafeAllocate(allocator, kRDZStackSize, RDZAllocationTypeWritable);
  zeroUnlessFromFreshMapping(allocator, readonly->signalStack, kRDZStackSize);
  readonly->machStack = RDZAllocatorSafeAllocate(allocator, kRDZStackSize, RDZAllocationTypeWritable);
  zeroUnlessFromFreshMapping(allocator, readonly->machStack, kRDZStackSize);
  auto* writable = static_cast<RDZWritableContext*>(
      RDZAllocatorSafeAllocate(allocator, sizeof(RDZWritableContext), RDZAllocationTypeWritable));
  zeroUnlessFromFreshMapping(allocator, writable, sizeof *writable);
  // Zeroed memory would read as descriptor 0, which is a valid file, so -1 has to mark both
  // descriptors as not open.
  writable->internalLogging.logFd = -1;
  writable->internalLogging.logLevel = 1;
  writable->crashOccurred = false;
  writable->binaryImage.file.fd = -1;
  readonly->initialized = false;
  readonly->processId = static_cast<int32_t>(getpid());
  holdProcessEndOnce();
  RDZSDKLogReset();
  // Published only after the starting values above are set, so that whoever sees the pointers does
  // not find descriptor 0.
  rdzContext.readonly = readonly;
  rdzContext.writable = writable;
  std::atomic_thread_fence(std::memory_order_seq_cst);

  if (initData.rootPath.empty()) return false;

  readonly->logPath = dupPath(initData.rootPath, "sdk.log");
  readonly->reportPath = RDZDupString(initData.rootPath.c_str());
  // Beside the crashed marker in the crash reporter's own folder, on the reports' file system.
  if (!initData.previouslyCrashedFileRootPath.empty())
    readonly->recordSpacePath = dupPath(initData.previouslyCrashedFileRootPath, "record-space.reserve");
  if (!initData.rootStartsEmpty && !RDZUnlinkIfExists(readonly->logPath)) {
    RDZSDKLogError("Unable to write initialize SDK write paths %s", strerror(errno));
  }

  readonly->debuggerAttached = RDZProcessDebuggerAttached();

  auto queue = DispatchQueue::global();
  auto group = DispatchGroup::create();
  // The tasks capture copies because the wait below can time out, and a task still running then
  // must not depend on the caller's initData.
  RDZContextInitData data = initData;
  // These tasks run side by side in no fixed order, so each should fill its own part of the
  // context and not count on another having finished.
  queue->async(group, [readonly] { RDZHostInitialize(&readonly->host); });
  queue->async(group, [readonly, writable, data] { userLoggingInitialize(readonly, writable, data); });
  queue->async(group, [readonly, data] {
    readonly->binaryimage.path = dupPath(data.rootPath, "binary_images.crashrecord");
    readonly->binaryimage.pathIsNew = data.rootStartsEmpty;
    RDZBinaryImageInit();
  });
  queue->async(group, [readonly, data] {
    readonly->previouslyCrashedFileFullPath = dupPath(data.previouslyCrashedFileRootPath, "previously-crashed");
  });
  // With a debugger attached, the signal, Mach exception and exception handlers are left out, and
  // their record paths stay null. The other tasks run either way.
  if (!readonly->debuggerAttached) {
    queue->async(group, [readonly, data] {
      readonly->signal.path = dupPath(data.rootPath, "signal.crashrecord");
      RDZSignalInitialize(&readonly->signal);
    });
    queue->async(group, [readonly, data] {
      readonly->machException.path = dupPath(data.rootPath, "mach_exception.crashrecord");
      RDZMachExceptionInit(&readonly->machException);
    });
    queue->async(group, [readonly, writable, data] {
      readonly->exception.path = dupPath(data.rootPath, "exception.crashrecord");
      // Disabling custom exceptions is expressed as a limit of 0.
      readonly->exception.maxCustomExceptions = data.customExceptionsEnabled ? data.maxCustomExceptions : 0;
      RDZExceptionInitialize(&readonly->exception, &writable->exception);
    });
  } else {
    RDZSDKLogWarn("Debugger present - not installing handlers");
  }
  queue->async(group, [readonly] { holdRecordSpace(readonly->recordSpacePath); });
  queue->async(group, [data] {
    if (!RDZContextRecordMetadata(data.rootPath.c_str(), data)) RDZSDKLogError("Unable to record context metadata");
  });

  // Runs once the whole group has finished. The initialized flag lives in the read-only context,
  // so it must be set before the protection; any later write to that context would fault.
  group->notify(queue, [readonly, allocator] {
    readonly->initialized = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!RDZAllocatorProtect(allocator)) RDZSDKLogError("Error: Memory protection failed");
  });

  // Waits at most 5 seconds so that a slow disk cannot hold up the start for longer. A timeout is
  // only logged, and the notify block is not part of the group, so a true return does not prove
  // the context is initialised; RDZContextIsInitialized tells that.
  if (group->wait(DispatchTime::now() + 5.0) == DispatchTimeoutResult::timedOut) {
    RDZSDKLogError("Error: Delayed initialization");
  }
  return true;
}

std::shared_ptr<DispatchQueue> RDZContextExceptionQueue() { return contextQueues().exception; }
std::shared_ptr<DispatchQueue> RDZContextLoggingQueue() { return contextQueues().logging; }
std::shared_ptr<DispatchQueue> RDZContextBinaryImagesQueue() { return contextQueues().binaryImages; }
