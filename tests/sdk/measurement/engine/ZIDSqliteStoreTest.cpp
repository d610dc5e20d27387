// Table layer tests: files that reopen intact, schema creation, validation and migration, record
// operations, the statement cache, transactions and the handling of outside text.
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <vector>

#include "EngineLogCapture.h"
#include "Sqlite3Tool.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// The three columns a raw_events table must have. All are NOT NULL, so a test record that leaves
// one out cannot be inserted. The list's order is also the column order that the add-on test
// expects to read back.
const ZIDColumnInfo kEventsElementary = {
    {"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}, {"data", "BLOB NOT NULL"}};
// Nullable columns, so they can be added to a table that already holds rows: the old rows then
// read as null there. Records may leave them out for the same reason.
const ZIDColumnInfo kEventsAddOn = {{"is_realtime", "INTEGER"}, {"note", "TEXT"}};

// Gives each test its own sandbox, log capture and freshly opened store. The raw_events table is
// not made here, because several tests need the database without it or with a differing schema;
// those that want the usual one call ensureEvents first.
class SqliteStoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use store_ without
  // checking it again.
  void SetUp() override {
    path_ = ZIDApplicationSupportFilePath("zoderi-app-measurement.sql");
    Error error;
    store_ = ZIDSqliteStore::create(path_, &error);
    ASSERT_TRUE(store_) << error.description();
  }

  // The assertion returns from this helper only. If the table cannot be made, the failure is
  // recorded and the calling test still runs on.
  void ensureEvents() {
    Error error;
    ASSERT_TRUE(store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfo("raw_events", kEventsElementary,
                                                                               kEventsAddOn, &error))
        << error.description();
  }

  // Runs a query without parameters. A failed query is recorded as a test failure and gives an
  // empty list, so callers assert the size before they index into it.
  std::vector<ZIDRecord> all(const std::string& query) {
    Error error;
    auto records = store_->recordsForQueryParameterValues(query, {}, &error);
    EXPECT_TRUE(records) << error.description();
    return records.value_or(std::vector<ZIDRecord>{});
  }

  // Members are destroyed in reverse order, so the store closes its connection while the log
  // capture and the sandbox still exist. Keep store_ last and sandbox_ first when adding members.
  TemporarySandbox sandbox_{TemporarySandbox::Place::inMemory};
  EngineLogCapture log_;
  std::string path_;
  std::shared_ptr<ZIDSqliteStore> store_;
};

TEST_F(SqliteStoreTest, WrittenFileReopensWithTheSameRowsAndPassesTheIntegrityCheck) {
  ensureEvents();
  // The rows cover the ways a value can be absent or awkward: note is an explicit null in the
  // first and left out in the third, is_realtime is left out in the last two, one blob is empty
  // and another holds a zero byte. The SQL inside the second name must come back as plain text,
  // because values are bound and not pasted into the statement.
  std::vector<ZIDRecord> written = {
      {{"name", "_e"}, {"timestamp", 1700000000123LL}, {"data", Data{1, 2, 3}}, {"is_realtime", 1}, {"note", Value()}},
      {{"name", "it's \"quoted\"; DROP TABLE raw_events"}, {"timestamp", -5}, {"data", Data{}}, {"note", "x"}},
      {{"name", "ümlaut"}, {"timestamp", 2.5}, {"data", Data{0, 255}}},
  };
  Error error;
  for (const auto& record : written)
    ASSERT_TRUE(store_->upsertRecord(record, "raw_events", &error)) << error.description();
  store_.reset();  // closes the connection

  EXPECT_EQ(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sqlite3Run(path_, "SELECT count(*) FROM raw_events"), "3");
  // INTEGER affinity turns a number into an integer only when nothing is lost. 1700000000123 and
  // -5 are stored as integers, while 2.5 stays a real in the same column.
  EXPECT_EQ(sqlite3Run(path_, "SELECT typeof(timestamp) FROM raw_events ORDER BY rowid"), "integer\ninteger\nreal");

  store_ = ZIDSqliteStore::create(path_, &error);
  ASSERT_TRUE(store_) << error.description();
  // The connection is opened in the serialized mode: a call reaching it from another thread by
  // mistake waits on its mutex instead of corrupting it.
  EXPECT_NE(sqlite3_db_mutex(store_->connection().handle()), nullptr);
  // The order by rowid is the order of insertion, which lets records[0] to records[2] be matched
  // with the rows written above.
  auto records = all("SELECT name, timestamp, data, is_realtime, note FROM raw_events ORDER BY rowid");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["timestamp"].integerValue(), 1700000000123LL);
  EXPECT_TRUE(records[0]["timestamp"].isInteger());
  // The parentheses around Data{1, 2, 3} are needed: the preprocessor would otherwise split the
  // macro's argument at the commas inside the braces.
  EXPECT_EQ(records[0]["data"].asData(), (Data{1, 2, 3}));
  // A null column is present in the record with a null value and is not dropped from it, so
  // contains and isNull are checked separately.
  EXPECT_TRUE(records[0].contains("note"));
  EXPECT_TRUE(records[0]["note"].isNull());
  EXPECT_EQ(records[1]["name"].asString(), "it's \"quoted\"; DROP TABLE raw_events");
  // SQLite hands out a null pointer for a blob of length zero, so a reader that went by the
  // pointer would give null here. The kind of the value has to come from the column's type.
  EXPECT_TRUE(records[1]["data"].isData());
  EXPECT_TRUE(records[1]["data"].asData().empty());
  EXPECT_TRUE(records[1]["is_realtime"].isNull());
  EXPECT_EQ(records[2]["name"].asString(), "ümlaut");
  EXPECT_TRUE(records[2]["timestamp"].isReal());
  EXPECT_DOUBLE_EQ(records[2]["timestamp"].doubleValue(), 2.5);
}

