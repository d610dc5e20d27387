// Measurement database: file and schema, migration of older files, reset, the generic upsert's
// table limit, the application-metadata row, daily counts and the stored configuration.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "platform/foundation/FileManager.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSchema.h"
#include "sdk/measurement/engine/state/ZIDDailyCounts.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "tests/support/SQLiteFileImageSource.h"

namespace {

// The fixture has already opened the database before the body runs, so the first checks look at a
// file that opening alone produced. The second half closes and reopens it to show that creation
// steps don't run again over existing data.
TEST_F(DatabaseTest, FirstOpenMakesAllTablesAndOneMetadataRowThatASecondOpenKeeps) {
  EXPECT_TRUE(FileManager().fileExistsAtPath(path()));
  // The inner ORDER BY fixes the order that group_concat joins in. SQLite compares names bytewise
  // and '_' sorts before 's', which puts event_filters and event_journals before events. The list
  // is exact, so a table added to the schema has to be added here too.
  EXPECT_EQ(
      sql("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)"),
      "app_metadata,audience_filter_values,conditional_properties,event_filters,event_journals,events,"
      "main_event_params,"
      "property_filters,purchase_transactions,queue,raw_events,raw_events_metadata,subscriptions,user_attributes");
  // The single metadata row has to sit at rowid 1, the key that other tests in this file use to
  // reach it. The times print as 0.0 and not 0 because their columns are REAL.
  EXPECT_EQ(sql("SELECT rowid, last_bundle_index, last_bundle_start_timestamp, last_bundle_end_timestamp FROM "
                "app_metadata"),
            "1|0|0.0|0.0");
  EXPECT_EQ(sql("SELECT type FROM pragma_table_info('raw_events') WHERE name='timestamp'"), "REAL");
  EXPECT_EQ(sql("SELECT group_concat(name) FROM pragma_table_info('event_filters') WHERE pk > 0"),
            "audience_id,filter_id");
  // The file's change counter (header offset 24, big-endian) counts its write transactions: the
  // new file was made in one.
  FILE* file = std::fopen(path().c_str(), "rb");
  ASSERT_TRUE(file);
  unsigned char header[28] = {};
  ASSERT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
  std::fclose(file);
  // The bytes are joined by hand, highest first, so the result doesn't depend on the machine's
  // byte order: 00 00 00 01 gives 1. A 2 would mean that creation was split over two commits, and
  // a process killed between them could leave half a schema behind.
  EXPECT_EQ((header[24] << 24) | (header[25] << 16) | (header[26] << 8) | header[27], 1);

  Error error;
  // The start time is passed before the end time, while the table declares the end column first.
  // Two different values, 10.5 and 20.5, make a swap of the two visible after the reopen.
  ASSERT_TRUE(database_->updateAppMetadata(ZIDAppMetadata::initWithLastBundleIndex(7, 10.5, 20.5), &error))
      << error.description();
  // The old object has to be gone before the reopen, so that the values below come from the file
  // and not from anything it held in memory.
  database_.reset();
  open();
  auto metadata = database_->queryAppMetadata(&error);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->lastBundleIndex(), 7);
  EXPECT_EQ(metadata->lastBundleStartTimestamp(), 10.5);
  EXPECT_EQ(metadata->lastBundleEndTimestamp(), 20.5);
  // A second open that inserted its starting row again would give 2 here, even if the query above
  // still happened to return the right row.
  EXPECT_EQ(sql("SELECT count(*) FROM app_metadata"), "1");
}

