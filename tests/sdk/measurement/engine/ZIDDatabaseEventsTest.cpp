// Measurement database: raw events with their shared metadata, the upload queue, and event
// aggregates with their snapshot.
#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "tests/support/CommandOutput.h"

namespace {

using RawEventsTest = DatabaseTest;

// Metadata is recognised by its encoding, not by the object: the second "app-a" bundle is built
// separately, encodes to the same bytes and so adds no row, while "app-b" gets its own.
TEST_F(RawEventsTest, EventsWithTheSameMetadataShareOneMetadataRow) {
  Error error;
  auto metadataA = bundle("app-a", 0);
  auto metadataB = bundle("app-b", 0);
  EXPECT_TRUE(database_->insertIfNotExistsRawEventMetadata(metadataA, &error));
  EXPECT_TRUE(database_->insertIfNotExistsRawEventMetadata(bundle("app-a", 0), &error));
  EXPECT_TRUE(database_->insertIfNotExistsRawEventMetadata(metadataB, &error));
  EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata"), "2");

  // The fingerprint is derived from the serialized message and cast to a signed number, because
  // SQLite integers are signed 64-bit values. A fingerprint can therefore be negative.
  auto fingerprint = static_cast<int64_t>(zid_64LSBMD5(*metadataA->protoBuffer()));
  auto read = database_->queryRawEventsMetadataWithFingerprint(fingerprint, &error);
  ASSERT_TRUE(read);
  EXPECT_EQ(ZMPBGetString(read.get(), ZMPBMeasurementBundle::app_id), "app-a");
  EXPECT_FALSE(database_->queryRawEventsMetadataWithFingerprint(fingerprint + 1, &error));

  // The event keeps the "app-a" metadata in use. The removal of unused metadata that follows may
  // take "app-b", to which no raw event refers.
  ASSERT_TRUE(database_->insertRawEvent(event("_e", now()), fingerprint, false, &error));
  EXPECT_TRUE(database_->deleteUnusedRawEventsMetadata(&error));
  EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata"), "1");
  EXPECT_EQ(database_->containsRawEventWithMetadataFingerprint(fingerprint, &error), true);
}

// A full metadata table refuses a new encoding; one it holds is still found.
TEST_F(RawEventsTest, FullMetadataTableRefusesNewEncodings) {
  Error error;
  auto held = bundle("app-a", 0);
  ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(held, &error));
  // Adds limit - 1 filler rows to the one held, so the table is exactly full. The small numbers
  // serve as fingerprints and the one-byte metadata is never parsed here.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kZIDRawEventsMetadataTableLimit - 1) +
      ") INSERT INTO raw_events_metadata (metadata_fingerprint, metadata) SELECT i, x'00' FROM n");
  EXPECT_FALSE(database_->insertIfNotExistsRawEventMetadata(bundle("app-b", 0), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert data type. Table is full");
  int64_t fingerprint = 0;
  // An encoding that is already stored needs no new row, so the full table does not matter, and
  // its fingerprint is still handed out to the caller.
  EXPECT_TRUE(database_->insertIfNotExistsRawEventMetadata(held, &error, &fingerprint));
  EXPECT_EQ(fingerprint, static_cast<int64_t>(zid_64LSBMD5(*held->protoBuffer())));
  // One row less, deleted behind the database's back, must be enough for the refused encoding to
  // go in.
  sql("DELETE FROM raw_events_metadata WHERE metadata_fingerprint = 1");
  EXPECT_TRUE(database_->insertIfNotExistsRawEventMetadata(bundle("app-b", 0), &error)) << error.description();
}

TEST_F(RawEventsTest, EventsReadBackWithOriginTimesAndParameterKinds) {
  Error error;
  Value::Array items = {
      Value(Value::Dictionary{{"item_id", text("sku-1")}, {"quantity", integer(2)}, {"price", real(9.5)}}),
      Value(Value::Dictionary{{"item_id", text("sku-2")}})};
  Value::Dictionary parameters{{"items", ZIDValue::wrap(ZIDValue::initWithArray(Value(items)))},
                               {"count", integer(3)},
                               {"ratio", real(0.25)},
                               {"label", text("x")}};
  auto logged = ZIDEvent::initWithOrigin("app", false, "_e", now(), now() - 10.5, parameters);
  ASSERT_TRUE(logged);
  // No metadata row with fingerprint 77 exists: writing and reading raw events does not depend on
  // one.
  ASSERT_TRUE(database_->insertRawEvent(logged, 77, true, &error)) << error.description();
  EXPECT_EQ(sql("SELECT name, metadata_fingerprint, is_realtime FROM raw_events"), "_e|77|1");
  // The stored encoding carries no name.
  auto stored =
      ZMPBEvent::initWithBuffer(database_->store()
                                    ->recordsForQueryParameterValues("SELECT data FROM raw_events", {}, nullptr)
                                    ->front()["data"]
                                    .asData());
  ASSERT_TRUE(stored);
  // The name has a column of its own in the row, and reading the event back has to put it in
  // again, as the check of "_e" below shows.
  EXPECT_FALSE(ZMPBHasField(stored.get(), ZMPBEvent::name));

  auto events = database_->rawEventsWithMetadataFingerprint(77, &error);
  ASSERT_TRUE(events && events->size() == 1);
  const auto& raw = events->front();
  EXPECT_EQ(raw->metadataFingerprint(), 77);
  EXPECT_EQ(raw->rawEvent()->origin(), "app");
  EXPECT_EQ(raw->rawEvent()->name(), "_e");
  EXPECT_EQ(raw->rawEvent()->timestamp(), now());
  EXPECT_EQ(raw->rawEvent()->previousTimestamp(), now() - 10.5);
  const auto& read = raw->rawEvent()->parameters();
  // The kinds are checked along with the values, here and inside the items, since an integer that
  // came back as a double would still compare equal as a number.
  EXPECT_TRUE(ZIDValueView::of(read["count"])->isInt64());
  EXPECT_EQ(ZIDValueView::of(read["ratio"])->doubleValue(), 0.25);
  EXPECT_EQ(ZIDValueView::of(read["label"])->stringValue(), "x");
  auto readItems = ZIDValueView::of(read["items"]);
  ASSERT_TRUE(readItems && readItems->isArray());
  ASSERT_EQ(readItems->arrayValue().size(), 2u);
  const auto& first = readItems->arrayValue()[0].asDictionary();
  EXPECT_EQ(ZIDValueView::of(first["item_id"])->stringValue(), "sku-1");
  EXPECT_TRUE(ZIDValueView::of(first["quantity"])->isInt64());
  EXPECT_EQ(ZIDValueView::of(first["quantity"])->int64Value(), 2);
  EXPECT_TRUE(ZIDValueView::of(first["price"])->isDouble());
  EXPECT_EQ(ZIDValueView::of(first["price"])->doubleValue(), 9.5);
}

// The rows are encoded one after another through the same buffer: each holds its own event's bytes
// whatever the one before held, a longer one or one too large for the buffer to be kept.
TEST_F(RawEventsTest, EachRowHoldsItsOwnEncodingWhateverTheRowBeforeHeld) {
  // 200 items with a padding of 100 characters each come to more than 20,000 bytes, enough to pass
  // the 16 KiB that the size check below asks for.
  Value::Array items;
  for (int i = 0; i < 200; ++i)
    items.push_back(Value(Value::Dictionary{{"item_id", text("sku-" + std::to_string(i) + std::string(100, 'x'))}}));
  // The order matters: a short encoding follows a longer one, an event without parameters follows
  // the very large one, and an ordinary one comes last. Bytes left over from the row before would
  // show as a difference from storedEncoding().
  const std::vector<std::shared_ptr<ZIDEvent>> events = {
      event("_many", now(), {{"a", integer(1)}, {"b", text("bee")}, {"c", real(2.5)}, {"d", integer(-4)}}),
      event("_one", now() + 1, {{"a", integer(7)}}),
      event("_items", now() + 2, {{"items", ZIDValue::wrap(ZIDValue::initWithArray(Value(items)))}}),
      event("_none", now() + 3, {}),
      event("_two", now() + 4, {{"label", text("after the large one")}, {"n", integer(2)}}),
  };
  Error error;
  for (const auto& logged : events) {
    ASSERT_TRUE(logged);
    ASSERT_TRUE(database_->insertRawEvent(logged, 1, false, &error)) << error.description();
  }
  // Rowid order is the order of insertion, which lets row i be compared with events[i].
  auto rows =
      database_->store()->recordsForQueryParameterValues("SELECT data FROM raw_events ORDER BY rowid", {}, nullptr);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), events.size());
  EXPECT_GT((*rows)[2]["data"].asData().size(), size_t{16 * 1024});
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ((*rows)[i]["data"].asData(), events[i]->storedEncoding()) << events[i]->name();
}

