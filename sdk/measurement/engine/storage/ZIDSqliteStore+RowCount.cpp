// The store's tracked row count of one table and the SQLite hooks that keep it.
#include <cstring>
#include <sqlite3.h>

#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

void ZIDSqliteStore::trackRowCountOfTable(const std::string& tableName) {
  rowCount_ = RowCount{.table = tableName};
  installRowCountHooks();
}

void ZIDSqliteStore::installRowCountHooks() {
  rowCount_.forget();
  if (!isOpen() || rowCount_.table.empty()) return;
  sqlite3_update_hook(sqliteHandle_, &ZIDSqliteStore::rowChanged, this);
  sqlite3_rollback_hook(sqliteHandle_, &ZIDSqliteStore::rolledBack, this);
  sqlite3_set_authorizer(sqliteHandle_, &ZIDSqliteStore::authorize, this);
}

void ZIDSqliteStore::rowChanged(void* context, int operation, const char* database, const char* table,
                                long long rowID) {
  auto* store = static_cast<ZIDSqliteStore*>(context);
  RowCount& tracked = store->rowCount_;
  if (!tracked.known || std::strcmp(database, "main") != 0 || tracked.table != table) return;
  if (operation == SQLITE_DELETE && tracked.count > 0) {
    --tracked.count;
    ++tracked.changes;
  } else if (operation == SQLITE_INSERT && rowID > tracked.maxRowID) {
    // A new rowid above every stored one cannot have replaced a row.
    ++tracked.count;
    ++tracked.changes;
    tracked.maxRowID = rowID;
  } else {
    // An insert at a rowid that may be taken (a replaced row is not reported), an update, or a
    // count that would go negative: count anew.
    tracked.forget();
  }
}

void ZIDSqliteStore::rolledBack(void* context) { static_cast<ZIDSqliteStore*>(context)->rowCount_.forget(); }

int ZIDSqliteStore::authorize(void* context, int action, const char* first, const char* second, const char* database,
                              const char*) {
  auto* store = static_cast<ZIDSqliteStore*>(context);
  RowCount& tracked = store->rowCount_;
  auto isTracked = [&](const char* table, const char* inDatabase) {
    return table && tracked.table == table && (!inDatabase || std::strcmp(inDatabase, "main") == 0);
  };
  switch (action) {
    case SQLITE_DELETE:
      // Ignoring the authorization only turns off SQLite's whole-table shortcut, which deletes
      // without reporting the rows: the delete itself runs.
      return isTracked(first, database) ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_DROP_TABLE:
      if (isTracked(first, database)) tracked.forget();
      return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      if (isTracked(second, first)) tracked.forget();
      return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

std::optional<int64_t> ZIDSqliteStore::dataVersion() {
  auto number = numberForQuery("PRAGMA data_version", {}, nullptr);
  if (!number) return std::nullopt;
  return number->integerValue();
}

bool ZIDSqliteStore::rowCountIsCurrent() {
  if (!rowCount_.known) return false;
  if (inTransaction_ && rowCount_.checkedInTransaction == transactionSerial_) return true;
  // Another connection's commit changes the data version of this one and is not seen by the hooks.
  if (dataVersion() != rowCount_.dataVersion) {
    rowCount_.forget();
    return false;
  }
  if (inTransaction_) rowCount_.checkedInTransaction = transactionSerial_;
  return true;
}

std::optional<int64_t> ZIDSqliteStore::trackedRowCount() {
  if (!rowCountIsCurrent()) return std::nullopt;
  return rowCount_.count;
}

std::optional<ZIDSqliteStore::TrackedTableState> ZIDSqliteStore::trackedTableState() {
  if (!rowCountIsCurrent()) return std::nullopt;
  return TrackedTableState{rowCount_.generation, rowCount_.changes};
}

void ZIDSqliteStore::setTrackedRowCount(int64_t count, int64_t maxRowID) {
  if (rowCount_.table.empty() || !isOpen()) return;
  auto version = dataVersion();
  rowCount_.forget();
  rowCount_.known = version.has_value() && count >= 0;
  rowCount_.count = count;
  rowCount_.maxRowID = maxRowID;
  rowCount_.dataVersion = version.value_or(0);
  rowCount_.changes = 0;
  rowCount_.checkedInTransaction = inTransaction_ ? transactionSerial_ : 0;
}
