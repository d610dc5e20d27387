// The store's tables: created, validated and migrated from column descriptions, and their columns read.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

namespace {

std::string firstWord(const std::string& declaration) {
  size_t space = declaration.find(' ');
  return space == std::string::npos ? declaration : declaration.substr(0, space);
}

// Two distinct, non-empty, well-formed table names for a two-table operation; the first refusal
// names the operation and which name was wrong.
bool checkTablePair(const std::string& first, const char* firstLabel, const std::string& second,
                    const char* secondLabel, const char* operation, Error* error) {
  if (first.empty()) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument,
                std::string("Received empty ") + firstLabel + " name for " + operation);
    return false;
  }
  if (second.empty()) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument,
                std::string("Received empty ") + secondLabel + " name for " + operation);
    return false;
  }
  if (first == second) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument, std::string("Received duplicate name for ") + operation);
    return false;
  }
  return ZIDSqliteStoreSupport::checkIdentifier(first, error, "table") &&
         ZIDSqliteStoreSupport::checkIdentifier(second, error, "table");
}

}  // namespace

bool ZIDSqliteStore::ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(const std::string& name,
                                                                            const ZIDColumnInfo& elementary,
                                                                            const ZIDColumnInfo& addOn, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for ensure table")) return false;
  if (refuse(elementary.empty(), error, "Received empty elementary column info for ensure table")) return false;
  if (!checkIdentifier(name, error, "table")) return false;
  // A new table is made with its add-on columns at once, in the order that adding them one by one
  // to an older file's table gives (each ALTER would rewrite and parse the schema again); the
  // table constraint comes last, as SQL wants it.
  std::string createSQL = "CREATE TABLE IF NOT EXISTS " + name + " ( ";
  std::string constraint;
  std::vector<std::string> required;
  for (const auto& [column, declaration] : elementary) {
    if (column == kZIDPrimaryKeyColumnName) {
      constraint += column + " " + declaration + ", ";
      continue;
    }
    if (!checkIdentifier(column, error, "column")) return false;
    required.push_back(column);
    createSQL += column + " " + declaration + ", ";
  }
  ZIDAddOnColumns addOnColumns;
  for (const auto& [column, declaration] : addOn) {
    if (column.empty()) continue;
    if (!checkIdentifier(column, error, "column")) return false;
    addOnColumns.emplace_back(column, "ALTER TABLE " + name + " ADD COLUMN " + column + " " + declaration);
    if (std::find(required.begin(), required.end(), column) == required.end())
      createSQL += column + " " + declaration + ", ";
  }
  createSQL += constraint;
  createSQL.replace(createSQL.size() - 2, 2, ");");
  if (refuse(required.empty(), error, "Received no table columns for ensure table")) return false;
  if (!checkOpen(error, "Ensure table failed. Database not open.")) return false;
  auto exists = tableExists(name, error);
  if (!exists) return false;
  // A table made here from these very columns has every required and add-on column: there is
  // nothing to validate or add (a new file's schema is made without reading it back).
  if (!*exists) return executeSQL(createSQL, error);
  return validateTableWithName(name, required, addOnColumns, error).value_or(false);
}

bool ZIDSqliteStore::ensureTableWithNameCreateSQLRequiredColumnNamesAddOnColumns(
    const std::string& name, const std::string& createSQL, const std::vector<std::string>& requiredColumnNames,
    const ZIDAddOnColumns& addOnColumns, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for ensure table")) return false;
  if (refuse(requiredColumnNames.empty(), error, "Received no table columns for ensure table")) return false;
  if (refuse(createSQL.empty(), error, "Received empty create statement for ensure table")) return false;
  if (!checkOpen(error, "Ensure table failed. Database not open.")) return false;
  auto exists = tableExists(name, error);
  if (!exists) return false;
  if (!*exists && !executeSQL(createSQL, error)) return false;
  return validateTableWithName(name, requiredColumnNames, addOnColumns, error).value_or(false);
}