// A missing file is written from an image of what making the schema by SQL writes, and opened
// without writing anything more; the image is checked here against a file made by SQL.
TEST_F(DatabaseTest, NewFileIsWrittenFromAnImageOfWhatSQLMakes) {
  std::string bySQLPath = path() + "-by-sql";
  auto bySQL = std::make_shared<ZIDDatabase>(ZIDDatabase::Token{}, config_);
  // This has to come before the initialize call, which is where a missing file gets made. Without
  // an image, that call builds the schema by SQL, the reference for everything compared below.
  bySQL->setNewFileImage(nullptr);
  Error error;
  ASSERT_TRUE(bySQL->initializeDatabaseResourcesWithContext("Init", bySQLPath, &error)) << error.description();
  // Dropping the only owner closes the connection, so the file is complete and at rest when its
  // bytes are read.
  bySQL.reset();
  auto made = FileManager::readData(bySQLPath);
  ASSERT_TRUE(made);
  // This runs before the comparisons, so a changed schema can still have its new image written
  // although the checks below then fail against the image built into this binary.
  ASSERT_TRUE(writeSQLiteFileImageSourceWhenAsked(
      *made,
      "// A new measurement database file as opening a missing one makes it by SQL. Written by the database\n"
      "// tests (ZIDDatabaseTest.cpp, NewFileIsWrittenFromAnImageOfWhatSQLMakes), which check it against\n"
      "// such a file: CORV_WRITE_DATABASE_IMAGE=<this file> has them write it again after the schema changed.\n"));
  Data image = ZIDDatabaseNewFileImage().bytes();
  // The header names the release of SQLite that last wrote the file (bytes 96 to 99): an update of
  // the library changes that word alone, and any release reads a file that names another.
  ASSERT_EQ(image.size(), made->size());
  // Only the version word is taken over from the SQL-made file. With every other byte from the
  // image, a difference anywhere else, even in the change counter, fails the comparison.
  Data expected = image;
  std::copy(made->begin() + 96, made->begin() + 100, expected.begin() + 96);
  EXPECT_TRUE(expected == *made) << "The schema or SQLite's file layout changed: run this test with "
                                    "CORV_WRITE_DATABASE_IMAGE=<source>/sdk/measurement/engine/database/"
                                    "ZIDDatabaseFileImage.inc and build again";
  // Here the version word is not masked. A commit by SQLite would change the counter and that word
  // in the header, so exact equality shows that the fixture's open only put the image in place and
  // wrote nothing after it.
  EXPECT_TRUE(FileManager::readData(path()) == image);

  // The image is not synced before the first commit into it: a loss of power before that can leave
  // its blocks unwritten (zeros), a file that the next open replaces by the image.
  database_.reset();
  // The zeros have the length of a whole image, so the file is neither missing nor empty and its
  // size gives nothing away. The open has to notice from the content that no database is in it.
  ASSERT_TRUE(FileManager::writeData(Data(image.size(), 0), path(), false));
  open();
  EXPECT_TRUE(FileManager::readData(path()) == image);
}

// Covers names, declared types and order, but not NOT NULL, defaults or keys. The declared type
// matters beyond documentation: SQLite derives a column's affinity from it, which decides how a
// stored number is converted.
TEST_F(DatabaseTest, EveryTableHasItsColumnsInOrderWithTheirTypes) {
  const std::vector<std::pair<const char*, const char*>> tables = {
      {"app_metadata",
       "last_bundle_index:INTEGER,last_bundle_end_timestamp:REAL,last_bundle_start_timestamp:REAL,day:INTEGER,"
       "daily_conversions_count:INTEGER,daily_events_count:INTEGER,daily_public_events_count:INTEGER,"
       "daily_error_events_count:INTEGER,remote_config_data:BLOB,remote_config_timestamp:REAL,"
       "daily_real_time_conversion_events_count:INTEGER,daily_real_time_dcu_events_count:INTEGER"},
      {"raw_events_metadata", "metadata_fingerprint:INTEGER,metadata:BLOB"},
      {"raw_events", "name:TEXT,timestamp:REAL,metadata_fingerprint:INTEGER,data:BLOB,is_realtime:INTEGER"},
      {"events", "name:TEXT,lifetime_count:INTEGER,current_bundle_count:INTEGER,last_fire_timestamp:REAL,"
                 "last_bundled_timestamp:REAL,last_sampled_complex_event_id:INTEGER,last_sampling_rate:INTEGER,"
                 "last_exempt_from_sampling:INTEGER,last_bundled_day:INTEGER,current_session_count:INTEGER"},
      {"user_attributes", "name:TEXT,set_timestamp:REAL,value:BLOB,origin:TEXT"},
      {"queue", "data:BLOB,bundle_end_timestamp:REAL,is_realtime:INTEGER,retry_count:INTEGER"},
      {"event_filters", "audience_id:INTEGER,filter_id:INTEGER,event_name:TEXT,data:BLOB,session_scoped:INTEGER"},
      {"property_filters", "audience_id:INTEGER,filter_id:INTEGER,property_name:TEXT,data:BLOB,session_scoped:INTEGER"},
      {"audience_filter_values", "audience_id:INTEGER,current_results:BLOB,previous_results:BLOB"},
      {"purchase_transactions", "fingerprint:TEXT"},
      {"subscriptions", "subscription_id:TEXT"},
      {"conditional_properties",
       "name:TEXT,origin:TEXT,value:BLOB,creation_timestamp:REAL,active:INTEGER,trigger_timeout:REAL,"
       "triggered_timestamp:REAL,time_to_live:REAL,trigger_event_name:TEXT,timed_out_event:BLOB,triggered_event:BLOB,"
       "expired_event:BLOB"},
      {"main_event_params", "event_id:INTEGER,children_to_process:INTEGER,main_event:BLOB"},
      {"event_journals", "name:TEXT,stored_sequence:INTEGER"},
  };
  for (const auto& [table, columns] : tables) {
    EXPECT_EQ(sql(std::string("SELECT group_concat(name || ':' || type) FROM pragma_table_info('") + table + "')"),
              columns)
        << table;
  }
}

