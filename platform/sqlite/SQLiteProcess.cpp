// Process-wide SQLite settings.
#include "platform/sqlite/SQLiteProcess.h"

#include <sqlite3.h>

bool SQLiteConfigureProcess() {
  // No memory of our own and no lines made up front: each line comes from sqlite3_malloc when needed.
  return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
}
