// New database files written from images of what SQL makes.
#include "platform/sqlite/SQLiteFileImage.h"

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

#include "platform/sqlite/SQLiteJournal.h"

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

bool SQLiteFileImage::leftHalfWritten(const std::string& path, const SQLiteConnection& connection) const {
  return SQLiteJournal::isCutShortFirstWrite(path) || lostBeforeFirstCommit(connection);
}

namespace {

// SQLite's file format: the page size it gives a new file, and the parts of a page this image uses.
constexpr size_t kPageSize = 4096;
constexpr size_t kFileHeader = 100;
constexpr size_t kLeafHeader = 8;
constexpr uint8_t kTableLeaf = 0x0d;

void putBigEndian(std::string& out, size_t at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[at + i] = static_cast<char>(value & 0xff);
}

// SQLite's variable-length integer, for values below 2^56 (all this image writes).
std::string varint(uint64_t value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(value & 0x7f));
    value >>= 7;
  } while (value != 0);
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] = static_cast<char>(out[i] | 0x80);
  return out;
}

// The schema table's row of a table: its type, name, table name, root page and statement.
std::string schemaRecord(const std::string& name, const std::string& sql, uint32_t root) {
  auto textType = [](const std::string& text) { return 2 * uint64_t(text.size()) + 13; };
  // The root page as SQLite stores a positive integer: in the fewest of one to four bytes that hold
  // it with its sign (its serial type is that count).
  int rootBytes = root <= 0x7f ? 1 : root <= 0x7fff ? 2 : root <= 0x7fffff ? 3 : 4;
  uint64_t rootType = static_cast<uint64_t>(rootBytes);
  std::string types = varint(textType("table")) + varint(textType(name)) + varint(textType(name)) + varint(rootType) +
                      varint(textType(sql));
  // The header's size counts its own varint.
  std::string size = varint(types.size() + 1);
  if (size.size() > 1) size = varint(types.size() + size.size());
  std::string record = size + types + "table" + name + name;
  record.append(static_cast<size_t>(rootBytes), '\0');
  putBigEndian(record, record.size() - rootBytes, root, rootBytes);
  return record + sql;
}

}  // namespace

SQLiteTablesImage::SQLiteTablesImage(const std::vector<std::pair<std::string, std::string>>& tables,
                                     uint32_t userVersion) {
  if (tables.empty()) return;
  // Each table's root page comes first, then the overflow pages its schema row needs, in turn.
  const size_t usable = kPageSize, maxLocal = usable - 35, minLocal = (usable - 12) * 32 / 255 - 23;
  struct Row {
    std::string cell;      // as it lies in the first page
    std::string overflow;  // the payload's rest, kept in overflow pages
  };
  std::vector<Row> rows;
  uint32_t pages = 1;
  size_t cellBytes = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    const uint32_t root = ++pages;
    std::string payload = schemaRecord(tables[i].first, tables[i].second, root);
    size_t local = payload.size();
    if (local > maxLocal) {
      local = minLocal + (payload.size() - minLocal) % (usable - 4);
      if (local > maxLocal) local = minLocal;
    }
    Row row;
    row.cell = varint(payload.size()) + varint(i + 1) + payload.substr(0, local);
    row.overflow = payload.substr(local);
    if (!row.overflow.empty()) {
      // The cell ends with the number of the first overflow page, which follows the root.
      row.cell.append(4, '\0');
      putBigEndian(row.cell, row.cell.size() - 4, pages + 1, 4);
      pages += static_cast<uint32_t>((row.overflow.size() + usable - 5) / (usable - 4));
    }
    cellBytes += row.cell.size() + 2;
    rows.push_back(std::move(row));
  }
  if (kFileHeader + kLeafHeader + cellBytes > kPageSize) return;

  bytes_.assign(size_t(pages) * kPageSize, '\0');
  // The file's header as the first commit into an empty file leaves it.
  static constexpr char kMagic[] = "SQLite format 3";
  std::memcpy(bytes_.data(), kMagic, sizeof kMagic);
  putBigEndian(bytes_, 16, kPageSize, 2);
  bytes_[18] = bytes_[19] = 1;                        // the rollback journal's file format
  bytes_[21] = 64, bytes_[22] = 32, bytes_[23] = 32;  // the payload fractions SQLite requires
  putBigEndian(bytes_, 24, 1, 4);                     // the change counter: one commit
  putBigEndian(bytes_, 28, pages, 4);
  putBigEndian(bytes_, 40, tables.size(), 4);  // the schema cookie: one change for each table
  putBigEndian(bytes_, 44, 4, 4);              // the schema format
  putBigEndian(bytes_, 56, 1, 4);              // UTF-8
  putBigEndian(bytes_, 60, userVersion, 4);
  putBigEndian(bytes_, 92, 1, 4);  // the counter the page count is valid for
  putBigEndian(bytes_, 96, static_cast<uint64_t>(sqlite3_libversion_number()), 4);
  // The schema table's leaf: the cells from the page's end down, in row order.
  size_t top = kPageSize;
  for (size_t i = 0; i < rows.size(); ++i) {
    top -= rows[i].cell.size();
    std::memcpy(bytes_.data() + top, rows[i].cell.data(), rows[i].cell.size());
    putBigEndian(bytes_, kFileHeader + kLeafHeader + 2 * i, top, 2);
  }
  bytes_[kFileHeader] = static_cast<char>(kTableLeaf);
  putBigEndian(bytes_, kFileHeader + 3, rows.size(), 2);
  putBigEndian(bytes_, kFileHeader + 5, top, 2);
  // Each table's root page (an empty leaf) and its row's overflow pages, each led by the number of
  // the next one (0 for the last).
  uint32_t page = 1;
  for (const Row& row : rows) {
    const size_t rootAt = size_t(++page - 1) * kPageSize;
    bytes_[rootAt] = static_cast<char>(kTableLeaf);
    putBigEndian(bytes_, rootAt + 5, kPageSize, 2);
    for (size_t done = 0; done < row.overflow.size();) {
      const size_t at = size_t(++page - 1) * kPageSize;
      const size_t chunk = std::min(row.overflow.size() - done, usable - 4);
      if (done + chunk < row.overflow.size()) putBigEndian(bytes_, at, page + 1, 4);
      std::memcpy(bytes_.data() + at + 4, row.overflow.data() + done, chunk);
      done += chunk;
    }
  }
  run_ = {0, bytes_};
  image_ = {bytes_.size(), std::span<const SQLiteFileImageRun>(&run_, 1)};
}