// The insert binds again only a fingerprint or realtime mark that changed: each row holds its
// event's own, in a run of equal ones, after a change and after the database was made anew.
TEST_F(RawEventsTest, EachRowHoldsItsOwnFingerprintAndRealtimeMark) {
  Error error;
  // The runs change one value at a time: first nothing, then only the mark, then only the
  // fingerprint, and at last the fingerprint goes back to 77. A binding wrongly left in place
  // would give a row the values of its neighbour.
  const std::vector<std::pair<int64_t, bool>> rows = {{77, true}, {77, true}, {77, false}, {78, false}, {77, false}};
  auto insertAll = [&] {
    for (const auto& [fingerprint, realtime] : rows)
      ASSERT_TRUE(database_->insertRawEvent(event("_e", now()), fingerprint, realtime, &error)) << error.description();
  };
  const std::string stored = "77|1,77|1,77|0,78|0,77|0";
  const std::string query =
      "SELECT group_concat(metadata_fingerprint || '|' || is_realtime) FROM (SELECT * FROM raw_events ORDER BY rowid)";
  insertAll();
  EXPECT_EQ(sql(query), stored);
  // The last row before the reset had 77|0 and the first one after it needs 77|1, so what was
  // remembered about the bound values must not survive the new database.
  ASSERT_TRUE(database_->reset(&error)) << error.description();
  insertAll();
  EXPECT_EQ(sql(query), stored);
}

TEST_F(RawEventsTest, RowConversionErrors) {
  Error error;
  auto noOrigin = ZMPBEvent::initWithMessageInfo();
  ZMPBSetInt64(noOrigin.get(), ZMPBEvent::timestamp_millis, 1000);
  // The record has all that a row needs except an origin inside the encoded event, so the
  // conversion gets past the row ID and the parsing and fails at the origin.
  ZIDRecord record{{"rowid", 1}, {"name", "_e"}, {"timestamp", 1.0}, {"data", *noOrigin->protoBuffer()}};
  EXPECT_FALSE(database_->rawEventDataFromDictionary(&record, &error));
  EXPECT_EQ(error.code(), 2);
  EXPECT_EQ(error.localizedDescription(), "Cannot create an event from database. Missing origin parameter");
  record.set("data", Data{0xff, 0xff});
  EXPECT_FALSE(database_->rawEventDataFromDictionary(&record, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to parse event from data");
  // The data is still unreadable at this point, yet the error is about the row ID: that check
  // comes before the parsing.
  record.remove("rowid");
  EXPECT_FALSE(database_->rawEventDataFromDictionary(&record, &error));
  EXPECT_EQ(error.localizedDescription(), "Unable to find row ID in the database dictionary");

  // A corrupt row is skipped by the batch read; the others still come.
  ASSERT_TRUE(database_->insertRawEvent(event("_a", now()), 5, false, &error));
  // Written over another connection, because insertRawEvent would encode a proper event. The bytes
  // are the ones that failed to parse above, placed between two good rows to show that the read
  // goes on after the bad one.
  sql("INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES ('_b', 1, 5, x'ffff')");
  ASSERT_TRUE(database_->insertRawEvent(event("_c", now()), 5, false, &error));
  auto events = database_->rawEventsWithMetadataFingerprint(5, &error);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1]->rawEvent()->name(), "_c");
}

TEST_F(RawEventsTest, FilterBlockEndsTheReadAtItsFirstNo) {
  Error error;
  for (const char* name : {"_a", "_b", "_c"})
    ASSERT_TRUE(database_->insertRawEvent(event(name, now()), 9, false, &error));
  // A block that refuses the first row gives an empty list, not a null result, which is kept for
  // failure. The index counts from 0, so index < 2 below lets two rows through.
  auto none = database_->rawEventsWithMetadataFingerprint(9, &error, [](size_t, const ZIDRecord&) { return false; });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto two =
      database_->rawEventsWithMetadataFingerprint(9, &error, [](size_t index, const ZIDRecord&) { return index < 2; });
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST_F(RawEventsTest, TrimKeepsTheNewestEventsUnderTheLimit) {
  settings_->maxEvents = 3;
  Error error;
  // The trim runs before the insert and leaves room for one more, so at a limit of 3 it keeps two
  // rows and the new event makes three. After seven writes the last three remain.
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(database_->deleteRawEventsOverAbsoluteLimit(&error));
    ASSERT_TRUE(database_->insertRawEvent(event("_e" + std::to_string(i), now()), 1, false, &error));
  }
  EXPECT_EQ(sql("SELECT group_concat(name) FROM raw_events"), "_e4,_e5,_e6");
}

