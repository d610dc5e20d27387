// The measurement database's tables as constant data: nothing to build at a start that finds its
// file checked, and the new file's bytes that spare a first start making the tables by SQL.
#include "sdk/measurement/engine/database/ZIDDatabaseSchema.h"

#include "sdk/measurement/engine/database/ZIDDatabase.h"

namespace {

// Declares the measurement tables as arrays of column name and SQL declaration, grouped per table
// into base columns, added columns and redeclared columns. kSchemaTables joins those groups under
// table names, and the accessors at the end hand out spans over the same static arrays, so callers
// own nothing and need no set-up call. The description accessor flattens tables and index
// statements into one text, built on first use, so an edit to a column, a table or their order
// shows up there. The new-file image comes from included constants instead, and has to agree with
// the tables declared here.
constexpr ZIDSchemaColumn kAppMetadataElementary[] = {{"last_bundle_index", "INTEGER NOT NULL"},
                                                      {"last_bundle_end_timestamp", "REAL NOT NULL"}};
// Added columns carry no NOT NULL, here and in the other add-on lists. SQLite refuses to add a NOT
// NULL column without a non-null default to an existing table, and rows written before the column
// existed read back as NULL, so readers must accept that.
constexpr ZIDSchemaColumn kAppMetadataAddOn[] = {{"last_bundle_start_timestamp", "REAL"},
                                                 {"day", "INTEGER"},
                                                 {"daily_conversions_count", "INTEGER"},
                                                 {"daily_events_count", "INTEGER"},
                                                 {"daily_public_events_count", "INTEGER"},
                                                 {"daily_error_events_count", "INTEGER"},
                                                 {"remote_config_data", "BLOB"},
                                                 {"remote_config_timestamp", "REAL"},
                                                 {"daily_real_time_conversion_events_count", "INTEGER"},
                                                 {"daily_real_time_dcu_events_count", "INTEGER"}};
// An INTEGER primary key in SQLite is the rowid itself, so the fingerprint is held as a signed
// 64-bit value and a second row with the same one conflicts.
constexpr ZIDSchemaColumn kRawEventsMetadataElementary[] = {{"metadata_fingerprint", "INTEGER NOT NULL PRIMARY KEY"},
                                                            {"metadata", "BLOB NOT NULL"}};
// No primary key is declared, so identical events can be stored side by side. The
// metadata_fingerprint column matches the key of the metadata table, but no foreign key enforces
// it: deleting metadata does not remove or block the events that refer to it.
constexpr ZIDSchemaColumn kRawEventsElementary[] = {{"name", "TEXT NOT NULL"},
                                                    {"timestamp", "INTEGER NOT NULL"},
                                                    {"metadata_fingerprint", "INTEGER NOT NULL"},
                                                    {"data", "BLOB NOT NULL"}};
constexpr ZIDSchemaColumn kRawEventsAddOn[] = {{"is_realtime", "INTEGER"}};
// Names a column already in the elementary list, with a new type: timestamp goes from INTEGER to
// REAL. With REAL affinity a stored 2 becomes 2.0, whereas INTEGER affinity would turn 2.0 into 2.
// SQLite has no ALTER TABLE form that changes a column's type, so this cannot be applied the way
// an added column is.
constexpr ZIDSchemaColumn kRawEventsModify[] = {{"timestamp", "REAL NOT NULL"}};
constexpr ZIDSchemaColumn kEventsElementary[] = {{"name", "TEXT NOT NULL PRIMARY KEY"},
                                                 {"lifetime_count", "INTEGER NOT NULL"},
                                                 {"current_bundle_count", "INTEGER NOT NULL"},
                                                 {"last_fire_timestamp", "REAL NOT NULL"}};
constexpr ZIDSchemaColumn kEventsAddOn[] = {
    {"last_bundled_timestamp", "REAL"}, {"last_sampled_complex_event_id", "INTEGER"},
    {"last_sampling_rate", "INTEGER"},  {"last_exempt_from_sampling", "INTEGER"},
    {"last_bundled_day", "INTEGER"},    {"current_session_count", "INTEGER"}};
constexpr ZIDSchemaColumn kUserAttributesElementary[] = {
    {"name", "TEXT NOT NULL PRIMARY KEY"}, {"set_timestamp", "REAL NOT NULL"}, {"value", "BLOB NOT NULL"}};
constexpr ZIDSchemaColumn kUserAttributesAddOn[] = {{"origin", "TEXT"}};
constexpr ZIDSchemaColumn kQueueElementary[] = {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}};
constexpr ZIDSchemaColumn kQueueAddOn[] = {{"is_realtime", "INTEGER"}, {"retry_count", "INTEGER"}};
// The last entry is not a column but a table-level key over two columns. The pair must be unique
// while either id may repeat: (1, 2) and (1, 3) can coexist, a second (1, 2) cannot. SQLite's
// grammar wants such constraints after the column definitions, so new elementary columns go before
// it.
constexpr ZIDSchemaColumn kEventFiltersElementary[] = {{"audience_id", "INTEGER NOT NULL"},
                                                       {"filter_id", "INTEGER NOT NULL"},
                                                       {"event_name", "TEXT NOT NULL"},
                                                       {"data", "BLOB NOT NULL"},
                                                       {kZIDPrimaryKeyColumnName, "(audience_id, filter_id)"}};
