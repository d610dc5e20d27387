// A report folder and the readers of its metadata record.
#include "sdk/crash/reports/RDZInternalReport.h"

#include <algorithm>
#include <set>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

constexpr const char* kMetadataFile = "metadata.crashrecord";

bool exists(const std::string& path) { return FileManager::defaultManager()->fileExistsAtPath(path); }

// The first section of the given name, or null.
const Value* sectionNamed(const std::vector<Value>& sections, const char* name) {
  for (const Value& section : sections) {
    if (section.isDictionary() && section.asDictionary().contains(name)) return &section[name];
  }
  return nullptr;
}

// The whole lines of a record file that are not one JSON object each (a NUL, bytes that are not
// UTF-8, an object cut off mid-file), by their index among the file's lines; lines and tail (an
// unfinished last line, which the cut ending deals with) receive the file's text when given.
std::vector<size_t> damagedLines(const std::string& path, std::vector<std::string>* lines = nullptr,
                                 std::string* tail = nullptr) {
  std::vector<size_t> damaged;
  auto contents = RDZFileReadRecord(path.c_str());
  if (!contents) return damaged;
  std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
  size_t start = 0;
  for (size_t index = 0;; ++index) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (lines != nullptr) lines->emplace_back(line);
    if (line.empty()) continue;
    auto parsed = JSONSerialization::JSONObjectWithString(line);
    if (!parsed || !parsed->isDictionary()) damaged.push_back(index);
  }
  if (tail != nullptr) *tail = std::string(text.substr(start));
  return damaged;
}

// The identity's session id of a metadata record. The identity is the record's first line as a
// rule, and it is all that finding the reports of earlier runs at every start needs: the lines after
// it (host, application, executable) are parsed only when it is not found before them.
std::optional<std::string> sessionIdentifierAtPath(const std::string& metadata) {
  auto contents = RDZFileReadRecord(metadata.c_str());
  if (!contents) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    auto parsed = JSONSerialization::JSONObjectWithString(line);
    if (!parsed || !parsed->isDictionary() || !parsed->asDictionary().contains("identity")) continue;
    const Value& session = (*parsed)["identity"]["session_id"];
    return session.isString() ? std::optional<std::string>(session.asString()) : std::nullopt;
  }
  return std::nullopt;
}

// Replaces each damaged line of a record file by a "damaged_line" section holding its number and
// its bytes in hex: every line then reads, and the record says what was wrong with it.
bool escapeDamagedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string tail;
  std::vector<size_t> damaged = damagedLines(path, &lines, &tail);
  if (damaged.empty()) return false;
  static const char digits[] = "0123456789abcdef";
  for (size_t index : damaged) {
    std::string hex;
    for (unsigned char c : lines[index]) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    lines[index] = "{\"damaged_line\":{\"line\":" + std::to_string(index + 1) + ",\"hex\":\"" + hex + "\"}}";
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text += tail;
  return FileManager::defaultManager()->createFileAtPath(path, Data(text.begin(), text.end()));
}

}  // namespace

RDZInternalReport::RDZInternalReport(std::string path, std::string identifier)
    : identifier_(std::move(identifier)), path_(std::move(path)) {}

std::shared_ptr<RDZInternalReport> RDZInternalReport::reportWithPath(const std::string& path) {
  return initWithPath(path);
}

std::shared_ptr<RDZInternalReport> RDZInternalReport::initWithPath(const std::string& path) {
  std::string metadata = PathUtil::appendingPathComponent(path, kMetadataFile);
  std::optional<std::string> identifier = sessionIdentifierAtPath(metadata);
  // The whole record is read only for a report without an identity, to tell whether it is damaged.
  std::optional<std::vector<Value>> sections;
  if (!identifier) sections = readRDZFileAtPath(metadata);
  // A metadata record whose identity line is damaged (a fault or the disk cut it, or wrote over
  // it) still names its run by its folder: what is readable of the report is sent, marked damaged,
  // rather than left behind for ever.
  // A record cut short (a kill while it was first written: empty, or ending inside a line) is
  // damaged too.
  // (Only a record without an identity is read again for damage.)
  auto damaged = [&] {
    auto contents = RDZFileReadRecord(metadata.c_str());
    bool cut = contents && (contents->empty() || contents->back() != '\n');
    bool marked = sections && (sectionNamed(*sections, "damaged_line") != nullptr ||
                               sectionNamed(*sections, "truncated") != nullptr);
    return cut || marked || !damagedLines(metadata).empty();
  };
  if (!identifier && damaged()) {
    RDZErrorLog("Damaged metadata at path %s; the report is named by its folder", path.c_str());
    identifier = PathUtil::lastPathComponent(path);
  }
  if (!identifier) {
    RDZErrorLog("Unable to read identifier at path %s", path.c_str());
    return nullptr;
  }
  return std::shared_ptr<RDZInternalReport>(new RDZInternalReport(path, *identifier));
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

bool RDZInternalReport::hasAnyEvents(std::vector<std::string>* listing) const {
  static const std::set<std::string> names{
      "exception.crashrecord",          "signal.crashrecord",           "custom_exception_a.crashrecord",
      "custom_exception_b.crashrecord", "metric_kit_fatal.crashrecord", "metric_kit_nonfatal.crashrecord",
      "mach_exception.crashrecord",     "errors_a.crashrecord",         "errors_b.crashrecord"};
  // One listing of the folder instead of a look for each of nine names, most of them absent.
  std::vector<std::string> entries = FileManager::defaultManager()->contentsOfDirectoryAtPath(path_);
  bool any = std::any_of(entries.begin(), entries.end(), [&](const std::string& name) { return names.contains(name); });
  if (listing) *listing = std::move(entries);
  return any;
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
    if (escapeDamagedLines(file)) RDZErrorLog("Record %s held damaged lines; each is kept in hex", file.c_str());
  }
  // Runs of earlier versions held the record's disk space inside the report folder.
  files->removeItemAtPath(pathForContentFile("record-space.reserve"));
}

std::optional<std::string> RDZInternalReport::metadataString(size_t index, const char* section, const char* key) {
  (void)index;  // the section is found by its name: a damaged line before it moves it
  const Value* found = sectionNamed(metadataSections(), section);
  if (found == nullptr || !(*found)[key].isString()) return std::nullopt;
  return (*found)[key].asString();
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
  const Value* identity = sectionNamed(metadataSections(), "identity");
  if (identity == nullptr) return std::nullopt;
  const Value& started = (*identity)["started_at"];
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
