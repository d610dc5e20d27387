// The file layer that joins adjacent writes: the files it leaves are the system layer's byte for
// byte in every journal mode, nothing is held once a transaction ends, a failed write reaches the
// connection that made it, and a process killed while writing leaves exactly its commits.
#include "platform/sqlite/SQLiteWriteCoalescing.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/CommandOutput.h"

namespace {

// The system layer's writes, counted, and made to fail from a given one on.
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
PwriteCall gPwrite = nullptr;
int gWrites = 0;
int gFailFrom = 0;  // 0: none fails
int gFailErrno = EIO;

ssize_t countedPwrite(int fd, const void* bytes, size_t size, off_t offset) {
  ++gWrites;
  if (gFailFrom && gWrites >= gFailFrom) {
    errno = gFailErrno;
    return -1;
  }
  return gPwrite(fd, bytes, size, offset);
}

class SQLiteWriteCoalescingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SQLiteWriteCoalescingInstall());
    ASSERT_STREQ(sqlite3_vfs_find(nullptr)->zName, SQLiteWriteCoalescingName);
    system_ = sqlite3_vfs_find("unix");
    // The library writes with pwrite64 or pwrite, whichever it was built with.
    for (const char* name : {"pwrite64", "pwrite"}) {
      if (auto call = system_->xGetSystemCall(system_, name)) {
        callName_ = name;
        gPwrite = reinterpret_cast<PwriteCall>(call);
        ASSERT_EQ(system_->xSetSystemCall(system_, name, reinterpret_cast<sqlite3_syscall_ptr>(countedPwrite)),
                  SQLITE_OK);
        break;
      }
    }
    ASSERT_NE(gPwrite, nullptr);
    gWrites = gFailFrom = 0;
    gFailErrno = EIO;
    base_ = ::testing::TempDir() + "coalescing-" + std::to_string(::getpid());
    removeFiles();
  }
  void TearDown() override {
    system_->xSetSystemCall(system_, callName_, reinterpret_cast<sqlite3_syscall_ptr>(gPwrite));
    removeFiles();
  }
  void removeFiles() {
    for (const char* name : {"a", "b"})
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path(name) + suffix).c_str());
  }
  std::string path(const char* name) const { return base_ + "-" + name + ".sqlite"; }
  static sqlite3* open(const std::string& file, const char* layer = nullptr) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, layer), SQLITE_OK);
    return db;
  }
  static int run(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  static std::string text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* column = sqlite3_column_text(statement, 0);
      value = column ? reinterpret_cast<const char*>(column) : "";
    }
    sqlite3_finalize(statement);
    return value;
  }
  static std::vector<char> bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  sqlite3_vfs* system_ = nullptr;
  const char* callName_ = nullptr;
  std::string base_;
};

// Rows whose bytes follow from their number alone, some past a page (overflow pages).
std::string insertRows(int first, int count, int shortest, int spread) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(first + count - 1) + ") INSERT INTO t (id, k, v) SELECT i, printf('k%08d', i * 7919 % 1000), " +
         "printf('%.*c', " + std::to_string(shortest) + " + i * 37 % " + std::to_string(spread) +
         ", char(65 + i % 26)) FROM n;";
}