// A group's trim of many rows deletes most of them in a sparse pattern first, then the rest: it
// must keep the newest rows, leave the rowid range of the rest known for the next group's trim,
// and keep the newest time right.
TEST_F(RawEventsTest, GroupTrimOfManyRowsKeepsTheNewestAndTheirRange) {
  settings_->maxEvents = 600;
  Error error;
  const double t = now();
  int written = 0;
  // Makes room and inserts once per event, all inside one group transaction. The counter written
  // runs on across groups, so event n is named "_e" + n, has time t + n and, as rowids begin at 1,
  // lands at rowid n + 1.
  auto group = [&](int events) {
    ASSERT_TRUE(database_->performGroupTransaction([&] {
      for (int i = 0; i < events; ++i, ++written) {
        EXPECT_TRUE(database_->makeRoomForRawEvent());
        EXPECT_TRUE(database_->insertRawEvent(event("_e" + std::to_string(written), t + written), 1, false, &error))
            << error.description();
      }
    }));
  };
  group(600);
  // Small rows, many to a page: the trims below take the two passes.
  ASSERT_GE(600 / std::stoi(sql("PRAGMA page_count")), 8);
  for (int events : {200, 100, 64}) {
    SCOPED_TRACE(events);
    group(events);
    // After the group of 200, 800 events have been written, so rowids 201 to 800 must remain and
    // row 201 must hold "_e200".
    const std::string first = std::to_string(written - 600 + 1);
    const std::string last = std::to_string(written);
    EXPECT_EQ(sql("SELECT count(*) || ',' || min(rowid) || ',' || max(rowid) FROM raw_events"),
              "600," + first + "," + last);
    EXPECT_EQ(sql("SELECT min(name) FROM raw_events WHERE rowid = " + first), "_e" + std::to_string(written - 600));
    database_->performReads([&] {
      // The range first: a read of the newest time that finds no kept time counts the rows anew.
      EXPECT_EQ(database_->store()->trackedRowCount(), 600);
      auto range = database_->store()->trackedRowIDRange();
      ASSERT_TRUE(range);
      EXPECT_EQ(range->lowest, written - 600 + 1);
      EXPECT_EQ(range->highest, written);
      // The last event has index written - 1, hence the time t + written - 1.
      EXPECT_EQ(database_->queryLatestRawEventTime(&error), t + written - 1);
    });
  }
}

// The trim keeps the number of stored rows between events instead of counting them each time:
// every other way rows come and go must leave it right.
TEST_F(RawEventsTest, TrimStaysExactWhenRowsChangeBetweenWrites) {
  settings_->maxEvents = 3;
  Error error;
  // Trim and insert share one transaction, as the trim's room for one more event is meant for the
  // insert right after it.
  auto write = [&](const std::string& name) {
    database_->performTransaction([&] {
      EXPECT_TRUE(database_->deleteRawEventsOverAbsoluteLimit(&error)) << error.description();
      EXPECT_TRUE(database_->insertRawEvent(event(name, now()), 1, false, &error)) << error.description();
      return true;
    });
  };
  auto stored = [&] { return sql("SELECT group_concat(name) FROM raw_events"); };
  struct Step {
    const char* change;  // what happens between writes
    std::function<void()> run;
    const char* after;  // the rows after the next write
  };
  ZIDSqliteStore& store = *database_->store();
  for (const char* name : {"_e0", "_e1", "_e2", "_e3"}) write(name);
  ASSERT_EQ(stored(), "_e1,_e2,_e3");
  // The steps build on one another and every "after" list follows from the rows the step before
  // left. Deleting "_e2" leaves two rows at a limit of 3, so the next trim must take nothing; a
  // kept count still at 3 would cost "_e1". With "_o" added there are four, and the trim goes down
  // to "_b" and "_o" before "_c" is written.
  const Step steps[] = {
      {"another connection deletes a row", [&] { sql("DELETE FROM raw_events WHERE name = '_e2'"); }, "_e1,_e3,_a"},
      {"this connection deletes a row",
       [&] { ASSERT_TRUE(store.executeSQL("DELETE FROM raw_events WHERE name = '_e3'", &error)); }, "_e1,_a,_b"},
      {"another connection adds a row",
       [&] { sql("INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES ('_o', 1, 1, x'00')"); },
       "_b,_o,_c"},
      {"a row is replaced at its rowid",
       [&] {
         // The replacement removes one row and adds one at the same rowid, so the number of rows
         // is unchanged though an insert took place. Counting it as a new row would make the next
         // trim delete one too many.
         ASSERT_TRUE(
             store.executeSQL("INSERT OR REPLACE INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data) "
                              "SELECT rowid, '_r', 1, 1, x'00' FROM raw_events WHERE name = '_o'",
                              &error));
       },
       "_r,_c,_d"},
      {"an insert is rolled back",
       [&] {
         // Returning false rolls the insert back, and any count raised for "_x" has to fall back
         // with it.
         database_->performTransaction([&] {
           EXPECT_TRUE(database_->insertRawEvent(event("_x", now()), 1, false, &error));
           return false;
         });
       },
       "_c,_d,_f"},
      {"every row is deleted", [&] { ASSERT_TRUE(store.deleteAllRecordsFromTableWithName("raw_events", &error)); },
       "_g"},
      {"rows are trimmed at the limit, one in the middle goes, and the limit falls to one",
       [&] {
         for (const char* name : {"_k", "_l", "_m"}) write(name);
         ASSERT_EQ(stored(), "_k,_l,_m");
         // The hole between "_k" and "_m" makes the rowid range wider than the number of rows, so
         // the two can't be derived from each other. At a limit of 1 both remaining rows must go
         // before "_n" is written.
         ASSERT_TRUE(store.executeSQL("DELETE FROM raw_events WHERE name = '_l'", &error));
         settings_->maxEvents = 1;
       },
       "_n"},
  };
  // Entry i is the event written after step i, so the two lists must be kept the same length.
  const char* next[] = {"_a", "_b", "_c", "_d", "_f", "_g", "_n"};
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].run();
    write(next[i]);
    EXPECT_EQ(stored(), steps[i].after) << steps[i].change;
  }
  // Raising the limit again must let the table grow: "_n" is trimmed only when the third of these
  // events needs its place.
  settings_->maxEvents = 3;
  for (const char* name : {"_h", "_i", "_j"}) write(name);
  EXPECT_EQ(stored(), "_h,_i,_j");
}