// Two kinds of upgrade are covered: a column whose type changed, which needs its rows carried
// over, and columns that are absent, which must read as defaults. Tables missing altogether, such
// as queue, are not looked at here.
TEST_F(DatabaseTest, OlderFileIsMigratedAndMissingAddOnColumnsReadAsDefaults) {
  database_.reset();
  // The fixture made a current file at this path. It must go first, or the CREATE TABLE statements
  // below would fail on tables that already exist.
  ASSERT_TRUE(FileManager().removeItemAtPath(path()));
  // A file of an older release: integer event times, no add-on columns anywhere.
  sql("CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, metadata_fingerprint INTEGER NOT "
      "NULL, data BLOB NOT NULL); INSERT INTO raw_events VALUES ('_e', 1700000000, 5, x'00'); "
      "INSERT INTO raw_events VALUES ('_s', 1700000001, 5, x'00'); "
      "CREATE TABLE app_metadata (last_bundle_index INTEGER NOT NULL, last_bundle_end_timestamp REAL NOT NULL); "
      "INSERT INTO app_metadata VALUES (3, 12.0); "
      "CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT NULL, current_bundle_count "
      "INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL); INSERT INTO events VALUES ('_e', 4, 2, 99.5);");
  open();
  EXPECT_EQ(sql("SELECT type FROM pragma_table_info('raw_events') WHERE name='timestamp'"), "REAL");
  // Both rows survive in their order, and the integer 1700000000 now reads as 1700000000.0. The
  // suffix proves that the stored values were converted, not just the declared type.
  EXPECT_EQ(sql("SELECT group_concat(name || '@' || timestamp, ',') FROM raw_events"),
            "_e@1700000000.0,_s@1700000001.0");
  // No table of that name may stay behind once the rows are in the new raw_events, otherwise the
  // file would carry the old events a second time.
  EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name='raw_events_old'"), "0");

  Error error;
  auto metadata = database_->queryAppMetadata(&error);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->lastBundleIndex(), 3);
  // The old table had no start column, so the start reads as 0.0 while the stored index 3 is kept.
  EXPECT_EQ(metadata->lastBundleStartTimestamp(), 0.0);
  auto counts = database_->dailyCounts(&error);
  ASSERT_TRUE(counts);
  // With no day stored, the counts are dated today and not day 0. They are therefore valid zero
  // counts for the current day.
  EXPECT_EQ(counts->day(), ZIDDayNumber(now(), config_->midnightOffset()));
  EXPECT_EQ(*counts, ZIDDailyCounts(counts->day(), 0, 0, 0, 0, 0, 0));
  auto aggregates = database_->eventAggregatesWithName("_e", &error);
  ASSERT_TRUE(aggregates);
  EXPECT_EQ(aggregates->lifetimeCount(), 4);
  // The rate is the one default here that isn't zero or empty: an event without a stored rate
  // reads as 1. The lifetime count of 4 shows that the existing row was extended and not replaced.
  EXPECT_EQ(aggregates->lastSamplingRate(), 1);
  EXPECT_FALSE(aggregates->lastExemptFromSampling());
  EXPECT_EQ(aggregates->lastBundledDay(), 0);
  EXPECT_EQ(aggregates->currentSessionCount(), 0);
  // A missing id reads as no value. It must not become 0, which a caller could take for a real id.
  EXPECT_FALSE(aggregates->lastSampledComplexEventID());
}

TEST_F(DatabaseTest, ACheckedFileIsCheckedAgainOnceAnotherProgramChangedItsSchema) {
  // The first open marked the file as checked; another program then takes an add-on column away.
  database_.reset();
  // The ALTER TABLE runs through the test's own SQL helper while no database object is open.
  // SQLite also raises the schema cookie in the file header with such a change, so the file is no
  // longer in the state that was checked.
  sql("ALTER TABLE queue DROP COLUMN retry_count");
  open();
  // Opening put the column back. Had the earlier mark been trusted, the column would still be
  // missing and any statement naming retry_count would fail.
  EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('queue') WHERE name = 'retry_count'"), "1");
}

