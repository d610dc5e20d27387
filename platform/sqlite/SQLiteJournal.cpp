// A new database file's first transaction written without a rollback journal.
#include "platform/sqlite/SQLiteJournal.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "platform/sqlite/SQLiteStatement.h"

std::string SQLiteJournal::mode(sqlite3* db, const std::string& set) {
  std::string sql = set.empty() ? "PRAGMA journal_mode" : "PRAGMA journal_mode=" + set;
  SQLiteStatement statement(db, sql);
  if (!statement.ok() || statement.step() != SQLiteStatement::kRow) return "";
  return statement.text(0);
}

bool SQLiteJournal::holdsNoPage(sqlite3* db) {
  sqlite3_file* file = nullptr;
  sqlite3_int64 size = -1;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods &&
         file->pMethods->xFileSize(file, &size) == SQLITE_OK && size == 0;
}

std::string SQLiteJournal::offForNewFile(sqlite3* db) {
  if (!holdsNoPage(db)) return "";
  std::string before = mode(db);
  if (before.empty() || before == "off" || before == "memory" || before == "wal") return "";
  if (mode(db, "off") != "off") return "";
  // Nothing reaches the file before the commit, however large the transaction: a transaction rolled
  // back leaves the file as it was, and a commit cut short leaves its first page whole.
  sqlite3_exec(db, "PRAGMA cache_spill=OFF", nullptr, nullptr, nullptr);
  return before;
}

bool SQLiteJournal::restore(sqlite3* db, const std::string& before) {
  if (before.empty()) return true;
  sqlite3_exec(db, "PRAGMA cache_spill=ON", nullptr, nullptr, nullptr);
  return mode(db, before) == before;
}

namespace {

uint32_t bigEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

bool SQLiteJournal::isCutShortFirstWrite(const std::string& path) {
  struct stat journal;
  if (::stat((path + "-journal").c_str(), &journal) == 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[100];
  struct stat file;
  bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && ::fstat(fd, &file) == 0;
  ::close(fd);
  if (!read || std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  uint32_t pageSize = bigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  uint32_t pageCount = bigEndian(header + 28, 4);
  // The count in the header holds only when the change counter matches the one it was written with.
  bool countHolds = pageCount != 0 && std::memcmp(header + 24, header + 92, 4) == 0;
  return countHolds && static_cast<uint64_t>(pageCount) * pageSize > static_cast<uint64_t>(file.st_size);
}
