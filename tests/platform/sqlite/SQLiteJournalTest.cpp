// A new file's first transaction without a journal: the mode is off only for a file with no page,
// comes back after it, and a commit of it cut short is told apart from a file damaged otherwise.
#include "platform/sqlite/SQLiteJournal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace {

class SQLiteJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "journal-" + std::to_string(::getpid()) + ".sqlite";
    removeFiles();
  }
  void TearDown() override { removeFiles(); }
  void removeFiles() {
    std::remove(path_.c_str());
    std::remove((path_ + "-journal").c_str());
  }
  sqlite3* open() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    return db;
  }
  static bool run(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // A file of several pages, as a first transaction writes it.
  void makeFile() {
    sqlite3* db = open();
    ASSERT_TRUE(run(db, "CREATE TABLE a (x); CREATE TABLE b (y); CREATE TABLE c (z); INSERT INTO a VALUES (1);"));
    sqlite3_close(db);
  }
  static void truncate(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }
  std::string path_;
};

TEST_F(SQLiteJournalTest, OffOnlyForAFileWithoutPagesAndRestoredAfter) {
  sqlite3* db = open();
  std::string before = SQLiteJournal::offForNewFile(db);
  EXPECT_EQ(before, "delete");
  EXPECT_EQ(SQLiteJournal::mode(db), "off");
  // A transaction rolled back leaves the file as it was: nothing of it was written.
  ASSERT_TRUE(run(db, "BEGIN; CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(100000)); ROLLBACK;"));
  ASSERT_TRUE(run(db, "BEGIN; CREATE TABLE t (x); COMMIT;"));
  EXPECT_TRUE(SQLiteJournal::restore(db, before));
  EXPECT_EQ(SQLiteJournal::mode(db), "delete");
  // A file holding pages keeps its journal.
  EXPECT_EQ(SQLiteJournal::offForNewFile(db), "");
  EXPECT_EQ(SQLiteJournal::mode(db), "delete");
  sqlite3_close(db);
}

TEST_F(SQLiteJournalTest, LargeFirstTransactionWritesNothingBeforeItsCommit) {
  sqlite3* db = open();
  ASSERT_TRUE(run(db, "PRAGMA cache_size = 10"));
  std::string before = SQLiteJournal::offForNewFile(db);
  ASSERT_EQ(before, "delete");
  // Far more pages than the cache holds: none may spill into the file, which a rollback without a
  // journal could not undo.
  ASSERT_TRUE(run(db, "BEGIN; CREATE TABLE t (x);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                      " INSERT INTO t SELECT randomblob(4000) FROM n;"));
  std::ifstream file(path_, std::ios::binary | std::ios::ate);
  EXPECT_EQ(file.tellg(), 0);
  ASSERT_TRUE(run(db, "ROLLBACK"));
  EXPECT_TRUE(SQLiteJournal::restore(db, before));
  sqlite3_close(db);
}

TEST_F(SQLiteJournalTest, TellsACutShortFirstWrite) {
  EXPECT_FALSE(SQLiteJournal::isCutShortFirstWrite(path_));  // no file
  makeFile();
  EXPECT_FALSE(SQLiteJournal::isCutShortFirstWrite(path_));  // whole
  truncate(path_, 4096);
  EXPECT_TRUE(SQLiteJournal::isCutShortFirstWrite(path_));
  // SQLite refuses it.
  sqlite3* db = open();
  EXPECT_FALSE(run(db, "SELECT * FROM a"));
  sqlite3_close(db);
  // A journal beside it may roll it back: not ours to remove.
  std::ofstream(path_ + "-journal") << "x";
  EXPECT_FALSE(SQLiteJournal::isCutShortFirstWrite(path_));
  std::remove((path_ + "-journal").c_str());
  // Not an SQLite file, or shorter than a header.
  std::ofstream(path_, std::ios::trunc) << std::string(200, 'x');
  EXPECT_FALSE(SQLiteJournal::isCutShortFirstWrite(path_));
  truncate(path_, 50);
  EXPECT_FALSE(SQLiteJournal::isCutShortFirstWrite(path_));
}

}  // namespace
