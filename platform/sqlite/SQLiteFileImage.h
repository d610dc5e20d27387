// A new database file's bytes as SQL makes them, kept in the program: a store whose file is missing
// writes it from the image instead of making its tables by SQL (statements parsed, pages written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/sqlite/SQLiteConnection.h"

struct sqlite3;

// Runs of bytes at their offsets, zeros between and after them up to the size. An image of size 0
// holds nothing. A test makes the source of each image (a .inc file) from a file made by SQL and
// checks it against such a file byte for byte.
struct SQLiteFileImageRun {
  size_t offset;
  std::string_view bytes;
};

struct SQLiteFileImage {
  size_t size = 0;
  std::span<const SQLiteFileImageRun> runs;

  Data bytes() const;

  // Writes the image as the file at path where no file is: a file that another open made meanwhile
  // is left as it is (false). The path shows no file or the whole image, never a part of it, to
  // any other open. No sync of its own: a killed process keeps the file (the kernel holds it), and
  // the first commit into it syncs the whole file. A loss of power before that commit can leave the
  // file missing, empty, or with blocks of the image unwritten (lostBeforeFirstCommit). An image
  // that cannot be written whole (a full disk) leaves nothing at the path (false).
  bool writeNewFile(const std::string& path) const;

  // What the connection's file is to this image: the image itself, written before any commit into
  // it (Same: its tables hold no row), or such a file with blocks that never reached the disk
  // (LostBlocks: they read as zeros; it holds nothing but the image, which may be written again),
  // or another file. The file is the image only when as large as the image, with its change counter
  // (SQLite counts every commit there) or none. Reads the counter, and the whole file only when the
  // size and the counter match.
  enum class Match { Other, Same, LostBlocks };
  Match matchFile(sqlite3* db) const;
  bool lostBeforeFirstCommit(sqlite3* db) const { return matchFile(db) == Match::LostBlocks; }
  Match matchFile(const SQLiteConnection& connection) const { return matchFile(connection.handle()); }
  bool lostBeforeFirstCommit(const SQLiteConnection& connection) const {
    return lostBeforeFirstCommit(connection.handle());
  }

  // Whether the file at path, which the connection has open and SQLite refuses, is a new file that
  // a kill or a loss of power left half written before it held anything: this image with blocks
  // that never reached the disk, or a first commit written without a journal and cut short
  // (SQLiteJournal::isCutShortFirstWrite). Such a file may be removed and made again.
  bool leftHalfWritten(const std::string& path, const SQLiteConnection& connection) const;
};

// The image of a new file that holds empty tables, made at run time from the statements that make
// them (each "CREATE TABLE name (...)" as SQLite keeps it: no index, no constraint that makes one),
// byte for byte what executing them in turn in one transaction in an empty file writes with
// SQLite's default page size, with the file's user version set in the same transaction. Empty
// (size 0) when their entries in the schema table do not all fit in its first page: such tables
// are left to SQL. The file's schema cookie is the count of tables.
class SQLiteTablesImage {
 public:
  // tables: each table's name and statement, in the order SQL would make them.
  explicit SQLiteTablesImage(const std::vector<std::pair<std::string, std::string>>& tables, uint32_t userVersion = 0);
  SQLiteTablesImage(const SQLiteTablesImage&) = delete;
  SQLiteTablesImage& operator=(const SQLiteTablesImage&) = delete;
  const SQLiteFileImage& file() const { return image_; }
  bool empty() const { return image_.size == 0; }

 private:
  std::string bytes_;
  SQLiteFileImageRun run_{};
  SQLiteFileImage image_;
};
