// The intake's journal: what a hand-over appended comes back whole to a later start once its
// process has ended, a record a kill cut short is dropped with what follows it, and a journal its
// process still holds is left alone.
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "tests/support/TemporarySandbox.h"

namespace {

ZIDLoggedEvent loggedEvent(const std::string& name, int64_t index) {
  ZIDLoggedEvent event;
  event.origin = "app";
  event.name = name;
  event.parameters.set("index", Value(index));
  event.parameters.set("label", Value("caf\xc3\xa9"));
  event.parameters.set("ratio", Value(0.5));
  if (index % 2) event.addedScreenParameters = Value::Dictionary{{"_sc", Value("Main")}};
  event.timestamp = 1700000000.25 + double(index);
  event.bytes = 40 + size_t(index);
  event.isPublic = index % 3 != 0;
  event.publicNameChecked = index % 2 == 0;
  return event;
}

std::vector<Value> encoded(const std::string& name, int64_t from, int64_t count) {
  std::vector<Value> out;
  for (int64_t i = from; i < from + count; ++i) out.push_back(ZIDEventJournal::encode(loggedEvent(name, i)));
  return out;
}

// Appends two records (sequences 1-3 enabled, 4-5 disabled) to a new journal and ends it as its
// process would; answers its path.
std::string writtenJournal(const std::string& folder) {
  Error error;
  auto journal = ZIDEventJournal::open(folder, &error);
  EXPECT_TRUE(journal) << error.description();
  if (!journal) return {};
  EXPECT_TRUE(journal->append(1, encoded("first", 0, 3), true));
  EXPECT_TRUE(journal->append(4, encoded("second", 3, 2), false));
  std::string path = folder + "/" + journal->name();
  EXPECT_EQ(std::filesystem::file_size(path), journal->size());
  return path;
}

}  // namespace

TEST(EventJournalTest, AnEndedRunsJournalComesBackWholeAndOnce) {
  TemporarySandbox sandbox;
  const std::string path = writtenJournal(sandbox.path());
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  const auto& entries = orphans[0]->entries();
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const ZIDLoggedEvent expected = loggedEvent(i < 3 ? "first" : "second", int64_t(i));
    const ZIDEventJournal::Entry& got = entries[i];
    EXPECT_EQ(entries[i].sequence, i + 1);
    EXPECT_EQ(entries[i].enabled, i < 3);
    EXPECT_EQ(got.event.origin, expected.origin);
    EXPECT_EQ(got.event.name, expected.name);
    EXPECT_EQ(Value(got.event.parameters), Value(expected.parameters));
    EXPECT_EQ(got.event.addedScreenParameters.has_value(), expected.addedScreenParameters.has_value());
    EXPECT_EQ(got.event.timestamp, expected.timestamp);
    EXPECT_EQ(got.event.isPublic, expected.isPublic);
    // Read back from a file: the name is checked again and the size counted again.
    EXPECT_FALSE(got.event.publicNameChecked);
    EXPECT_EQ(got.event.bytes,
              ZIDEstimatedEventSize(expected.name, expected.parameters) +
                  (expected.addedScreenParameters ? ZIDEstimatedEventSize("", *expected.addedScreenParameters) : 0));
  }
  // Taken by this start: another start finds it held, and once removed it is gone.
  EXPECT_TRUE(ZIDEventJournal::takeOrphans(sandbox.path()).empty());
  orphans[0]->remove();
  orphans.clear();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(ZIDEventJournal::takeOrphans(sandbox.path()).empty());
}

TEST(EventJournalTest, AJournalItsProcessHoldsIsLeftAlone) {
  TemporarySandbox sandbox;
  Error error;
  auto journal = ZIDEventJournal::open(sandbox.path(), &error);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->append(1, encoded("live", 0, 2), true));
  EXPECT_TRUE(ZIDEventJournal::takeOrphans(sandbox.path()).empty());
  // Emptied once all is stored; the numbers go on.
  journal->truncate();
  EXPECT_EQ(journal->size(), 0u);
  ASSERT_TRUE(journal->append(3, encoded("live", 2, 1), true));
  journal.reset();
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  ASSERT_EQ(orphans[0]->entries().size(), 1u);
  EXPECT_EQ(orphans[0]->entries()[0].sequence, 3u);
}

// A kill during a write leaves the record cut short: the records before it come back, it and
// anything after it do not.
TEST(EventJournalTest, ARecordCutShortIsDroppedWithWhatFollows) {
  struct Case {
    const char* name;
    int cut;  // bytes taken off the end, or (negative) a byte changed that far from the end
    size_t entries;
  };
  const Case cases[] = {
      {"whole", 0, 5},
      {"the closing length cut", 2, 3},
      {"most of the last record cut", 60, 3},
      {"the closing length changed", -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporarySandbox sandbox;
    const std::string path = writtenJournal(sandbox.path());
    auto size = std::filesystem::file_size(path);
    if (c.cut > 0) std::filesystem::resize_file(path, size - uintmax_t(c.cut));
    if (c.cut < 0) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(std::streamoff(size) + c.cut);
      file.put('\x7f');
    }
    auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0]->entries().size(), c.entries);
  }
}
