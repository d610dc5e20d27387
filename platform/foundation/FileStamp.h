// What identifies one version of a file that is replaced whole or rewritten: a rename gives a new
// inode, a write a new size or new times. Readers that keep what they read compare stamps to
// learn whether another writer changed the file since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNanos = 0;
  int64_t changedNanos = 0;
  bool operator==(const FileStamp&) const = default;

  // The stamp of the file at path now; nullopt when there is none (or it cannot be looked at).
  static std::optional<FileStamp> of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return of(st);
  }
  // The stamp of what a look at a file found.
  static FileStamp of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
  }

 private:
  static int64_t nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
};
