// New database files written from images of what SQL makes.
#include "platform/sqlite/SQLiteFileImage.h"

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

// What the zeros between and after the runs are written from: never written to, so its pages are
// the kernel's one page of zeros, shared and never faulted in by a write.
char gZeros[16384];

// Whether the bytes are all zeros, compared a block of gZeros at a time.
bool isZeros(const void* bytes, size_t length) {
  const auto* at = static_cast<const char*>(bytes);
  for (size_t step; length > 0; at += step, length -= step) {
    step = std::min(length, sizeof gZeros);
    if (std::memcmp(at, gZeros, step) != 0) return false;
  }
  return true;
}

bool fits(const SQLiteFileImageRun& run, size_t size) {
  return !run.bytes.empty() && run.offset <= size && run.bytes.size() <= size - run.offset;
}

// Calls each(offset, bytes, length) for the image's pieces in file order: its runs, and the zeros
// between and after them (bytes nullptr). Runs are in offset order and do not overlap.
template <class Each> void forEachPiece(const SQLiteFileImage& image, Each each) {
  size_t at = 0;
  for (const auto& run : image.runs) {
    if (!fits(run, image.size) || run.offset < at) continue;
    if (run.offset > at) each(at, nullptr, run.offset - at);
    each(run.offset, run.bytes.data(), run.bytes.size());
    at = run.offset + run.bytes.size();
  }
  if (image.size > at) each(at, nullptr, image.size - at);
}

// Writes the pieces whole (a short write goes on where it stopped); errno tells why not.
bool writePieces(int fd, std::vector<iovec> pieces) {
  size_t first = 0;
  while (first < pieces.size()) {
    size_t count = std::min<size_t>(pieces.size() - first, IOV_MAX);
    ssize_t written = ::writev(fd, pieces.data() + first, static_cast<int>(count));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    for (auto left = static_cast<size_t>(written); left > 0;) {
      iovec& piece = pieces[first];
      size_t taken = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      left -= taken;
      if (piece.iov_len == 0) ++first;
    }
  }
  return true;
}

}  // namespace

Data SQLiteFileImage::bytes() const {
  Data out(size, 0);
  forEachPiece(*this, [&](size_t offset, const char* bytes, size_t length) {
    if (bytes) std::memcpy(out.data() + offset, bytes, length);
  });
  return out;
}

bool SQLiteFileImage::writeNewFile(const std::string& path) const {
  if (size == 0) return false;
  // Written whole under a name of its own and then linked to the path, which fails where a file
  // is: another open never finds the path empty or part written (it would make its tables in an
  // empty file by SQL while these bytes land over them, or take a part for a file cut short and
  // remove it under this open).
  // The pieces go straight from the program's data (the zeros from a block never written), not
  // through a copy of the whole file made and freed for the write.
  static std::atomic<unsigned> made{0};
  const std::string temp = path + ".image-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
  std::vector<iovec> pieces;
  forEachPiece(*this, [&](size_t, const char* bytes, size_t length) {
    if (bytes) {
      pieces.push_back({const_cast<char*>(bytes), length});
      return;
    }
    for (size_t step; length > 0; length -= step) {
      step = std::min(length, sizeof gZeros);
      pieces.push_back({gZeros, step});
    }
  });
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = writePieces(fd, std::move(pieces));
  written = ::close(fd) == 0 && written;
  bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  ::unlink(temp.c_str());
  return linked;
}

SQLiteFileImage::Match SQLiteFileImage::matchFile(sqlite3* db) const {
  // The header's change counter (bytes 24 to 27).
  constexpr size_t kCounterAt = 24, kCounterSize = 4;
  sqlite3_file* file = nullptr;
  sqlite3_int64 fileSize = -1;
  if (size < kCounterAt + kCounterSize ||
      sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK || fileSize < 0 || static_cast<size_t>(fileSize) != size)
    return Match::Other;
  // The image's counter, from the run that holds it (zeros when none does).
  unsigned char imageCounter[kCounterSize] = {};
  forEachPiece(*this, [&](size_t offset, const char* bytes, size_t length) {
    for (size_t i = 0; i < kCounterSize; ++i)
      if (bytes && kCounterAt + i >= offset && kCounterAt + i < offset + length)
        imageCounter[i] = static_cast<unsigned char>(bytes[kCounterAt + i - offset]);
  });
  unsigned char counter[kCounterSize];
  if (file->pMethods->xRead(file, counter, kCounterSize, kCounterAt) != SQLITE_OK ||
      (std::memcmp(counter, imageCounter, kCounterSize) != 0 && !isZeros(counter, kCounterSize)))
    return Match::Other;
  // Every byte is read into (a short read fails), so the buffer is not cleared first.
  auto held = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (file->pMethods->xRead(file, held.get(), static_cast<int>(size), 0) != SQLITE_OK) return Match::Other;
  // Compared piece by piece with the image, which is not made whole for it. Blocks that never
  // reached the disk read as zeros; every other byte is the image's.
  bool same = true, onlyZerosDiffer = true;
  forEachPiece(*this, [&](size_t offset, const char* bytes, size_t length) {
    const uint8_t* at = held.get() + offset;
    if (!bytes) {
      onlyZerosDiffer = onlyZerosDiffer && isZeros(at, length);
      return;
    }
    if (std::memcmp(at, bytes, length) == 0) return;
    same = false;
    for (size_t i = 0; i < length && onlyZerosDiffer; ++i)
      onlyZerosDiffer = at[i] == 0 || at[i] == static_cast<uint8_t>(bytes[i]);
  });
  if (!onlyZerosDiffer) return Match::Other;
  return same ? Match::Same : Match::LostBlocks;
}
