// The mark of a checked schema: it holds for the description it was made for and the schema as it
// was, and no longer once either differs, whoever changed the schema.
#include "platform/sqlite/SQLiteSchemaStamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kTables = "CREATE TABLE IF NOT EXISTS t (a, b);";

class SQLiteSchemaStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "stamp-" + std::to_string(::getpid()) + ".sqlite";
    std::remove(path_.c_str());
    db_ = open();
    ASSERT_EQ(sqlite3_exec(db_, kTables, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(db_);
    std::remove(path_.c_str());
  }
  sqlite3* open() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    return db;
  }
  // Runs sql on a connection of its own, as another program would.
  void elsewhere(const char* sql) {
    sqlite3* other = open();
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(other);
  }
  std::string path_;
  sqlite3* db_ = nullptr;
};

TEST_F(SQLiteSchemaStampTest, HoldsOnlyForTheDescriptionAndSchemaItWasMadeFor) {
  EXPECT_FALSE(SQLiteSchemaStamp::holds(db_, kTables)) << "a file never marked";
  ASSERT_TRUE(SQLiteSchemaStamp::mark(db_, kTables));
  EXPECT_TRUE(SQLiteSchemaStamp::holds(db_, kTables));
  EXPECT_FALSE(SQLiteSchemaStamp::holds(db_, "CREATE TABLE IF NOT EXISTS t (a, b, c);"));
  sqlite3* reopened = open();
  EXPECT_TRUE(SQLiteSchemaStamp::holds(reopened, kTables)) << "the mark is in the file";
  sqlite3_close(reopened);

  // Rows change nothing; any change of the schema, made by another connection, undoes the mark.
  elsewhere("INSERT INTO t VALUES (1, 2)");
  EXPECT_TRUE(SQLiteSchemaStamp::holds(db_, kTables));
  for (const char* change : {"ALTER TABLE t DROP COLUMN b", "CREATE INDEX i ON t (a)", "DROP INDEX i"}) {
    ASSERT_TRUE(SQLiteSchemaStamp::mark(db_, kTables));
    elsewhere(change);
    EXPECT_FALSE(SQLiteSchemaStamp::holds(db_, kTables)) << change;
  }
  // A user version that another program set is not a mark.
  elsewhere("PRAGMA user_version = 7");
  EXPECT_FALSE(SQLiteSchemaStamp::holds(db_, kTables));
}

}  // namespace
