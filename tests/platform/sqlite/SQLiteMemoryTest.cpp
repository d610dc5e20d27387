// SQLite's memory methods: sizes, moves, blocks kept and given back, any thread freeing any block.
#include "platform/sqlite/SQLiteMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace {

void fill(void* block, int size, uint8_t seed) {
  auto* bytes = static_cast<uint8_t*>(block);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
}

bool holds(const void* block, int size, uint8_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  for (int i = 0; i < size; ++i)
    if (bytes[i] != static_cast<uint8_t>(seed + i)) return false;
  return true;
}

TEST(SQLiteMemory, BlocksHoldWhatWasAskedAsRoundedUp) {
  constexpr int kLargest = SQLiteMemoryLargestKeptBlock;
  for (int size : {1, 7, 8, 31, 32, 33, 300, kLargest - 1, kLargest, kLargest + 1, 4096 + 264, 1 << 20}) {
    SCOPED_TRACE(size);
    void* block = SQLiteMemoryAllocate(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    EXPECT_GE(SQLiteMemorySize(block), size);
    EXPECT_EQ(SQLiteMemorySize(block), SQLiteMemoryRoundUp(size));
    // The whole usable size is the caller's.
    fill(block, SQLiteMemorySize(block), 3);
    EXPECT_TRUE(holds(block, SQLiteMemorySize(block), 3));
    SQLiteMemoryFree(block);
  }
  SQLiteMemoryFree(nullptr);
  EXPECT_EQ(SQLiteMemorySize(nullptr), 0);
}

TEST(SQLiteMemory, ReallocatingKeepsTheBytes) {
  constexpr int kLargest = SQLiteMemoryLargestKeptBlock;
  struct Case {
    const char* name;
    int from, to;
  };
  const Case cases[] = {
      {"within its size", 40, 60},
      {"to a larger kept size", 40, 1000},
      {"kept to system", 300, 100000},
      {"system to larger system", kLargest + 8, 200000},
      {"system to smaller system", 200000, kLargest + 8},
      {"system to kept", 100000, 100},
      {"kept to smaller kept", 1000, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* block = SQLiteMemoryAllocate(c.from);
    ASSERT_NE(block, nullptr);
    fill(block, c.from, 11);
    void* moved = SQLiteMemoryReallocate(block, c.to);
    ASSERT_NE(moved, nullptr);
    EXPECT_GE(SQLiteMemorySize(moved), c.to);
    EXPECT_TRUE(holds(moved, std::min(c.from, c.to), 11));
    SQLiteMemoryFree(moved);
  }
  void* fresh = SQLiteMemoryReallocate(nullptr, 50);
  ASSERT_NE(fresh, nullptr);
  EXPECT_GE(SQLiteMemorySize(fresh), 50);
  SQLiteMemoryFree(fresh);
}

TEST(SQLiteMemory, AFreedSmallBlockServesTheNextOfItsSizeOnThatThread) {
  void* first = SQLiteMemoryAllocate(300);
  SQLiteMemoryFree(first);
  void* again = SQLiteMemoryAllocate(290);  // the same rounded size
  EXPECT_EQ(again, first);
  // Another size is not served from it.
  void* other = SQLiteMemoryAllocate(1000);
  EXPECT_NE(other, again);
  SQLiteMemoryFree(other);
  SQLiteMemoryFree(again);
}

TEST(SQLiteMemory, BlocksCrossThreadsAndThreadsGiveBackWhatTheyKept) {
  // Blocks made here, freed (and kept) by threads that then end, beyond the number a thread keeps;
  // and blocks made by a thread that ends, freed here. A sanitized build's leak check finds any
  // block a thread kept and did not give back.
  constexpr int kBlocks = 2000;
  for (int size : {32, 400, SQLiteMemoryLargestKeptBlock, 10000}) {
    SCOPED_TRACE(size);
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      blocks.push_back(SQLiteMemoryAllocate(size));
      fill(blocks.back(), size, static_cast<uint8_t>(i));
    }
    std::thread freeing([&] {
      for (int i = 0; i < kBlocks; ++i) {
        EXPECT_TRUE(holds(blocks[size_t(i)], size, static_cast<uint8_t>(i)));
        SQLiteMemoryFree(blocks[size_t(i)]);
      }
      // Kept ones serve this thread's next blocks.
      void* reused = SQLiteMemoryAllocate(size);
      SQLiteMemoryFree(reused);
    });
    freeing.join();
    blocks.clear();
    std::thread making([&] {
      for (int i = 0; i < kBlocks; ++i) blocks.push_back(SQLiteMemoryAllocate(size));
    });
    making.join();
    for (void* block : blocks) SQLiteMemoryFree(block);
  }
}

TEST(SQLiteMemory, PageCacheLinesComeFromOneAreaAndAreTakenAgain) {
  constexpr int kLine = 4096 + 300;  // a 4 KiB page's line, as SQLite's page cache asks for it
  void* first = SQLiteMemoryAllocate(kLine);
  void* second = SQLiteMemoryAllocate(SQLiteMemoryLargestLine);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  // Lines lie side by side in the area, far from the system's larger blocks.
  const auto distance = [](const void* a, const void* b) {
    return static_cast<size_t>(std::abs(static_cast<const char*>(a) - static_cast<const char*>(b)));
  };
  EXPECT_LT(distance(first, second), SQLiteMemoryLineAreaBytes);
  EXPECT_EQ(SQLiteMemorySize(first), SQLiteMemoryRoundUp(kLine));
  fill(first, kLine, 9);
  fill(second, SQLiteMemoryLargestLine, 11);
  // A line given back is the next one taken, whichever thread gives it back.
  std::thread([first] { SQLiteMemoryFree(first); }).join();
  void* again = SQLiteMemoryAllocate(kLine - 100);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(holds(second, SQLiteMemoryLargestLine, 11));
  // A line moved to a larger line, to a larger system block and to a small block keeps its bytes.
  fill(again, kLine - 100, 5);
  void* larger = SQLiteMemoryReallocate(again, SQLiteMemoryLargestLine);
  ASSERT_NE(larger, nullptr);
  EXPECT_TRUE(holds(larger, kLine - 100, 5));
  void* system = SQLiteMemoryReallocate(larger, 100000);
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(holds(system, kLine - 100, 5));
  SQLiteMemoryFree(system);
  void* small = SQLiteMemoryReallocate(second, 100);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(holds(small, 100, 11));
  SQLiteMemoryFree(small);
}

TEST(SQLiteMemory, LinesPastAFullAreaComeFromTheSystem) {
  // More lines than the area holds, from two threads at once: each holds its bytes, and once all
  // are given back the area serves lines again.
  const size_t count = SQLiteMemoryLineAreaBytes / 4608 + 500;
  std::vector<void*> lines(count);
  auto take = [&](size_t from, size_t step) {
    for (size_t i = from; i < count; i += step) {
      lines[i] = SQLiteMemoryAllocate(4400);
      if (lines[i]) static_cast<uint32_t*>(lines[i])[0] = uint32_t(i), static_cast<uint8_t*>(lines[i])[4399] = 7;
    }
  };
  std::thread other(take, 1, 2);
  take(0, 2);
  other.join();
  for (size_t i = 0; i < count; ++i) {
    ASSERT_NE(lines[i], nullptr);
    ASSERT_EQ(static_cast<uint32_t*>(lines[i])[0], uint32_t(i));
    ASSERT_EQ(static_cast<uint8_t*>(lines[i])[4399], 7);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
  for (void* line : lines) SQLiteMemoryFree(line);
  void* line = SQLiteMemoryAllocate(4400);
  ASSERT_NE(line, nullptr);
  SQLiteMemoryFree(line);
}

TEST(SQLiteMemory, SQLiteRunsOnIt) {
  // SQLite is started again with these methods (and given back the ones it had afterwards).
  sqlite3_mem_methods previous{};
  ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &previous), SQLITE_OK);
  const bool installed = SQLiteMemoryInstall();
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  if (installed) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Rows of every size through an index, a blob past the largest kept block, statements
    // prepared and run many times, and all of it deleted again.
    const char* sql = "CREATE TABLE t (k INTEGER, v BLOB); CREATE INDEX t_k ON t (k) WHERE k % 2 = 1;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                      "  INSERT INTO t SELECT i, randomblob(i % 700) FROM n;"
                      "INSERT INTO t VALUES (-1, zeroblob(100000));"
                      "DELETE FROM t WHERE k % 3 = 0;";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(length(v)) FROM t WHERE k % 2 = 1", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    int64_t rows = 0, bytes = 0;
    for (int64_t k = 1; k <= 3000; k += 2) {
      if (k % 3 == 0) continue;
      ++rows;
      bytes += k % 700;
    }
    EXPECT_EQ(sqlite3_column_int64(statement, 0), rows);
    EXPECT_EQ(sqlite3_column_int64(statement, 1), bytes);
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))), "ok");
    sqlite3_finalize(statement);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  }
  ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &previous), SQLITE_OK);
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  if (!installed) GTEST_SKIP() << "a sanitized build keeps the system allocator";
}

}  // namespace