TEST_F(DatabaseTest, UnmigratableFileIsDeletedAndCreationFails) {
  database_.reset();
  ASSERT_TRUE(FileManager().removeItemAtPath(path()));
  // The extra column is not part of the queue schema, and it is NOT NULL without a default, so an
  // insert that doesn't name it could never succeed. Adding the missing columns can't repair such
  // a table.
  sql("CREATE TABLE queue (data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL, foreign_column TEXT NOT NULL)");
  EngineLogCapture log;
  Error error;
  // The failing call removes the file itself, and its stored data with it. That is what lets the
  // same call succeed at the end of this test.
  EXPECT_FALSE(ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, config_, &error));
  EXPECT_TRUE(log.hasCode(12047));
  EXPECT_TRUE(log.hasCode(12002));
  EXPECT_FALSE(FileManager().fileExistsAtPath(path()));
  // The engine's second attempt starts from an empty file.
  EXPECT_TRUE(ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, config_, &error));
}

// SQLite itself accepts an empty file name and opens a temporary database that vanishes on close.
// The refusal keeps such a database from being used as if it stored anything.
TEST_F(DatabaseTest, EmptyNameIsRefused) {
  Error error;
  EXPECT_FALSE(ZIDDatabase::initWithDatabaseName("", config_, &error));
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.localizedDescription(), "Received empty database name in init");
}

TEST_F(DatabaseTest, ResetLeavesAnEmptyUsableDatabaseAtTheSamePath) {
  Error error;
  ASSERT_TRUE(database_->insertRawEvent(event("_e", now()), 1, false, &error)) << error.description();
  ASSERT_TRUE(database_->updateAppMetadata(ZIDAppMetadata::initWithLastBundleIndex(4, 1, 2), &error));
  // The same object stays in use after the reset, so its connection has to lead to the new, empty
  // database. The checks below use it without another open().
  ASSERT_TRUE(database_->reset(&error)) << error.description();
  EXPECT_EQ(database_->databasePath(), path());
  EXPECT_EQ(database_->isRawEventsTableEmpty(&error), true);
  // The metadata row exists again with its starting index 0 instead of 4. A reset that left the
  // table without a row would make this dereference a null pointer.
  EXPECT_EQ(database_->queryAppMetadata(&error)->lastBundleIndex(), 0);
  EXPECT_TRUE(database_->insertRawEvent(event("_e", now()), 1, false, &error));
  // This count is read from the path by the SQL helper, not through database_. It shows that the
  // insert reached the file at that path, and that the event from before the reset is gone.
  EXPECT_EQ(sql("SELECT count(*) FROM raw_events"), "1");
}

