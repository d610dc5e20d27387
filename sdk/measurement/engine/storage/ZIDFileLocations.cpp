// File locations of the measurement SDK.
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"

namespace {

std::string lastUserDirectory(SearchPathDirectory directory) {
  auto paths = SearchPathForDirectoriesInDomains(directory, UserDomainMask, true);
  return paths.empty() ? std::string() : paths.back();
}

// Names come from our own callers, but a name that climbs out of the folder would put the file
// (and later a deletion) elsewhere, so only plain file names are accepted.
bool isUsableFileName(const std::string& name) { return PathUtil::isSafePathComponent(name); }

// Drops the suite's values from the preferences layer, so that nothing still serves the moved file.
void removeSuiteFromApplicationPreferences(const std::string& suiteName) {
  if (!UserDefaults::withSuiteName(suiteName)) return;
  UserDefaults(suiteName).synchronize();
}

}  // namespace

std::string ZIDMeasurementDirectoryPath() {
  std::string base = lastUserDirectory(SearchPathDirectory::ApplicationSupportDirectory);
  if (base.empty()) return "";
  return PathUtil::appendingPathComponent(base, kZIDMeasurementDirectory);
}

bool ZIDPrepareMeasurementDirectory(Error* error) {
  std::string path = ZIDMeasurementDirectoryPath();
  if (path.empty()) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "No Application Support directory for the measurement folder");
    return false;
  }
  FileManager fileManager;
  if (!fileManager.createDirectoryAtPath(path, true, {}, error)) return false;
  return ZIDExcludePathFromBackup(path, error);
}

std::string ZIDApplicationSupportFilePath(const std::string& fileName) {
  if (fileName.empty()) return "";
  std::string base = lastUserDirectory(SearchPathDirectory::ApplicationSupportDirectory);
  if (base.empty()) {
    ZIDMonitorLog(2, 19001, "NSSearchPath for ApplicationSupport directory is empty");
    return "";
  }
  if (!isUsableFileName(fileName)) return "";
  return PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(base, kZIDMeasurementDirectory), fileName);
}

std::string ZIDApplicationSupportPlistPath(const std::string& fileName) {
  if (fileName.empty()) return "";
  std::string name =
      PathUtil::pathExtension(fileName) == "plist" ? fileName : PathUtil::appendingPathExtension(fileName, "plist");
  return ZIDApplicationSupportFilePath(name);
}

std::string ZIDPreferencesPlistPath(const std::string& suiteName) {
  if (suiteName.empty()) return "";
  std::string library = lastUserDirectory(SearchPathDirectory::LibraryDirectory);
  if (library.empty()) {
    ZIDMonitorLog(2, 19000, "NSSearchPath for Library directory is empty");
    return "";
  }
  std::string name = PathUtil::appendingPathExtension(suiteName, "plist");
  if (!isUsableFileName(name)) return "";
  return PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(library, "Preferences"), name);
}

bool ZIDExcludePathFromBackup(const std::string& path, Error* error) {
  // Every start excludes the same folder and database file: an item excluded at an earlier start
  // is only looked at, not written again.
  auto fileManager = FileManager::defaultManager();
  if (fileManager->isExcludedFromBackup(path)) return true;
  return fileManager->setResourceValue(Value(true), kURLIsExcludedFromBackupKey, path, error);
}

bool ZIDDeleteFileAtPath(const std::string& path, Error* error) {
  if (path.empty()) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Received empty path for deleting file");
    return false;
  }
  FileManager fileManager;
  return fileManager.removeItemAtPath(path, error);
}

bool ZIDMigratePreferencesSuiteFile(const std::string& suiteName) {
  if (suiteName.empty()) return false;
  std::string oldPath = ZIDPreferencesPlistPath(suiteName);
  std::string newPath = ZIDApplicationSupportPlistPath(suiteName);
  if (oldPath.empty() || newPath.empty()) return false;
  FileManager fileManager;
  bool oldIsDirectory = false;
  if (!fileManager.fileExistsAtPath(oldPath, &oldIsDirectory)) {
    removeSuiteFromApplicationPreferences(suiteName);
    return true;
  }
  if (oldIsDirectory) return false;
  bool newIsDirectory = false;
  if (!fileManager.fileExistsAtPath(newPath, &newIsDirectory)) {
    if (!fileManager.createDirectoryAtPath(PathUtil::deletingLastPathComponent(newPath), true)) return false;
    if (!fileManager.moveItemAtPath(oldPath, newPath)) return false;
    removeSuiteFromApplicationPreferences(suiteName);
    return true;
  }
  if (newIsDirectory) return false;
  // The file already in the SDK folder is the newer one.
  if (!ZIDDeleteFileAtPath(oldPath, nullptr)) return false;
  removeSuiteFromApplicationPreferences(suiteName);
  return true;
}
