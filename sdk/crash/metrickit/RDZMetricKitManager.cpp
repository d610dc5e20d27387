// MetricKit payloads written as fatal and non-fatal record lines.
#include "sdk/crash/metrickit/RDZMetricKitManager.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/capture/RDZMachException.h"
#include "sdk/crash/capture/RDZSignal.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/metrickit/RDZCallStackTree.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

// Subscribes to MetricKit and appends the diagnostics it delivers, one JSON object per line, to
// record files in report folders. didReceiveDiagnosticPayloads() hands each payload to
// processMetricKitPayload(), which picks the folders, opens the files and writes through
// writeDictionaryToFile(). A promise tells waiters when this is done: it is fulfilled after a
// delivery, at registration if there is nothing to wait for, or by a timer. The lock guards that
// promise and its flag, not the file writing.
constexpr const char* kFatalFile = "metric_kit_fatal.crashrecord";
constexpr const char* kNonfatalFile = "metric_kit_nonfatal.crashrecord";

// A record file of the report folder opened to add lines to (a link planted at a record path must
// not send the lines into another file).
FILE* openRecordForAdding(const std::string& path) {
  // O_CREAT is not passed, so processMetricKitPayload() creates the file beforehand. The "r+" mode
  // below matches O_RDWR and keeps the existing content.
  int fd = RDZFileOpenRecord(path.c_str(), O_RDWR);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "r+");
  // When fdopen() fails the descriptor is still owned here and would leak. When it succeeds, the
  // later fclose() closes the descriptor too.
  if (!file) close(fd);
  return file;
}

// The cast drops the fraction, so 1700000000.9 becomes 1700000000.
int64_t wholeSeconds(const Date& date) { return static_cast<int64_t>(date.timeIntervalSince1970()); }

Value threadsOf(const std::shared_ptr<MXCallStackTree>& tree) {
  return RDZMetricKitManager::convertThreadsToArray(tree);
}

// Builds the members that hang, CPU and disk-write events share. The caller adds its own measure,
// such as "hang_duration", and wraps the whole under "exception".
Value nonfatalLine(const MXDiagnosticPayload& payload, const MXDiagnostic& diagnostic,
                   const std::shared_ptr<MXCallStackTree>& tree, const char* name) {
  return Value::dictionary({{"type", Value("metrickit_nonfatal")},
                            {"name", Value(name)},
                            {"time", Value(wholeSeconds(payload.timeStampBegin))},
                            {"end_time", Value(wholeSeconds(payload.timeStampEnd))},
                            {"threads", threadsOf(tree)},
                            {"metadata", RDZMetricKitManager::convertMetadataToDictionary(diagnostic.metaData)},
                            {"app_version", Value(diagnostic.applicationVersion)}});
}

}  // namespace

// fileManager is used without a null test, so it must be set. The other two may be null: without
// managerData payloads are not written, and without existingReportManager a crash goes to the
// current run's folder.
RDZMetricKitManager::RDZMetricKitManager(std::shared_ptr<RDZManagerData> managerData,
                                         std::shared_ptr<RDZExistingReportManager> existingReportManager,
                                         std::shared_ptr<RDZFileManager> fileManager)
    : existingReportManager_(std::move(existingReportManager)), fileManager_(std::move(fileManager)),
      managerData_(std::move(managerData)) {}

void RDZMetricKitManager::registerMetricKitManager() {
  // shared_from_this() needs the manager to be owned by a shared_ptr already, so this cannot be
  // called from a constructor.
  MXMetricManager::sharedManager()->addSubscriber(shared_from_this());
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The promise has to exist before the check below, since fulfillMetricKitPromise() does
    // nothing without one. It stays pending only if the previous run crashed and a diagnostic file
    // exists.
    metricKitDataAvailable_ = RIDUduzuvu::pendingPromise();
    if (!fileManager_->didCrashOnPreviousExecution() || !fileManager_->metricKitDiagnosticFileExists()) {
      fulfillMetricKitPromise();
    }
  }
  // The timer holds a weak reference, so it does not keep the manager alive for the three seconds.
  std::weak_ptr<RDZMetricKitManager> weakSelf = weak_from_this();
  auto queue = managerData_ && managerData_->dispatchQueue ? managerData_->dispatchQueue : DispatchQueue::global();
  queue->after(3.0, [weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    std::lock_guard<std::recursive_mutex> lock(self->lock_);
    // Checked again under the lock, because a delivery may have fulfilled the promise in the
    // meantime.
    if (!self->metricKitPromiseFulfilled_) {
      RDZDebugLog("Resolving MetricKit promise after three seconds");
      self->fulfillMetricKitPromise();
    }
  });
  RDZDebugLog("Finished registering metrickit manager");
}

void RDZMetricKitManager::didReceiveDiagnosticPayloads(
    const std::vector<std::shared_ptr<MXDiagnosticPayload>>& payloads) {
  bool skip = false;
  for (const auto& payload : payloads) {
    if (!payload) continue;
    bool processed = processMetricKitPayload(*payload, skip);
    // Once a payload with a crash has been processed, later payloads in the same delivery write no
    // fatal lines but still write their non-fatal ones. If the first crash payload fails, skip
    // stays false and the next one gets its chance.
    if (processed && !payload->crashDiagnostics.empty()) skip = true;
  }
  // Reached even when a payload failed or the list is empty, so waiters are released in each case.
  // The lock is taken only now, which keeps file writing from blocking the timer or a waiter.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  fulfillMetricKitPromise();
}

