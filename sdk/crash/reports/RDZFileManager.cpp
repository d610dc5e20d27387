// The crash data layout and its file operations.
#include "sdk/crash/reports/RDZFileManager.h"

#include <sys/stat.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZLogging.h"

// Maps the crash reporter's on-disk layout and carries out file operations on it. The constructor
// fixes the caches folder and the root below it once; the other layout paths are built from those
// two on each call, so asking for a path touches no disk. Report folders are recycled:
// setAsideEmptyReportFolder empties an old one and parks it under the hidden spare name, and
// setupNewPathForExecutionIdentifier renames it for the next run. Operations tell of failure by
// their return value, and several log the platform's error as well.
RDZFileManager::RDZFileManager() : underlyingFileManager_(FileManager::defaultManager()) {
  auto caches = SearchPathForDirectoriesInDomains(SearchPathDirectory::CachesDirectory, UserDomainMask, true);
  cachesPath_ = caches.empty() ? std::string() : caches.front();
  rootPath_ = PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(cachesPath_, "com.rodovadiruz.data"),
                                               pathNamespace());
}

std::string RDZFileManager::pathNamespace() const { return RDZApplicationEscapedBundleID(); }
// With caches folder C and escaped bundle id B this gives C/com.rodovadiruz.data/B/v5, and the
// active reports then lie in v5/reports/active. Settings and reports both hang below this name, so
// changing it leaves everything stored under the old one unfound. The "previously-crashed" marker
// sits outside it, directly under the root.
std::string RDZFileManager::versionedPath() const { return PathUtil::appendingPathComponent(rootPath_, "v5"); }
std::string RDZFileManager::settingsDirectoryPath() const {
  return PathUtil::appendingPathComponent(versionedPath(), "settings");
}
std::string RDZFileManager::settingsFilePath() const {
  return PathUtil::appendingPathComponent(settingsDirectoryPath(), "settings.json");
}
std::string RDZFileManager::settingsCacheKeyPath() const {
  return PathUtil::appendingPathComponent(settingsDirectoryPath(), "cache-key.json");
}
std::string RDZFileManager::structurePath() const {
  return PathUtil::appendingPathComponent(versionedPath(), "reports");
}
std::string RDZFileManager::activePath() const { return PathUtil::appendingPathComponent(structurePath(), "active"); }
std::string RDZFileManager::pendingPath() const { return PathUtil::appendingPathComponent(structurePath(), "pending"); }
std::string RDZFileManager::processingPath() const {
  return PathUtil::appendingPathComponent(structurePath(), "processing");
}
std::string RDZFileManager::preparedPath() const {
  return PathUtil::appendingPathComponent(structurePath(), "prepared");
}
// Hidden: the listings of report folders leave out names that start with ".".
std::string RDZFileManager::spareReportPath() const { return PathUtil::appendingPathComponent(activePath(), ".spare"); }

std::vector<std::string> RDZFileManager::activePathContents() const { return contentsOfDirectory(activePath()); }
std::vector<std::string> RDZFileManager::processingPathContents() const {
  return contentsOfDirectory(processingPath());
}
std::vector<std::string> RDZFileManager::preparedPathContents() const { return contentsOfDirectory(preparedPath()); }

bool RDZFileManager::createReportDirectories() const {
  // Stops at the first folder that fails, and those already made stay. The pending folder is not
  // among them.
  for (const std::string& path : {activePath(), processingPath(), preparedPath()}) {
    if (!createDirectoryAtPath(path)) return false;
  }
  return true;
}

namespace {

// Renames a report folder within the reports' own folders, never over an existing one. The
// platform's move also carries a backup-exclusion side-car file along, which report folders never
// have: a rename is all it takes (the platform's move where the file system cannot refuse to
// replace).
bool renameFolder(const FileManager& files, const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors go on to the platform's move: EINVAL comes from a file system that does
  // not support the flag, EXDEV from paths on different mounts. Others are final, such as EEXIST
  // for a taken target or ENOENT when there is no spare.
  if (errno != EINVAL && errno != EXDEV) return false;
  return files.moveItemAtPath(from, to, nullptr);
}

}  // namespace