// Opening a file that is no database must succeed with an empty one in its place, and must clear
// what lay beside the old file too.
TEST_F(SqliteStoreTest, DamagedFileIsReplacedByAnEmptyDatabaseOnce) {
  store_.reset();
  // The store is closed before its file is overwritten, and the temporary stream closes at the end
  // of the statement, so all 4096 bytes are in the file before it is opened again.
  std::ofstream(path_, std::ios::trunc) << std::string(4096, 'x');
  // SQLite finds a rollback journal by its name next to the database. One left from the replaced
  // file would be taken as belonging to the new file, so it has to go as well.
  std::ofstream(path_ + "-journal", std::ios::trunc) << "stale journal";
  Error error;
  store_ = ZIDSqliteStore::create(path_, &error);
  ASSERT_TRUE(store_) << error.description();
  EXPECT_FALSE(FileManager().fileExistsAtPath(path_ + "-journal"));
  // The result is compared with an optional holding false because an empty optional means that the
  // lookup itself failed. Only a held false says that the table is absent.
  EXPECT_EQ(store_->tableExists("raw_events", &error), std::optional<bool>(false));
  ensureEvents();
  EXPECT_EQ(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
}

// Here the header stays readable, so the damage is not evident from the start of the file as it is
// with a file of junk. The store has to find it by checking the contents.
TEST_F(SqliteStoreTest, DatabaseThatFailsItsIntegrityCheckIsMadeAnew) {
  ensureEvents();
  Error error;
  // The index adds pages of its own and gives the integrity check a second structure to compare
  // with the table's rows.
  ASSERT_TRUE(store_->executeSQL("CREATE INDEX by_name ON raw_events (name)", &error));
  // One transaction around the 2000 inserts avoids a commit to the file for each row. A failed
  // insert returns false, which rolls back and fails the assertion.
  ASSERT_TRUE(store_->performTransactionWithError(&error, [&] {
    for (int i = 0; i < 2000; ++i)
      if (!store_->upsertRecord({{"name", "event" + std::to_string(i)}, {"timestamp", i}, {"data", Data(40, 7)}},
                                "raw_events", nullptr))
        return false;
    return true;
  }));
  store_.reset();
  ASSERT_EQ(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
  // Scribble over a page in the middle of the file, leaving the header intact.
  {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    // With pages of 4096 bytes this is offset 20580, 100 bytes into the sixth page. The 2000 bytes
    // written end before offset 22580, so the damage stays within that page, which ends at 24576.
    file.seekp(4096 * 5 + 100);
    std::string junk(2000, '\x7f');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // Proves that the junk hit something the check looks at. If it had landed in unused space, the
  // reopening below would have nothing to find.
  ASSERT_NE(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
  store_ = ZIDSqliteStore::create(path_, &error);
  ASSERT_TRUE(store_) << error.description();
  EXPECT_EQ(store_->tableExists("raw_events", &error), std::optional<bool>(false));
  EXPECT_EQ(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
}

// Two kinds of refusal: an empty path is turned down with the store's own code 1, while a path
// whose folder cannot be made passes on an error from another domain.
TEST_F(SqliteStoreTest, CreationRefusesAnEmptyPathAndAPathItCannotUse) {
  Error error;
  EXPECT_FALSE(ZIDSqliteStore::create("", &error));
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.localizedDescription(), "Received empty database path on init");
  // A file where the database's folder should be: both attempts fail and the creator gets the
  // file manager's error.
  std::string blocked = ZIDApplicationSupportFilePath("blocked") + "/sub/db.sql";
  // The regular file takes the name that the path needs for a folder, so "blocked/sub" cannot be
  // created below it.
  std::ofstream(ZIDApplicationSupportFilePath("blocked")) << "a file where a folder should be";
  EXPECT_FALSE(ZIDSqliteStore::create(blocked, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
}

TEST_F(SqliteStoreTest, MissingAddOnColumnIsAddedAndOldRowsKeepTheirValues) {
  Error error;
  // The table has one add-on column, is_realtime, and lacks the other, note. This shows that only
  // the missing one is added.
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                                 "data BLOB NOT NULL, is_realtime INTEGER)",
                                 &error));
  ASSERT_TRUE(store_->executeSQL("INSERT INTO raw_events VALUES ('old', 7, x'00', 1)", &error));
  ensureEvents();
  auto columns = store_->columnsForTableWithName("raw_events", &error);
  ASSERT_TRUE(columns);
  // The added column goes to the end, where SQLite's ADD COLUMN puts it. The order would differ if
  // the table had been rebuilt from a differently ordered list.
  EXPECT_EQ(*columns, (std::vector<std::string>{"name", "timestamp", "data", "is_realtime", "note"}));
  auto records = all("SELECT * FROM raw_events");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["is_realtime"].integerValue(), 1);
  EXPECT_TRUE(records[0]["note"].isNull());
}

// An unknown column is harmless while it may be null, since inserts that do not name it still
// succeed. An unknown NOT NULL column without a default would make such inserts fail, so that
// table is refused, as is one without a required column.
TEST_F(SqliteStoreTest, ValidationRefusesMissingRequiredAndUnknownNotNullColumns) {
  struct Case {
    const char* create;
    bool valid;
    const char* message;
  } cases[] = {
      {"CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL, extra TEXT)", true,
       ""},
      {"CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL, "
       "extra TEXT NOT NULL)",
       false, "Table contains unknown non-optional columns"},
      {"CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL)", false,
       "Table is missing required columns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create);
    Error error;
    // Each case needs its own schema under the same name. IF EXISTS covers the first round, when
    // there is no table yet.
    ASSERT_TRUE(store_->executeSQL("DROP TABLE IF EXISTS raw_events", &error));
    ASSERT_TRUE(store_->executeSQL(c.create, &error));
    // Starts from a blank error so that the code and message checked below can come only from the
    // schema validation.
    error = Error();
    bool ok = store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfo("raw_events", kEventsElementary,
                                                                             kEventsAddOn, &error);
    EXPECT_EQ(ok, c.valid);
    if (!c.valid) {
      EXPECT_EQ(error.code(), 2);
      EXPECT_EQ(error.localizedDescription(), c.message);
    }
  }
}

// The modify list overrides the type a column has in the elementary list. SQLite cannot change a
// column's type in place, so the table is made anew and its rows are copied across.
TEST_F(SqliteStoreTest, ChangedColumnTypeMigratesTheTableKeepingItsRows) {
  ensureEvents();
  Error error;
  ASSERT_TRUE(store_->upsertRecord({{"name", "a"}, {"timestamp", 5}, {"data", Data{9}}, {"is_realtime", 1}},
                                   "raw_events", &error));
  ASSERT_TRUE(
      store_->upsertRecord({{"name", "b"}, {"timestamp", 6}, {"data", Data{8}}, {"note", "n"}}, "raw_events", &error));
  // Matched to the elementary entry by its name. The declared type changes from INTEGER to REAL
  // and the column stays NOT NULL.
  ZIDModifyColumnInfo modify = {{"timestamp", "REAL NOT NULL"}};
  ASSERT_TRUE(store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
      "raw_events", kEventsElementary, kEventsAddOn, modify, &error))
      << error.description();

  EXPECT_EQ(sqlite3Run(path_, "SELECT type FROM pragma_table_info('raw_events') WHERE name='timestamp'"), "REAL");
  // The old table carries this name during the migration. If it were left behind, it would keep a
  // second copy of the rows.
  EXPECT_EQ(store_->tableExists("raw_events_old", &error), std::optional<bool>(false));
  auto records = all("SELECT * FROM raw_events ORDER BY name");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["is_realtime"].integerValue(), 1);
  EXPECT_EQ(records[0]["data"].asData(), Data{9});
  EXPECT_EQ(records[1]["note"].asString(), "n");
  // The 6 was stored as an integer. Copying it into a column with REAL affinity turns it into a
  // real, so the value moves with the type.
  EXPECT_TRUE(records[1]["timestamp"].isReal());

  // A second run finds the schema as wanted and changes nothing.
  std::string schema = sqlite3Run(path_, "SELECT sql FROM sqlite_master WHERE name='raw_events'");
  // Comparing schema texts could miss a needless rebuild, since a rebuild would produce the same
  // text again. A trigger is dropped together with its table, so finding it afterwards shows that
  // the table was left alone.
  ASSERT_TRUE(store_->executeSQL("CREATE TRIGGER keep AFTER DELETE ON raw_events BEGIN SELECT 1; END", &error));
  ASSERT_TRUE(store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
      "raw_events", kEventsElementary, kEventsAddOn, modify, &error));
  EXPECT_EQ(sqlite3Run(path_, "SELECT sql FROM sqlite_master WHERE name='raw_events'"), schema);
  EXPECT_EQ(sqlite3Run(path_, "SELECT count(*) FROM sqlite_master WHERE name='keep'"), "1");
}

// Copying by position would go unnoticed by SQLite, which lets text into an INTEGER column. The
// test therefore gives the two add-on columns values that show a swap.
TEST_F(SqliteStoreTest, MigrationMatchesColumnsByNameAndKeepsTheTableKey) {
  Error error;
  // Add-on columns that were once added in another order than the list gives them now.
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE audience_filter_values (audience_id INTEGER NOT NULL, "
                                 "filter_id INTEGER NOT NULL, current_results BLOB, note TEXT, is_realtime INTEGER, "
                                 "PRIMARY KEY (audience_id, filter_id))",
                                 &error));
  ASSERT_TRUE(store_->executeSQL("INSERT INTO audience_filter_values VALUES (1, 2, x'0102', 'kept note', 3)", &error));
  // The entry named by kZIDPrimaryKeyColumnName is not a column. It carries the column list of the
  // table's key, which a rebuild has to write into the new table as well.
  ZIDColumnInfo elementary = {{"audience_id", "INTEGER NOT NULL"},
                              {"filter_id", "INTEGER NOT NULL"},
                              {"current_results", "BLOB"},
                              {kZIDPrimaryKeyColumnName, "(audience_id, filter_id)"}};
  // The list has is_realtime before note, the table has them the other way round. A copy by
  // position would put 3 into note and the text into is_realtime.
  ZIDColumnInfo addOn = {{"is_realtime", "INTEGER"}, {"note", "TEXT"}};
  ASSERT_TRUE(store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
      "audience_filter_values", elementary, addOn, {{"current_results", "TEXT"}}, &error))
      << error.description();
  auto records = all("SELECT * FROM audience_filter_values");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["note"].asString(), "kept note");
  EXPECT_EQ(records[0]["is_realtime"].integerValue(), 3);
  // The key survived: the same pair replaces the row instead of adding one.
  ASSERT_TRUE(
      store_->upsertRecord({{"audience_id", 1}, {"filter_id", 2}, {"note", "new"}}, "audience_filter_values", &error));
  // With the key lost in the rebuild, the upsert would have added a second row and the count would
  // be 2.
  EXPECT_EQ(store_->rowCountForTableWithName("audience_filter_values", &error), std::optional<int64_t>(1));
}