TEST_F(SQLiteWriteCoalescingTest, FilesAreTheSystemLayersByteForByteAndNothingIsHeldAfterATransaction) {
  struct Mode {
    const char* journal;
    const char* locking;
    const char* synchronous;
    int mmapBytes;
    int cachePages;  // a small cache writes pages before the commit
    bool joins;      // whether fewer writes are expected than the system layer's (a log is written at once)
  };
  const Mode modes[] = {
      {"delete", "normal", "full", 0, 20, true},       {"delete", "normal", "full", 0, 2000, true},
      {"delete", "normal", "off", 0, 20, true},        {"truncate", "normal", "normal", 0, 2000, true},
      {"persist", "exclusive", "off", 0, 20, true},    {"memory", "normal", "off", 0, 2000, true},
      {"delete", "normal", "full", 1 << 20, 20, true}, {"wal", "normal", "normal", 0, 20, false},
      {"wal", "exclusive", "off", 0, 2000, false},     {"wal", "normal", "full", 1 << 20, 20, false},
  };
  const std::vector<std::string> workload = {
      "CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT, v BLOB); CREATE INDEX tk ON t (k);",
      insertRows(1, 400, 100, 3000),
      "BEGIN;",
      insertRows(401, 60, 9000, 20000),  // more than the cache holds: pages spill before the commit
      "UPDATE t SET v = v || 'x' WHERE id % 7 = 0;",
      "COMMIT;",
      "BEGIN; DELETE FROM t WHERE id % 3 = 0; ROLLBACK;",
      "DELETE FROM t WHERE id % 5 = 0;",
      "SAVEPOINT s; UPDATE t SET k = 'z' WHERE id < 50; ROLLBACK TO s; UPDATE t SET k = 'y' WHERE id < 20; RELEASE s;",
      insertRows(1000, 300, 4000, 10),  // over a megabyte in one transaction: past the bound
      "PRAGMA wal_checkpoint;",
      "VACUUM;",
      "DELETE FROM t WHERE id > 1100;",
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(std::string(mode.journal) + " " + mode.locking + " " + mode.synchronous + " mmap " +
                 std::to_string(mode.mmapBytes) + " cache " + std::to_string(mode.cachePages));
    int writes[2] = {0, 0};
    for (int layer = 0; layer < 2; ++layer) {
      sqlite3* db = open(path(layer ? "b" : "a"), layer ? "unix" : nullptr);
      ASSERT_EQ(run(db, "PRAGMA cache_size = " + std::to_string(mode.cachePages) +
                            "; PRAGMA locking_mode = " + mode.locking + "; PRAGMA synchronous = " + mode.synchronous +
                            "; PRAGMA mmap_size = " + std::to_string(mode.mmapBytes) + ";"),
                SQLITE_OK);
      EXPECT_EQ(text(db, std::string("PRAGMA journal_mode = ") + mode.journal), mode.journal);
      gWrites = 0;
      for (const std::string& step : workload) {
        ASSERT_EQ(run(db, step), SQLITE_OK) << step << ": " << sqlite3_errmsg(db);
        // A transaction that has committed is wholly with the system, even one that no unlock follows
        // (a persistent journal with an exclusive lock: its last write invalidates the journal; after
        // a rollback that write may wait, since playing the journal again changes nothing).
        if (sqlite3_get_autocommit(db) && step.find("ROLLBACK;") == std::string::npos) {
          EXPECT_EQ(SQLiteWriteCoalescingHeld(), 0u) << step;
        }
      }
      writes[layer] = gWrites;
      EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
      ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    std::vector<char> ours = bytes(path("a"));
    EXPECT_GT(ours.size(), 1000000u);
    EXPECT_TRUE(ours == bytes(path("b")));
    if (mode.joins) { EXPECT_LT(writes[0], writes[1]); }
    removeFiles();
  }
}

TEST_F(SQLiteWriteCoalescingTest, AFailedWriteFailsTheTransactionAndLosesNothingCommitted) {
  struct Failure {
    int error;
    int expected;
  };
  for (const Failure failure : {Failure{EIO, SQLITE_IOERR_WRITE}, Failure{ENOSPC, SQLITE_FULL}}) {
    SCOPED_TRACE(failure.error);
    // Each write of the transaction in turn fails, until it makes fewer writes than that.
    bool committed = false;
    for (int failing = 1; !committed && failing < 200; ++failing) {
      SCOPED_TRACE(failing);
      removeFiles();
      sqlite3* db = open(path("a"));
      ASSERT_EQ(run(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT, v BLOB);" + insertRows(1, 200, 100, 2000)),
                SQLITE_OK);
      const std::string before = text(db, "SELECT count(*) || ' ' || total(length(v)) FROM t");
      gWrites = 0;
      gFailFrom = failing;
      gFailErrno = failure.error;
      int rc = run(db, "BEGIN; DELETE FROM t WHERE id % 4 = 0; UPDATE t SET v = v || 'more' WHERE id % 3 = 0;" +
                           insertRows(201, 80, 3000, 5000) + "COMMIT;");
      committed = gWrites < failing;
      gFailFrom = 0;
      if (committed) {
        EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
      } else {
        EXPECT_NE(rc, SQLITE_OK);
        EXPECT_EQ(sqlite3_extended_errcode(db), failure.expected) << sqlite3_errmsg(db);
      }
      run(db, "ROLLBACK");
      EXPECT_EQ(SQLiteWriteCoalescingHeld(), 0u);
      ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
      // Read back by a connection of the system layer alone.
      db = open(path("a"), "unix");
      EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
      if (!committed) { EXPECT_EQ(text(db, "SELECT count(*) || ' ' || total(length(v)) FROM t"), before); }
      sqlite3_close(db);
    }
    EXPECT_TRUE(committed);
  }
}

TEST_F(SQLiteWriteCoalescingTest, AFailureOfBytesLetThroughByAnotherConnectionReachesTheOneThatWroteThem) {
  sqlite3* writer = open(path("a"));
  sqlite3* other = open(path("b"));
  ASSERT_EQ(run(other, "CREATE TABLE u (x); INSERT INTO u VALUES (1);"), SQLITE_OK);
  ASSERT_EQ(run(writer, "PRAGMA cache_size = 10; PRAGMA synchronous = off; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                        "k TEXT, v BLOB);"),
            SQLITE_OK);
  // A transaction larger than the cache writes pages before its commit; its last ones stay held.
  ASSERT_EQ(run(writer, "BEGIN;" + insertRows(1, 100, 3000, 1000)), SQLITE_OK);
  ASSERT_GT(SQLiteWriteCoalescingHeld(), 0u);
  gWrites = 0;
  gFailFrom = 1;
  // The other connection's read lets them through: it answers the failure...
  EXPECT_NE(run(other, "SELECT * FROM u"), SQLITE_OK);
  EXPECT_EQ(sqlite3_extended_errcode(other), SQLITE_IOERR_WRITE);
  gFailFrom = 0;
  EXPECT_EQ(run(other, "SELECT * FROM u"), SQLITE_OK);
  // ...and so does the writer, whose transaction cannot commit.
  EXPECT_NE(run(writer, "COMMIT"), SQLITE_OK);
  EXPECT_EQ(sqlite3_extended_errcode(writer), SQLITE_IOERR_WRITE);
  run(writer, "ROLLBACK");
  EXPECT_EQ(text(writer, "SELECT count(*) FROM t"), "0");
  EXPECT_EQ(text(writer, "PRAGMA integrity_check"), "ok");
  sqlite3_close(writer);
  sqlite3_close(other);
}

// The child: transactions until killed, each acknowledged on the pipe once committed. Transaction i
// adds rowsOf(i) rows tagged i (some transactions past the bound and the cache), drops those of
// i - 5, and counts itself in one row.
int rowsOf(int transaction) { return 1 + transaction * 7 % 40; }

[[noreturn]] void writeUntilKilled(const std::string& file, const std::string& setup, int acknowledgements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr))
    ::_exit(2);
  for (int i = 1; i < 100000; ++i) {
    std::string sql = "BEGIN; WITH RECURSIVE n(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM n WHERE j < " +
                      std::to_string(rowsOf(i)) + ") INSERT INTO t (tx, v) SELECT " + std::to_string(i) +
                      ", printf('%.*c', 3000 + j * 131 % 5000, char(65 + j % 26)) FROM n; DELETE FROM t WHERE tx = " +
                      std::to_string(i - 5) + "; UPDATE meta SET n = " + std::to_string(i) + "; COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(3);
    if (::write(acknowledgements, &i, sizeof i) != sizeof i) ::_exit(4);
  }
  ::_exit(0);
}

