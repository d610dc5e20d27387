// A new database file's first transaction written without a rollback journal, and the sign such a
// write left behind when it was cut short.
#pragma once

#include <string>

#include "platform/sqlite/SQLiteConnection.h"

struct sqlite3;

namespace SQLiteJournal {

// The connection's journal mode ("delete" unless set otherwise) after setting it to the mode given
// (one of SQLite's own names), if any; empty when it cannot be read.
std::string mode(sqlite3* db, const std::string& set = "");

// Whether the connection's file holds no page yet: a file the open just made, or an empty one.
// Read from the file's size as SQLite sees it (a statement asking for the page count costs a parse).
bool holdsNoPage(sqlite3* db);

// Turns the journal off for a file that holds no page yet (one the open just made), called before
// the first transaction or inside it before it writes (which spares locking the file apart): its first
// transaction then has nothing to roll back to, and its commit syncs the file once instead of a
// journal, its folder and the file again. Answers the mode to restore after that transaction
// (restore()), empty when the journal stays as it was (a file with content, or no mode read). Until
// then the cache keeps every page the transaction changes: none is written before the commit.
std::string offForNewFile(sqlite3* db);
// Sets the mode back; false when it could not be.
bool restore(sqlite3* db, const std::string& mode);

inline bool holdsNoPage(const SQLiteConnection& connection) { return holdsNoPage(connection.handle()); }
inline std::string offForNewFile(const SQLiteConnection& connection) { return offForNewFile(connection.handle()); }
inline bool restore(const SQLiteConnection& connection, const std::string& mode) {
  return restore(connection.handle(), mode);
}

// Whether the file at path is such a first write cut short (a kill in the middle of the commit): its
// header counts more pages than the file holds and no journal lies beside it (a journaled commit cut
// short leaves its journal, and SQLite rolls the file back from it). SQLite refuses such a file as
// damaged; it holds nothing but what that one transaction was writing.
bool isCutShortFirstWrite(const std::string& path);

}  // namespace SQLiteJournal