constexpr ZIDSchemaColumn kPropertyFiltersElementary[] = {{"audience_id", "INTEGER NOT NULL"},
                                                          {"filter_id", "INTEGER NOT NULL"},
                                                          {"property_name", "TEXT NOT NULL"},
                                                          {"data", "BLOB NOT NULL"},
                                                          {kZIDPrimaryKeyColumnName, "(audience_id, filter_id)"}};
// Shared by both filter tables, so a column added here reaches the two of them.
constexpr ZIDSchemaColumn kSessionScopedAddOn[] = {{"session_scoped", "INTEGER"}};
constexpr ZIDSchemaColumn kAudienceFilterValuesElementary[] = {
    {"audience_id", "INTEGER NOT NULL PRIMARY KEY"}, {"current_results", "BLOB"}, {"previous_results", "BLOB"}};
constexpr ZIDSchemaColumn kPurchaseTransactionsElementary[] = {{"fingerprint", "TEXT NOT NULL PRIMARY KEY"}};
constexpr ZIDSchemaColumn kSubscriptionsElementary[] = {{"subscription_id", "TEXT NOT NULL PRIMARY KEY"}};
// Only the trigger name and the three event blobs may be NULL. An insert has to supply
// triggered_timestamp and the other columns even for a property that has not been triggered.
constexpr ZIDSchemaColumn kConditionalPropertiesElementary[] = {{"name", "TEXT NOT NULL PRIMARY KEY"},
                                                                {"origin", "TEXT NOT NULL"},
                                                                {"value", "BLOB NOT NULL"},
                                                                {"creation_timestamp", "REAL NOT NULL"},
                                                                {"active", "INTEGER NOT NULL"},
                                                                {"trigger_timeout", "REAL NOT NULL"},
                                                                {"triggered_timestamp", "REAL NOT NULL"},
                                                                {"time_to_live", "REAL NOT NULL"},
                                                                {"trigger_event_name", "TEXT"},
                                                                {"timed_out_event", "BLOB"},
                                                                {"triggered_event", "BLOB"},
                                                                {"expired_event", "BLOB"}};
constexpr ZIDSchemaColumn kMainEventParamsElementary[] = {{"event_id", "INTEGER NOT NULL PRIMARY KEY"},
                                                          {"children_to_process", "INTEGER NOT NULL"},
                                                          {"main_event", "BLOB NOT NULL"}};
constexpr ZIDSchemaColumn kEventJournalsElementary[] = {{"name", "TEXT NOT NULL PRIMARY KEY"},
                                                        {"stored_sequence", "INTEGER NOT NULL"}};