// The newest raw event time is kept in memory once read (no index on the time serves it): every
// way rows come and go must leave the answer equal to a fresh reading of the file.
TEST_F(RawEventsTest, NewestTimeFollowsEveryWayRowsChange) {
  settings_->maxEvents = 4;
  Error error;
  const double t = now();
  auto write = [&](const std::string& name, double time) {
    database_->performTransaction([&] {
      EXPECT_TRUE(database_->deleteRawEventsOverAbsoluteLimit(&error)) << error.description();
      EXPECT_TRUE(database_->insertRawEvent(event(name, time), 1, false, &error)) << error.description();
      return true;
    });
  };
  auto newest = [&] {
    std::optional<double> time;
    database_->performReads([&] { time = database_->queryLatestRawEventTime(&error); });
    return time;
  };
  // Reads the file over a separate connection, so nothing the database object keeps in memory can
  // colour the expected answer. MAX over an empty table is NULL, which arrives as empty text and
  // becomes nullopt.
  auto fromFile = [&]() -> std::optional<double> {
    std::string text = sql("SELECT MAX(timestamp) FROM raw_events");
    if (text.empty()) return std::nullopt;
    return std::stod(text);
  };
  ZIDSqliteStore& store = *database_->store();
  EXPECT_FALSE(newest());
  write("_a", t + 20);  // the oldest row holds the newest time
  write("_b", t + 1);
  EXPECT_EQ(newest(), t + 20);
  struct Step {
    const char* change;
    std::function<void()> run;
  };
  // The steps run in order on the same table. At a limit of 4, writing "_e" makes the trim take
  // "_a", the oldest row and holder of t + 20, so the answer has to fall to t + 3 by looking at
  // the rows that are left. Writing "_f" then takes "_b", whose time was not the newest, and the
  // answer simply rises to t + 4.
  const Step steps[] = {
      {"an older event is written", [&] { write("_c", t - 5); }},
      {"a newer event is written", [&] { write("_d", t + 2); }},
      {"the trim takes the row with the newest time", [&] { write("_e", t + 3); }},
      {"the trim takes an older row", [&] { write("_f", t + 4); }},
      {"bundling deletes older rows", [&] { EXPECT_TRUE(database_->deleteRawEventsWithMaxRowID(4, &error)); }},
      {"bundling deletes up to the newest row, written last",
       [&] {
         write("_n", t + 30);
         // Reads the time again after the write, so that t + 30 is the kept answer when the
         // deletion below removes its row.
         newest();
         int64_t rowID = std::stoll(sql("SELECT rowid FROM raw_events WHERE name = '_n'"));
         EXPECT_TRUE(database_->deleteRawEventsWithMaxRowID(rowID, &error));
       }},
      {"another connection adds a newer row",
       [&] {
         sql("INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES ('_o', 1e10, 1, x'00')");
       }},
      {"another connection deletes it", [&] { sql("DELETE FROM raw_events WHERE name = '_o'"); }},
      {"a newer insert is rolled back",
       [&] {
         // The time of the rolled-back event, t + 50, must not stay behind as the newest.
         database_->performTransaction([&] {
           EXPECT_TRUE(database_->insertRawEvent(event("_x", t + 50), 1, false, &error));
           return false;
         });
       }},
      {"this connection deletes the newest row outside the database's methods",
       [&] {
         ASSERT_TRUE(store.executeSQL(
             "DELETE FROM raw_events WHERE timestamp = (SELECT MAX(timestamp) FROM raw_events)", &error));
       }},
      {"bundling deletes the newest row", [&] { EXPECT_TRUE(database_->deleteRawEventsWithMaxRowID(1000, &error)); }},
      {"an event is written into the empty table", [&] { write("_g", t - 1); }},
      {"stale rows go", [&] { EXPECT_TRUE(database_->deleteStaleRawEventsDataOlderThanMaxAge(0.5, &error)); }},
      {"an event is written after a reset",
       [&] {
         // This is the database's own reset, which makes the tables anew; nothing remembered from
         // before may outdo the single event written next.
         ASSERT_TRUE(database_->reset(&error));
         write("_h", t + 7);
       }},
  };
  for (const auto& step : steps) {
    newest();  // read before the change, so that a kept time is what the change must keep right
    step.run();
    EXPECT_EQ(newest(), fromFile()) << step.change;
  }
}

// The newest-time read of a file just opened also counts its rows for the trim: the count and the
// rowid range it notes must hold for a table with gaps, one without, and an empty one.
TEST_F(RawEventsTest, NewestTimeReadCountsTheRowsTheTrimKeeps) {
  settings_->maxEvents = 3;
  struct Case {
    const char* rows;  // rowid:name pairs put in by another connection while the database is closed
    int64_t count;
    bool gapless;
    const char* after;  // the rows after one more event
  };
  // A rowid range is expected only where it matches the count: rowids 1 to 3 hold three rows,
  // whereas 1 to 5 hold four because 3 is absent. The empty table has a count of 0 and no range.
  // From the four rows the trim keeps "_d" and "_e" to make room for "_n".
  const Case cases[] = {
      {"(1,'_a'),(2,'_b'),(3,'_c')", 3, true, "_b,_c,_n"},
      {"(1,'_a'),(2,'_b'),(4,'_d'),(5,'_e')", 4, false, "_d,_e,_n"},
      {"", 0, false, "_n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // Lets go of the database object and so closes the file; this is the smart pointer's reset,
    // not the database's own method of that name. The rows are then changed while nothing is kept
    // in memory, and open() has to find them out from the file.
    database_.reset();
    sql("DELETE FROM raw_events");
    // An SQL VALUES list can't be empty, so the case without rows leaves the insert out.
    if (*c.rows)
      sql(std::string("INSERT INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data) SELECT column1, "
                      "column2, 5, 1, x'00' FROM (VALUES ") +
          c.rows + ")");
    open();
    Error error;
    std::optional<double> newest;
    database_->performReads([&] {
      newest = database_->queryLatestRawEventTime(&error);
      EXPECT_EQ(database_->store()->trackedRowCount(), c.count);
      EXPECT_EQ(database_->store()->trackedRowIDRange().has_value(), c.gapless);
    });
    EXPECT_EQ(newest, c.count ? std::optional<double>(5) : std::nullopt);
    database_->performTransaction([&] {
      EXPECT_TRUE(database_->deleteRawEventsOverAbsoluteLimit(&error)) << error.description();
      EXPECT_TRUE(database_->insertRawEvent(event("_n", now()), 1, false, &error)) << error.description();
      return true;
    });
    EXPECT_EQ(sql("SELECT group_concat(name) FROM raw_events"), c.after);
  }
}

// The read of a large table walks its oldest 2,048 rows apart from the newer ones: the newest time
// may lie in either, a time that is no number fails the read wherever it is, and the count covers
// both. The rowids run from 11 to 3010.
TEST_F(RawEventsTest, NewestTimeReadOfALargeTableCoversItsOldestAndNewerRows) {
  struct Case {
    const char* rowID;  // the row whose time differs (the others hold 5)
    const char* time;
    std::optional<double> newest;  // nullopt: the read fails
  };
  // The oldest 2,048 rows have rowids 11 to 2058, so the first four cases sit at both ends of the
  // older part and of the newer part (2059 to 3010). The last two put a text where a time belongs,
  // once in each part.
  const Case cases[] = {
      {"11", "9", 9},
      {"2058", "9", 9},
      {"2059", "9", 9},
      {"3010", "9", 9},
      {"11", "'x'", std::nullopt},
      {"2900", "'x'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rowID) + " " + c.time);
    database_.reset();
    sql("DELETE FROM raw_events");
    // Writes 3,000 rows with the time 5, apart from the one chosen row, directly into the file
    // while the database is closed.
    sql(std::string("WITH RECURSIVE n(i) AS (SELECT 11 UNION ALL SELECT i + 1 FROM n WHERE i < 3010) INSERT INTO "
                    "raw_events (rowid, name, timestamp, metadata_fingerprint, data) SELECT i, '_e', CASE i WHEN ") +
        c.rowID + " THEN " + c.time + " ELSE 5 END, 1, x'00' FROM n");
    open();
    Error error;
    std::optional<double> newest;
    database_->performReads([&] {
      newest = database_->queryLatestRawEventTime(&error);
      if (c.newest) { EXPECT_EQ(database_->store()->trackedRowCount(), 3000); }
    });
    EXPECT_EQ(newest, c.newest);
    // An empty domain means no error was reported, so an error must be present exactly when the
    // read is expected to fail. An absent time alone would look the same as an empty table.
    EXPECT_EQ(error.domain().empty(), c.newest.has_value()) << error.description();
  }
}

TEST_F(RawEventsTest, TheIndexOnTimeOfEarlierFilesIsDropped) {
  // The index is put in while the database is closed, so the file looks like an earlier one when
  // open() meets it. The index on the realtime mark must be there afterwards, which shows that not
  // all indexes are dropped.
  database_.reset();
  sql("CREATE INDEX raw_events_timestamp ON raw_events (timestamp)");
  open();
  EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name = 'raw_events_timestamp'"), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name = 'raw_events_realtime'"), "1");
}

