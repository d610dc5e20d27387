// Process-wide SQLite settings.
#include "platform/sqlite/SQLiteProcess.h"

#include <sqlite3.h>

bool SQLiteConfigureProcess() {
  // No memory of our own and no lines made up front: each line comes from sqlite3_malloc when needed.
  bool pageCache = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  // No count of the memory SQLite holds: nothing here reads it, and keeping it takes one process-wide
  // mutex around every allocation and free, on which the threads that open stores at start queue up.
  bool memoryStatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  return pageCache && memoryStatus;
}