RIDUduzuvu::Ptr RDZMetricKitManager::waitForMetricKitDataAvailable() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!metricKitDataAvailable_) metricKitDataAvailable_ = RIDUduzuvu::pendingPromise();
  return metricKitDataAvailable_;
}

void RDZMetricKitManager::fulfillMetricKitPromise() {
  // Makes repeated calls harmless, since both a delivery and the timer may get here. Without a
  // promise the flag stays false, so a later call can still fulfil one.
  if (metricKitPromiseFulfilled_ || !metricKitDataAvailable_) return;
  metricKitDataAvailable_->fulfill(Value());
  metricKitPromiseFulfilled_ = true;
}

// Writes at most one event of each kind, taken from the front of its list. Returns false before
// writing anything if the payload has no diagnostics, the current run has no execution ID, or a
// needed file cannot be opened.
bool RDZMetricKitManager::processMetricKitPayload(const MXDiagnosticPayload& payload, bool skipCrashEvent) {
  bool hasCrash = !payload.crashDiagnostics.empty();
  bool hasNonfatal = !payload.hangDiagnostics.empty() || !payload.cpuExceptionDiagnostics.empty() ||
                     !payload.diskWriteExceptionDiagnostics.empty();
  if (!hasCrash && !hasNonfatal) return false;

  std::string active = fileManager_->activePath() + "/";
  std::string current = managerData_ && managerData_->executionIDModel
                            ? managerData_->executionIDModel->executionID() + "/"
                            : std::string();
  std::string fatalFolder = active + current;
  // A crash diagnostic describes a run that has ended, so its lines go to the newest unsent report
  // when that folder exists. With active folder "A" and report "r1" the path becomes
  // "A/r1/metric_kit_fatal.crashrecord"; otherwise the current run's folder is used.
  if (hasCrash && existingReportManager_) {
    auto newest = existingReportManager_->newestUnsentReport();
    if (newest && !newest->reportID().empty() && fileManager_->fileExistsAtPath(active + newest->reportID())) {
      fatalFolder = active + newest->reportID() + "/";
    }
  }
  // With an empty ID the non-fatal path would land directly in the active folder, outside any
  // report.
  if (current.empty()) {
    RDZDebugLog("Error finding MetricKit files");
    return false;
  }
  std::string fatalPath = fatalFolder + kFatalFile;
  std::string nonfatalPath = active + current + kNonfatalFile;
  RDZDebugLog("File paths for MetricKit report:  %s, %s", fatalPath.c_str(), nonfatalPath.c_str());

  // Created only when absent, so lines from an earlier payload are kept and added to.
  if (hasCrash && !fileManager_->fileExistsAtPath(fatalPath)) fileManager_->createFileAtPath(fatalPath, Data());
  if (hasNonfatal && !fileManager_->fileExistsAtPath(nonfatalPath))
    fileManager_->createFileAtPath(nonfatalPath, Data());

  // Both files are tried whatever the payload holds. A null stream is an error only if the payload
  // has diagnostics of that kind.
  FILE* nonfatal = openRecordForAdding(nonfatalPath);
  if (hasNonfatal && !nonfatal) {
    RDZDebugLog("Unable to create or open nonfatal MetricKit file.");
    return false;
  }
  FILE* fatal = openRecordForAdding(fatalPath);
  if (hasCrash && !fatal) {
    if (nonfatal) fclose(nonfatal);
    RDZDebugLog("Unable to create or open fatal MetricKit file.");
    return false;
  }

  bool ok = true;
  if (hasCrash && !skipCrashEvent) {
    const auto& crash = *payload.crashDiagnostics.front();
    auto [name, codeName] = crashNames(crash);
    Value fatalLine = Value::dictionary(
        {{"metric_kit_fatal",
          Value::dictionary({{"time", Value(wholeSeconds(payload.timeStampBegin))},
                             {"end_time", Value(wholeSeconds(payload.timeStampEnd))},
                             {"metadata", convertMetadataToDictionary(crash.metaData)},
                             {"termination_reason", Value(crash.terminationReason.value_or(""))},
                             {"virtual_memory_region_info", Value(crash.virtualMemoryRegionInfo.value_or(""))},
                             {"exception_type", Value(crash.exceptionType.value_or(0))},
                             {"exception_code", Value(crash.exceptionCode.value_or(0))},
                             {"signal", Value(crash.signal.value_or(0))},
                             {"app_version", Value(crash.applicationVersion)},
                             {"code_name", Value(codeName)},
                             {"name", Value(name)}})}});
    Value threadsLine = Value::dictionary({{"threads", threadsOf(crash.callStackTree)}});
    // The threads go on a second line, written only if the first succeeded, so they do not appear
    // without their fatal line. Missing optional values were filled with 0 or an empty string,
    // which keeps the set of members constant.
    ok = writeDictionaryToFile(fatalLine, fatal) && writeDictionaryToFile(threadsLine, fatal);
  }
  if (!payload.hangDiagnostics.empty()) {
    const auto& hang = *payload.hangDiagnostics.front();
    Value line = nonfatalLine(payload, hang, hang.callStackTree, "hang_event");
    line.mutableDictionary().set("hang_duration", Value(hang.hangDuration));
    ok = writeDictionaryToFile(Value::dictionary({{"exception", line}}), nonfatal);
  }
  if (!payload.cpuExceptionDiagnostics.empty()) {
    const auto& cpu = *payload.cpuExceptionDiagnostics.front();
    Value line = nonfatalLine(payload, cpu, cpu.callStackTree, "cpu_exception_event");
    line.mutableDictionary().set("total_cpu_time", Value(cpu.totalCPUTime));
    line.mutableDictionary().set("total_sampled_time", Value(cpu.totalSampledTime));
    ok = writeDictionaryToFile(Value::dictionary({{"exception", line}}), nonfatal);
  }
  if (!payload.diskWriteExceptionDiagnostics.empty()) {
    const auto& disk = *payload.diskWriteExceptionDiagnostics.front();
    Value line = nonfatalLine(payload, disk, disk.callStackTree, "disk_write_exception_event");
    line.mutableDictionary().set("total_writes_caused", Value(disk.totalWritesCaused));
    ok = writeDictionaryToFile(Value::dictionary({{"exception", line}}), nonfatal);
  }
  if (fatal) fclose(fatal);
  if (nonfatal) fclose(nonfatal);
  return ok;
}