TEST_F(RawEventsTest, NextFingerprintIsTheOldestEventsAndNilWhenEmpty) {
  Error error;
  // An empty table gives no fingerprint and no error; a caller has to look at the error to tell
  // this from a failed read.
  EXPECT_FALSE(database_->nextMetadataFingerprintToProcess(&error));
  EXPECT_TRUE(error.domain().empty());
  ASSERT_TRUE(database_->insertRawEvent(event("_a", now()), -12, false, &error));
  ASSERT_TRUE(database_->insertRawEvent(event("_b", now()), 40, false, &error));
  EXPECT_EQ(database_->nextMetadataFingerprintToProcess(&error), -12);
  EXPECT_EQ(database_->queryLatestRawEventTime(&error), now());
  // With the oldest row gone the next fingerprint is that of the second event.
  ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(1, &error));
  EXPECT_EQ(database_->nextMetadataFingerprintToProcess(&error), 40);
}

TEST_F(RawEventsTest, StaleEventsInThePastAndTheFutureGoWithTheirMetadata) {
  Error error;
  auto metadata = bundle("app", 0);
  int64_t fingerprint = static_cast<int64_t>(zid_64LSBMD5(*metadata->protoBuffer()));
  ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(metadata, &error));
  // The events lie 101 s before and 101 s after the present, just outside the allowed 100 s on
  // either side, while "_fresh" at 99 s stays. As "_fresh" has another fingerprint, the metadata
  // loses its last user and goes too.
  ASSERT_TRUE(database_->insertRawEvent(event("_old", now() - 101), fingerprint, false, &error));
  ASSERT_TRUE(database_->insertRawEvent(event("_future", now() + 101), fingerprint, false, &error));
  ASSERT_TRUE(database_->insertRawEvent(event("_fresh", now() - 99), 3, false, &error));
  // A negative age is refused before anything is deleted; the later check on the remaining rows
  // depends on the valid call alone.
  EXPECT_FALSE(database_->deleteStaleRawEventsDataOlderThanMaxAge(-1, &error));
  EXPECT_EQ(error.localizedDescription(), "Cannot delete stale raw events given negative time period");
  ASSERT_TRUE(database_->deleteStaleRawEventsDataOlderThanMaxAge(100, &error));
  EXPECT_EQ(sql("SELECT group_concat(name) FROM raw_events"), "_fresh");
  EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata"), "0");
  EXPECT_EQ(database_->containsRealtimeRawEventsWithError(&error), false);
}

using QueueTest = DatabaseTest;

