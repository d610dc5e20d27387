// The process's SQLite settings reach every connection opened after them, whatever it opens, and a
// connection can still choose for itself.
#include "platform/sqlite/SQLiteProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace {

int64_t pragma(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

TEST(SQLiteProcess, ConnectionsOpenedAfterwardsDeleteWithoutOverwriting) {
  const std::string path = ::testing::TempDir() + "process-" + std::to_string(::getpid()) + ".sqlite";
  std::remove(path.c_str());
  SQLiteConfigureProcess();
  SQLiteConfigureProcess();  // a second call registers nothing twice

  struct Open {
    const char* name;
    std::string file;
    int flags;
  };
  // Order matters: the read-only open can't create the file and needs the one the first entry
  // left.
  const Open opens[] = {
      {"new file", path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE},
      {"read-only", path, SQLITE_OPEN_READONLY},
      {"memory", ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE},
  };
  for (const Open& open : opens) {
    SCOPED_TRACE(open.name);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(open.file.c_str(), &db, open.flags, nullptr), SQLITE_OK);
    EXPECT_EQ(pragma(db, "PRAGMA secure_delete"), 0);
    if (open.flags & SQLITE_OPEN_CREATE) {
      ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(5000)); DELETE FROM t;", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      EXPECT_EQ(pragma(db, "PRAGMA secure_delete=ON"), 1);
      EXPECT_EQ(pragma(db, "PRAGMA secure_delete"), 1);
    }
    sqlite3_close(db);
  }
  // An open that fails still fails as it did.
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE makes a file but not its directory. SQLite usually hands out a handle even
  // when opening fails, hence the close.
  EXPECT_EQ(sqlite3_open_v2((path + ".missing/x").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_CANTOPEN);
  sqlite3_close(db);
  std::remove(path.c_str());
}

}  // namespace