TEST_F(DatabaseTest, UpsertRefusesNewKeysOnlyWhenTheTableIsFull) {
  Error error;
  ZIDRecord second{{"rowid", "2"}, {"last_bundle_index", 1}, {"last_bundle_end_timestamp", 0.0}};
  // The limit of 1 is already reached by the row that creation made. Key 2 matches no row, so it
  // would need an insert and is refused.
  EXPECT_FALSE(database_->upsertDataType(second, kZIDAppMetadataTable, "rowid", Value("2"), 1, &error));
  EXPECT_EQ(error.code(), 2);
  EXPECT_EQ(error.localizedDescription(), "Failed to insert data type. Table is full");
  ZIDRecord first{{"rowid", "1"}, {"last_bundle_index", 9}, {"last_bundle_end_timestamp", 0.0}};
  // Same limit, same full table, but key 1 exists and the upsert becomes an update. The limit
  // counts rows and must not stop changes to those already there.
  EXPECT_TRUE(database_->upsertDataType(first, kZIDAppMetadataTable, "rowid", Value("1"), 1, &error));
  EXPECT_EQ(sql("SELECT group_concat(last_bundle_index) FROM app_metadata"), "9");

  // Unlike the upsert, a plain update never creates a row: a key that matches nothing is reported
  // as an error rather than passing as a change of zero rows.
  EXPECT_FALSE(
      database_->updateDataType({{"last_bundle_index", 1}}, kZIDAppMetadataTable, "rowid", Value("5"), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to update record. Item doesn't exist");
}

TEST_F(DatabaseTest, GenericReadsReportUnconvertibleRowsAndRefuseOutsideNames) {
  Error error;
  // The row exists but the converter returns null for it. The whole read then fails, so a caller
  // isn't handed a list with a row silently left out.
  auto none = database_->dataTypesFromTableWithName(kZIDAppMetadataTable, "rowid", Value("1"), &error,
                                                    [](const ZIDRecord&) { return std::shared_ptr<int>(); });
  EXPECT_FALSE(none);
  EXPECT_EQ(error.localizedDescription(), "Failed to initialize data types from dictionaries");
  // No row has key 7, which is a successful read with an empty list, distinct from the null of a
  // failure. The converter here would return an object, so a stray call would show up as an
  // element.
  auto empty = database_->dataTypesFromTableWithName(kZIDAppMetadataTable, "rowid", Value("7"), &error,
                                                     [](const ZIDRecord&) { return std::make_shared<int>(1); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // SQL can bind values but not table names, so a name has to be checked before it becomes part of
  // a statement. The count below shows that the second statement hidden in this one never ran.
  EXPECT_FALSE(database_->recordsFromTableWithName("app_metadata; DROP TABLE queue", "rowid", Value(1), &error));
  EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name='queue'"), "1");
}

TEST_F(DatabaseTest, DailyCountsStartAtTodayAndRoundTrip) {
  Error error;
  int32_t today = ZIDDayNumber(now(), config_->midnightOffset());
  auto counts = database_->dailyCounts(&error);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, ZIDDailyCounts(today, 0, 0, 0, 0, 0, 0));
  // Six different numbers, so that two columns exchanged on writing or reading can't cancel out.
  // The raw query below ties the last two arguments to their columns: 5 for conversions and 6 for
  // dcu events.
  ASSERT_TRUE(database_->updateDailyCounts(ZIDDailyCounts(today, 1, 2, 3, 4, 5, 6), &error));
  EXPECT_EQ(*database_->dailyCounts(&error), ZIDDailyCounts(today, 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(sql("SELECT daily_real_time_conversion_events_count, daily_real_time_dcu_events_count FROM app_metadata"),
            "5|6");
  // No counts at all is an error of its own, code 3, and not a request to set the counts to zero.
  EXPECT_FALSE(database_->updateDailyCounts(std::nullopt, &error));
  EXPECT_EQ(error.code(), 3);
}

// Inside a group the daily counts reach the row once, at the group's end: an event's savepoint
// undone (answering no or raising) takes its change of the counts along, and so does a transaction
// that SQLite abandoned, after which the counts are read from the file again.
TEST_F(DatabaseTest, GroupDailyCountsReachTheRowAtItsEndWithoutWhatWasUndone) {
  Error error;
  const int32_t today = ZIDDayNumber(now(), config_->midnightOffset());
  // Only the third argument varies. It is the one that allEventsCount() returns and that the
  // daily_events_count column stores.
  auto counts = [&](int32_t all) { return ZIDDailyCounts(today, 0, all, 0, 0, 0, 0); };
  // Each write is a performTransaction of its own, nested in the group below. The update comes
  // before keep in the condition, so with keep false the counts are changed first and undone
  // afterwards.
  auto write = [&](int32_t all, bool keep) {
    return database_->performTransaction([&] { return database_->updateDailyCounts(counts(all), nullptr) && keep; });
  };
  auto held = [&] { return database_->dailyCounts(&error)->allEventsCount(); };
  std::vector<int32_t> seen;
  // Traced: 1 is kept; 2 is written but answered with no, so 1 returns; 3 is written before the
  // throw, so 1 returns again; 4 is kept. The undone steps must not end the group, which still
  // succeeds and stores only the 4.
  ASSERT_TRUE(database_->performGroupTransaction([&] {
    EXPECT_TRUE(write(1, true));
    seen.push_back(held());
    EXPECT_FALSE(write(2, false));
    seen.push_back(held());
    // The exception stops inside performTransaction and comes out as false. If it escaped, it
    // would leave the group's lambda and undo the kept 1 as well.
    EXPECT_FALSE(database_->performTransaction([&]() -> bool {
      database_->updateDailyCounts(counts(3), nullptr);
      throw std::runtime_error("boom");
    }));
    seen.push_back(held());
    EXPECT_TRUE(write(4, true));
    seen.push_back(held());
  }));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 1, 1, 4}));
  EXPECT_EQ(sql("SELECT daily_events_count FROM app_metadata"), "4");

  seen.clear();
  ASSERT_TRUE(database_->performGroupTransaction([&] {
    EXPECT_TRUE(write(5, true));
    // What SQLite does on some I/O errors or a full disk: the whole transaction is rolled back.
    EXPECT_FALSE(database_->performTransaction([&] {
      database_->updateDailyCounts(counts(6), nullptr);
      // The ROLLBACK succeeds, so the lambda answers yes, yet the call must return false: the
      // transaction that held its savepoint no longer exists and there is nothing left to keep.
      return database_->store()->executeSQL("ROLLBACK", nullptr);
    }));
    seen.push_back(held());
    EXPECT_TRUE(write(held() + 1, true));
  }));
  // The answer is 4, the value the first group committed. Going back only to the 5 held before the
  // savepoint would be wrong, because the rollback discarded that write too.
  EXPECT_EQ(seen, (std::vector<int32_t>{4}));
  // This 5 is the later write of held() + 1, made after the rollback. It had to reach the file
  // although the transaction the group began with was gone.
  EXPECT_EQ(sql("SELECT daily_events_count FROM app_metadata"), "5");
  EXPECT_EQ(held(), 5);
}

// The daily counts, the user properties, the event aggregates and the newest stored metadata are
// kept in memory between the reads of one database object: what it answers is what the file
// holds, whoever changed the file.
TEST_F(DatabaseTest, KeptRowsAnswerAsTheFileDoesWhoeverChangedIt) {
  Error error;
  const int32_t today = ZIDDayNumber(now(), config_->midnightOffset());
  auto property = [](const std::string& name, int64_t value) {
    return ZIDUserAttribute::initWithOrigin("app", name, ZIDValue::initWithInt64(value), 1700000000);
  };
  auto describe = [](const std::shared_ptr<ZIDEventAggregates>& a) {
    if (!a) return std::string("none");
    return a->name() + " " + std::to_string(a->lifetimeCount()) + " " + std::to_string(a->currentBundleCount()) + " " +
           std::to_string(a->currentSessionCount()) + " " + std::to_string(a->lastFireTimestamp()) + " " +
           std::to_string(a->lastBundledTimestamp()) + " " +
           std::to_string(a->lastSampledComplexEventID().value_or(0)) + " " + std::to_string(a->lastSamplingRate()) +
           " " + std::to_string(a->lastExemptFromSampling()) + " " + std::to_string(a->lastBundledDay());
  };
  auto properties = [](ZIDDatabase& database) {
    std::string names;
    auto all = database.userAttributesIncludingInternal(true, nullptr);
    for (const auto& p : *all) names += p->name() + "=" + std::to_string(p->value()->int64Value()) + " ";
    return names;
  };
  // A second object on the same file: another connection, which has kept nothing yet.
  auto other = ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, config_, &error);
  ASSERT_TRUE(other) << error.description();
  // A newly opened object has kept nothing, so its answers come from the file and serve as the
  // reference. A failed ASSERT in here leaves only this lambda; the test itself goes on to the
  // next step.
  auto sameAsTheFile = [&](const char* step) {
    auto fresh = ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, config_, nullptr);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*database_->dailyCounts(&error), *fresh->dailyCounts(&error)) << step;
    EXPECT_EQ(properties(*database_), properties(*fresh)) << step;
    EXPECT_EQ(database_->hasConditionalUserProperties(&error), fresh->hasConditionalUserProperties(&error)) << step;
    EXPECT_EQ(database_->publicEventCount(&error), fresh->publicEventCount(&error)) << step;
    // "missing" has no row, so it covers a kept answer of "no such event", which must match the
    // file as well as found rows do.
    for (const char* name : {"level_up", "_e", "missing"}) {
      EXPECT_EQ(describe(database_->eventAggregatesWithName(name, &error)),
                describe(fresh->eventAggregatesWithName(name, &error)))
          << step << ": " << name;
    }
  };

  // The setters below give each remaining field a value unlike its default, so a field lost while
  // the aggregates are kept or copied changes the described text.
  auto levelUp = ZIDEventAggregates::initWithName("level_up", 5, 2, 3, 100.25);
  levelUp->setLastBundledTimestamp(50.5);
  levelUp->setLastSampledComplexEventID(-9);
  levelUp->setLastSamplingRate(10);
  levelUp->setLastExemptFromSampling(true);
  levelUp->setLastBundledDay(19000);
  ASSERT_TRUE(database_->updateDailyCounts(ZIDDailyCounts(today, 1, 2, 3, 4, 5, 6), &error));
  ASSERT_TRUE(database_->updateEventAggregates(levelUp, &error));
  ASSERT_TRUE(database_->updateEventAggregates(ZIDEventAggregates::initWithName("_e", 1, 1, 1, 1.0), &error));
  ASSERT_TRUE(database_->updateUserAttribute(property("a", 1), &error));
  auto conditional = [](const std::string& name) {
    ZIDConditionalUserProperty property;
    property.name = name;
    property.origin = "app";
    property.value = ZIDValue::initWithInt64(1);
    return property;
  };
  // Reading now lets the object keep the answer that no conditional property exists. The insert
  // right after has to overturn that answer.
  sameAsTheFile("none yet");
  ASSERT_TRUE(database_->updateConditionalUserProperty(conditional("c1"), &error));
  sameAsTheFile("written here");
  sameAsTheFile("read again");

  // What a caller is given is its own to change.
  database_->eventAggregatesWithName("level_up", &error)->setLastBundledDay(7);
  // 19000 is the stored day. A 7 would mean that the caller and the database share one object, and
  // that a caller's edit shows in later reads without having been written.
  EXPECT_EQ(database_->eventAggregatesWithName("level_up", &error)->lastBundledDay(), 19000);

  ASSERT_TRUE(other->updateDailyCounts(ZIDDailyCounts(today, 9, 9, 9, 9, 9, 9), &error));
  ASSERT_TRUE(other->updateEventAggregates(ZIDEventAggregates::initWithName("_e", 8, 1, 1, 1.0), &error));
  ASSERT_TRUE(other->updateUserAttribute(property("b", 2), &error));
  ASSERT_TRUE(other->deleteConditionalUserPropertyWithName("c1", &error));
  sameAsTheFile("written by another connection");
  // Fixed values are checked besides the comparison, since two objects that were wrong in the same
  // way would still agree with each other.
  EXPECT_EQ(database_->hasConditionalUserProperties(&error), false);
  EXPECT_EQ(database_->dailyCounts(&error)->allEventsCount(), 9);

  sql("UPDATE app_metadata SET daily_events_count = 40; UPDATE events SET lifetime_count = 41; "
      "DELETE FROM user_attributes WHERE name = 'a'; "
      "INSERT INTO conditional_properties (name, origin, value, creation_timestamp, active, trigger_timeout, "
      "triggered_timestamp, time_to_live) VALUES ('c2', 'app', 1, 0, 0, 0, 0, 0)");
  sameAsTheFile("written by another process");
  EXPECT_EQ(database_->hasConditionalUserProperties(&error), true);
  EXPECT_EQ(database_->dailyCounts(&error)->allEventsCount(), 40);

  // Each kind of kept row is changed inside the transaction. The check before the return requires
  // the deletion to be visible there, so the changed state is known in memory and has to be
  // dropped again when the rollback brings c2 back.
  EXPECT_FALSE(database_->performTransaction([&] {
    database_->updateDailyCounts(ZIDDailyCounts(today, 0, 0, 0, 0, 0, 0), nullptr);
    database_->updateEventAggregates(ZIDEventAggregates::initWithName("level_up", 99, 1, 1, 1.0), nullptr);
    database_->updateUserAttribute(property("c", 3), nullptr);
    database_->deleteConditionalUserPropertyWithName("c2", nullptr);
    EXPECT_EQ(database_->hasConditionalUserProperties(nullptr), false);
    return false;
  }));
  sameAsTheFile("written and rolled back");
  EXPECT_EQ(database_->dailyCounts(&error)->allEventsCount(), 40);

  // The stored metadata: known while its table is unchanged, put back when another removed it.
  int64_t first = 0, again = 0;
  ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(bundle("app-a", 0), &error, &first));
  ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(bundle("app-a", 0), &error, &again));
  EXPECT_EQ(again, first);
  // The id is computed from the encoded bundle, not handed out by the table, so equal metadata
  // gets the same id in any file. The cast is needed because SQLite's integers are signed 64-bit.
  EXPECT_EQ(again, static_cast<int64_t>(zid_64LSBMD5(*bundle("app-a", 0)->protoBuffer())));
  sql("DELETE FROM raw_events_metadata");
  // The object has seen this metadata before, but may not skip the insert on that ground: raw
  // events stored under the fingerprint would then refer to a row that doesn't exist.
  ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(bundle("app-a", 0), &error, &again));
  EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata"), "1");
}