TEST_F(SQLiteWriteCoalescingTest, AProcessKilledWhileWritingLeavesExactlyItsCommits) {
  if (testRanInAFreshProcess()) return;
  struct Mode {
    const char* setup;
  };
  const Mode modes[] = {
      {"PRAGMA journal_mode = delete; PRAGMA synchronous = full;"},
      {"PRAGMA journal_mode = delete; PRAGMA synchronous = off;"},
      {"PRAGMA journal_mode = truncate; PRAGMA synchronous = normal;"},
      {"PRAGMA journal_mode = persist; PRAGMA locking_mode = exclusive; PRAGMA synchronous = off;"},
      {"PRAGMA journal_mode = wal; PRAGMA synchronous = normal;"},
  };
  const bool haveTool = toolInstalled("sqlite3");
  std::mt19937 random(133);
  for (const Mode& mode : modes) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(mode.setup) + " round " + std::to_string(round));
      removeFiles();
      sqlite3* db = open(path("a"));
      ASSERT_EQ(run(db, "CREATE TABLE t (tx INTEGER, v BLOB); CREATE INDEX ttx ON t (tx);"
                        "CREATE TABLE meta (n INTEGER); INSERT INTO meta VALUES (0);"),
                SQLITE_OK);
      sqlite3_close(db);
      int acknowledgements[2];
      ASSERT_EQ(::pipe(acknowledgements), 0);
      pid_t child = forkWithOneThread();
      ASSERT_GE(child, 0) << "a fork in a process with threads";
      if (child == 0) {
        ::close(acknowledgements[0]);
        writeUntilKilled(path("a"), std::string("PRAGMA cache_size = 30;") + mode.setup, acknowledgements[1]);
      }
      ::close(acknowledgements[1]);
      // Kill it at a random moment after a random number of commits.
      const int target = 1 + static_cast<int>(random() % 8);
      int acknowledged = 0;
      for (int value; acknowledged < target && ::read(acknowledgements[0], &value, sizeof value) == sizeof value;)
        acknowledged = value;
      ::usleep(static_cast<useconds_t>(random() % 5000));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      for (int value; ::read(acknowledgements[0], &value, sizeof value) == sizeof value;) acknowledged = value;
      ::close(acknowledgements[0]);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << WEXITSTATUS(status);
      ASSERT_GE(acknowledged, target);
      // The round's progress, on the output the fresh start's wait watches (its bound is on silence).
      std::printf("%s round %d: killed after %d commits\n", mode.setup, round, acknowledged);
      std::fflush(stdout);

      // A reader we did not write recovers the file first (a hot journal or log), then ours.
      if (haveTool) {
        std::string out = commandOutput("sqlite3 '" + path("a") + "' 'PRAGMA integrity_check; SELECT n FROM meta;'");
        EXPECT_TRUE(out == "ok\n" + std::to_string(acknowledged) + "\n" ||
                    out == "ok\n" + std::to_string(acknowledged + 1) + "\n")
            << out << " acknowledged " << acknowledged;
      }
      db = open(path("a"));
      EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
      // Every acknowledged commit is there (the one after it may be too: committed, not yet told).
      const int last = std::stoi(text(db, "SELECT n FROM meta"));
      EXPECT_TRUE(last == acknowledged || last == acknowledged + 1) << last << " acknowledged " << acknowledged;
      EXPECT_EQ(text(db, "SELECT coalesce(max(tx), 0) FROM t"), std::to_string(last));
      EXPECT_EQ(text(db, "SELECT count(*) FROM t WHERE tx <= " + std::to_string(last - 5)), "0");
      for (int tx = std::max(1, last - 4); tx <= last; ++tx)
        EXPECT_EQ(text(db, "SELECT count(*) FROM t WHERE tx = " + std::to_string(tx)), std::to_string(rowsOf(tx)))
            << "transaction " << tx;
      sqlite3_close(db);
    }
  }
  removeFiles();
}

}  // namespace
