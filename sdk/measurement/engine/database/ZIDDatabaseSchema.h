// The measurement database's tables and indexes as constant data, the description a checked file's
// mark is made from, and the bytes of a new file that holds them.
#pragma once

#include <span>
#include <string>

#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

struct ZIDSchemaColumn {
  const char* name;
  const char* declaration;
};

struct ZIDSchemaTable {
  const char* name;
  std::span<const ZIDSchemaColumn> elementary;
  std::span<const ZIDSchemaColumn> addOn;
  std::span<const ZIDSchemaColumn> modify;  // columns whose declaration changed since older files
};

// Every table, those that may need migrating first or not.
std::span<const ZIDSchemaTable> ZIDDatabaseSchemaTables();
// The statements that keep the raw events' indexes, run after every table is in its final shape.
std::span<const char* const> ZIDDatabaseSchemaIndexStatements();
// Every table, column and index statement, as the mark of a checked file names it.
const std::string& ZIDDatabaseSchemaDescription();
ZIDColumnInfo ZIDColumnInfoOf(std::span<const ZIDSchemaColumn> columns);

// A new file as opening a missing database makes it by SQL: every table and index, the mark of
// the description above and the application-metadata row (ZIDDatabaseFileImage.inc, made and
// checked by the database tests).
const SQLiteFileImage& ZIDDatabaseNewFileImage();
