// A mark in a database file that its schema was checked against a description and is unchanged since.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/sqlite/SQLiteConnection.h"

struct sqlite3;

// A store that makes or checks its tables at every open (each table's columns read back, each
// statement of its schema parsed again) keeps this mark in the file's user version once it has:
// the next open that finds the mark for the same description skips the work. The mark is made from
// the description and the file's schema cookie, which SQLite changes with every change of the
// schema, whoever makes it (an older or newer release, a tool): any such change, or another
// description, leaves no matching mark, and the tables are checked again.
namespace SQLiteSchemaStamp {

// Whether the file holds the mark of this description for its schema as it is now.
bool holds(sqlite3* db, std::string_view description);

// Writes the mark for the schema as it is now (a write: made inside the caller's transaction,
// after the tables were made or checked). False when it could not be written; the tables are then
// only checked again at the next open.
bool mark(sqlite3* db, std::string_view description);

// The mark of this description for a schema cookie, as mark() writes it (never 0); for a file
// written whole, whose cookie is known before it exists.
uint32_t markFor(std::string_view description, int64_t schemaCookie);

inline bool holds(const SQLiteConnection& connection, std::string_view description) {
  return holds(connection.handle(), description);
}
inline bool mark(const SQLiteConnection& connection, std::string_view description) {
  return mark(connection.handle(), description);
}

}  // namespace SQLiteSchemaStamp