TEST_F(SqliteStoreTest, FailedMigrationRollsBackAndLeavesTheTableAsItWas) {
  ensureEvents();
  Error error;
  // The row leaves note null, which a NOT NULL note column cannot take over. It is also the row
  // that the count of 1 finds after the rollback.
  ASSERT_TRUE(store_->upsertRecord({{"name", "a"}, {"timestamp", 5}, {"data", Data{9}}}, "raw_events", &error));
  // SQLite cannot add a NOT NULL column without a default to the table made anew, so a step fails
  // after the rename.
  ZIDModifyColumnInfo modify = {{"note", "INTEGER NOT NULL"}};
  EXPECT_FALSE(store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
      "raw_events", kEventsElementary, kEventsAddOn, modify, &error));
  // The outer error tells only that the transaction failed. The step that caused it is kept as the
  // underlying error, so both have to be checked.
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(error.localizedDescription(), "Transaction failed");
  ASSERT_TRUE(error.underlyingError());
  // The rename is part of the transaction and is undone with it: the old name is gone and
  // raw_events is the table that holds the row again.
  EXPECT_EQ(store_->tableExists("raw_events_old", nullptr), std::optional<bool>(false));
  EXPECT_EQ(store_->rowCountForTableWithName("raw_events", nullptr), std::optional<int64_t>(1));
  EXPECT_FALSE(store_->isInTransaction());
  EXPECT_EQ(sqlite3Run(path_, "SELECT type FROM pragma_table_info('raw_events') WHERE name='timestamp'"), "INTEGER");
}

// The column's declared type is looked up before anything is changed. The lower case "integer" in
// the table shows that the comparison does not depend on case.
TEST_F(SqliteStoreTest, IncreaseColumnOnlyOnIntegerColumns) {
  Error error;
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE counts (name TEXT, hits integer, share REAL)", &error));
  ASSERT_TRUE(store_->upsertRecord({{"name", "a"}, {"hits", 1}, {"share", 0.5}}, "counts", &error));
  ASSERT_TRUE(store_->upsertRecord({{"name", "b"}, {"hits", 10}, {"share", 0.5}}, "counts", &error));
  // A negative amount lowers the value: 1 - 3 gives -2 for row a. Row b keeps its 10 because the
  // condition and its bound value limit the update.
  ASSERT_TRUE(store_->increaseColumn("hits", -3, "counts", "name=?", {Value("a")}, &error)) << error.description();
  EXPECT_EQ(store_->numberForQuery("SELECT hits FROM counts WHERE name=?", {Value("a")}, &error)->integerValue(), -2);
  EXPECT_EQ(store_->numberForQuery("SELECT hits FROM counts WHERE name=?", {Value("b")}, &error)->integerValue(), 10);

  EXPECT_FALSE(store_->increaseColumn("share", 1, "counts", "name=?", {Value("a")}, &error));
  EXPECT_EQ(error.localizedDescription(), "Column type is not integer.");
  // A column that cannot be found gets a message of its own, apart from the one for a column of
  // the wrong type.
  EXPECT_FALSE(store_->increaseColumn("missing", 1, "counts", "name=?", {Value("a")}, &error));
  EXPECT_EQ(error.localizedDescription(), "Invalid column or table name");
}

TEST_F(SqliteStoreTest, QueriesAndCounts) {
  ensureEvents();
  Error error;
  EXPECT_EQ(store_->rowCountForTableWithName("raw_events", &error), std::optional<int64_t>(0));
  auto none = store_->recordsForQueryParameterValues("SELECT * FROM raw_events", {}, &error);
  // A query that matches nothing succeeds with an empty list. The empty optional is kept for
  // failures.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(store_->upsertRecord({{"name", i % 2 ? "odd" : "even"}, {"timestamp", i}, {"data", Data{}}},
                                     "raw_events", &error));
  // The names alternate by i % 2 over 0 to 4, so "odd" belongs to the rows 1 and 3.
  EXPECT_EQ(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "name", Value("odd"), &error),
            std::optional<int64_t>(2));
  // Without a value the condition on the column is left out and all 5 rows are counted. An update
  // treats a missing value the other way and refuses it.
  EXPECT_EQ(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "name", std::nullopt, &error),
            std::optional<int64_t>(5));

  // Capitals are accepted; the filter stops at the first row it refuses.
  auto kept = store_->recordsForQueryParameterValuesWithFilter(
      "SELECT name, timestamp FROM raw_events ORDER BY timestamp", {}, &error,
      [](size_t index, const ZIDRecord&) { return index < 3; });
  ASSERT_TRUE(kept);
  // The index starts at 0, so rows 0, 1 and 2 pass and the row with index 3 ends the reading.
  EXPECT_EQ(kept->size(), 3u);

  log_.clear();
  // Refusing the first row already leaves nothing to return. That is logged with a code but is
  // still a success with an empty list.
  auto refused = store_->recordsForQueryParameterValuesWithFilter("SELECT * FROM raw_events", {}, &error,
                                                                  [](size_t, const ZIDRecord&) { return false; });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->empty());
  EXPECT_TRUE(log_.hasCode(34005));

  // Queries turned down with code 1 before they run as a select: a statement of another kind, no
  // text, two statements in one text, and a placeholder with no value to bind. An unknown table is
  // found out by SQLite itself and gets code 3 below.
  struct Refusal {
    std::string query;
    int64_t code;
    std::string message;
  } refusals[] = {
      {"PRAGMA table_info(raw_events)", 1, "Received invalid select query"},
      {"", 1, "Received empty query for records for query"},
      {"SELECT 1; SELECT 2", 1, "Query contained more than one SQL statement."},
      {"SELECT * FROM raw_events WHERE name=?", 1, "Received empty parameters"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.query);
    error = Error();
    EXPECT_FALSE(store_->recordsForQueryParameterValues(r.query, {}, &error));
    EXPECT_EQ(error.code(), r.code);
    EXPECT_EQ(error.localizedDescription(), r.message);
  }
  EXPECT_FALSE(store_->recordsForQueryParameterValues("SELECT * FROM nowhere", {}, &error));
  EXPECT_EQ(error.code(), 3);
  EXPECT_NE(error.localizedDescription().find("no such table: nowhere"), std::string::npos);
  // The context joins the operation, SQLite's result code and a letter with commas. Here 1 is
  // SQLITE_ERROR, which SQLite gives for an unknown table.
  EXPECT_EQ(error.userInfo()[kZIDMonitorContextKey].asString(), "prepare statement,1,A");
}

TEST_F(SqliteStoreTest, NumericResults) {
  Error error;
  // A null result gives no number but is no failure: the error stays untouched and its domain
  // empty. Callers tell the two apart by the error, since the returned optional is empty in both
  // cases.
  EXPECT_FALSE(store_->numberForQuery("SELECT NULL", {}, &error));
  EXPECT_TRUE(error.domain().empty());
  EXPECT_FALSE(store_->numberForQuery("SELECT 'text'", {}, &error));
  EXPECT_EQ(error.localizedDescription(), "Found result that was not numeric");
  // The value is bound as a real and the result keeps its fraction: 1.25 * 2 is 2.5.
  EXPECT_DOUBLE_EQ(store_->numberForQuery("SELECT ? * 2", {Value(1.25)}, &error)->doubleValue(), 2.5);
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE empty (x INTEGER)", &error));
  // Unlike a null value, a query that yields no row at all is reported as an error.
  EXPECT_FALSE(store_->numberForQuery("SELECT x FROM empty", {}, &error));
  EXPECT_EQ(error.code(), 3);
}