std::optional<std::string> RDZFileManager::setupNewPathForExecutionIdentifier(const std::string& identifier,
                                                                              bool* isEmpty) const {
  std::string path = PathUtil::appendingPathComponent(activePath(), identifier);
  // The mkdir runs only when no spare could be renamed. Either success proves the folder empty,
  // because mkdir fails on a path that already exists.
  bool empty = renameFolder(*underlyingFileManager_, spareReportPath(), path) || ::mkdir(path.c_str(), 0755) == 0;
  // Reached when the folder is already there or a parent is missing, for example. Its contents are
  // then not known, so *isEmpty becomes false even if the folder is made here. On failure *isEmpty
  // is left untouched.
  if (!empty && !createDirectoryAtPath(path)) return std::nullopt;
  if (isEmpty) *isEmpty = empty;
  return path;
}

bool RDZFileManager::setAsideEmptyReportFolder(const std::string& path, const std::vector<std::string>* names) const {
  // Emptied where it is, then moved: the folder under the spare's name is empty even when the
  // process ends half-way. Every entry goes, hidden ones too: nothing of the earlier run may show
  // in the next report. They are plain files as a rule, unlinked without a look at each first.
  std::vector<std::string> listed;
  if (!names) {
    // Listed straight from the platform, since contentsOfDirectory would drop the hidden names
    // that have to go too. A list passed by the caller must hold bare names, not full paths, and
    // an entry missing from it would travel on into the next report.
    listed = underlyingFileManager_->contentsOfDirectoryAtPath(path);
    names = &listed;
  }
  for (const std::string& name : *names) {
    std::string entry = PathUtil::appendingPathComponent(path, name);
    // The slower removal is tried only when the unlink fails, as it does for a subfolder. The
    // first entry that resists both ends the work: earlier entries are gone by then, but the
    // folder keeps its own name.
    if (!RDZUnlinkIfExists(entry.c_str()) && !removeItemAtPath(entry)) return false;
  }
  // Fails when a spare is already set aside, because the rename does not replace it. The folder
  // then stays at its old path, already emptied.
  return renameFolder(*underlyingFileManager_, path, spareReportPath());
}

bool RDZFileManager::createDirectoryAtPath(const std::string& path) const {
  Error error;
  Value::Dictionary attributes{{kFilePosixPermissions, Value(0755)}};
  if (!underlyingFileManager_->createDirectoryAtPath(path, true, attributes, &error)) {
    RDZErrorLog("Unable to create directory %s", error.description().c_str());
    return false;
  }
  return true;
}

bool RDZFileManager::removeItemAtPath(const std::optional<std::string>& path) const {
  // A missing path is a plain false, with no log line and no note of removed files.
  if (!path) return false;
  Error error;
  bool removed = underlyingFileManager_->removeItemAtPath(*path, &error);
  // Noted even when it failed: a folder may have lost some of its files.
  RDZNoteFilesRemoved();
  if (!removed) {
    RDZErrorLog("Failed to remove file %s: %s", path->c_str(), error.description().c_str());
    return false;
  }
  return true;
}

bool RDZFileManager::removeFileAtPath(const std::string& path) const {
  if (::unlink(path.c_str()) == 0) {
    RDZNoteFilesRemoved();
    return true;
  }
  // A file that is already gone is answered here, which spares the error log that removeItemAtPath
  // writes on failure. Other errors, such as unlink refusing a folder, go on to the full removal.
  if (errno == ENOENT) return false;
  return removeItemAtPath(path);
}

bool RDZFileManager::removeContentsOfDirectoryAtPath(const std::string& path) const {
  bool all = true;
  // The removal stands before "&& all" so that it runs for each entry even after a failure: if the
  // first of three fails, the other two are still removed and the result is false. Hidden entries
  // are not listed and so stay, and an empty folder gives true.
  for (const std::string& entry : contentsOfDirectory(path)) all = removeItemAtPath(entry) && all;
  return all;
}

