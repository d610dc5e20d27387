// The statement wrapper: values round-trip with their storage class, errors carry SQLite's message,
// and a statement is finalized exactly once however it is moved.
#include "platform/sqlite/SQLiteStatement.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <utility>

namespace {

// Runs the wrapper against a fresh in-memory database holding one table, whose column has no
// declared type and so converts nothing stored in it. Each test builds its wrappers as locals,
// which are destroyed before TearDown closes the database. sqlite3_close answers SQLITE_BUSY while
// a statement is still alive, so that close also checks that every test's statements were
// finalized, those moved or assigned over included.
class SQLiteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (v)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK) << "a statement was left unfinalized"; }
  sqlite3* db_ = nullptr;
};

TEST_F(SQLiteStatementTest, ValuesKeepTheirStorageClassAndBytes) {
  // The explicit length keeps the zero byte and the b; built from the literal alone, the string
  // would end after a.
  const std::string withZero("a\0b", 3);
  const std::vector<uint8_t> bytes = {0, 255, 7};
  SQLiteStatement insert(db_, "INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert.ok());
  EXPECT_EQ(insert.parameterCount(), 1);
  // One insert serves all values. The reset must come before the next bind, since SQLite refuses
  // to bind to a statement that has been stepped and not reset.
  auto add = [&](auto bind) {
    EXPECT_EQ(bind(), SQLITE_OK);
    EXPECT_TRUE(insert.run()) << insert.errorMessage();
    EXPECT_EQ(insert.reset(), SQLITE_OK);
  };
  add([&] { return insert.bindInteger(1, INT64_MIN); });
  add([&] { return insert.bindReal(1, 0.5); });
  add([&] { return insert.bindText(1, withZero); });
  add([&] { return insert.bindText(1, ""); });
  add([&] { return insert.bindBlob(1, bytes); });
  add([&] { return insert.bindBlob(1, std::vector<uint8_t>()); });
  add([&] { return insert.bindNull(1); });

  // Rowid order is insertion order here, so the rows come back in the order of the add calls
  // above.
  SQLiteStatement select(db_, "SELECT v, typeof(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(select.ok());
  EXPECT_EQ(select.columnCount(), 2);
  EXPECT_EQ(select.columnName(1), "typeof(v)");
  std::vector<std::string> types;
  while (select.step() == SQLiteStatement::kRow) types.push_back(select.text(1));
  // An empty text stays text and an empty blob stays a blob: neither turns into NULL.
  EXPECT_EQ(types, (std::vector<std::string>{"integer", "real", "text", "text", "blob", "blob", "null"}));

  // Back to the first row: the loop above read only the types, this second pass reads the values.
  ASSERT_EQ(select.reset(), SQLITE_OK);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_EQ(select.integer(0), INT64_MIN);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_EQ(select.real(0), 0.5);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_EQ(select.text(0), withZero);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_EQ(select.text(0), "");
  // text() gives "" for an empty text and for NULL alike, so only isNull tells this row from the
  // last one.
  EXPECT_FALSE(select.isNull(0));
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_EQ(select.blob(0), bytes);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_TRUE(select.blob(0).empty());
  EXPECT_EQ(select.columnType(0), SQLITE_BLOB);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_TRUE(select.isNull(0));
  EXPECT_EQ(select.text(0), "");
  EXPECT_EQ(select.step(), SQLiteStatement::kDone);
}

TEST_F(SQLiteStatementTest, ClearedBindingsAreNull) {
  SQLiteStatement select(db_, "SELECT ?1 IS NULL");
  // With 3 still bound the query would give 0, so the 1 below can come only from the clearing.
  select.bindInteger(1, 3);
  EXPECT_EQ(select.clearBindings(), SQLITE_OK);
  ASSERT_EQ(select.step(), SQLiteStatement::kRow);
  EXPECT_EQ(select.integer(0), 1);
}

TEST_F(SQLiteStatementTest, FailuresCarrySQLitesMessage) {
  SQLiteStatement bad(db_, "SELECT v FROM nowhere");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.prepareCode(), SQLITE_ERROR);
  EXPECT_EQ(bad.errorMessage(), "no such table: nowhere");
  EXPECT_EQ(bad.step(), SQLITE_MISUSE);

  SQLiteStatement unique(db_, "CREATE UNIQUE INDEX one ON t (v)");
  ASSERT_TRUE(unique.run());
  SQLiteStatement insert(db_, "INSERT INTO t (v) VALUES (1)");
  EXPECT_TRUE(insert.run());
  // Rewinds the insert so that the next step adds 1 again, which the unique index rejects.
  insert.reset();
  EXPECT_EQ(insert.step(), SQLITE_CONSTRAINT);
  EXPECT_EQ(insert.errorMessage(), "UNIQUE constraint failed: t.v");
  // sqlite3_reset repeats the error of the step before it, so a failing code here doesn't mean
  // that the reset failed.
  EXPECT_EQ(insert.reset(), SQLITE_CONSTRAINT);

  SQLiteStatement noDatabase(nullptr, "SELECT 1");
  EXPECT_FALSE(noDatabase.ok());
  EXPECT_EQ(noDatabase.errorMessage(), "no database");
}

TEST_F(SQLiteStatementTest, OnlyTheFirstStatementIsPreparedAndTheRestIsShown) {
  // SQLite compiles a lone comment to no statement and reports no error, so ok() is false while
  // the code is SQLITE_OK.
  SQLiteStatement blank(db_, "  -- nothing\n");
  EXPECT_FALSE(blank.ok());
  EXPECT_EQ(blank.prepareCode(), SQLITE_OK);

  SQLiteStatement two(db_, "SELECT 1;  DELETE FROM t");
  ASSERT_TRUE(two.ok());
  // The spaces after the semicolon are dropped from the rest; below, a rest of only whitespace
  // becomes empty.
  EXPECT_EQ(two.remainingSQL(), "DELETE FROM t");
  SQLiteStatement one(db_, "SELECT 1; \n");
  EXPECT_EQ(one.remainingSQL(), "");
}

TEST_F(SQLiteStatementTest, MovingHandsOverTheOneStatement) {
  SQLiteStatement first(db_, "SELECT 1; SELECT 2");
  SQLiteStatement second(std::move(first));
  EXPECT_FALSE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.remainingSQL(), "SELECT 2");
  SQLiteStatement third(db_, "SELECT 3");
  third = std::move(second);  // finalizes "SELECT 3"
  ASSERT_EQ(third.step(), SQLiteStatement::kRow);
  // 1 is the result of the first wrapper's statement, which has now passed through two moves.
  EXPECT_EQ(third.integer(0), 1);
  std::vector<SQLiteStatement> kept;
  kept.emplace_back(db_, "SELECT 4");
  kept.emplace_back(db_, "SELECT 5");  // the vector moves the first on growing
  ASSERT_EQ(kept[0].step(), SQLiteStatement::kRow);
  EXPECT_EQ(kept[0].integer(0), 4);
}

}  // namespace