// Dates, dictionaries and arrays have no SQLite storage type. Both ways of writing must refuse
// them and must not store a converted form.
TEST_F(SqliteStoreTest, RecordsWithValuesOfOtherKindsAreRefused) {
  ensureEvents();
  Error error;
  // A record of the same columns was written before: its text is known, the values still checked.
  ASSERT_TRUE(store_->upsertRecord({{"name", "a"}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", &error));
  for (const Value& odd : {Value(Date(5)), Value::dictionary({{"a", 1}}), Value::array({1})}) {
    SCOPED_TRACE(odd.description());
    log_.clear();
    EXPECT_FALSE(store_->upsertRecord({{"name", "a"}, {"timestamp", odd}, {"data", Data{}}}, "raw_events", &error));
    EXPECT_TRUE(log_.hasCode(34020));
    // Updates take another path than upserts, with their own message and log code, so each is
    // checked for the same value.
    EXPECT_FALSE(store_->updateRecord({{"timestamp", odd}}, "raw_events", "name", Value("a"), &error));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), "Failed to bind parameter of unexpected type to update statement");
    EXPECT_TRUE(log_.hasCode(34021));
  }
  // One row with its first timestamp is left, so no refused upsert added a row and no refused
  // update changed the one there.
  EXPECT_EQ(sqlite3Run(path_, "SELECT name || ':' || timestamp FROM raw_events"), "a:1");
}

// The texts of upserts are kept by table and column names: each record, whatever its columns and
// their order and however many kinds came between, writes its values to its own columns.
TEST_F(SqliteStoreTest, UpsertsOfManyKindsOfRecordsWriteEachValueToItsColumn) {
  Error error;
  // Each table meets three column lists: a with b, b with a, and a alone. That makes 60 different
  // texts over the 20 tables, each needing its own entry.
  constexpr int kTables = 20;
  for (int t = 0; t < kTables; ++t)
    ASSERT_TRUE(store_->executeSQL("CREATE TABLE t" + std::to_string(t) + " (a, b)", &error));
  for (int round = 0; round < 2; ++round) {
    for (int t = 0; t < kTables; ++t) {
      const std::string table = "t" + std::to_string(t);
      ZIDRecord record;
      // The order in which the columns are set switches with table and round. For t = 3, b comes
      // first in round 0 (3 % 2 is 1) and last in round 1 (4 % 2 is 0), so a text reused for the
      // wrong order would swap the values.
      if ((t + round) % 2) record.set("b", "b" + std::to_string(round));
      record.set("a", "a" + std::to_string(round));
      if ((t + round) % 2 == 0) record.set("b", "b" + std::to_string(round));
      ASSERT_TRUE(store_->upsertRecord(record, table, &error)) << table << error.description();
      ASSERT_TRUE(store_->upsertRecord({{"a", "only a"}}, table, &error)) << table << error.description();
    }
  }
  // Each table holds four rows in the order written. The "-" stands for a null b, so a b left
  // bound from an earlier record would show in the rows that set only a.
  for (int t = 0; t < kTables; ++t)
    EXPECT_EQ(sqlite3Run(path_, "SELECT group_concat(a || '/' || ifnull(b, '-'), ',') FROM (SELECT * FROM t" +
                                    std::to_string(t) + " ORDER BY rowid)"),
              "a0/b0,only a/-,a1/b1,only a/-");
}

TEST_F(SqliteStoreTest, UpdatesAndDeletes) {
  ensureEvents();
  Error error;
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(store_->upsertRecord({{"name", "n" + std::to_string(i)}, {"timestamp", i}, {"data", Data{}}},
                                     "raw_events", &error));
  ASSERT_TRUE(
      store_->updateRecord({{"note", "changed"}, {"is_realtime", 1}}, "raw_events", "name", Value("n1"), &error));
  // The match is on the new value of note, so a count of 1 shows that the update reached n1 and no
  // other row.
  EXPECT_EQ(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "note", Value("changed"), &error),
            std::optional<int64_t>(1));
  // A missing value is refused and not read as "every row", which would turn a slip in the caller
  // into a change of the whole table. Changing all rows has a method of its own.
  EXPECT_FALSE(store_->updateRecord({{"note", "x"}}, "raw_events", "name", std::nullopt, &error));
  EXPECT_EQ(error.localizedDescription(), "Nil column value for update");
  ASSERT_TRUE(store_->updateAllRecordsInTableWithName("raw_events", "is_realtime", Value(0), &error));
  // All four rows are 0 now, n1 among them, which held a 1 from the update before.
  EXPECT_EQ(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "is_realtime", Value(0), &error),
            std::optional<int64_t>(4));

  ASSERT_TRUE(store_->deleteRecordFromTableWithName("raw_events", "name", Value("n0"), &error));
  // Returns how many rows went: n2 and n3 have timestamps 2 and 3. With n0 deleted just before,
  // only n1 remains.
  EXPECT_EQ(store_->deleteRecordsFromTableWithName("raw_events", "timestamp >= ?", {Value(2)}, &error),
            std::optional<int64_t>(2));
  EXPECT_EQ(store_->rowCountForTableWithName("raw_events", &error), std::optional<int64_t>(1));
  ASSERT_TRUE(store_->deleteAllRecordsFromTableWithName("raw_events", &error));
  EXPECT_EQ(store_->rowCountForTableWithName("raw_events", &error), std::optional<int64_t>(0));
}

