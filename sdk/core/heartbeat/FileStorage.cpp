// Heartbeat bundle files: location, reading, and atomic writes with the folder made on demand.
#include "sdk/core/heartbeat/FileStorage.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"

// Keeps the bytes for one id in one file: storage() derives the path from the id, and read and
// write then work on that fixed path. Failures come back as nullopt or false, with the reason in
// *error only when the caller passed one. No lock is taken here; HeartbeatStorage orders the calls
// by running them on its serial queue.
FileStorage::FileStorage(std::string url, std::shared_ptr<FileManager> fileManager)
    : url_(std::move(url)), fileManager_(fileManager ? std::move(fileManager) : FileManager::defaultManager()) {}

// For example, the id "1:23/a" gives "heartbeats-1_23_a".
std::string FileStorage::fileName(const std::string& id) {
  std::string name = kFileNamePrefix + id;
  for (char& c : name)
    if (c == ':' || c == '/' || c == '\0') c = '_';
  return name;
}

std::shared_ptr<Storage> FileStorage::storage(const std::string& id) {
  auto fileManager = FileManager::defaultManager();
  auto folders = fileManager->URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory, UserDomainMask);
  std::string root = folders.empty() ? std::string() : folders.front();
  std::string url =
      PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(root, kDirectoryName), fileName(id));
  return std::make_shared<FileStorage>(std::move(url), std::move(fileManager));
}

std::optional<Data> FileStorage::read(StorageError* error) {
  auto data = FileManager::readData(url_, kMaximumFileSize);
  if (!data && error) *error = StorageError::readError;
  return data;
}

bool FileStorage::write(const std::optional<Data>& data, StorageError* error) {
  Error failure;
  // A "file exists" error is let through, since the write only needs the folder to be there.
  if (!fileManager_->createDirectoryAtPath(PathUtil::deletingLastPathComponent(url_), true, {}, &failure) &&
      !(failure.domain() == kCocoaErrorDomain && failure.code() == kFileWriteFileExistsError)) {
    if (error) *error = StorageError::writeError;
    return false;
  }
  // Absent data becomes an empty file, not a deletion; HeartbeatStorage::loadBundle takes empty
  // bytes as no bundle.
  if (!FileManager::writeData(data ? *data : Data(), url_, DataWritingAtomic | DataWritingSyncAtExit)) {
    if (error) *error = StorageError::writeError;
    return false;
  }
  return true;
}
