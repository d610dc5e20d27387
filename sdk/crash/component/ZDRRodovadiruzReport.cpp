// A report handle's own storages and the writers over them.
#include "sdk/crash/component/ZDRRodovadiruzReport.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZLogging.h"

// Lets code add log lines, keys and values, and a user ID to an unsent report by writing into
// content files of that report. The constructor copies the report's identity, takes over the live
// storage limits and builds the six file paths, which the destructor frees. Each writer first
// passes checkContextForMethod() and a test for a null path, then hands the handle's own storage
// and counter to the logging functions, so the live storages are not the target. Without a report
// the paths stay null and the writers add nothing.
ZDRRodovadiruzReport::ZDRRodovadiruzReport(std::shared_ptr<RDZInternalReport> internalReport)
    : internalReport_(std::move(internalReport)) {
  if (internalReport_) {
    reportID_ = internalReport_->identifier();
    dateCreated_ = internalReport_->dateCreated();
    hasCrash_ = internalReport_->isCrash();
  }
  // The limits follow the live storages of this run's context when it is up.
  if (rdzContext.readonly) {
    // Limits are read once, here. A handle built before the context is up keeps its initial limits
    // even if the context comes up later.
    const RDZUserLoggingReadOnlyContext& live = rdzContext.readonly->logging;
    logStorage_.maxSize = live.logStorage.maxSize;
    logStorage_.maxEntries = live.logStorage.maxEntries;
    logStorage_.restrictBySize = live.logStorage.restrictBySize;
    internalKVStorage_.maxIncrementalCount = live.internalKVStorage.maxIncrementalCount;
    internalKVStorage_.maxCount = live.internalKVStorage.maxCount;
    userKVStorage_.maxIncrementalCount = live.userKVStorage.maxIncrementalCount;
    userKVStorage_.maxCount = live.userKVStorage.maxCount;
  }
  logStorage_.aPath = duplicatePath("log_a.crashrecord");
  logStorage_.bPath = duplicatePath("log_b.crashrecord");
  // Points into this object, so the storage must not outlive the handle or be copied to another
  // one.
  logStorage_.entryCount = &logEntryCount_;
  // An alias of aPath, not a copy. The log writers pass its address along, so the logging code can
  // repoint it.
  activeLogPath_ = logStorage_.aPath;
  internalKVStorage_.incrementalPath = duplicatePath("internal_incremental_kv.crashrecord");
  internalKVStorage_.compactedPath = duplicatePath("internal_compacted_kv.crashrecord");
  userKVStorage_.incrementalPath = duplicatePath("user_incremental_kv.crashrecord");
  userKVStorage_.compactedPath = duplicatePath("user_compacted_kv.crashrecord");
}

ZDRRodovadiruzReport::~ZDRRodovadiruzReport() {
  // activeLogPath_ is left out because it aliases a path of the log storage and would be freed
  // twice. Paths that were never built are null, which free() accepts.
  for (const char* path :
       {logStorage_.aPath, logStorage_.bPath, internalKVStorage_.incrementalPath, internalKVStorage_.compactedPath,
        userKVStorage_.incrementalPath, userKVStorage_.compactedPath}) {
    free(const_cast<char*>(path));
  }
}

char* ZDRRodovadiruzReport::duplicatePath(const char* name) const {
  auto path = filesystemPathForContentFile(name, internalReport_);
  // The string from pathForContentFile() dies on return, so the storages need a heap copy. It
  // comes from strdup() and must be released with free().
  return path ? strdup(path->c_str()) : nullptr;
}

std::optional<std::string>
ZDRRodovadiruzReport::filesystemPathForContentFile(const std::string& name,
                                                   const std::shared_ptr<RDZInternalReport>& report) {
  if (!report) return std::nullopt;
  return report->pathForContentFile(name);
}

bool ZDRRodovadiruzReport::checkContextForMethod(const std::string& method) const {
  if (!RDZContextIsInitialized()) {
    RDZErrorLog("%s failed for ZDRRodovadiruzReport because Rodovadiruz context isn't initialized.", method.c_str());
    return false;
  }
  return true;
}

void ZDRRodovadiruzReport::log(const std::string& message) {
  if (!checkContextForMethod("log:") || !logStorage_.aPath) return;
  RDZLogMessageToStorage(&logStorage_, &activeLogPath_, message);
}

void ZDRRodovadiruzReport::logWithFormat(const char* format, ...) {
  if (!checkContextForMethod("logWithFormat:") || !logStorage_.aPath) return;
  va_list arguments;
  va_start(arguments, format);
  std::optional<std::string> text = RDZFormatText(format, arguments);
  va_end(arguments);
  if (text) RDZLogMessageToStorage(&logStorage_, &activeLogPath_, *text);
}

void ZDRRodovadiruzReport::setUserID(const std::optional<std::string>& userID) {
  if (!checkContextForMethod("setUserID:") || !internalKVStorage_.incrementalPath) return;
  // A missing user ID is recorded as a null value under the same key, not skipped, so the call
  // still reaches the storage.
  RDZUserLoggingRecordKeyValue(std::string(kZDRUserIDKey), userID ? Value(*userID) : Value(), &internalKVStorage_,
                               &internalKVCount_);
}

void ZDRRodovadiruzReport::setCustomValue(const Value& value, const std::string& key) {
  if (!checkContextForMethod("setCustomValue:forKey:") || !userKVStorage_.incrementalPath) return;
  RDZUserLoggingRecordKeyValue(key, value, &userKVStorage_, &userKVCount_);
}

void ZDRRodovadiruzReport::setCustomKeysAndValues(const Value::Dictionary& keysAndValues) {
  if (!checkContextForMethod("setCustomKeysAndValues:") || !userKVStorage_.incrementalPath) return;
  RDZUserLoggingRecordKeysAndValues(Value(keysAndValues), &userKVStorage_, &userKVCount_);
}