// Each row gives name, elementary, add-on and modify columns in that order; an empty brace pair
// means the table has none of that kind. Row order also counts, because the description text
// follows it.
constexpr ZIDSchemaTable kSchemaTables[] = {
    {kZIDAppMetadataTable, kAppMetadataElementary, kAppMetadataAddOn, {}},
    {kZIDRawEventsMetadataTable, kRawEventsMetadataElementary, {}, {}},
    {kZIDRawEventsTable, kRawEventsElementary, kRawEventsAddOn, kRawEventsModify},
    {kZIDEventsTable, kEventsElementary, kEventsAddOn, {}},
    {kZIDUserAttributesTable, kUserAttributesElementary, kUserAttributesAddOn, {}},
    {kZIDQueueTable, kQueueElementary, kQueueAddOn, {}},
    {kZIDEventFiltersTable, kEventFiltersElementary, kSessionScopedAddOn, {}},
    {kZIDPropertyFiltersTable, kPropertyFiltersElementary, kSessionScopedAddOn, {}},
    {kZIDAudienceFilterValuesTable, kAudienceFilterValuesElementary, {}, {}},
    {kZIDPurchaseTransactionsTable, kPurchaseTransactionsElementary, {}, {}},
    {kZIDSubscriptionsTable, kSubscriptionsElementary, {}, {}},
    {kZIDConditionalPropertiesTable, kConditionalPropertiesElementary, {}, {}},
    {kZIDMainEventParamsTable, kMainEventParamsElementary, {}, {}},
    {kZIDEventJournalsTable, kEventJournalsElementary, {}, {}},
};

// The partial index holds just the rows whose is_realtime is 1, leaving out 0 and NULL. That
// column is an add-on, so it must exist before the second statement runs. Both statements can be
// repeated harmlessly, but IF NOT EXISTS checks the name alone: a changed definition under the
// same name would leave an existing index as it was.
constexpr const char* kSchemaIndexStatements[] = {
    "DROP INDEX IF EXISTS raw_events_timestamp",
    "CREATE INDEX IF NOT EXISTS raw_events_realtime ON raw_events (is_realtime) WHERE is_realtime = 1"};

#include "sdk/measurement/engine/database/ZIDDatabaseFileImage.inc"

}  // namespace

std::span<const ZIDSchemaTable> ZIDDatabaseSchemaTables() { return kSchemaTables; }

std::span<const char* const> ZIDDatabaseSchemaIndexStatements() { return kSchemaIndexStatements; }

// The text is built once, under the language's thread-safe initialisation of local statics, and
// the returned reference stays valid until static destruction at exit.
const std::string& ZIDDatabaseSchemaDescription() {
  static const std::string text = [] {
    std::string out;
    out.reserve(4096);
    // Ends every group with a semicolon, even an empty one, so moving a column between groups
    // changes the text. The purchase transactions table, with one elementary column, yields its
    // name followed by "(fingerprint TEXT NOT NULL PRIMARY KEY,;;;)".
    auto columns = [&out](std::span<const ZIDSchemaColumn> info) {
      for (const auto& column : info) out.append(column.name).append(" ").append(column.declaration).append(",");
      out += ";";
    };
    for (const auto& table : kSchemaTables) {
      out.append(table.name).append("(");
      columns(table.elementary);
      columns(table.addOn);
      columns(table.modify);
      out += ")";
    }
    for (const char* index : kSchemaIndexStatements) out.append(index).append(";");
    return out;
  }();
  return text;
}

// Keeps the span's order and any repeated names, and gives an empty result for an empty span. A
// composite key entry is passed through like an ordinary column.
ZIDColumnInfo ZIDColumnInfoOf(std::span<const ZIDSchemaColumn> columns) {
  ZIDColumnInfo info;
  info.reserve(columns.size());
  for (const auto& column : columns) info.emplace_back(column.name, column.declaration);
  return info;
}

// The image is a compile-time constant, so the reference needs no first-call construction and
// remains valid for the whole run.
const SQLiteFileImage& ZIDDatabaseNewFileImage() {
  static constexpr SQLiteFileImage image{kNewFileImageSize, kNewFileImageRuns};
  return image;
}
