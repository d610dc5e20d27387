// The logging calls' journal: what a call accepts is numbered in call order and written by the
// calls themselves once the oldest kept event is a few milliseconds old, however long the facade's
// queue is held; an event an interceptor may take is left out; an event taken back from a journal
// goes the way of a live call with the time and screen it was logged with.
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "tests/support/DispatchWait.h"

namespace {

struct JournalRecord {
  uint64_t first = 0;
  std::vector<std::string> names;
  std::vector<double> timestamps;
  bool enabled = true;
};

struct RecordingEventJournal {
  std::mutex mutex;
  std::vector<JournalRecord> records;
  bool fails = false;
  std::shared_ptr<ZIDEventJournalWriter> writer =
      std::make_shared<ZIDEventJournalWriter>([this](uint64_t first, std::vector<Value> events, bool enabled) {
        std::lock_guard lock(mutex);
        JournalRecord record{first, {}, {}, enabled};
        for (const Value& event : events) {
          auto decoded = ZIDEventJournalWriter::decode(event);
          EXPECT_TRUE(decoded);
          record.names.push_back(decoded ? decoded->name : "");
          record.timestamps.push_back(decoded ? decoded->timestamp : 0);
        }
        records.push_back(std::move(record));
        return !fails;
      });
  std::vector<JournalRecord> written() {
    std::lock_guard lock(mutex);
    return records;
  }
};

}  // namespace

TEST(EventJournalWriterTest, WritesKeptEventsInOrderInOneRecordPerEnablement) {
  RecordingEventJournal journal;
  auto& writer = *journal.writer;
  EXPECT_FALSE(writer.isDue(100.0)) << "nothing kept";
  const bool enabled[] = {true, true, false, false, true};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(writer.add(ZIDEventJournalWriter::encode("app", "e" + std::to_string(i), {}, nullptr, true), 50.0 + i,
                         enabled[i], 100.0),
              uint64_t(i + 1));
  // Due by the age of the oldest, or by a clock set back; not before.
  EXPECT_FALSE(writer.isDue(100.0 + ZIDEventJournalWriter::kMostSecondsKept / 2));
  EXPECT_TRUE(writer.isDue(100.0 + 2 * ZIDEventJournalWriter::kMostSecondsKept));
  EXPECT_TRUE(writer.isDue(99.0));
  writer.write();
  auto records = journal.written();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, 1u);
  EXPECT_EQ(records[0].names, (std::vector<std::string>{"e0", "e1"}));
  EXPECT_EQ(records[0].timestamps, (std::vector<double>{50.0, 51.0}));
  EXPECT_EQ(records[1].first, 3u);
  EXPECT_FALSE(records[1].enabled);
  EXPECT_EQ(records[2].first, 5u);
  EXPECT_FALSE(writer.isDue(200.0)) << "all was written";
  writer.whileNotWriting([](uint64_t lastWritten) { EXPECT_EQ(lastWritten, 5u); }, true);

  // Due by the count; a failed write is counted and the numbers go on.
  journal.fails = true;
  for (size_t i = 0; i + 1 < ZIDEventJournalWriter::kMostEventsKept; ++i)
    writer.add(ZIDEventJournalWriter::encode("app", "f", {}, nullptr, true), 60.0, true, 300.0);
  EXPECT_FALSE(writer.isDue(300.0));
  EXPECT_EQ(writer.add(ZIDEventJournalWriter::encode("app", "f", {}, nullptr, true), 60.0, true, 300.0),
            5u + ZIDEventJournalWriter::kMostEventsKept);
  EXPECT_TRUE(writer.isDue(300.0));
  writer.write();
  EXPECT_EQ(writer.failedWrites(), 1u);
}