std::optional<bool> ZIDSqliteStore::validateTableWithName(const std::string& name,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const ZIDAddOnColumns& addOnColumns, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for validate table")) return std::nullopt;
  if (refuse(requiredColumnNames.empty(), error, "Received no table columns for validate table")) return std::nullopt;
  if (!checkOpen(error, "Validate table failed. Database not open.")) return std::nullopt;
  auto columns = columnsForTableWithName(name, error);
  if (!columns) return std::nullopt;
  std::set<std::string> present(columns->begin(), columns->end());
  if (present.empty()) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Validate table failed. Table has no columns.");
    return std::nullopt;
  }
  for (const auto& column : requiredColumnNames) {
    if (!present.count(column)) {
      ZIDSetError(error, kZIDErrorCodeOperationFailed, "Table is missing required columns");
      return false;
    }
  }
  for (const auto& column : requiredColumnNames) present.erase(column);
  for (const auto& [column, statement] : addOnColumns) {
    if (present.erase(column)) continue;
    if (!executeSQL(statement, error)) return false;
  }
  if (present.empty()) return true;
  auto facts = tableInfo(name, error);
  if (!facts) return false;
  bool unknownRequired = std::any_of(facts->begin(), facts->end(), [&](const ColumnFacts& column) {
    return column.notNull && present.count(column.name);
  });
  if (unknownRequired) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Table contains unknown non-optional columns");
    return false;
  }
  return true;
}

bool ZIDSqliteStore::ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
    const std::string& name, const ZIDColumnInfo& elementary, const ZIDColumnInfo& addOn,
    const ZIDModifyColumnInfo& modify, Error* error) {
  if (modify.empty()) return ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, error);
  std::map<std::string, std::string> changes(modify.begin(), modify.end());
  auto rewrite = [&](const ZIDColumnInfo& info) {
    ZIDColumnInfo rewritten;
    for (const auto& [column, declaration] : info) {
      auto change = changes.find(column);
      // The table constraint is kept, so that a migrated table keeps its key.
      rewritten.emplace_back(column, change != changes.end() ? change->second : declaration);
    }
    return rewritten;
  };
  auto exists = tableExists(name, error);
  if (!exists) return false;
  // A new table is made in its final shape at once; only an older file's table is migrated.
  if (!*exists)
    return ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, rewrite(elementary), rewrite(addOn), error);
  if (!ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, error)) return false;
  return ensureSchemaOfTableWithName(name, rewrite(elementary), rewrite(addOn), error);
}

bool ZIDSqliteStore::ensureSchemaOfTableWithName(const std::string& name, const ZIDColumnInfo& elementary,
                                                 const ZIDColumnInfo& addOn, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for ensure table schema")) return false;
  if (refuse(elementary.empty(), error, "Received empty column info for ensure table schema")) return false;
  auto info = columnInfoForTableWithName(name, error);
  if (!info) return false;
  if (info->empty()) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Table does not exist for ensure table schema");
    return false;
  }
  std::map<std::string, std::string> present(info->begin(), info->end());
  // SQLite reports a column's declared type without its constraints, so each side is compared by
  // its first word ("INTEGER NOT NULL" -> "INTEGER").
  std::map<std::string, std::string> expected;
  for (const auto& [column, declaration] : elementary) {
    if (column == kZIDPrimaryKeyColumnName) continue;
    std::string type = firstWord(declaration);
    if (!column.empty() && !type.empty()) expected[column] = type;
  }
  for (const auto& [column, declaration] : addOn) {
    std::string type = firstWord(declaration);
    if (!column.empty() && !type.empty()) expected[column] = type;
  }
  if (present == expected) return true;

  const std::string oldName = name + "_old";
  Error stepError;
  Error transactionError;
  auto migrate = [&] {
    return renameTable(name, oldName, &stepError) &&
           ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, &stepError) &&
           copyCommonColumns(oldName, name, &stepError) && dropTableWithName(oldName, &stepError);
  };
  // Inside a transaction of the caller's (the schema ensured as a whole) the steps go with it.
  bool ok = inTransaction_ ? migrate() : performTransactionWithError(&transactionError, migrate);
  if (!ok && error) {
    if (transactionError.domain().empty()) {
      *error = stepError;
    } else {
      *error = transactionError;
      // The step that failed says why the transaction did.
      if (!stepError.domain().empty()) error->setUnderlyingError(stepError);
    }
  }
  return ok;
}

