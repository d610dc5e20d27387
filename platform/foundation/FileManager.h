// The platform's file manager over the real file system: folders, files, attributes, copying,
// moving, removal, enumeration, atomic writes and the exclude-from-backup flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"

class Error;

// Further file error codes of kCocoaErrorDomain, as the platform numbers them.
inline constexpr int64_t kFileLockingError = 255;
inline constexpr int64_t kFileReadUnknownError = 256;
inline constexpr int64_t kFileReadNoPermissionError = 257;
inline constexpr int64_t kFileReadInvalidFileNameError = 258;
inline constexpr int64_t kFileReadNoSuchFileError = 260;
inline constexpr int64_t kFileReadTooLargeError = 263;
inline constexpr int64_t kFileWriteUnknownError = 512;
inline constexpr int64_t kFileWriteNoPermissionError = 513;
inline constexpr int64_t kFileWriteInvalidFileNameError = 514;
inline constexpr int64_t kFileWriteFileExistsError = 516;
inline constexpr int64_t kFileWriteOutOfSpaceError = 640;
inline constexpr int64_t kFileWriteVolumeReadOnlyError = 642;

// Keys of attributesOfItemAtPath and setAttributes.
inline constexpr const char* kFileType = "NSFileType";
inline constexpr const char* kFileSize = "NSFileSize";
inline constexpr const char* kFileCreationDate = "NSFileCreationDate";
inline constexpr const char* kFileModificationDate = "NSFileModificationDate";
inline constexpr const char* kFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr const char* kFileReferenceCount = "NSFileReferenceCount";
inline constexpr const char* kFileSystemFileNumber = "NSFileSystemFileNumber";
inline constexpr const char* kFileProtectionKey = "NSFileProtectionKey";
inline constexpr const char* kFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* kFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* kFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* kFileTypeUnknown = "NSFileTypeUnknown";
inline constexpr const char* kFileProtectionNone = "NSFileProtectionNone";
inline constexpr const char* kFileProtectionComplete = "NSFileProtectionComplete";
inline constexpr const char* kFileProtectionCompleteUntilFirstUserAuthentication =
    "NSFileProtectionCompleteUntilFirstUserAuthentication";

// Resource keys of a file URL (resourceValue / setResourceValue).
inline constexpr const char* kURLIsExcludedFromBackupKey = "NSURLIsExcludedFromBackupKey";
inline constexpr const char* kURLIsRegularFileKey = "NSURLIsRegularFileKey";
inline constexpr const char* kURLIsDirectoryKey = "NSURLIsDirectoryKey";
inline constexpr const char* kURLFileSizeKey = "NSURLFileSizeKey";
inline constexpr const char* kURLCreationDateKey = "NSURLCreationDateKey";
inline constexpr const char* kURLContentModificationDateKey = "NSURLContentModificationDateKey";
inline constexpr const char* kURLNameKey = "NSURLNameKey";

// The extended attribute that carries the exclude-from-backup flag.
inline constexpr const char* kExcludeFromBackupAttribute = "user.corvantis.exclude_from_backup";

// One entry of a folder listing, with the facts callers ask for most.
struct DirectoryEntry {
  std::string path;          // full path
  std::string relativePath;  // from the enumerated folder
  std::string name;
  bool isDirectory = false;
  bool isRegularFile = false;
  bool isSymbolicLink = false;
  uint64_t size = 0;
  Date creationDate;
  Date modificationDate;
};

enum DirectoryEnumerationOptions : unsigned {
  DirectoryEnumerationSkipsSubdirectoryDescendants = 1u << 0,
  DirectoryEnumerationSkipsPackageDescendants = 1u << 1,
  DirectoryEnumerationSkipsHiddenFiles = 1u << 2,
};

enum DataWritingOptions : unsigned {
  DataWritingAtomic = 1u << 0,
  DataWritingWithoutOverwriting = 1u << 1,
  // The file is readable and writable by its owner alone (0600), also when it replaces another.
  DataWritingFileProtectionComplete = 1u << 2,
  // With DataWritingAtomic: the new contents are in place (a killed process keeps them) but reach
  // the disk at the end of the process, with the other files written so; a file that this process
  // made owes the disk nothing (PendingFileSyncs.h).
  DataWritingSyncAtExit = 1u << 3,
};

class FileManager {
 public:
  // The shared instance; FileManager keeps no state, so fresh instances behave the same.
  static std::shared_ptr<FileManager> defaultManager();

  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  bool isReadableFileAtPath(const std::string& path) const;
  bool isWritableFileAtPath(const std::string& path) const;
  bool isDeletableFileAtPath(const std::string& path) const;