// The cache grows by distinct texts that can be used again, not by the number of calls. The counts
// are compared as differences because making the table may already have put statements in it.
TEST_F(SqliteStoreTest, StatementCacheKeepsStableTextsOnly) {
  ensureEvents();
  Error error;
  size_t before = store_->cachedStatementCount();
  for (int i = 0; i < 3; ++i) {
    // Each number written into the text makes a new text that is unlikely to come again. Keeping
    // such statements would fill the cache with entries of no further use.
    std::string literal = "SELECT count(1) FROM raw_events WHERE timestamp > " + std::to_string(i);
    ASSERT_TRUE(store_->numberForQuery(literal, {}, &error));
  }
  EXPECT_EQ(store_->cachedStatementCount(), before);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(store_->numberForQuery("SELECT count(1) FROM raw_events WHERE timestamp > ?", {Value(i)}, &error));
  // Three runs with different bound values share one text, so just one statement is added.
  EXPECT_EQ(store_->cachedStatementCount(), before + 1);
  // A delete by one column's value is kept too, and runs again on new values.
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", &error));
  size_t beforeDelete = store_->cachedStatementCount();
  for (const char* name : {"a", "b"})
    ASSERT_TRUE(store_->deleteRecordFromTableWithName("raw_events", "name", Value(name), &error));
  // Both deletes produce the same text and differ only in the bound name. The counts below show
  // that the second run did not act on the first run's value.
  EXPECT_EQ(store_->cachedStatementCount(), beforeDelete + 1);
  EXPECT_EQ(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "name", Value("a"), &error),
            std::optional<int64_t>(0));
  EXPECT_EQ(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "name", Value("c"), &error),
            std::optional<int64_t>(1));

  // A failed bind leaves nothing bound in the cache: the next use sees only its own values.
  ASSERT_TRUE(store_->upsertRecord({{"name", "a"}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", &error));
  const std::string query = "SELECT count(1) FROM raw_events WHERE name=? AND timestamp=?";
  // The first value binds and the second cannot, so the statement is given up half bound. It is
  // the same text that the next call takes from the cache.
  EXPECT_FALSE(store_->numberForQuery(query, {Value("a"), Value(Date(1))}, &error));
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(store_->numberForQuery(query, {Value("a"), Value(1)}, &error)->integerValue(), 1);

  // An uncached statement with a cached statement's text is finalized, not kept alive.
  SQLiteStatement uncached = store_->prepareSQL(query, &error);
  ASSERT_TRUE(uncached.ok());
  store_->cleanUpStatement(uncached, query);
  EXPECT_TRUE(log_.hasCode(34016));
  EXPECT_FALSE(uncached.ok());
  // Cleared so that the check below hears only of the close, and not of codes logged earlier in
  // the test.
  log_.clear();
  store_->closeDatabase();
  EXPECT_FALSE(log_.hasCode(34018));  // every statement was finalized before closing
}

// Guards the shortcut for the text looked up last. Address and length alone do not identify a
// text, so its characters have to be compared as well.
TEST_F(SqliteStoreTest, TextChangedInItsOwnBufferRunsItsOwnStatement) {
  ensureEvents();
  Error error;
  for (int64_t timestamp : {1, 2, 3})
    ASSERT_TRUE(
        store_->upsertRecord({{"name", "a"}, {"timestamp", timestamp}, {"data", Data{}}}, "raw_events", &error));
  // The same string object, its characters changed where they lie: the same address and length as
  // the text whose statement was found last, but another statement.
  std::string query = "SELECT count(1) FROM raw_events WHERE timestamp > ?";
  // Kept to prove further down that the change did not move the string. With a new address the
  // test would pass without trying the case it is for.
  const char* buffer = query.data();
  EXPECT_EQ(store_->numberForQuery(query, {Value(1)}, &error)->integerValue(), 2);
  // The repeated call makes this the text found last, so that a shortcut for it is in play when
  // the characters change.
  EXPECT_EQ(store_->numberForQuery(query, {Value(1)}, &error)->integerValue(), 2);
  query[query.find('>')] = '<';
  ASSERT_EQ(query.data(), buffer);
  // The timestamps are 1, 2 and 3, so none is below 1. The statement with ">" would count 2 here,
  // and 0 in the next call, where "<" with 4 counts all 3.
  EXPECT_EQ(store_->numberForQuery(query, {Value(1)}, &error)->integerValue(), 0);
  EXPECT_EQ(store_->numberForQuery(query, {Value(4)}, &error)->integerValue(), 3);
  query[query.find('<')] = '>';
  EXPECT_EQ(store_->numberForQuery(query, {Value(2)}, &error)->integerValue(), 1);
}

// A kept statement is found once; emptying the cache (a close) or another store makes it stale,
// and it is found again instead of running a finalized statement.
TEST_F(SqliteStoreTest, KeptStatementIsFoundAgainAfterItsCacheIsEmptied) {
  ensureEvents();
  const std::string insert = "INSERT INTO raw_events (name, timestamp, data) VALUES (?, ?, ?)";
  // The zero in the middle shows that the blob is bound by its length. Read up to the first zero,
  // it would come back as 07 and not 070009.
  const Data bytes{7, 0, 9};
  // Lives with the caller and is passed to each lookup, which fills it or finds it still usable.
  // The same object is used below with a closed, a reopened and a second store.
  ZIDSqliteStore::KeptStatement kept;
  // Looks the statement up for each run and does not hold on to the pointer, since closing the
  // store finalizes what it points to. A null pointer means that the statement could not be had,
  // and the error tells why.
  auto run = [&](ZIDSqliteStore& store, const std::string& name, Error* error) {
    SQLiteStatement* statement = store.keptStatement(kept, insert, error);
    if (!statement) return false;
    // Every parameter is bound for each run: the earlier run's are not cleared.
    statement->bindText(1, name, true);
    statement->bindInteger(2, 5);
    statement->bindBlob(3, bytes, true);
    return store.runKeptStatement(*statement, false, error);
  };
  Error error;
  ASSERT_TRUE(run(*store_, "first", &error)) << error.description();
  ASSERT_TRUE(run(*store_, "second", &error)) << error.description();
  const size_t cached = store_->cachedStatementCount();
  store_->closeDatabase();
  // A closed store has to answer with code 2, though the kept object still remembers a statement
  // from before the close.
  EXPECT_FALSE(run(*store_, "closed", &error));
  EXPECT_EQ(error.code(), 2);
  ASSERT_TRUE(store_->openAndValidateDatabase(&error)) << error.description();
  ASSERT_TRUE(run(*store_, "reopened", &error)) << error.description();
  auto other = ZIDSqliteStore::create(path_, &error);
  ASSERT_TRUE(other) << error.description();
  // The kept object last served store_, whose statement belongs to another connection. If it were
  // used here, the row would be written through the wrong store.
  ASSERT_TRUE(run(*other, "other store", &error)) << error.description();
  other.reset();
  EXPECT_EQ(sqlite3Run(path_, "SELECT group_concat(name || ':' || hex(data), ',') FROM raw_events"),
            "first:070009,second:070009,reopened:070009,other store:070009");
  // The reopened store needs no more statements than before. The one prepared for the other store
  // belongs to that store's own cache and is not counted here.
  EXPECT_LE(store_->cachedStatementCount(), cached);
  // The statement holds no lock or read between runs: another connection writes at once.
  EXPECT_EQ(sqlite3Run(path_, "PRAGMA busy_timeout = 0; DELETE FROM raw_events; SELECT changes()"), "0\n4");
}

TEST_F(SqliteStoreTest, ClosedDatabaseRefusesWithCodeTwo) {
  store_->closeDatabase();
  Error error;
  EXPECT_FALSE(store_->executeSQL("SELECT 1", &error));
  EXPECT_EQ(error.code(), 2);
  // The expectation is about the optional being empty, not about a held false. A closed database
  // cannot say whether the table exists, so it gives no answer.
  EXPECT_FALSE(store_->tableExists("raw_events", &error));
  EXPECT_EQ(error.localizedDescription(), "Table exists failed. Database not open.");
  EXPECT_FALSE(store_->performTransactionWithError(&error, [] { return true; }));
  EXPECT_EQ(error.localizedDescription(), "Database not open");
  EXPECT_FALSE(store_->lastErrorMessage());
  EXPECT_TRUE(log_.hasCode(34022));
}

// One transaction for each way to end: true commits, false rolls back, and an exception rolls back
// and goes on to the caller.
TEST_F(SqliteStoreTest, TransactionsCommitRollBackAndNeverNest) {
  ensureEvents();
  Error error;
  auto insert = [&](const char* name) {
    return store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr);
  };
  EXPECT_TRUE(store_->performTransactionWithError(&error, [&] { return insert("kept"); }));
  // The insert runs first and "&& false" then makes the block fail, so there is a real change to
  // undo.
  EXPECT_FALSE(store_->performTransactionWithError(&error, [&] { return insert("dropped") && false; }));
  EXPECT_EQ(error.localizedDescription(), "Transaction failed");
  // The lambda names its return type because it has no return statement to deduce one from: it
  // leaves through the exception.
  EXPECT_THROW(store_->performTransactionWithError(&error,
                                                   [&]() -> bool {
                                                     insert("thrown");
                                                     Exception::raise(kInternalInconsistencyException, "boom");
                                                   }),
               Exception);

  // Starts as true so that the false checked later can come only from the refused inner
  // transaction.
  bool innerResult = true;
  Error innerError;
  EXPECT_TRUE(store_->performTransactionWithError(&error, [&] {
    // The inner call is refused before its block can write: "inner" is not among the rows below.
    // The refusal does not spoil the outer transaction, which commits its own row.
    innerResult = store_->performTransactionWithError(&innerError, [&] { return insert("inner"); });
    return insert("outer");
  }));
  EXPECT_FALSE(innerResult);
  EXPECT_EQ(innerError.code(), 3);

  auto names = all("SELECT name FROM raw_events ORDER BY rowid");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0]["name"].asString(), "kept");
  EXPECT_EQ(names[1]["name"].asString(), "outer");
  // Autocommit is on only outside a transaction, so this shows that none of the endings above left
  // one open.
  EXPECT_TRUE(sqlite3_get_autocommit(store_->connection().handle()));
}

TEST_F(SqliteStoreTest, ANewFilesFirstTransactionGoesWithoutAJournalAndEveryLaterOneWithIt) {
  Error error;
  auto journalMode = [](ZIDSqliteStore& store) {
    std::string mode = "?";
    sqlite3_exec(
        store.connection().handle(), "PRAGMA journal_mode",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0];
          // Any other value would make sqlite3_exec abort the query and report an error.
          return 0;
        },
        &mode, nullptr);
    return mode;
  };
  auto insert = [&](const char* name) {
    return store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr);
  };
  // The fixture's open made the file.
  EXPECT_TRUE(store_->performFirstTransactionWithError(&error, [&] {
    // Without a journal SQLite does not write the old pages aside first. It also cannot roll back,
    // which is acceptable only while the new file has nothing to lose.
    EXPECT_EQ(journalMode(*store_), "off");
    ensureEvents();
    return insert("first");
  }));
  EXPECT_EQ(journalMode(*store_), "delete");
  // A rollback depends on the journal, so this shows that the mode reported above is really in
  // force: "undone" is missing from the rows read at the end.
  EXPECT_FALSE(store_->performTransactionWithError(&error, [&] { return insert("undone") && false; }));
  EXPECT_TRUE(store_->performFirstTransactionWithError(&error, [&] {
    EXPECT_EQ(journalMode(*store_), "delete") << "only the open's first transaction";
    return insert("second");
  }));
  EXPECT_EQ(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sqlite3Run(path_, "SELECT group_concat(name) FROM raw_events"), "first,second");

  // An open of a file that exists keeps the journal from the first transaction on.
  store_ = ZIDSqliteStore::create(path_, &error);
  ASSERT_TRUE(store_) << error.description();
  // The journal depends on whether the open made the file, not on whether this is the connection's
  // first transaction. This file has rows that a failure must not cost.
  EXPECT_TRUE(store_->performFirstTransactionWithError(&error, [&] {
    EXPECT_EQ(journalMode(*store_), "delete");
    return true;
  }));

  // A new file's first transaction that fails leaves nothing in it, and the next goes with the journal.
  std::string other = ZIDApplicationSupportFilePath("other.sql");
  auto fresh = ZIDSqliteStore::create(other, &error);
  ASSERT_TRUE(fresh) << error.description();
  // The block makes the table and then fails. SQLite has no journal to undo that with, yet the
  // table must be gone and the file intact afterwards.
  EXPECT_FALSE(fresh->performFirstTransactionWithError(&error, [&] {
    return fresh->ensureTableWithNameElementaryColumnInfoAddOnColumnInfo("raw_events", kEventsElementary, kEventsAddOn,
                                                                         nullptr) &&
           false;
  }));
  EXPECT_EQ(fresh->tableExists("raw_events", &error), std::optional<bool>(false));
  EXPECT_EQ(journalMode(*fresh), "delete");
  EXPECT_EQ(sqlite3Run(other, "PRAGMA integrity_check"), "ok");
}