bool RDZMetricKitManager::writeDictionaryToFile(const Value& object, FILE* file) {
  // A null file is treated like a failed serialization, so it does not reach fseek().
  std::optional<std::string> json = file ? JSONSerialization::stringWithJSONObject(object) : std::nullopt;
  if (!json) {
    RDZDebugLog("Unable to write out dictionary.");
    return false;
  }
  // The stream starts at position 0 after "r+", and writing there would overwrite earlier lines.
  if (fseek(file, 0, SEEK_END) != 0) return false;
  json->push_back('\n');
  // Flushing here makes a write error that buffering would hide show up in the result.
  return fwrite(json->data(), 1, json->size(), file) == json->size() && fflush(file) == 0;
}

Value RDZMetricKitManager::convertThreadsToArray(const std::shared_ptr<MXCallStackTree>& tree) {
  // A tree that yields nothing still gives the member, as an empty list.
  auto flattened = RDZCallStackTree::initWithMXCallStackTree(tree);
  return flattened ? Value(flattened->getArrayRepresentation()) : Value(Value::Array{});
}

Value RDZMetricKitManager::convertThreadsToArrayForNonfatal(const std::shared_ptr<MXCallStackTree>& tree) {
  auto flattened = RDZCallStackTree::initWithMXCallStackTree(tree);
  return flattened ? Value(flattened->getFramesOfBlamedThread()) : Value(Value::Array{});
}

Value RDZMetricKitManager::convertMetadataToDictionary(const std::shared_ptr<MXMetaData>& metadata) {
  // Metadata that is missing or does not parse is written as an empty object.
  if (!metadata) return Value::dictionary();
  std::optional<Value> parsed = JSONSerialization::JSONObjectWithData(metadata->JSONRepresentation());
  return parsed && parsed->isDictionary() ? *parsed : Value::dictionary();
}

// The numbers are Darwin's; on Linux, for example, 10 is SIGUSR1 and not SIGBUS.
std::string RDZMetricKitManager::getSignalName(int64_t signal) {
  switch (signal) {
    case 4: return "SIGILL";
    case 5: return "SIGTRAP";
    case 6: return "SIGABRT";
    case 8: return "SIGFPE";
    case 10: return "SIGBUS";
    case 11: return "SIGSEGV";
    case 12: return "SIGSYS";
    default: return "UNKNOWN";
  }
}

// Prefers the Mach exception's name and falls back to the signal's. Name and code name come from
// the same lookup and are not mixed. Missing diagnostics values are looked up as 0, and if neither
// lookup sets a name the result is "UNKNOWN" with an empty code name.
std::pair<std::string, std::string> RDZMetricKitManager::crashNames(const MXCrashDiagnostic& diagnostic) {
  const char* signalName = nullptr;
  const char* signalCodeName = nullptr;
  RDZSignalNameLookup(static_cast<int>(diagnostic.signal.value_or(0)), &signalName, &signalCodeName);
  const char* exceptionName = nullptr;
  const char* exceptionCodeName = nullptr;
  RDZMachExceptionNameLookup(static_cast<exception_type_t>(diagnostic.exceptionType.value_or(0)),
                             static_cast<mach_exception_data_type_t>(diagnostic.exceptionCode.value_or(0)),
                             &exceptionName, &exceptionCodeName);
  if (exceptionName) return {exceptionName, exceptionCodeName ? exceptionCodeName : ""};
  return {signalName ? signalName : "UNKNOWN", signalCodeName ? signalCodeName : ""};
}
