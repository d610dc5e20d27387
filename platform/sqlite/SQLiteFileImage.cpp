// New database files written from images of what SQL makes.
#include "platform/sqlite/SQLiteFileImage.h"

#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <unistd.h>

#include "platform/foundation/FileManager.h"

Data SQLiteFileImage::bytes() const {
  Data out(size, 0);
  for (const auto& run : runs) {
    if (!run.bytes.empty() && run.offset <= size && run.bytes.size() <= size - run.offset)
      std::memcpy(out.data() + run.offset, run.bytes.data(), run.bytes.size());
  }
  return out;
}

bool SQLiteFileImage::writeNewFile(const std::string& path) const {
  if (size == 0) return false;
  // Written whole under a name of its own and then linked to the path, which fails where a file
  // is: another open never finds the path empty or part written (it would make its tables in an
  // empty file by SQL while these bytes land over them, or take a part for a file cut short and
  // remove it under this open).
  static std::atomic<unsigned> made{0};
  const std::string temp = path + ".image-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
  bool linked =
      FileManager::writeData(bytes(), temp, DataWritingWithoutOverwriting) && ::link(temp.c_str(), path.c_str()) == 0;
  ::unlink(temp.c_str());
  return linked;
}

bool SQLiteFileImage::lostBeforeFirstCommit(sqlite3* db) const {
  // The header's change counter (bytes 24 to 27).
  constexpr size_t kCounterAt = 24, kCounterSize = 4;
  sqlite3_file* file = nullptr;
  sqlite3_int64 fileSize = -1;
  if (size < kCounterAt + kCounterSize ||
      sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK || fileSize < 0 || static_cast<size_t>(fileSize) != size)
    return false;
  Data image = bytes();
  const unsigned char zeros[kCounterSize] = {};
  unsigned char counter[kCounterSize];
  if (file->pMethods->xRead(file, counter, kCounterSize, kCounterAt) != SQLITE_OK ||
      (std::memcmp(counter, image.data() + kCounterAt, kCounterSize) != 0 &&
       std::memcmp(counter, zeros, kCounterSize) != 0))
    return false;
  Data held(size);
  if (file->pMethods->xRead(file, held.data(), static_cast<int>(size), 0) != SQLITE_OK || held == image) return false;
  // Blocks that never reached the disk read as zeros; every other byte is the image's.
  for (size_t i = 0; i < size; ++i)
    if (held[i] != image[i] && held[i] != 0) return false;
  return true;
}