// Transactions run inside a group succeed or fail singly, as they do outside it, but what they
// committed reaches the file only when the group ends.
TEST_F(SqliteStoreTest, GroupTransactionKeepsWhatEachInnerTransactionCommittedAndWritesItTogether) {
  ensureEvents();
  auto insert = [&](const char* name) {
    return store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr);
  };
  Error error, innerError;
  bool nested = true;
  std::string seenByAnotherReader;
  EXPECT_TRUE(store_->performGroupTransactionWithError(&error, [&] {
    EXPECT_TRUE(store_->performTransactionWithError(nullptr, [&] { return insert("first"); }));
    EXPECT_FALSE(store_->performTransactionWithError(nullptr, [&] { return insert("refused") && false; }));
    // The exception undoes the inner transaction and is caught inside the group's block, so the
    // group itself never sees it and carries on.
    EXPECT_THROW(store_->performTransactionWithError(nullptr,
                                                     [&]() -> bool {
                                                       insert("thrown");
                                                       Exception::raise(kInternalInconsistencyException, "boom");
                                                     }),
                 Exception);
    // Within a group, one level of transactions is allowed. A transaction inside that one is
    // refused with code 3, while the one around it still commits "last".
    EXPECT_TRUE(store_->performTransactionWithError(nullptr, [&] {
      nested = store_->performTransactionWithError(&innerError, [&] { return insert("nested"); });
      return insert("last");
    }));
    // Nothing of the group is in the file before the group ends.
    seenByAnotherReader = sqlite3Run(path_, "PRAGMA busy_timeout = 0; SELECT count(*) FROM raw_events");
  }));
  EXPECT_FALSE(nested) << "transactions inside one of the group still do not nest";
  EXPECT_EQ(innerError.code(), 3);
  // The other connection is not merely shown the old count, it is refused as locked. The group
  // thus keeps out readers as well as writers for as long as it runs, which is a reason to keep
  // groups short.
  EXPECT_NE(seenByAnotherReader.find("locked"), std::string::npos) << seenByAnotherReader;
  EXPECT_EQ(sqlite3Run(path_, "SELECT group_concat(name, ',') FROM (SELECT name FROM raw_events ORDER BY rowid)"),
            "first,last");
  EXPECT_TRUE(sqlite3_get_autocommit(store_->connection().handle()));
  EXPECT_FALSE(store_->performTransactionWithError(&error, [&] {
    // The refused group makes the block return false, so the transaction around it fails too.
    return store_->performGroupTransactionWithError(&innerError, [] {});
  })) << "a group does not begin inside a transaction";
}

// The parameter picks how the last write is sent: false looks the statement up by its text, true
// goes through a statement the caller keeps. Both must behave alike.
class SqliteStoreLastWriteTest : public SqliteStoreTest, public ::testing::WithParamInterface<bool> {};

// A last write that fails must undo its own transaction, together with what that wrote before, and
// nothing else in the group.
TEST_P(SqliteStoreLastWriteTest, LastWriteOfAGroupTransactionFailsAloneAndLeavesTheGroupGoingOn) {
  ensureEvents();
  auto insert = [&](const char* name) {
    return store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr);
  };
  // A null name breaks the column's NOT NULL: the statement fails. The last write goes through the
  // cache by its text, or through a statement the caller keeps.
  static const std::string kInsert = "INSERT INTO raw_events (name, timestamp, data) VALUES (?, 1, x'')";
  ZIDSqliteStore::KeptStatement kept;
  bool throughKept = GetParam();
  // A null name stands for the write that has to fail. Both branches run the same text and must
  // report the failure as false, so the units below need not know which one is used.
  auto lastWrite = [&](const char* name) {
    if (throughKept) {
      SQLiteStatement* statement = store_->keptStatement(kept, kInsert, nullptr);
      if (!statement) return false;
      if (name) statement->bindText(1, name);
      else statement->bindNull(1);
      // The second argument marks the run as the transaction's last write. The other test of kept
      // statements passes false, as its runs stand outside any transaction.
      return store_->runKeptStatement(*statement, true, nullptr);
    }
    const Value row[] = {name ? Value(name) : Value()};
    return store_->runConstantStatementAsLastWrite(kInsert, row, nullptr);
  };
  Error error;
  std::vector<bool> committed;
  EXPECT_TRUE(store_->performGroupTransactionWithError(&error, [&] {
    // In order: a plain insert, a last write that fails alone, one that succeeds, an insert with a
    // good last write, an insert undone by its failing last write, and a block that only reads.
    // Each runs as its own transaction, so a failure that broke the group would show in the units
    // after it.
    for (const auto& unit : std::vector<std::function<bool()>>{
             [&] { return insert("first"); },
             [&] { return lastWrite(nullptr); },
             [&] { return lastWrite("second"); },
             [&] { return insert("third") && lastWrite("fourth"); },
             [&] { return insert("undone with its transaction") && lastWrite(nullptr); },
             [&] { return !all("SELECT name FROM raw_events").empty(); },
         })
      committed.push_back(store_->performTransactionWithError(nullptr, unit));
    // Two of the six transactions failed, yet the database kept the group's own transaction, so
    // nothing committed earlier has to be done again.
    EXPECT_FALSE(store_->groupLostSinceLastCheck());
  }));
  EXPECT_EQ(committed, (std::vector<bool>{true, false, true, true, false, true}));
  EXPECT_EQ(sqlite3Run(path_, "SELECT group_concat(name, ',') FROM (SELECT name FROM raw_events ORDER BY rowid)"),
            "first,second,third,fourth");
  EXPECT_TRUE(sqlite3_get_autocommit(store_->connection().handle()));
}

// Runs the test once with false and once with true, which covers both ways of sending the last
// write.
INSTANTIATE_TEST_SUITE_P(ByTextOrKept, SqliteStoreLastWriteTest, ::testing::Bool());

// The database may end the whole transaction by itself, taking with it what earlier inner
// transactions had reported as committed. The group goes on, but its caller has to ask whether
// that happened.
TEST_F(SqliteStoreTest, GroupGoesOnInANewTransactionWhenTheDatabaseAbandonsItsOwn) {
  ensureEvents();
  auto insert = [&](const char* name) {
    return store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr);
  };
  Error error;
  std::vector<bool> lost;
  EXPECT_TRUE(store_->performGroupTransactionWithError(&error, [&] {
    store_->performTransactionWithError(nullptr, [&] { return insert("gone with the group"); });
    lost.push_back(store_->groupLostSinceLastCheck());
    // What SQLite does on some I/O errors or a full disk: the whole transaction is rolled back.
    EXPECT_FALSE(store_->performTransactionWithError(nullptr, [&] {
      insert("failing");
      // The statement itself succeeds, but it ends the transaction that the group relies on. The
      // surrounding call must still report failure, since nothing it wrote can be kept.
      return store_->executeSQL("ROLLBACK", nullptr);
    }));
    lost.push_back(store_->groupLostSinceLastCheck());
    // Asking clears the answer: the loss is reported once, then the next check starts afresh. A
    // caller that ignores a true cannot learn of it later.
    lost.push_back(store_->groupLostSinceLastCheck());
    EXPECT_TRUE(store_->performTransactionWithError(nullptr, [&] { return insert("after"); }));
  }));
  EXPECT_EQ(lost, (std::vector<bool>{false, true, false}));
  // The first insert was reported as committed and is missing all the same. Only what was written
  // after the loss is in the file.
  EXPECT_EQ(sqlite3Run(path_, "SELECT group_concat(name, ',') FROM raw_events"), "after");
  EXPECT_EQ(sqlite3Run(path_, "PRAGMA integrity_check"), "ok");
}

// Table and column names cannot be bound as values and have to be written into the SQL text. So
// names with other characters are refused, whether they come as a table, a record's column or a
// condition's column.
TEST_F(SqliteStoreTest, NamesThatAreNotPlainIdentifiersNeverReachSQL) {
  ensureEvents();
  Error error;
  const std::string hostile = "raw_events; DROP TABLE raw_events";
  EXPECT_FALSE(store_->upsertRecord({{"name", "a"}}, hostile, &error));
  EXPECT_EQ(error.code(), 1);
  EXPECT_FALSE(store_->upsertRecord({{"name) VALUES ('x'); DROP TABLE raw_events; --", "a"}}, "raw_events", &error));
  EXPECT_FALSE(store_->rowCountForTableWithNameColumnNameColumnValue("raw_events", "1=1 OR name", Value("a"), &error));
  EXPECT_FALSE(store_->dropTableWithName(hostile, &error));
  EXPECT_FALSE(store_->columnsForTableWithName("raw_events)", &error));
  // Asking for such a name is not an error: no table is called that, so the answer is a plain
  // false.
  EXPECT_EQ(store_->tableExists(hostile, &error), std::optional<bool>(false));
  EXPECT_EQ(store_->tableExists("raw_events", &error), std::optional<bool>(true));
}