  // attributes may hold kFilePosixPermissions (default 0700 for folders this manager makes).
  bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                             const Value::Dictionary& attributes = {}, Error* error = nullptr) const;
  // Writes contents atomically, replacing any file there; false when the file cannot be made.
  bool createFileAtPath(const std::string& path, const Data& contents, const Value::Dictionary& attributes = {}) const;
  std::optional<Data> contentsAtPath(const std::string& path) const;

  // The platform's -[NSData writeToFile:options:error:]: with DataWritingAtomic the bytes go to a
  // temporary file in the same folder that is renamed over the target, so readers never see a part.
  static bool writeData(const Data& data, const std::string& path, unsigned options, Error* error = nullptr);
  static bool writeData(const Data& data, const std::string& path, bool atomically) {
    return writeData(data, path, atomically ? DataWritingAtomic : 0u, nullptr);
  }
  // The atomic write every atomic writeData takes, for contents written as they are made: fill
  // writes them to the descriptor of a temporary file of a name of its own beside path (false when
  // a write failed), which is then synced (or left to the sync at the end of the process, with
  // DataWritingSyncAtExit) and renamed over path. The mode of a file replaced is kept; a new one
  // is 0644, and either is 0600 with DataWritingFileProtectionComplete.
  static bool writeAtomically(const std::string& path, unsigned options, const std::function<bool(int fd)>& fill,
                              Error* error = nullptr);
  // The platform's +[NSData dataWithContentsOfFile:options:error:].
  // Reads a file of any size: for files the user chose or the system provides, not for stored state.
  static std::optional<Data> readData(const std::string& path, Error* error = nullptr);
  // The whole file when it holds at most maxLength bytes; a larger one fails with
  // kFileReadTooLargeError ("file too large") and neither takes memory nor is read past
  // maxLength + 1 bytes, also when it grows while it is read. Every reader of files that earlier
  // runs left in the home reads through here, with the most that its writer can write.
  static std::optional<Data> readData(const std::string& path, uint64_t maxLength, Error* error = nullptr);
  // The same from an open descriptor, from its offset to the end of the file; path names the file
  // in an error. The descriptor stays open.
  static std::optional<Data> readDataFromDescriptor(int fd, const std::string& path, uint64_t maxLength,
                                                    Error* error = nullptr);
  // Puts the contents of the files and their entries in their folders on disk, and nothing else:
  // a sync of the whole file system would also write every other program's files and our own
  // throw-away ones (whose removal then costs a discard of their blocks on the device). The files
  // are synced together, so that the file system and the device merge the work of all of them.
  static bool synchronizeFiles(const std::vector<std::string>& paths, Error* error = nullptr);
  // Puts the contents of files open as fds (paths[i] names fds[i] in an error) on disk together, as
  // synchronizeFiles does, without their folders' entries; the descriptors stay open.
  static bool synchronizeOpenFileContents(const std::vector<int>& fds, const std::vector<std::string>& paths,
                                          Error* error = nullptr);
  // Puts one file's contents on disk (not its entry in its folder): for a writer that makes each
  // file durable as it finishes it, side by side with the others, and its folders once at the end.
  static bool synchronizeFileContents(const std::string& path, Error* error = nullptr);
  // Puts the entries of the files in their folders on disk, each folder once.
  static bool synchronizeFolders(const std::vector<std::string>& paths, Error* error = nullptr);

  // Fails with kFileWriteFileExistsError when the destination exists, as on the platform.
  bool moveItemAtPath(const std::string& source, const std::string& destination, Error* error = nullptr) const;
  bool copyItemAtPath(const std::string& source, const std::string& destination, Error* error = nullptr) const;
  // Removes a file, a link or a folder with everything in it.
  bool removeItemAtPath(const std::string& path, Error* error = nullptr) const;

  // Names of the folder's entries (sorted, so that runs repeat), "." and ".." left out.
  std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path, Error* error = nullptr) const;
  // Entries of the folder with sizes and dates (the URL form of the platform's listing).
  std::vector<DirectoryEntry> contentsOfDirectory(const std::string& path, unsigned options = 0,
                                                  Error* error = nullptr) const;
  // Visits the folder's entries recursively, parents before children, in name order. block returns
  // false to stop. Unreadable entries go to errorHandler, which returns true to go on (default).
  void enumerateDirectory(const std::string& path, unsigned options,
                          const std::function<bool(const DirectoryEntry&)>& block,
                          const std::function<bool(const std::string&, const Error&)>& errorHandler = nullptr) const;
  // Relative paths of everything below the folder.
  std::vector<std::string> subpathsOfDirectoryAtPath(const std::string& path, Error* error = nullptr) const;

  // kFileType, kFileSize, kFileCreationDate, kFileModificationDate, kFilePosixPermissions,
  // kFileReferenceCount, kFileSystemFileNumber; links are described, not followed.
  std::optional<Value::Dictionary> attributesOfItemAtPath(const std::string& path, Error* error = nullptr) const;
  // Accepts kFilePosixPermissions, kFileModificationDate and kFileProtectionKey (protection classes
  // have no meaning on this system and are accepted as set).
  bool setAttributes(const Value::Dictionary& attributes, const std::string& path, Error* error = nullptr) const;

  // Resource values of a file URL (kURL...Key); null when the item or key is unknown.
  Value resourceValue(const std::string& path, const std::string& key, Error* error = nullptr) const;
  // Only kURLIsExcludedFromBackupKey is settable.
  bool setResourceValue(const Value& value, const std::string& key, const std::string& path,
                        Error* error = nullptr) const;
  bool setExcludedFromBackup(const std::string& path, bool excluded, Error* error = nullptr) const;
  bool isExcludedFromBackup(const std::string& path) const;

  // The sandbox folders of the kind for the user domain (the platform's URLsForDirectory:inDomains:).
  std::vector<std::string> URLsForDirectory(SearchPathDirectory directory, unsigned domainMask) const;
  std::string temporaryDirectory() const { return TemporaryDirectory(); }

  // The error the platform gives for errno during an operation on path.
  static Error errorForErrno(int errnum, const std::string& path, bool writing);
};
