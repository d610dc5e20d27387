// The image properties of the library's photo files as they were last read, kept between runs in
// one file beside the index: a photo whose file is as it was (same device, inode, size, modification
// and change times) has its properties answered without reading the file.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/foundation/Value.h"

class PhotoPropertiesCache {
 public:
  // What tells one version of a file from another. Any write to the file moves its change time,
  // a file put in its place has another inode or change time.
  struct FileKey {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds since 1970
    bool operator==(const FileKey&) const = default;
  };

  // A file changed this recently may change again within the same tick of the file system's clock
  // and keep its key: its properties are not kept until it is older (seconds, on the platform clock).
  static constexpr double kSettledAge = 2.0;

  // The cache kept in the file at path; read when first asked.
  explicit PhotoPropertiesCache(std::string path);
  ~PhotoPropertiesCache();
  PhotoPropertiesCache(const PhotoPropertiesCache&) = delete;
  PhotoPropertiesCache& operator=(const PhotoPropertiesCache&) = delete;

  // The key of the regular file at path; nullopt when it cannot be looked at or is no regular file.
  static std::optional<FileKey> keyOfFile(const std::string& path);

  // The type and properties kept for the file at path, when they were read from the version key
  // names; false otherwise.
  bool find(const std::string& path, const FileKey& key, std::string* type, Value::Dictionary* properties);
  // Whether properties are kept for path, for some version of its file (the file is not looked at).
  bool holds(const std::string& path);
  // Keeps what was read from the version key names (taken before the reading). Properties that
  // cannot be kept (an object among them) and files changed too recently are left out. With
  // forNextFind the properties are also held as they are, and the next find of the path takes them
  // instead of decoding the kept bytes (a fresh listing finds each photo the index has just read).
  void store(const std::string& path, const FileKey& key, const std::string& type, const Value::Dictionary& properties,
             bool forNextFind = false);
  // Writes the cache's file when something was stored since it was read, keeping the entries of
  // the paths in keep only. The file is replaced whole; it is no record of anything, so it is not
  // synced: a damaged one is found by its checksum and read as empty.
  bool save(const std::unordered_set<std::string>& keep);
  // Whether something was stored since the file was read or written.
  bool hasChanges();

  // The properties' bytes as kept, and back; false for a value that cannot be kept or bytes that
  // are no such value.
  static bool encode(const Value::Dictionary& properties, std::string* bytes);
  static bool decode(std::string_view bytes, Value::Dictionary* properties);

 private:
  // The texts are views into the mapped file or into stored_.
  struct Entry {
    FileKey key;
    std::string_view type;
    std::string_view properties;              // encoded
    std::optional<Value::Dictionary> asRead;  // held for the next find (store's forNextFind)
  };
  void loadLocked();

  std::string path_;
  const uint8_t* mapped_ = nullptr;  // the file as read, mapped whole
  size_t mappedSize_ = 0;
  std::deque<std::string> stored_;  // the texts of entries stored since
  std::mutex mutex_;
  bool loaded_ = false;
  bool changed_ = false;
  std::unordered_map<std::string, Entry> entries_;
};