TEST_F(SqliteStoreTest, PrefixConditionsEscapeWildcards) {
  Error error;
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE user_attributes (name TEXT NOT NULL)", &error));
  // In LIKE, "_" matches any one character and "%" any run of them. Unescaped, the prefix _ltv_
  // would also match xltv_USD and _ltvxUSD, so both are here to be left out.
  for (const char* name : {"_ltv_USD", "_LTV_EUR", "xltv_USD", "_ltvxUSD", "%x", "50%_off", "50%_offer", "!a"})
    ASSERT_TRUE(store_->upsertRecord({{"name", name}}, "user_attributes", &error));
  // A failed query gives an empty list, which differs from the names expected in each check below.
  auto names = [&](const std::string& condition, const std::vector<Value>& parameters) {
    auto records = store_->recordsForQueryParameterValues(
        "SELECT name FROM user_attributes WHERE " + condition + " ORDER BY name", parameters, &error);
    std::vector<std::string> out;
    for (const auto& record : records.value_or(std::vector<ZIDRecord>{})) out.push_back(record["name"].asString());
    return out;
  };
  // LIKE ignores the case of ASCII letters, so _LTV_EUR matches too. It sorts first because
  // capitals come before small letters in SQLite's default byte order.
  EXPECT_EQ(names("name LIKE ? ESCAPE '!'", {Value(ZIDSqliteLikePrefixPattern("_ltv_"))}),
            (std::vector<std::string>{"_LTV_EUR", "_ltv_USD"}));
  EXPECT_EQ(names("name LIKE ? ESCAPE '!'", {Value(ZIDSqliteLikePrefixPattern("50%_off"))}),
            (std::vector<std::string>{"50%_off", "50%_offer"}));
  // The escape character has to be escaped as well. Left as it is, the "!" would change the
  // meaning of the character after it instead of matching itself.
  EXPECT_EQ(names("name LIKE ? ESCAPE '!'", {Value(ZIDSqliteLikePrefixPattern("!"))}),
            (std::vector<std::string>{"!a"}));
  // The same prefix without LIKE's disregard for case: _LTV_EUR drops out.
  EXPECT_EQ(names(ZIDSqliteCaseSensitivePrefixCondition("name", 1), {Value("_ltv_")}),
            (std::vector<std::string>{"_ltv_USD"}));
}

TEST_F(SqliteStoreTest, DatabaseErrorsCarryTheOperationCodeAndWritability) {
  Error error;
  EXPECT_FALSE(store_->executeSQL("INSERT INTO nowhere VALUES (1)", &error));
  EXPECT_EQ(error.domain(), kZIDErrorDomain);
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(error.localizedDescription(),
            "Database operation \"prepare statement\" failed with sqlite code 1 and error message \"no such table: "
            "nowhere\"");
  // An empty operation gets a fixed name. The 1 is not passed in, so it comes from the failed
  // prepare just above.
  EXPECT_EQ(store_->monitorContextForDatabaseOperation(""), "Unknown operation,1,A");
}

// The wanted outcome is that no file is there, so a second call with nothing left to delete also
// returns true.
TEST_F(SqliteStoreTest, CloseAndDeleteRemovesTheFileAndCountsAMissingFileAsDone) {
  EXPECT_TRUE(store_->closeAndDeleteDatabase());
  EXPECT_FALSE(FileManager().fileExistsAtPath(path_));
  EXPECT_TRUE(store_->closeAndDeleteDatabase());
  EXPECT_FALSE(store_->connection().isOpen());
}

}  // namespace