// A journal form read back from a file is taken as outside data: what does not hold an event is
// refused, and nothing in it counts as checked; the dictionary form of earlier versions too.
TEST(EventJournalWriterTest, DecodingRefusesWhatIsNotAnEvent) {
  const Value::Dictionary parameters{{"n", Value(1)}}, screen{{"_sc", Value("S")}};
  const size_t counted = ZIDEstimatedEventSize("shop", parameters) + ZIDEstimatedEventSize("", screen);
  Value good = ZIDEventJournalWriter::encode("app", "shop", parameters, &screen, true);
  ASSERT_TRUE(good.isData());
  ZIDEventJournalWriter::stamp(good, 12.5);
  auto event = ZIDEventJournalWriter::decode(good);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->origin, "app");
  EXPECT_EQ(event->name, "shop");
  EXPECT_EQ(event->parameters, parameters);
  ASSERT_TRUE(event->addedScreenParameters);
  EXPECT_EQ(*event->addedScreenParameters, screen);
  EXPECT_TRUE(event->isPublic);
  EXPECT_FALSE(event->publicNameChecked);
  EXPECT_EQ(event->timestamp, 12.5);
  EXPECT_EQ(event->bytes, counted);
  // Every cut of the bytes, and a byte past their end, is refused.
  const Data& bytes = good.asData();
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(ZIDEventJournalWriter::decode(Value(Data(bytes.begin(), bytes.begin() + long(size)))));
  }
  Data longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ZIDEventJournalWriter::decode(Value(longer)));
  // A value the journal cannot hold leaves no journal form.
  EXPECT_TRUE(ZIDEventJournalWriter::encode("app", "shop", {{"n", Value()}}, nullptr, true).isNull());
  EXPECT_TRUE(ZIDEventJournalWriter::encode("app", std::string("\xff"), {}, nullptr, true).isNull());

  // The dictionary form: a claim that the name was checked is not taken.
  Value old(Value::Dictionary{{"o", Value("app")},
                              {"n", Value("shop")},
                              {"p", Value(parameters)},
                              {"s", Value(screen)},
                              {"t", Value(12.5)},
                              {"u", Value(true)},
                              {"c", Value(true)},
                              {"b", Value(1)}});
  auto read = ZIDEventJournalWriter::decode(old);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->publicNameChecked);
  EXPECT_EQ(read->timestamp, 12.5);
  EXPECT_EQ(read->bytes, counted);
  struct Case {
    const char* key;
    Value value;  // null: removed
  };
  const Case cases[] = {{"o", Value()},       {"n", Value(3)}, {"p", Value("x")}, {"t", Value()},
                        {"t", Value("soon")}, {"u", Value()},  {"s", Value(1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Value bad = old;
    if (c.value.isNull()) bad.mutableDictionary().remove(c.key);
    else bad.mutableDictionary().set(c.key, c.value);
    EXPECT_FALSE(ZIDEventJournalWriter::decode(bad));
  }
  EXPECT_FALSE(ZIDEventJournalWriter::decode(Value(Value::Array{})));
}

TEST_F(FacadeTest, AcceptedEventsReachTheJournalWhileTheFacadeQueueIsHeld) {
  start();
  RecordingEventJournal journal;
  ZIDAnalytics::setEventJournal(journal.writer);
  auto busy = DispatchSemaphore::create(), release = DispatchSemaphore::create();
  ZIDAnalytics::dispatchAsyncOnSerialQueue([busy, release] {
    busy->signal();
    EXPECT_TRUE(waitFor(release, "the test to let the queue go"));
  });
  ASSERT_TRUE(waitFor(busy, "the queue to be held"));
  ZIDAnalytics::logEventWithName("a", {});
  ZIDAnalytics::logEventWithName("b", {});
  EXPECT_TRUE(journal.written().empty()) << "kept until the oldest is a few milliseconds old";
  clock.advance(2 * ZIDEventJournalWriter::kMostSecondsKept);
  ZIDAnalytics::logEventWithName("c", {});
  // Written by the call, with the facade's queue still held.
  auto records = journal.written();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, 1u);
  EXPECT_EQ(records[0].names, (std::vector<std::string>{"a", "b", "c"}));
  // An event an interceptor may be handed is left out, from the call that sets one until the
  // queue has run the call that removes it.
  ZIDAnalytics::setLogEventInterceptor([](const std::string&, const std::string&, const Value::Dictionary&, double) {});
  ZIDAnalytics::logEventWithName("intercepted", {});
  ZIDAnalytics::setLogEventInterceptor(nullptr);
  ZIDAnalytics::logEventWithName("unsure", {});
  release->signal();
  ZIDAnalytics::drainForTesting();
  ZIDAnalytics::logEventWithName("d", {});

  auto events = engineEvents();
  std::map<std::string, uint64_t> numbers;
  for (const auto& event : events) numbers[event.name] = event.journalSequence;
  EXPECT_EQ(numbers, (std::map<std::string, uint64_t>{
                         {"a", 1}, {"b", 2}, {"c", 3}, {"intercepted", 0}, {"unsure", 0}, {"d", 4}}));
  ZIDAnalytics::removeEventJournal(journal.writer.get());
  ZIDAnalytics::logEventWithName("e", {});
  EXPECT_EQ(engineEvents().back().journalSequence, 0u);
}

TEST_F(FacadeTest, AJournalsEventIsLoggedAgainWithItsTimeAndScreen) {
  start();
  services->screen = {{"_sc", Value("Now")}};
  ZIDLoggedEvent kept;
  kept.origin = "app";
  kept.name = "shop";
  kept.parameters = {{"n", Value(2)}};
  kept.addedScreenParameters = std::make_shared<const Value::Dictionary>(Value::Dictionary{{"_sc", Value("Then")}});
  kept.timestamp = 1234.5;
  kept.isPublic = true;
  kept.publicNameChecked = true;
  ZIDAnalytics::logJournaledEvent(kept);
  ZIDLoggedEvent screenView = kept;
  screenView.name = "screen_view";
  ZIDAnalytics::logJournaledEvent(screenView);
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "shop");
  EXPECT_EQ(events[0].timestamp, 1234.5);
  ASSERT_TRUE(events[0].screen);
  EXPECT_EQ((*events[0].screen)["_sc"], Value("Then"));
  EXPECT_FALSE(events[0].publicNameChecked) << "the engine checks the name again";
  EXPECT_TRUE(services->screenViews.empty());
}
