// A mark in a database file that its schema was checked against a description and is unchanged since.
#include "platform/sqlite/SQLiteSchemaStamp.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sqlite/SQLiteStatement.h"

namespace {

std::optional<int64_t> pragmaNumber(sqlite3* db, const char* sql) {
  SQLiteStatement statement(db, sql);
  if (!statement.ok() || statement.step() != SQLiteStatement::kRow) return std::nullopt;
  return statement.integer(0);
}

std::optional<uint32_t> stampFor(sqlite3* db, std::string_view description) {
  auto cookie = pragmaNumber(db, "PRAGMA schema_version");
  if (!cookie) return std::nullopt;
  return SQLiteSchemaStamp::markFor(description, *cookie);
}

}  // namespace

// FNV-1a over the description, then over the schema cookie; never 0, the user version of a file
// that holds no mark.
uint32_t SQLiteSchemaStamp::markFor(std::string_view description, int64_t schemaCookie) {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 16777619u; };
  for (char c : description) mix(static_cast<unsigned char>(c));
  for (int shift = 0; shift < 64; shift += 8)
    mix(static_cast<unsigned char>(static_cast<uint64_t>(schemaCookie) >> shift));
  return hash == 0 ? 1 : hash;
}

bool SQLiteSchemaStamp::holds(sqlite3* db, std::string_view description) {
  auto stored = pragmaNumber(db, "PRAGMA user_version");
  if (!stored || *stored == 0) return false;
  auto expected = stampFor(db, description);
  return expected && static_cast<uint32_t>(*stored) == *expected;
}

bool SQLiteSchemaStamp::mark(sqlite3* db, std::string_view description) {
  auto stamp = stampFor(db, description);
  if (!stamp) return false;
  // The user version is a signed 32-bit number: the mark is stored with its bits as they are.
  std::string sql = "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(*stamp));
  SQLiteStatement statement(db, sql);
  return statement.ok() && statement.run();
}
