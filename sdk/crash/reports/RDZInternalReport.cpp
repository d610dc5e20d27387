// A report folder and the readers of its metadata record.
#include "sdk/crash/reports/RDZInternalReport.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

constexpr const char* kMetadataFile = "metadata.crashrecord";

bool exists(const std::string& path) { return FileManager::defaultManager()->fileExistsAtPath(path); }

}  // namespace

RDZInternalReport::RDZInternalReport(std::string path, std::string identifier)
    : identifier_(std::move(identifier)), path_(std::move(path)) {}

std::shared_ptr<RDZInternalReport> RDZInternalReport::reportWithPath(const std::string& path) {
  return initWithPath(path);
}

std::shared_ptr<RDZInternalReport> RDZInternalReport::initWithPath(const std::string& path) {
  auto sections = readRDZFileAtPath(PathUtil::appendingPathComponent(path, kMetadataFile));
  const Value* identifier = nullptr;
  if (sections && !sections->empty()) {
    const Value& identity = (*sections)[0]["identity"];
    if (identity["session_id"].isString()) identifier = &identity["session_id"];
  }
  if (identifier == nullptr) {
    RDZErrorLog("Unable to read identifier at path %s", path.c_str());
    return nullptr;
  }
  return std::shared_ptr<RDZInternalReport>(new RDZInternalReport(path, identifier->asString()));
}

std::shared_ptr<RDZInternalReport>
RDZInternalReport::initWithPathExecutionIdentifier(const std::optional<std::string>& path,
                                                   const std::optional<std::string>& identifier) {
  if (!path || !identifier) return nullptr;
  return std::shared_ptr<RDZInternalReport>(new RDZInternalReport(*path, *identifier));
}

std::string RDZInternalReport::directoryName() const { return PathUtil::lastPathComponent(path_); }
std::string RDZInternalReport::pathForContentFile(const std::string& name) const {
  return PathUtil::appendingPathComponent(path_, name);
}
std::string RDZInternalReport::metadataPath() const { return pathForContentFile(kMetadataFile); }
std::string RDZInternalReport::binaryImagePath() const { return pathForContentFile("binary_images.crashrecord"); }

std::optional<std::vector<Value>> RDZInternalReport::readRDZFileAtPath(const std::string& path) {
  auto sections = RDZFileReadSections(path.c_str(), false);
  if (!sections || sections->empty()) return std::nullopt;
  return sections;
}

const std::vector<Value>& RDZInternalReport::metadataSections() {
  if (!metadataSections_) metadataSections_ = readRDZFileAtPath(metadataPath()).value_or(std::vector<Value>{});
  return *metadataSections_;
}

bool RDZInternalReport::hasAnyEvents() const {
  static const char* const names[] = {
      "exception.crashrecord",          "signal.crashrecord",           "custom_exception_a.crashrecord",
      "custom_exception_b.crashrecord", "metric_kit_fatal.crashrecord", "metric_kit_nonfatal.crashrecord",
      "mach_exception.crashrecord",     "errors_a.crashrecord",         "errors_b.crashrecord"};
  for (const char* name : names) {
    if (exists(pathForContentFile(name))) return true;
  }
  return false;
}

const std::vector<std::string>& RDZInternalReport::crashFileNames() {
  static const std::vector<std::string> names{"exception.crashrecord", "mach_exception.crashrecord",
                                              "signal.crashrecord", "metric_kit_fatal.crashrecord",
                                              "custom_fatal.crashrecord"};
  return names;
}

bool RDZInternalReport::isCrash() const {
  for (const std::string& name : crashFileNames()) {
    if (exists(pathForContentFile(name))) return true;
  }
  return false;
}

void RDZInternalReport::enumerateSymbolicatableFilesInContent(
    const std::function<void(const std::string& path)>& block) const {
  for (const std::string& name : crashFileNames()) block(pathForContentFile(name));
}

void RDZInternalReport::settleAfterItsRun() const {
  auto files = FileManager::defaultManager();
  for (const std::string& name : files->contentsOfDirectoryAtPath(path_)) {
    if (PathUtil::pathExtension(name) != "crashrecord") continue;
    std::string file = pathForContentFile(name);
    bool crash =
        name == "signal.crashrecord" || name == "exception.crashrecord" || name == "mach_exception.crashrecord";
    if (crash ? RDZFileEndUnfinishedRecord(file.c_str(), "unfinished")
              : RDZFileEndCutLastLine(file.c_str(), "unfinished")) {
      RDZInfoLog("Record %s was left unfinished; ended as cut", file.c_str());
    }
  }
  files->removeItemAtPath(pathForContentFile("record-space.reserve"));
}

std::optional<std::string> RDZInternalReport::metadataString(size_t index, const char* section, const char* key) {
  const auto& sections = metadataSections();
  if (index >= sections.size()) return std::nullopt;
  const Value& value = sections[index][section][key];
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

std::optional<std::string> RDZInternalReport::orgID() { return metadataString(0, "identity", "org_id"); }
std::optional<std::string> RDZInternalReport::bundleVersion() {
  return metadataString(2, "application", "build_version");
}
std::optional<std::string> RDZInternalReport::bundleShortVersionString() {
  return metadataString(2, "application", "display_version");
}
std::optional<std::string> RDZInternalReport::OSVersion() { return metadataString(1, "host", "os_display_version"); }
std::optional<std::string> RDZInternalReport::OSBuildVersion() { return metadataString(1, "host", "os_build_version"); }

std::optional<Date> RDZInternalReport::dateCreated() {
  const auto& sections = metadataSections();
  if (sections.empty()) return std::nullopt;
  const Value& started = sections[0]["identity"]["started_at"];
  if (!started.isNumber()) return std::nullopt;
  return Date::dateWithTimeIntervalSince1970(static_cast<double>(started.unsignedValue()));
}

std::optional<Date> RDZInternalReport::crashedOnDate() {
  if (!isCrash()) return std::nullopt;
  if (auto date = timeFromCrashContentFile("mach_exception.crashrecord", "mach_exception")) return date;
  return timeFromCrashContentFile("signal.crashrecord", "signal");
}

std::optional<Date> RDZInternalReport::timeFromCrashContentFile(const std::string& fileName,
                                                                const std::string& sectionName) const {
  auto sections = readRDZFileAtPath(pathForContentFile(fileName));
  if (!sections) return std::nullopt;
  const Value& time = (*sections)[0][sectionName]["time"];
  if (!time.isNumber()) return std::nullopt;
  return Date::dateWithTimeIntervalSince1970(static_cast<double>(time.unsignedValue()));
}
