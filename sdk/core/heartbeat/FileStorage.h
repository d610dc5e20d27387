// A heartbeat bundle's bytes in one file under Application Support, written atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/core/heartbeat/Storage.h"

class FileManager;

class FileStorage : public Storage {
 public:
  static constexpr const char* kDirectoryName = "zoderi-heartbeat-storage";
  static constexpr const char* kFileNamePrefix = "heartbeats-";
  // The largest file read back: a bundle holds at most HeartbeatsBundle::kMaximumCapacity
  // heartbeats, each an agent text and a date, far less than this. A larger one fails to read, as
  // an unreadable one does, and is written over.
  static constexpr uint64_t kMaximumFileSize = 16 * 1024 * 1024;

  explicit FileStorage(std::string url, std::shared_ptr<FileManager> fileManager = nullptr);

  // "<Application Support>/zoderi-heartbeat-storage/heartbeats-<id>", ":" in the id turned to "_".
  static std::shared_ptr<Storage> storage(const std::string& id);
  // The file name for an id. Separators and NULs become "_" as well, so that no id reaches
  // outside the folder.
  static std::string fileName(const std::string& id);

  const std::string& url() const { return url_; }

  std::optional<Data> read(StorageError* error = nullptr) override;
  bool write(const std::optional<Data>& data, StorageError* error = nullptr) override;

 private:
  std::string url_;
  std::shared_ptr<FileManager> fileManager_;
};

static_assert(StorageFactory<FileStorage>);