TEST_F(DatabaseTest, MeasurementConfigIsStoredCheckedAndReadBack) {
  Error error;
  EXPECT_FALSE(database_->queryMeasurementConfigWithError(&error));
  // Nothing stored yet is not a failure. The result is null in both cases, so a caller has to look
  // at the error to tell an absent configuration from an unreadable one.
  EXPECT_TRUE(error.domain().empty());
  EXPECT_FALSE(database_->lastRemoteConfigUpdateTimestamp(&error));

  auto config = ZMPBMeasurementConfig::initWithMessageInfo();
  ZMPBSetInt64(config.get(), ZMPBMeasurementConfig::version, 42);
  // A version alone is not enough: without an app ID the configuration is turned away before it is
  // stored.
  EXPECT_FALSE(database_->updateRemoteConfig(config, &error));
  EXPECT_EQ(error.localizedDescription(), "Missing Zoderi app ID in measurement configuration");
  EXPECT_EQ(error.code(), 1);
  ZMPBSetString(config.get(), ZMPBMeasurementConfig::zud_app_id, "1:123:ios:abc");
  ASSERT_TRUE(database_->updateRemoteConfig(config, &error)) << error.description();
  // Storing a configuration also records the time of the update. The separate timestamp call
  // further down moves that time without a new configuration.
  EXPECT_EQ(database_->lastRemoteConfigUpdateTimestamp(&error), now());
  auto stored = database_->queryMeasurementConfigWithError(&error);
  ASSERT_TRUE(stored);
  EXPECT_EQ(ZMPBGetInt64(stored.get(), ZMPBMeasurementConfig::version), 42);
  ASSERT_TRUE(database_->updateRemoteConfigSuccessfulTimestamp(now() + 5, &error));
  EXPECT_EQ(database_->lastRemoteConfigUpdateTimestamp(&error), now() + 5);

  sql("UPDATE app_metadata SET remote_config_data = x'0aff'");
  // Cleared so that the code and text checked below can only come from this read.
  error = Error();
  EXPECT_FALSE(database_->queryMeasurementConfigWithError(&error));
  EXPECT_EQ(error.code(), 2);
  EXPECT_EQ(error.localizedDescription(), "Remote config data is corrupted");
}

