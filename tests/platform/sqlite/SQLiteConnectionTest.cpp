// The connection: a failed open leaves nothing open and says why, a wait for another connection's
// lock stops at its bound with every pause told, and hooks, authorizer and transactions reach SQLite.
#include "platform/sqlite/SQLiteConnection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sqlite/SQLiteStatement.h"

namespace {

class SQLiteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "connection-" + std::to_string(::getpid()) + ".sqlite";
    removeFiles();
  }
  void TearDown() override { removeFiles(); }
  void removeFiles() {
    std::remove(path_.c_str());
    std::remove((path_ + "-journal").c_str());
  }
  std::string path_;
};

TEST_F(SQLiteConnectionTest, AFailedOpenLeavesNothingOpenAndSaysWhy) {
  struct Case {
    const char* name;
    std::string path;
    SQLiteConnection::OpenOptions options;
  };
  const Case cases[] = {
      {"missing folder", ::testing::TempDir() + "no-such-folder/x.sqlite", {}},
      {"missing file, read only", path_, {.readOnly = true}},
      {"missing file, not created", path_, {.create = false}},
  };
  for (const Case& c : cases) {
    SQLiteConnection connection;
    EXPECT_EQ(connection.open(c.path, c.options), SQLITE_CANTOPEN) << c.name;
    EXPECT_FALSE(connection.isOpen()) << c.name;
    EXPECT_EQ(connection.errorCode(), SQLITE_CANTOPEN) << c.name;
    EXPECT_NE(connection.errorMessage().find("unable to open"), std::string::npos) << connection.errorMessage();
    EXPECT_EQ(connection.exec("SELECT 1"), SQLITE_MISUSE) << c.name;
    EXPECT_FALSE(connection.inTransaction()) << c.name;
  }
  EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "no file made";

  // The same connection opens well afterwards, and its error is no longer the open's.
  SQLiteConnection connection;
  ASSERT_NE(connection.open(path_, {.readOnly = true}), SQLITE_OK);
  ASSERT_EQ(connection.open(path_, {.threading = SQLiteConnection::Threading::MultiThread}), SQLITE_OK);
  EXPECT_EQ(connection.errorCode(), SQLITE_OK);
  EXPECT_EQ(connection.close(), SQLITE_OK);
  EXPECT_FALSE(connection.isOpen());
}

// The wait is counted in the pauses SQLite's busy timeout takes, not in time: the same whatever the load.
TEST_F(SQLiteConnectionTest, AWaitForAnotherConnectionsLockStopsAtItsBoundWithEveryPauseTold) {
  SQLiteConnection holder, waiter;
  ASSERT_EQ(holder.open(path_), SQLITE_OK);
  ASSERT_EQ(holder.exec("CREATE TABLE t (v)"), SQLITE_OK);
  ASSERT_EQ(holder.begin(SQLiteConnection::TransactionKind::Exclusive), SQLITE_OK);
  ASSERT_EQ(waiter.open(path_), SQLITE_OK);

  std::vector<int> pauses;
  waiter.setBusyTimeout(60, [&](int pause) { pauses.push_back(pause); });
  EXPECT_EQ(waiter.exec("INSERT INTO t VALUES (1)"), SQLITE_BUSY);
  EXPECT_EQ(pauses, (std::vector<int>{1, 2, 5, 10, 15, 20, 7}));

  // Without an observer the wait is SQLite's own; none at all fails at once.
  waiter.setBusyTimeout(0);
  EXPECT_EQ(waiter.exec("INSERT INTO t VALUES (1)"), SQLITE_BUSY);
  EXPECT_EQ(pauses.size(), 7u);

  // The observer's wait is kept for the next open, and a wait that ends with the lock goes on.
  waiter.setBusyTimeout(5000, [&](int pause) {
    pauses.push_back(pause);
    if (holder.inTransaction()) holder.rollback();
  });
  ASSERT_EQ(waiter.open(path_), SQLITE_OK);
  EXPECT_EQ(waiter.exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_EQ(pauses.size(), 8u);
}

TEST_F(SQLiteConnectionTest, HooksAuthorizerAndTransactionsReachSQLite) {
  SQLiteConnection connection;
  ASSERT_EQ(connection.open(path_), SQLITE_OK);
  ASSERT_EQ(connection.exec("CREATE TABLE t (v)"), SQLITE_OK);
  EXPECT_EQ(connection.tableExists("t"), std::optional<bool>(true));
  EXPECT_EQ(connection.tableExists("u"), std::optional<bool>(false));

  struct Seen {
    std::vector<std::string> rows;
    int rollbacks = 0;
  } seen;
  connection.setUpdateHook(
      [](void* context, int operation, const char*, const char* table, long long rowID) {
        static_cast<Seen*>(context)->rows.push_back(std::to_string(operation) + table + std::to_string(rowID));
      },
      &seen);
  connection.setRollbackHook([](void* context) { ++static_cast<Seen*>(context)->rollbacks; }, &seen);

  ASSERT_EQ(connection.begin(SQLiteConnection::TransactionKind::Immediate), SQLITE_OK);
  EXPECT_TRUE(connection.inTransaction());
  ASSERT_EQ(connection.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"), SQLITE_OK);
  EXPECT_EQ(connection.lastInsertRowID(), 2);
  EXPECT_EQ(connection.changes(), 1);
  EXPECT_EQ(connection.totalChanges(), 2);
  ASSERT_EQ(connection.rollback(), SQLITE_OK);
  EXPECT_FALSE(connection.inTransaction());
  EXPECT_EQ(seen.rows,
            (std::vector<std::string>{std::to_string(SQLITE_INSERT) + "t1", std::to_string(SQLITE_INSERT) + "t2"}));
  EXPECT_EQ(seen.rollbacks, 1);

  connection.setUpdateHook(nullptr, nullptr);
  connection.setAuthorizer([](void*, int action, const char*, const char*, const char*,
                              const char*) { return action == SQLITE_DELETE ? SQLITE_DENY : SQLITE_OK; },
                           nullptr);
  ASSERT_EQ(connection.begin(), SQLITE_OK);
  ASSERT_EQ(connection.exec("INSERT INTO t VALUES (3)"), SQLITE_OK);
  std::string message;
  EXPECT_EQ(connection.exec("DELETE FROM t", &message), SQLITE_AUTH);
  EXPECT_EQ(message, "not authorized");
  EXPECT_EQ(connection.commit(), SQLITE_OK);
  EXPECT_EQ(seen.rows.size(), 2u) << "the hook was removed";
  connection.setAuthorizer(nullptr, nullptr);

  SQLiteStatement count(connection, "SELECT count(*) FROM t");
  ASSERT_EQ(count.step(), SQLITE_ROW);
  EXPECT_EQ(count.integer(0), 1);
  EXPECT_TRUE(count.isReadOnly());
  EXPECT_STREQ(count.columnNameText(0), "count(*)");

  // A statement left unfinalized keeps the handle past the close, which still lets go of it.
  EXPECT_EQ(connection.close(), SQLITE_BUSY);
  EXPECT_FALSE(connection.isOpen());
  EXPECT_EQ(count.step(), SQLITE_DONE);
}

}  // namespace
