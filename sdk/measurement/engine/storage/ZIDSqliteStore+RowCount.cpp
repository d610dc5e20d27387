// The store's tracked row count of one table and the SQLite hooks that keep it.
#include <atomic>
#include <cstring>
#include <sqlite3.h>

#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

void ZIDSqliteStore::trackRowCountOfTable(const std::string& tableName) {
  rowCount_ = RowCount{.table = tableName};
  installRowCountHooks();
}

void ZIDSqliteStore::installRowCountHooks() {
  forgetContents();
  if (!isOpen()) return;
  connection_.setUpdateHook(&ZIDSqliteStore::rowChanged, this);
  connection_.setRollbackHook(&ZIDSqliteStore::rolledBack, this);
  connection_.setAuthorizer(&ZIDSqliteStore::authorize, this);
}

void ZIDSqliteStore::rowChanged(void* context, int operation, const char* database, const char* table,
                                long long rowID) {
  auto* store = static_cast<ZIDSqliteStore*>(context);
  if (std::strcmp(database, "main") != 0) return;
  // Measured once and compared by size first: a string compared with a C string would compare the
  // bytes of every followed table's name for every changed row.
  const std::string_view changed(table);
  for (TableWrites& entry : store->tableWrites_) {
    if (std::string_view(entry.table) == changed) {
      ++entry.writes;
      break;
    }
  }
  RowCount& tracked = store->rowCount_;
  if (!tracked.known || std::string_view(tracked.table) != changed) return;
  if (operation == SQLITE_DELETE && tracked.count > 0) {
    --tracked.count;
    // The oldest rows go from the bottom, one rowid after the other; any other row leaves a gap.
    if (tracked.gapless) {
      if (rowID == tracked.minRowID) ++tracked.minRowID;
      else tracked.gapless = false;
    }
  } else if (operation == SQLITE_INSERT && rowID > tracked.maxRowID) {
    // A new rowid above every stored one cannot have replaced a row.
    if (tracked.gapless) {
      if (tracked.count == 0) tracked.minRowID = rowID;
      else if (rowID != tracked.maxRowID + 1) tracked.gapless = false;
    }
    ++tracked.count;
    tracked.maxRowID = rowID;
  } else {
    // An insert at a rowid that may be taken (a replaced row is not reported), an update, or a
    // count that would go negative: count anew.
    tracked.forget();
  }
}

std::optional<int64_t> ZIDSqliteStore::deleteTrackedRows(const std::string& sql, std::span<const Value> parameterValues,
                                                         std::optional<int64_t> lowestKept, Error* error) {
  if (!isOpen() || rowCount_.table.empty()) {
    if (!runConstantStatement(sql, parameterValues, error)) return std::nullopt;
    return lastChangeCount();
  }
  // The statement's own rows are counted by the connection's changes, a trigger's only by the total.
  const int64_t totalBefore = connection_.totalChanges();
  connection_.setUpdateHook(nullptr, nullptr);
  const bool ran = runConstantStatement(sql, parameterValues, error);
  connection_.setUpdateHook(&ZIDSqliteStore::rowChanged, this);
  const int64_t deleted = lastChangeCount();
  if (!ran || deleted < 0 || connection_.totalChanges() - totalBefore != deleted) {
    forgetContents();
    if (!ran) return std::nullopt;
    return deleted;
  }
  tableWrites_[tableWritesIndex(rowCount_.table)].writes += static_cast<uint64_t>(deleted);
  RowCount& tracked = rowCount_;
  if (!tracked.known || deleted == 0) return deleted;
  if (deleted > tracked.count) {
    tracked.forget();
    return deleted;
  }
  tracked.count -= deleted;
  // The rows left lie between lowestKept and maxRowID, distinct: as many as that range holds fill
  // it. With no row left the range is empty, past maxRowID, as after deleting the oldest one by one.
  if (tracked.count == 0) {
    tracked.gapless = true;
    tracked.minRowID = tracked.maxRowID + 1;
  } else if (lowestKept && tracked.maxRowID - *lowestKept + 1 == tracked.count) {
    tracked.gapless = true;
    tracked.minRowID = *lowestKept;
  } else {
    tracked.gapless = false;
  }
  return deleted;
}

void ZIDSqliteStore::rolledBack(void* context) { static_cast<ZIDSqliteStore*>(context)->forgetContents(); }