// Copies the rows by column name, so that a table whose add-on columns were once added in another
// order (or that carries a tolerated extra column) keeps every value in its own column.
bool ZIDSqliteStore::copyCommonColumns(const std::string& source, const std::string& destination, Error* error) {
  auto sourceColumns = columnsForTableWithName(source, error);
  auto destinationColumns = columnsForTableWithName(destination, error);
  if (!sourceColumns || !destinationColumns) return false;
  std::set<std::string> inSource(sourceColumns->begin(), sourceColumns->end());
  std::string list;
  for (const auto& column : *destinationColumns) {
    if (!inSource.count(column)) continue;
    if (!list.empty()) list += ", ";
    list += column;
  }
  if (list.empty()) return true;
  return executeSQL("INSERT INTO " + destination + " (" + list + ") SELECT " + list + " FROM " + source, error);
}

bool ZIDSqliteStore::dropTableWithName(const std::string& name, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for drop table")) return false;
  if (!checkIdentifier(name, error, "table")) return false;
  return executeSQL("DROP TABLE " + name, error);
}

bool ZIDSqliteStore::renameTable(const std::string& oldName, const std::string& newName, Error* error) {
  if (!checkTablePair(oldName, "old", newName, "new", "rename table", error)) return false;
  return executeSQL("ALTER TABLE " + oldName + " RENAME TO " + newName, error);
}

bool ZIDSqliteStore::copyContentsFromTable(const std::string& source, const std::string& destination, Error* error) {
  if (!checkTablePair(source, "source", destination, "destination", "copy table", error)) return false;
  return executeSQL("INSERT INTO " + destination + " SELECT * FROM " + source, error);
}

bool ZIDSqliteStore::createEmptyTable(const std::string& newTable, const std::string& source, Error* error) {
  if (!checkTablePair(source, "source", newTable, "destination", "create empty copy", error)) return false;
  return executeSQL("CREATE TABLE IF NOT EXISTS " + newTable + " AS SELECT * FROM " + source + " WHERE false", error);
}

std::optional<bool> ZIDSqliteStore::tableExists(const std::string& name, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for table exists")) return std::nullopt;
  if (!checkOpen(error, "Table exists failed. Database not open.")) return std::nullopt;
  // Asked of the schema SQLite keeps in memory rather than by a statement: a kept statement on
  // sqlite_master is parsed again after every table made, which cost a new file's schema as much
  // as a sixth of making its tables. A view of that name is no table, here as in sqlite_master.
  if (std::optional<bool> exists = connection_.tableExists(name)) return *exists;
  // The schema itself could not be read.
  setDatabaseError(error, "table exists");
  return std::nullopt;
}

std::optional<std::vector<std::string>> ZIDSqliteStore::columnsForTableWithName(const std::string& name, Error* error) {
  auto info = columnInfoForTableWithName(name, error);
  if (!info) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [column, type] : *info) names.push_back(column);
  return names;
}

std::optional<std::vector<std::pair<std::string, std::string>>>
ZIDSqliteStore::columnInfoForTableWithName(const std::string& name, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for column info")) return std::nullopt;
  if (!checkOpen(error, "Get table column info failed. Database not open.")) return std::nullopt;
  if (!checkIdentifier(name, error, "table")) return std::nullopt;
  auto facts = tableInfo(name, error);
  if (!facts) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> info;
  // Columns without a declared type still count as columns; only their type is unknown.
  for (auto& column : *facts) info.emplace_back(std::move(column.name), std::move(column.type));
  return info;
}

std::optional<std::vector<ZIDSqliteStore::ColumnFacts>> ZIDSqliteStore::tableInfo(const std::string& name,
                                                                                  Error* error) {
  // The table-valued form takes the name as a parameter: one statement, parsed once and kept,
  // serves every table instead of a statement per table.
  StatementLease statement = statementForQueryParameterValues(
      "SELECT name, type, \"notnull\" FROM pragma_table_info(?)", {Value(name)}, error);
  if (!statement) return std::nullopt;
  std::vector<ColumnFacts> facts;
  while (stepStatement(*statement) == SQLiteStatement::kRow) {
    std::string column = statement->text(0);
    if (column.empty()) continue;
    facts.push_back({std::move(column), statement->text(1), statement->integer(2) != 0});
  }
  return facts;
}