// The trim at the event store's limit finds the oldest rows by rowid while the tracked rows are
// known to fill their range: rows in at the top and out at the bottom keep that known, anything
// else forgets it.
TEST_F(SqliteStoreTest, TrackedRowsKeepTheirRangeOnlyWhileTheyHaveNoGaps) {
  ensureEvents();
  // Tracking starts without a count. The range stays unknown until setTrackedRowCount gives the
  // numbers, which is why each case below begins with an uncounted check.
  store_->trackRowCountOfTable("raw_events");
  auto insert = [&] {
    ASSERT_TRUE(store_->upsertRecord({{"name", "e"}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr));
  };
  auto run = [&](const std::string& sql) { ASSERT_TRUE(store_->executeSQL(sql, nullptr)) << sql; };
  using Range = std::optional<std::pair<int64_t, int64_t>>;
  // Turns the store's answer into an optional pair, which can be compared with the expected ends
  // directly. Empty means that the store does not claim a range without gaps.
  auto range = [&]() -> Range {
    auto tracked = store_->trackedRowIDRange();
    if (!tracked) return std::nullopt;
    return std::make_pair(tracked->lowest, tracked->highest);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    Range after;
  };
  // Each case starts with rowids 1 to 4. A new row takes 5, one above the highest, and gives 1 to
  // 5; deleting rowids up to 2 leaves 3 to 4. Deleting rowid 2 opens a gap. Deleting the newest
  // makes its rowid free to be given out again, and the range is forgotten there too.
  const Case cases[] = {
      {"a row inserted at the top", insert, Range({1, 5})},
      {"the oldest row deleted", [&] { run("DELETE FROM raw_events WHERE rowid = 1"); }, Range({2, 4})},
      {"the oldest rows deleted by range", [&] { run("DELETE FROM raw_events WHERE rowid <= 2"); }, Range({3, 4})},
      {"the oldest out, a new one in",
       [&] {
         run("DELETE FROM raw_events WHERE rowid <= 1");
         insert();
       },
       Range({2, 5})},
      {"a row in the middle deleted", [&] { run("DELETE FROM raw_events WHERE rowid = 2"); }, std::nullopt},
      {"the newest row deleted", [&] { run("DELETE FROM raw_events WHERE rowid = 4"); }, std::nullopt},
      {"every row deleted, then one inserted at rowid 1",
       [&] {
         // Once the table is empty, SQLite starts again at rowid 1, below the numbers tracked so
         // far. The old ends say nothing about the new row, so the range is dropped.
         run("DELETE FROM raw_events WHERE rowid <= 4");
         insert();
       },
       std::nullopt},
      {"a row inserted above a gap",
       [&] { run("INSERT INTO raw_events (rowid, name, timestamp, data) VALUES (9, 'e', 1, x'')"); }, std::nullopt},
      {"a row updated", [&] { run("UPDATE raw_events SET note = 'n' WHERE rowid = 1"); }, std::nullopt},
      {"a rolled-back insert",
       [&] {
         // The store hears of the insert before the rollback takes it back, so what it noted no
         // longer fits the table.
         store_->performTransactionWithError(nullptr, [&] {
           insert();
           return false;
         });
       },
       std::nullopt},
      {"another connection's insert",
       [&] { sqlite3Run(path_, "INSERT INTO raw_events (name, timestamp, data) VALUES ('o', 1, x'')"); }, std::nullopt},
      {"a count without the lowest rowid", [&] { store_->setTrackedRowCount(4, 4); }, std::nullopt},
      {"a count short of its range",
       [&] {
         // Rowids 1, 3 and 4 remain. Three rows cannot fill the range 1 to 4, which has 4 - 1 + 1
         // = 4 places, so the range is not taken up.
         run("DELETE FROM raw_events WHERE rowid = 2");
         store_->setTrackedRowCount(3, 4, 1);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A remade table numbers its rows from 1 again, so the expected rowids hold in every case. It
    // also makes the store forget the count left by the case before.
    run("DROP TABLE IF EXISTS raw_events");
    ensureEvents();
    for (int i = 0; i < 4; ++i) insert();
    EXPECT_FALSE(range()) << "uncounted, " << c.what;
    // The arguments are the count, the highest rowid and the lowest. Leaving out the last, as one
    // of the cases does, gives a count without a range.
    store_->setTrackedRowCount(4, 4, 1);
    ASSERT_EQ(range(), Range({1, 4})) << c.what;
    c.change();
    EXPECT_EQ(range(), c.after) << c.what;
    // Whatever the range, the count itself stays right while it is known.
    if (auto count = store_->trackedRowCount()) {
      EXPECT_EQ(*count, all("SELECT rowid FROM raw_events").size()) << c.what;
    }
  }
}

// A delete run without the per-row hooks must leave the count, the range and the table's version
// as the hooks would have; rows it cannot account for (a trigger's) or a failure forget them.
TEST_F(SqliteStoreTest, TrackedRowsDeletedWithoutTheHooksKeepCountRangeAndVersion) {
  using Range = std::optional<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* what;
    const char* sql;
    std::optional<int64_t> lowestKept;
    std::optional<int64_t> deleted;  // nullopt: the statement fails
    Range after;
    bool counted;  // the count (and the version's writes) still known
  };
  // Each case starts with rowids 1 to 6 and binds 2. "rowid <= ?" deletes 1 and 2, so with 3 as
  // the lowest kept the range is 3 to 6. The odd-rowid case deletes only 1 and keeps 2 to 6. "+ 4"
  // deletes all six, and a lowest of 7 lies above the highest, so no range is left. "- 2" deletes
  // none.
  const Case cases[] = {
      {"the oldest rows, the lowest kept known", "DELETE FROM raw_events WHERE rowid <= ?", 3, 2, Range({3, 6}), true},
      {"the oldest rows, the lowest kept unknown", "DELETE FROM raw_events WHERE rowid <= ?", std::nullopt, 2,
       std::nullopt, true},
      {"rows thinned out", "DELETE FROM raw_events WHERE rowid <= ? AND rowid % 2 != 0", std::nullopt, 1, std::nullopt,
       true},
      {"rows thinned, none left below the kept one", "DELETE FROM raw_events WHERE rowid <= ? AND rowid % 2 != 0", 2, 1,
       Range({2, 6}), true},
      {"every row", "DELETE FROM raw_events WHERE rowid <= ? + 4", 7, 6, std::nullopt, true},
      {"no row", "DELETE FROM raw_events WHERE rowid <= ? - 2", 1, 0, Range({1, 6}), true},
      {"rows and a trigger's", "DELETE FROM raw_events WHERE rowid <= ? + 0", 3, 2, std::nullopt, false},
      {"a failing statement", "DELETE FROM nowhere WHERE rowid <= ?", 3, std::nullopt, std::nullopt, false},
  };
  ensureEvents();
  store_->trackRowCountOfTable("raw_events");
  // The table stays (a statement of a dropped table would be prepared again, which forgets the
  // count): only the trigger case changes the schema, with a text of its own, before the last.
  for (const Case& c : cases) {
    // With the table emptied, the next inserts get rowids 1 to 6 again without the table being
    // dropped.
    ASSERT_TRUE(store_->executeSQL("DELETE FROM raw_events", nullptr));
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(store_->upsertRecord({{"name", "e"}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr));
    // The case is picked by the word in its description, so rewording that text would leave the
    // trigger out and change what the case tests.
    if (std::string(c.what).find("trigger") != std::string::npos) {
      ASSERT_TRUE(store_->executeSQL("CREATE TABLE IF NOT EXISTS deleted (at INTEGER)", nullptr));
      ASSERT_TRUE(store_->executeSQL(
          "CREATE TRIGGER noted AFTER DELETE ON raw_events BEGIN INSERT INTO deleted VALUES (old.rowid); END",
          nullptr));
    }
    store_->setTrackedRowCount(6, 6, 1);
    // Taken after the count is set, so that the difference measured below comes from the delete
    // alone.
    auto before = store_->tableVersion("raw_events");
    ASSERT_TRUE(before) << c.what;
    Error error;
    const Value maxRowID(int64_t{2});
    auto deleted = store_->deleteTrackedRows(c.sql, std::span<const Value>(&maxRowID, 1), c.lowestKept, &error);
    EXPECT_EQ(deleted, c.deleted) << c.what;
    // The error is set exactly when no number is returned. Deleting no rows is a success with 0
    // and leaves the error blank.
    EXPECT_EQ(!deleted, !error.domain().empty()) << c.what;
    auto tracked = store_->trackedRowIDRange();
    EXPECT_EQ(tracked ? Range({tracked->lowest, tracked->highest}) : std::nullopt, c.after) << c.what;
    const auto stored = static_cast<int64_t>(all("SELECT rowid FROM raw_events").size());
    auto count = store_->trackedRowCount();
    auto after = store_->tableVersion("raw_events");
    if (c.counted) {
      EXPECT_EQ(count, stored) << c.what;
      ASSERT_TRUE(after) << c.what;
      EXPECT_EQ(after->epoch, before->epoch) << c.what;
      // The version's writes rise by the number of rows deleted, as they would with one hook call
      // for each row: by 2 for the first case and by 0 when nothing was deleted.
      EXPECT_EQ(after->writes, before->writes + uint64_t(*c.deleted)) << c.what;
    } else {
      EXPECT_FALSE(count) << c.what;
      // When the changes cannot be accounted for, the version must not look the same as before, or
      // a reader would take old results for current ones.
      EXPECT_NE(after, before) << c.what;
    }
    // The hooks hear of rows again: a plain delete of the oldest row keeps the range going.
    store_->setTrackedRowCount(stored, 6);
    ASSERT_TRUE(
        store_->executeSQL("DELETE FROM raw_events WHERE rowid = (SELECT MIN(rowid) FROM raw_events)", nullptr));
    // The delete takes one row if there is one. After the case that deleted every row, MIN(rowid)
    // is null, nothing matches and the count stays 0.
    EXPECT_EQ(store_->trackedRowCount(), stored > 0 ? stored - 1 : 0) << c.what;
  }
}

// An equal version must mean an unchanged table, so the store may report a change that did not
// happen but must not miss one that did.
TEST_F(SqliteStoreTest, TableVersionChangesWheneverTheTableMayHaveChanged) {
  ensureEvents();
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE other (x INTEGER)", nullptr));
  auto insert = [&](const char* name) {
    return store_->upsertRecord({{"name", name}, {"timestamp", 1}, {"data", Data{}}}, "raw_events", nullptr);
  };
  ASSERT_TRUE(insert("a") && insert("b"));
  struct Case {
    const char* what;
    std::function<void()> change;
    bool changes;
  };
  // The cases share one table and run in this order: the delete removes the row "c" that the
  // insert case added, and the updates need rows that are still there. Keep the order when adding
  // cases.
  std::vector<Case> cases = {
      {"a read", [&] { all("SELECT * FROM raw_events"); }, false},
      {"a write to another table",
       [&] {
         store_->upsertRecord({{"x", 1}}, "other", nullptr);
       },
       false},
      {"a refused write",
       [&] {
         store_->upsertRecord({{"nope", 1}}, "raw_events", nullptr);
       },
       false},
      {"an insert", [&] { insert("c"); }, true},
      {"an update",
       [&] {
         store_->updateRecord({{"note", "n"}}, "raw_events", "name", Value("a"), nullptr);
       },
       true},
      {"a delete", [&] { store_->deleteRecordFromTableWithName("raw_events", "name", Value("c"), nullptr); }, true},
      {"a rolled-back transaction",
       [&] {
         // The block writes only to the other table, yet the version of raw_events changes. A
         // rollback may take back changes to any table, so it counts for all of them.
         store_->performTransactionWithError(nullptr, [&] {
           store_->upsertRecord({{"x", 2}}, "other", nullptr);
           return false;
         });
       },
       true},
      {"a savepoint rolled back in a group",
       [&] {
         // The inner block writes nothing at all. The savepoint's rollback by itself is enough to
         // change the version.
         store_->performGroupTransactionWithError(
             nullptr, [&] { store_->performTransactionWithError(nullptr, [&] { return false; }); });
       },
       true},
      {"another connection's commit", [&] { sqlite3Run(path_, "UPDATE raw_events SET note = 'outside'"); }, true},
      {"a whole-table delete", [&] { store_->deleteAllRecordsFromTableWithName("raw_events", nullptr); }, true},
      {"a dropped and remade table",
       [&] {
         store_->dropTableWithName("raw_events", nullptr);
         ensureEvents();
       },
       true},
  };
  for (const Case& c : cases) {
    // Read anew in each round, so that a case is measured only by its own change and not by those
    // before it.
    auto before = store_->tableVersion("raw_events");
    ASSERT_TRUE(before) << c.what;
    c.change();
    auto after = store_->tableVersion("raw_events");
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(*before != *after, c.changes) << c.what;
  }
  // The versions of two stores never meet, nor do those of one file closed and opened again.
  auto first = store_->tableVersion("raw_events");
  auto second = ZIDSqliteStore::create(path_, nullptr);
  ASSERT_TRUE(second);
  // The file is the same and nothing was written between the two calls. Versions must still
  // differ, since each store counts for itself and equal numbers would mean nothing.
  EXPECT_NE(second->tableVersion("raw_events"), first);
  store_.reset();
  store_ = ZIDSqliteStore::create(path_, nullptr);
  ASSERT_TRUE(store_);
  // The version taken before the close must not match one from after the reopening, since the file
  // could have been changed while no store was watching it.
  EXPECT_NE(store_->tableVersion("raw_events"), first);
}