TEST_F(QueueTest, BundlesAreStoredCompressedAndChecked) {
  Error error;
  // Bundles carry their end time in milliseconds, while the queue column and queryLatestBundleTime
  // use seconds, hence the division by 1000 in the checks below.
  int64_t end = static_cast<int64_t>(now() * 1000);
  EXPECT_FALSE(database_->insertBundle(bundle("", end), false, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert bundle without App ID");
  EXPECT_FALSE(database_->insertBundle(bundle("app", 0), false, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert bundle without valid timestamp");
  EXPECT_EQ(database_->isQueuedBundleTableEmpty(&error), true);

  auto made = bundle("app", end, "ios");
  ASSERT_TRUE(database_->insertBundle(made, true, &error)) << error.description();
  EXPECT_EQ(
      sql("SELECT bundle_end_timestamp = " + std::to_string(end / 1000.0) + ", is_realtime, retry_count FROM queue"),
      "1|1|0");
  auto records = database_->store()->recordsForQueryParameterValues("SELECT data FROM queue", {}, nullptr);
  // The stored data is gzip, and inflating it must give back exactly the bytes of the message that
  // was queued.
  auto inflated = zut_dataByInflatingGzippedData(records->front()["data"].asData());
  ASSERT_TRUE(inflated);
  EXPECT_EQ(*inflated, *made->protoBuffer());
  EXPECT_EQ(database_->queryLatestBundleTime(&error), end / 1000.0);
  EXPECT_EQ(database_->containsRealtimeBundlesWithError(&error), true);
}

TEST_F(QueueTest, OldBundleIsStoredWithAWarning) {
  EngineLogCapture log;
  Error error;
  // The bundle ended 3,000,000 s ago, nearly 35 days. Its age brings a logged warning but no
  // refusal, so the row is still expected.
  ASSERT_TRUE(database_->insertBundle(bundle("app", static_cast<int64_t>((now() - 3000000) * 1000)), false, &error));
  EXPECT_TRUE(log.hasCode(12016));
  EXPECT_EQ(sql("SELECT count(*) FROM queue"), "1");
}

TEST_F(QueueTest, SelectionStopsAtTheFirstBundleOverTheSizeLimit) {
  Error error;
  int64_t end = static_cast<int64_t>(now() * 1000);
  std::vector<int64_t> sizes;
  // The padding sets the sizes: a middling bundle, a large one and a small one, queued in this
  // order as rows 1, 2 and 3.
  for (size_t padding : {30u, 60u, 1u}) {
    auto made = bundle("app", end, std::string(padding, 'p'));
    sizes.push_back(static_cast<int64_t>(made->protoBuffer()->size()));
    ASSERT_TRUE(database_->insertBundle(made, false, &error));
  }
  // The second would pass the limit: it ends the selection although the third would fit.
  int64_t limit = sizes[0] + sizes[1] - 1;
  // Makes sure that the first and the third bundle fit together. Without this, a single result
  // would not show that the selection stopped at the second instead of skipping it.
  ASSERT_LE(sizes[0] + sizes[2], limit);
  auto claim = database_->claimUpload(&error);
  ASSERT_TRUE(claim) << error.description();
  auto selected = database_->queryBundlesWithCountLimit(*claim, 10, limit, &error);
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 1u);
  EXPECT_EQ(selected->front().rowID, 1);

  // Five bytes are too few for any of the bundles, yet the first one is returned. A bundle larger
  // than the limit would otherwise stay at the head of the queue and hold up those behind it.
  auto oversized = database_->queryBundlesWithCountLimit(*claim, 10, 5, &error);
  ASSERT_TRUE(oversized);
  EXPECT_EQ(oversized->size(), 1u);
  // A count of zero gives an empty list, not a null result. With enough bytes allowed, the count
  // limit alone decides between two and three.
  EXPECT_EQ(database_->queryBundlesWithCountLimit(*claim, 0, 1000, &error)->size(), 0u);
  EXPECT_EQ(database_->queryBundlesWithCountLimit(*claim, 2, 100000, &error)->size(), 2u);
  EXPECT_EQ(database_->queryBundlesWithCountLimit(*claim, 10, 100000, &error)->size(), 3u);

  auto byID = database_->queryBundlesWithRowIDs({3, 1}, &error);
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->size(), 2u);
  ASSERT_TRUE(database_->deleteBundlesWithRowIDs({1, 3}, &error));
  EXPECT_EQ(sql("SELECT group_concat(rowid) FROM queue"), "2");
  // An empty list of row IDs is an error, not a deletion of nothing, so callers must check before
  // they call.
  EXPECT_FALSE(database_->deleteBundlesWithRowIDs({}, &error));
  EXPECT_EQ(error.localizedDescription(), "Received empty row IDs to process");
}

// One uploader per store: the claim that reads bundles to send excludes every other uploader of the
// store, in this process or another, until it is let go; a claim on another store reads nothing.
TEST_F(QueueTest, OneUploadClaimPerStoreAtATime) {
  Error error;
  ASSERT_TRUE(database_->insertBundle(bundle("app", static_cast<int64_t>(now() * 1000)), false, &error));
  auto first = database_->claimUpload(&error);
  ASSERT_TRUE(first) << error.description();
  Error busy;
  // A claim held by someone else yields null with the error left empty. A claim that fails, as for
  // the folder that does not exist below, yields null with an error, and callers tell the two
  // apart by that.
  EXPECT_EQ(database_->claimUpload(&busy), nullptr);
  EXPECT_TRUE(busy.domain().empty()) << "a claim held elsewhere is no failure: " << busy.description();
  // Another process: flock(1) takes the same lock from outside.
  const std::string lock = ZIDUploadClaim::lockPath(database_->databasePath());
  // The status is in the form wait() returns, with the exit code in the upper byte: 1 << 8 is exit
  // code 1, which flock -n gives when the lock is taken.
  EXPECT_EQ(commandResult("flock -n '" + lock + "' true").status, 1 << 8) << "another process took the held claim";
  // Destroying the claim object releases the lock; there is no separate call for it.
  first.reset();
  EXPECT_EQ(commandResult("flock -n '" + lock + "' true").status, 0);
  auto second = database_->claimUpload(&error);
  ASSERT_TRUE(second) << "a claim let go is free again";
  EXPECT_EQ(database_->queryBundlesWithCountLimit(*second, 10, 100000, &error)->size(), 1u);

  // A claim is tied to the store path it was made for. This one is validly held, but for another
  // path, so the query on this database must refuse it and return null.
  auto elsewhere = ZIDUploadClaim::claim(database_->databasePath() + "-other", &error);
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(database_->queryBundlesWithCountLimit(*elsewhere, 10, 100000, &error));
  // Removes the lock file that the claim on the made-up path left on disk.
  std::remove(ZIDUploadClaim::lockPath(database_->databasePath() + "-other").c_str());
  Error missing;
  EXPECT_EQ(ZIDUploadClaim::claim("/nonexistent-folder/store.sql", &missing), nullptr);
  EXPECT_FALSE(missing.domain().empty()) << "a lock that cannot be opened fails closed, with its error";
}

TEST_F(QueueTest, UnreadableQueuedBundleIsDeletedNotPassedOverForEver) {
  Error error;
  int64_t end = static_cast<int64_t>(now() * 1000);
  ASSERT_TRUE(database_->insertBundle(bundle("app", end), false, &error));
  ASSERT_TRUE(database_->insertBundle(bundle("app", end), false, &error));
  // The row keeps its place at the head of the queue but can no longer be inflated. The selection
  // must log it, delete it and go on to row 2, since leaving it there would have it met again by
  // each later upload.
  sql("UPDATE queue SET data = x'1f8b0800' WHERE rowid = 1");  // a cut-off gzip stream
  EngineLogCapture log;
  auto claim = database_->claimUpload(&error);
  ASSERT_TRUE(claim);
  auto selected = database_->queryBundlesWithCountLimit(*claim, 10, 100000, &error);
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 1u);
  EXPECT_EQ(selected->front().rowID, 2);
  EXPECT_TRUE(log.hasCode(12019));
  EXPECT_EQ(sql("SELECT group_concat(rowid) FROM queue"), "2");
}

TEST_F(QueueTest, RetryCountsRiseUpToTheLimitAndTravelInTheBundle) {
  Error error;
  int64_t end = static_cast<int64_t>(now() * 1000);
  auto carried = bundle("app", end);
  // A bundle may arrive with a retry count of its own. The insert copies it to the retry_count
  // column, which is why the third row starts at 4 and the others at 0.
  ZMPBSetInt32(carried.get(), ZMPBMeasurementBundle::retry_count, 4);
  ASSERT_TRUE(database_->insertBundle(bundle("app", end), false, &error));
  ASSERT_TRUE(database_->insertBundle(bundle("app", end), false, &error));
  ASSERT_TRUE(database_->insertBundle(carried, false, &error));
  EXPECT_EQ(sql("SELECT group_concat(retry_count) FROM queue"), "0,0,4");

  ASSERT_TRUE(database_->incrementRetryCounterForBundlesWithIDs({1}, &error));
  ASSERT_TRUE(database_->incrementRetryCounterForBundlesWithIDs({1}, &error));
  auto read = database_->queryBundlesWithRowIDs({1, 2}, &error);
  ASSERT_TRUE(read && read->size() == 2);
  // The two increments changed the column; the count is put into the message when the row is read.
  // A count of zero leaves the field unset, as the second bundle shows.
  EXPECT_EQ(ZMPBGetInt32((*read)[0].bundle.get(), ZMPBMeasurementBundle::retry_count), 2);
  EXPECT_FALSE(ZMPBHasField((*read)[1].bundle.get(), ZMPBMeasurementBundle::retry_count));

  // This is the largest 32-bit signed value. Row 1 must stay there and be logged, while row 2 in
  // the same call still goes from 0 to 1, so a row at the limit does not stop the others.
  sql("UPDATE queue SET retry_count = 2147483647 WHERE rowid = 1");
  EngineLogCapture log;
  ASSERT_TRUE(database_->incrementRetryCounterForBundlesWithIDs({1, 2}, &error));
  EXPECT_TRUE(log.hasCode(12054));
  EXPECT_EQ(sql("SELECT group_concat(retry_count) FROM queue"), "2147483647,1,4");
  EXPECT_FALSE(database_->incrementRetryCounterForBundlesWithIDs({}, &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to increment retry counter");
}

TEST_F(QueueTest, StaleDataRemovalRunsOncePerInterval) {
  Error error;
  settings_->queueTime = 1000;
  settings_->staleInterval = 3600;
  // The last removal is recorded as just done. Both the event and the bundle are 2000 s old
  // against a queue time of 1000 s, so it is only the interval of 3600 s that keeps them.
  config_->setLastDeleteStaleBundlesTimestamp(now());
  ASSERT_TRUE(database_->insertRawEvent(event("_old", now() - 2000), 1, false, &error));
  ASSERT_TRUE(database_->insertBundle(bundle("app", static_cast<int64_t>((now() - 2000) * 1000)), false, &error));
  EXPECT_EQ(database_->maybeDeleteStaleData(&error), false);
  EXPECT_EQ(sql("SELECT count(*) FROM queue"), "1");

  // One second past the interval makes the removal due. It takes bundles and raw events alike and
  // records the present time, which is why the call straight after it does nothing.
  clock_.advance(3601);
  EXPECT_EQ(database_->maybeDeleteStaleData(&error), true);
  EXPECT_EQ(sql("SELECT (SELECT count(*) FROM queue) || ',' || (SELECT count(*) FROM raw_events)"), "0,0");
  EXPECT_EQ(config_->lastDeleteStaleBundlesTimestamp(), now());
  EXPECT_EQ(database_->maybeDeleteStaleData(&error), false);
  // A clock set back by more than the interval makes the removal due again.
  clock_.setNow(now() - 4000);
  EXPECT_EQ(database_->maybeDeleteStaleData(&error), true);
}

using AggregatesTest = DatabaseTest;

// Bundle count and session count are 1 and the last fire time is 100, the values found again as
// "1|1|100.0" when the row is read in SQL.
std::shared_ptr<ZIDEventAggregates> aggregates(const std::string& name, int32_t lifetime) {
  return ZIDEventAggregates::initWithName(name, lifetime, 1, 1, 100.0);
}

TEST_F(AggregatesTest, RowsRoundTripAndPublicNamesAreCounted) {
  Error error;
  auto written = aggregates("level_up", 5);
  written->setLastBundledTimestamp(50.5);
  written->setLastSampledComplexEventID(-9);
  written->setLastSamplingRate(10);
  written->setLastExemptFromSampling(true);
  written->setLastBundledDay(19000);
  ASSERT_TRUE(database_->updateEventAggregates(written, &error)) << error.description();
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_e", 1), &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("a_b", 1), &error));
  // A name is public unless it begins with an underscore: "level_up" and "a_b" count, "_e" does
  // not. The underscore inside "a_b" guards against a LIKE pattern, in which "_" stands for any
  // character.
  EXPECT_EQ(database_->publicEventCount(&error), 2);
  // The counts go along with this object's writes: a new public name adds one, a new internal one
  // and a name written again add none, and another connection's write is seen.
  ASSERT_TRUE(database_->hasEventAggregatesWithName("b", &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("b", 1), &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("b", 2), &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_c", 1), &error));
  EXPECT_EQ(database_->publicEventCount(&error), 3);
  sql("INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('d', 1, 1, 1)");
  EXPECT_EQ(database_->publicEventCount(&error), 4);
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("e", 1), &error));
  EXPECT_EQ(database_->publicEventCount(&error), 5);
  EXPECT_EQ(sql("SELECT count(*) FROM events WHERE substr(name, 1, 1) <> '_'"), "5");
  // Deleting all rows must also clear what is kept of the counts; after these three writes the
  // answer is 2 again and not 5 plus something.
  ASSERT_TRUE(database_->deleteAllEventAggregates(&error));
  ASSERT_TRUE(database_->updateEventAggregates(written, &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_e", 1), &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("a_b", 1), &error));
  EXPECT_EQ(database_->publicEventCount(&error), 2);

  // The file holds each value in its own column, whatever this object keeps of the row.
  EXPECT_EQ(sql("SELECT lifetime_count, current_bundle_count, current_session_count, last_fire_timestamp, "
                "last_bundled_timestamp, last_sampled_complex_event_id, last_sampling_rate, "
                "last_exempt_from_sampling, last_bundled_day FROM events WHERE name = 'level_up'"),
            "5|1|1|100.0|50.5|-9|10|1|19000");
  auto read = database_->eventAggregatesWithName("level_up", &error);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->lifetimeCount(), 5);
  EXPECT_EQ(read->lastBundledTimestamp(), 50.5);
  EXPECT_EQ(read->lastSampledComplexEventID(), -9);
  EXPECT_EQ(read->lastSamplingRate(), 10);
  EXPECT_TRUE(read->lastExemptFromSampling());
  EXPECT_EQ(read->lastBundledDay(), 19000);
  EXPECT_FALSE(database_->eventAggregatesWithName("missing", &error));
  EXPECT_EQ(database_->allEventAggregates(&error)->size(), 3u);

  // Replacing the row without a complex event ID leaves that column empty.
  written->setLastSampledComplexEventID(std::nullopt);
  ASSERT_TRUE(database_->updateEventAggregates(written, &error));
  EXPECT_FALSE(database_->eventAggregatesWithName("level_up", &error)->lastSampledComplexEventID());
  EXPECT_EQ(sql("SELECT last_sampled_complex_event_id IS NULL FROM events WHERE name = 'level_up'"), "1");

  // Only the session counts are set to zero here; the rows themselves stay.
  ASSERT_TRUE(database_->clearCurrentSessionCounts(&error));
  EXPECT_EQ(sql("SELECT sum(current_session_count) FROM events"), "0");
}

TEST_F(AggregatesTest, FullTableRefusesNewNames) {
  Error error;
  // Fills the table to its limit of 1000 names in a single transaction, which gives up at the
  // first write that fails.
  ASSERT_TRUE(database_->performTransaction([&] {
    for (int i = 0; i < 1000; ++i) {
      if (!database_->updateEventAggregates(aggregates("_e" + std::to_string(i), 1), nullptr)) return false;
    }
    return true;
  }));
  EXPECT_FALSE(database_->updateEventAggregates(aggregates("_new", 1), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert data type. Table is full");
  // A name that is already stored replaces its own row and needs no space, so it is accepted while
  // a new one is refused.
  EXPECT_TRUE(database_->updateEventAggregates(aggregates("_e5", 2), &error));
  // The same when the name is known to be absent and the table counted, as before a new name's write.
  EXPECT_EQ(database_->hasEventAggregatesWithName("_new", &error), false);
  EXPECT_EQ(database_->publicEventCount(&error), 0);
  // Cleared so that the message checked next comes from the second refusal and is not left over
  // from the first.
  error = Error();
  EXPECT_FALSE(database_->updateEventAggregates(aggregates("_new", 1), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to insert data type. Table is full");
  EXPECT_TRUE(database_->updateEventAggregates(aggregates("_e6", 2), &error));
  // Deleted over another connection: a kept count of 1000 would go on refusing "_new", so the
  // database has to notice the change and find one place free.
  sql("DELETE FROM events WHERE name = '_e7'");
  EXPECT_TRUE(database_->updateEventAggregates(aggregates("_new", 1), &error)) << error.description();
  EXPECT_EQ(sql("SELECT count(*) FROM events"), "1000");
}

// An event of a group whose raw row cannot be written takes its new name's aggregates row with it,
// in the file and in what the database answers afterwards; the group's other events stay.
TEST_F(AggregatesTest, NewNameGoesWithItsEventWhenTheEventFailsInAGroup) {
  Error error;
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("kept", 1), &error));
  ASSERT_EQ(database_->publicEventCount(&error), 1);
  // The trigger aborts the raw row of "lost" after its aggregates row has been written. ABORT
  // undoes only the failed statement, so the aggregates row goes only if the surrounding event
  // transaction is rolled back.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON raw_events WHEN NEW.name = 'lost' BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto writeEvent = [&](const std::string& name) {
    // Runs as a transaction inside the group. Returning false undoes this event's writes alone,
    // and the group carries on with the next name.
    return database_->performTransaction([&] {
      Error stepError;
      auto known = database_->hasEventAggregatesWithName(name, &stepError);
      // For an unknown name the public count is read before the aggregates row is written, so that
      // both the name's absence and the count are known to the database at the write. The tests on
      // the optional are for a failed read; a count of 0 passes.
      if (!known || (!*known && (!database_->publicEventCount(&stepError) ||
                                 !database_->updateEventAggregates(aggregates(name, 0), &stepError))))
        return false;
      return database_->insertRawEvent(event(name, now()), 1, false, &stepError, true);
    });
  };
  std::vector<bool> written;
  ASSERT_TRUE(database_->performGroupTransaction([&] {
    for (const char* name : {"first", "lost", "kept", "last"}) written.push_back(writeEvent(name));
  }));
  EXPECT_EQ(written, (std::vector<bool>{true, false, true, true}));
  // The answer must come out right although "lost" was briefly written: neither the name nor its
  // share of the public count may stay in memory. The count is 3 for "first", "kept" and "last".
  EXPECT_EQ(database_->hasEventAggregatesWithName("lost", &error), false);
  EXPECT_EQ(database_->hasEventAggregatesWithName("last", &error), true);
  EXPECT_EQ(database_->publicEventCount(&error), 3);
  EXPECT_EQ(sql("SELECT group_concat(name) FROM (SELECT name FROM events ORDER BY name)"), "first,kept,last");
  EXPECT_EQ(sql("SELECT group_concat(name) FROM (SELECT name FROM raw_events ORDER BY rowid)"), "first,kept,last");
}

TEST_F(AggregatesTest, SnapshotRestoreKeepsALiveFirstOpenMissingFromTheSnapshot) {
  Error error;
  EXPECT_TRUE(database_->restoreFromEventsSnapshotTable(&error));  // no snapshot: nothing changes
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_e", 1), &error));
  ASSERT_TRUE(database_->createEventsSnapshotTable(&error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_e", 2), &error));
  ASSERT_TRUE(database_->createEventsSnapshotTable(&error));  // a second snapshot replaces the first
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_e", 3), &error));
  // "_f" and "_s" are both first written after the snapshot was taken. The restore treats them
  // differently: "_f" is kept, "_s" is dropped.
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_f", 1), &error));
  ASSERT_TRUE(database_->updateEventAggregates(aggregates("_s", 1), &error));
  // The value 2 shows that the second snapshot took the place of the first, which held 1, and that
  // the live row, now at 3, is left out of it.
  EXPECT_EQ(database_->eventAggregatesSnapshotWithName("_e", &error)->lifetimeCount(), 2);

  ASSERT_TRUE(database_->restoreFromEventsSnapshotTable(&error)) << error.description();
  // "_e" goes back from 3 to the snapshot's 2. The snapshot table is emptied by the restore, so a
  // second restore has nothing to apply.
  EXPECT_EQ(sql("SELECT group_concat(name || '=' || lifetime_count) FROM (SELECT * FROM events ORDER BY name)"),
            "_e=2,_f=1");
  EXPECT_EQ(sql("SELECT count(*) FROM events_snapshot"), "0");
  // An empty snapshot changes nothing.
  ASSERT_TRUE(database_->deleteAllEventAggregates(&error));
  // Had an empty snapshot been restored like a full one, or old snapshot rows been kept, the table
  // would not be expected to look exactly as the deletion left it: the call succeeds and no row
  // comes back.
  EXPECT_TRUE(database_->restoreFromEventsSnapshotTable(&error));
  EXPECT_EQ(sql("SELECT count(*) FROM events"), "0");
}

}  // namespace