TEST_F(DatabaseTest, TransactionsRollBackOnNoAndOnRaiseWithoutRaising) {
  EngineLogCapture log;
  Error error;
  EXPECT_FALSE(database_->performTransaction([&] {
    database_->insertRawEvent(event("_e", now()), 1, false, nullptr);
    return false;
  }));
  EXPECT_TRUE(log.hasCode(12056));
  // The insert happens before the throw, so there is something to undo. The raw events table being
  // empty afterwards covers both this case and the one that answered no.
  EXPECT_FALSE(database_->performTransaction([&]() -> bool {
    database_->insertRawEvent(event("_e", now()), 1, false, nullptr);
    throw std::runtime_error("boom");
  }));
  EXPECT_EQ(database_->isRawEventsTableEmpty(&error), true);
  // A successful transaction after two undone ones shows that neither left the connection inside
  // an open transaction.
  EXPECT_TRUE(
      database_->performTransaction([&] { return database_->insertRawEvent(event("_e", now()), 1, false, nullptr); }));
  EXPECT_EQ(database_->isRawEventsTableEmpty(&error), false);
}

}  // namespace

// A journal's mark is a count of its events stored, or none (0). A mark that damage made something
// else (a negative number, a real, text) is refused with an error, so that a start keeps that
// journal with its events: read as a count, a negative mark had every event taken as stored (all
// lost) and any other none (those stored before the kill stored twice).
TEST_F(DatabaseTest, AJournalMarkThatIsNoCountIsRefused) {
  Error error;
  // A journal without a row reads as 0, a valid answer meaning that none of its events are stored
  // yet. The damaged marks below must not be confused with it.
  EXPECT_EQ(database_->storedJournalSequence("events-unknown.journal", &error), std::optional<uint64_t>(0));
  ASSERT_TRUE(database_->setStoredJournalSequence("events-1.journal", 7, &error)) << error.description();
  EXPECT_EQ(database_->storedJournalSequence("events-1.journal", &error), std::optional<uint64_t>(7));
  // The column is INTEGER, but SQLite converts to it only without loss: 2.5 stays a real and 'abc'
  // stays text, so each mark really is in the file as written. A 2.0 would have become the integer
  // 2 and passed as a count.
  for (const char* mark : {"-1", "2.5", "'abc'"}) {
    SCOPED_TRACE(mark);
    sql(std::string("UPDATE ") + kZIDEventJournalsTable + " SET stored_sequence = " + mark);
    // A new error for each mark, so that a message left by the previous round can't satisfy the
    // check for this one.
    Error damaged;
    EXPECT_EQ(database_->storedJournalSequence("events-1.journal", &damaged), std::nullopt);
    EXPECT_FALSE(damaged.description().empty());
  }
}
