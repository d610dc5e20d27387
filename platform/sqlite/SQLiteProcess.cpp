// Process-wide SQLite settings.
#include "platform/sqlite/SQLiteProcess.h"

#include <sqlite3.h>

#include "platform/sqlite/SQLiteMemory.h"
#include "platform/sqlite/SQLiteWriteCoalescing.h"

namespace {

// Run by SQLite inside every open that succeeds, before the open returns. It never fails the open:
// a connection whose setting did not take deletes as the library was built to, which loses nothing.
int applyConnectionDefaults(sqlite3* db, const char** /*errorMessage*/, const sqlite3_api_routines* /*api*/) {
  sqlite3_exec(db, "PRAGMA secure_delete=OFF", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

bool SQLiteConfigureProcess() {
  // Small blocks kept per thread in place of the lookaside the library was built without (not in a
  // sanitized build, which keeps the system's allocator and its checks of every block).
  SQLiteMemoryInstall();
  // No memory of our own and no lines made up front: each line comes from sqlite3_malloc when needed.
  bool pageCache = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  // No count of the memory SQLite holds: nothing here reads it, and keeping it takes one process-wide
  // mutex around every allocation and free, on which the threads that open stores at start queue up.
  bool memoryStatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  // Registered once however often this runs (SQLite ignores a second registration of the same entry).
  bool connectionDefaults = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&applyConnectionDefaults)) == SQLITE_OK;
  // Last: finding the system's file layer starts SQLite, after which the settings above would not take.
  bool coalescedWrites = SQLiteWriteCoalescingInstall();
  return pageCache && memoryStatus && connectionDefaults && coalescedWrites;
}
