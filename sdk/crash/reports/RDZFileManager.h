// Where the crash reporter keeps its files: the data root under the caches folder, the versioned
// settings and report folders, and the file operations the report code uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class Error;
class FileManager;

class RDZFileManager {
 public:
  RDZFileManager();

  const std::string& rootPath() const { return rootPath_; }
  const std::string& cachesPath() const { return cachesPath_; }
  std::string pathNamespace() const;

  std::string versionedPath() const;
  std::string settingsDirectoryPath() const;
  std::string settingsFilePath() const;
  std::string settingsCacheKeyPath() const;
  std::string structurePath() const;
  std::string activePath() const;
  std::string pendingPath() const;
  std::string processingPath() const;
  std::string preparedPath() const;
  std::string spareReportPath() const;

  std::vector<std::string> activePathContents() const;
  std::vector<std::string> processingPathContents() const;
  std::vector<std::string> preparedPathContents() const;

  bool createReportDirectories() const;
  // The folder of this run's report: the one set aside below when there is one, else a new one.
  // *isEmpty (when given) tells whether the folder is known to be empty: set aside empty, or made
  // now.
  std::optional<std::string> setupNewPathForExecutionIdentifier(const std::string& identifier,
                                                                bool* isEmpty = nullptr) const;
  // Sets the folder of an earlier run's report that holds no event aside, emptied and hidden from
  // the listings, to become the next report's folder: renaming a folder costs the file system a
  // fraction of removing one and making another (a freed and a new inode and block, each time).
  // False when it could not be emptied or moved (one is set aside already): the caller removes it.
  // names: the folder's entries where the caller has just listed them (hidden ones too).
  bool setAsideEmptyReportFolder(const std::string& path, const std::vector<std::string>* names = nullptr) const;
  bool createDirectoryAtPath(const std::string& path) const;
  bool removeItemAtPath(const std::optional<std::string>& path) const;
  // Removes a file with one unlink (a folder through removeItemAtPath); false when nothing was
  // there.
  bool removeFileAtPath(const std::string& path) const;
  bool removeContentsOfDirectoryAtPath(const std::string& path) const;
  bool moveItemAtPath(const std::optional<std::string>& path, const std::optional<std::string>& directory) const;
  bool moveItemAtPathToPath(const std::string& path, const std::string& destination, Error* error) const;
  bool fileExistsAtPath(const std::string& path) const;
  bool createFileAtPath(const std::string& path, const Data& contents, const Value::Dictionary& attributes = {}) const;
  std::optional<Data> dataWithContentsOfFile(const std::string& path) const;
  // The file when it holds at most maxLength bytes (FileManager::readData with a maximum): a larger
  // one fails with kFileReadTooLargeError, unread.
  std::optional<Data> dataWithContentsOfFile(const std::string& path, uint64_t maxLength, Error* error) const;
  // Full paths of the entries whose names do not start with ".", in listing order.
  std::vector<std::string> contentsOfDirectory(const std::string& path) const;
  void enumerateFilesInDirectory(
      const std::string& directory,
      const std::function<void(const std::string& path, const std::string& extension)>& block) const;
  std::optional<uint64_t> fileSizeAtPath(const std::string& path) const;

  // Whether "previously-crashed" existed at the first call in this process.
  bool didCrashOnPreviousExecution();
  bool metricKitDiagnosticFileExists() const;
  void createEmptyMetricKitFile(const std::string& reportPath) const;

 private:
  std::shared_ptr<FileManager> underlyingFileManager_;
  std::string cachesPath_;
  std::string rootPath_;
  bool crashFileMarkerExists_ = false;
};