int ZIDSqliteStore::authorize(void* context, int action, const char* first, const char* second, const char* database,
                              const char*) {
  auto* store = static_cast<ZIDSqliteStore*>(context);
  auto inMain = [](const char* table, const char* inDatabase) {
    return table && (!inDatabase || std::strcmp(inDatabase, "main") == 0);
  };
  switch (action) {
    case SQLITE_DELETE:
      // A DROP TABLE asks to delete the table's rows right after asking to drop it, and an ignored
      // answer would skip the drop; so would one for SQLite's own tables, which a DROP changes.
      if (first && store->droppingTable_ == first) {
        store->droppingTable_.clear();
        return SQLITE_OK;
      }
      // Otherwise ignoring the authorization only turns off SQLite's whole-table shortcut, which
      // deletes without reporting the rows: the delete itself runs, and the hook sees every row.
      return inMain(first, database) && std::strncmp(first, "sqlite_", 7) != 0 ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_DROP_TABLE:
      store->droppingTable_ = first ? first : "";
      if (inMain(first, database)) store->forgetContents();
      return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      if (inMain(second, first)) store->forgetContents();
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
  // Checking the data version forgets the count when another connection has committed.
  return rowCount_.known && contentsEpochIsCurrent() && rowCount_.known;
}

std::optional<int64_t> ZIDSqliteStore::trackedRowCount() {
  if (!rowCountIsCurrent()) return std::nullopt;
  return rowCount_.count;
}

std::optional<ZIDSqliteStore::RowIDRange> ZIDSqliteStore::trackedRowIDRange() {
  if (!rowCountIsCurrent() || !rowCount_.gapless || rowCount_.count <= 0) return std::nullopt;
  return RowIDRange{rowCount_.minRowID, rowCount_.maxRowID};
}

uint64_t ZIDSqliteStoreSupport::nextSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

void ZIDSqliteStore::forgetContents() {
  rowCount_.forget();
  contentsEpoch_ = nextSerial();
  contentsDataVersion_.reset();
  contentsCheckedInTransaction_ = 0;
}

bool ZIDSqliteStore::contentsEpochIsCurrent() {
  if (!isOpen()) return false;
  if (contentsCheckedInThisTransaction()) return true;
  auto version = dataVersion();
  if (!version) return false;
  // Another connection's commit changes the data version of this one and is not seen by the hooks.
  // (An epoch begun since the last check has been answered with no version yet.)
  if (contentsDataVersion_ && *contentsDataVersion_ != *version) forgetContents();
  contentsDataVersion_ = version;
  contentsCheckedInTransaction_ = inTransaction_ ? transactionSerial_ : 0;
  return true;
}

std::optional<ZIDSqliteStore::TableVersion> ZIDSqliteStore::tableVersion(std::string_view tableName) {
  TableSlot slot;
  return tableVersion(tableName, slot);
}

// Taken as views, so that a name too long to fit inside a string is not allocated for each question.
size_t ZIDSqliteStore::tableWritesIndex(std::string_view tableName) {
  for (size_t index = 0; index < tableWrites_.size(); ++index) {
    if (tableWrites_[index].table == tableName) return index;
  }
  tableWrites_.push_back(TableWrites{std::string(tableName), 0});
  return tableWrites_.size() - 1;
}

std::optional<ZIDSqliteStore::TableVersion> ZIDSqliteStore::slowTableVersion(std::string_view tableName,
                                                                             TableSlot& slot) {
  if (!contentsCheckedInThisTransaction() && !contentsEpochIsCurrent()) return std::nullopt;
  // Entries are only ever added: an index found once holds for the store's life.
  if (slot.store_ != serial_) {
    slot.index_ = tableWritesIndex(tableName);
    slot.store_ = serial_;
  }
  return TableVersion{contentsEpoch_, tableWrites_[slot.index_].writes};
}

void ZIDSqliteStore::setTrackedRowCount(int64_t count, int64_t maxRowID, std::optional<int64_t> minRowID) {
  if (rowCount_.table.empty() || !isOpen()) return;
  rowCount_.forget();
  rowCount_.known = contentsEpochIsCurrent() && count >= 0;
  rowCount_.count = count;
  rowCount_.maxRowID = maxRowID;
  // Counted rows fill their range exactly when there are as many as it holds.
  rowCount_.gapless = rowCount_.known && minRowID && maxRowID - *minRowID + 1 == count;
  rowCount_.minRowID = minRowID.value_or(0);
}