bool RDZFileManager::moveItemAtPath(const std::optional<std::string>& path,
                                    const std::optional<std::string>& directory) const {
  if (!path || !directory) {
    RDZErrorLog("Failed to move file, inputs invalid");
    return false;
  }
  Error error;
  // The item keeps its name: /a/x.crashrecord moved to directory /b becomes /b/x.crashrecord.
  if (!underlyingFileManager_->moveItemAtPath(
          *path, PathUtil::appendingPathComponent(*directory, PathUtil::lastPathComponent(*path)), &error)) {
    RDZErrorLog("Failed to move file: %s", error.description().c_str());
    return false;
  }
  return true;
}

bool RDZFileManager::moveItemAtPathToPath(const std::string& path, const std::string& destination, Error* error) const {
  return underlyingFileManager_->moveItemAtPath(path, destination, error);
}

bool RDZFileManager::fileExistsAtPath(const std::string& path) const {
  return underlyingFileManager_->fileExistsAtPath(path);
}

bool RDZFileManager::createFileAtPath(const std::string& path, const Data& contents,
                                      const Value::Dictionary& attributes) const {
  return underlyingFileManager_->createFileAtPath(path, contents, attributes);
}

std::optional<Data> RDZFileManager::dataWithContentsOfFile(const std::string& path) const {
  return underlyingFileManager_->contentsAtPath(path);
}

std::optional<Data> RDZFileManager::dataWithContentsOfFile(const std::string& path, uint64_t maxLength,
                                                           Error* error) const {
  return FileManager::readData(path, maxLength, error);
}

std::vector<std::string> RDZFileManager::contentsOfDirectory(const std::string& path) const {
  std::vector<std::string> paths;
  for (const std::string& name : underlyingFileManager_->contentsOfDirectoryAtPath(path)) {
    if (!name.empty() && name[0] != '.') paths.push_back(PathUtil::appendingPathComponent(path, name));
  }
  return paths;
}

void RDZFileManager::enumerateFilesInDirectory(
    const std::string& directory,
    const std::function<void(const std::string& path, const std::string& extension)>& block) const {
  // The listing is complete before the first call, so block may remove or move the files it is
  // given. Files added meanwhile are not visited, and subfolders are passed like files.
  for (const std::string& path : contentsOfDirectory(directory)) block(path, PathUtil::pathExtension(path));
}

std::optional<uint64_t> RDZFileManager::fileSizeAtPath(const std::string& path) const {
  Error error;
  auto attributes = underlyingFileManager_->attributesOfItemAtPath(path, &error);
  // No value means the attributes could not be read, which callers can tell apart from an empty
  // file's size of 0.
  if (!attributes) {
    RDZErrorLog("Unable to read file size: %s", error.description().c_str());
    return std::nullopt;
  }
  return (*attributes)[kFileSize].unsignedValue();
}

bool RDZFileManager::didCrashOnPreviousExecution() {
  // Checked once per process: this run's own crash marker must not count.
  static DispatchOnce once;
  static bool existed = false;
  // The answer is static and so shared by all instances: the first caller's root path decides it,
  // and later calls do not look at the disk again. The first call must therefore come before this
  // run can write its own marker.
  dispatchOnce(once,
               [&] { existed = fileExistsAtPath(PathUtil::appendingPathComponent(rootPath_, "previously-crashed")); });
  crashFileMarkerExists_ = existed;
  return crashFileMarkerExists_;
}

bool RDZFileManager::metricKitDiagnosticFileExists() const {
  // Built from the caches folder, not the root, as these diagnostics lie outside the reporter's
  // own data. Hidden entries do not count.
  return !contentsOfDirectory(cachesPath_ + "/MetricKit/Diagnostics/").empty();
}

void RDZFileManager::createEmptyMetricKitFile(const std::string& reportPath) const {
  // The name alone matters: RDZInternalReport's hasAnyEvents and isCrash look for this file
  // without reading it, so zero bytes are enough to make the report count as a crash.
  createFileAtPath(PathUtil::appendingPathComponent(reportPath, "metric_kit_fatal.crashrecord"), Data());
}
