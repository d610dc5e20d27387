// Client metrics: counting drops in the store's metadata file, handing them to an upload and
// taking them back, and the ClientMetrics message.
#include <gtest/gtest.h>

#include "ProtocDecode.h"
#include "StorageTestSupport.h"
#include "sdk/transport/ZTRLogSourceMetrics.h"
#include "sdk/transport/ZTRMetrics.h"
#include "sdk/transport/ZTRMetricsController.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRPlatform.h"

namespace {

// Drives the metrics controller over the fixture's store and checks what it leaves in the metadata
// file, then checks the metrics message itself. Drops raise per-source counts in that file. A
// get-and-reset hands the counts over as a metrics object and starts a new window, and an offer
// puts such an object back. The tests read the file separately from the controller, so the
// controller's work has to be awaited or drained before anything is checked.
class MetricsTest : public StorageFixture {
 protected:
  // Unarchives the file afresh on each call, so a test sees what was persisted and not the
  // controller's own view.
  std::shared_ptr<ZTRMetricsMetadata> stored() {
    return ZTRUnarchiveObjectAtPath(ZTRMetricsMetadata::kClassName,
                                    ZTRFlatFileStorage::libraryDataStoragePath() + "/metrics_metadata")
        .asObject<ZTRMetricsMetadata>();
  }
  // Initialised while the test object is constructed, before SetUp runs, so the base fixture must
  // already have set storage by then.
  std::shared_ptr<ZTRMetricsController> controller = std::make_shared<ZTRMetricsController>(storage);
};

using Counter = ZTRLogSourceMetrics::Counter;

TEST_F(MetricsTest, DropsAreCountedPerMappingIDAndReason) {
  // Through the storage-delegate face, as the store reports them.
  controller->storageDidDropEvent(*storage, makeEvent("1206", 1002, 3));
  // The same mapping ID dropped twice must add up under one reason: 1206 ends with a count of 2
  // for reason 2.
  controller->storageDidDropEvent(*storage, makeEvent("1206", 1002, 3));
  controller->storageDidRemoveExpiredEvents(*storage, {makeEvent("1974", 1001, 3)});
  // Events without a mapping ID are not counted; an empty list touches nothing.
  auto anonymous = std::make_shared<ZTREvent>("", nullptr, 1001);
  RIDUduzuvuAwait(controller->logEventsDroppedForReason(5, {anonymous}));
  RIDUduzuvuAwait(controller->logEventsDroppedForReason(5, {}));
  // The delegate calls above return nothing to await, so the queues are drained before the file is
  // read.
  drain();
  auto metadata = stored();
  ASSERT_TRUE(metadata);
  // The outer key is the mapping ID, the inner one the reason, and the value the count. Comparing
  // the whole map also proves that reason 5 left no entry, under an empty mapping ID or otherwise.
  EXPECT_EQ(metadata->logSourceMetrics()->droppedEventCounterByLogSource(),
            (Counter{{"1206", {{2, 2}}}, {"1974", {{1, 1}}}}));
  EXPECT_EQ(metadata->collectionStartDate(), Date::now());
}

TEST_F(MetricsTest, GetAndResetRejectsWithoutStoredMetadataAndLeavesAFreshWindow) {
  RIDUduzuvu::ErrorPtr error;
  RIDUduzuvuAwait(controller->getAndResetMetrics(), &error);
  // With no metadata file there is no window to hand over, so the promise rejects. The same call
  // still writes an empty window starting now, which the next drop can count into.
  ASSERT_TRUE(error);
  auto metadata = stored();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->collectionStartDate(), Date::now());
  EXPECT_TRUE(metadata->logSourceMetrics()->droppedEventCounterByLogSource().empty());
}

TEST_F(MetricsTest, GetAndResetHandsOverTheWindowAndOfferMergesItBack) {
  Date start = Date::now();
  RIDUduzuvuAwait(controller->logEventsDroppedForReason(2, {makeEvent("1206", 1002, 3)}));
  // Moves the clock so that the window's start and end differ: the metrics must span start to
  // start + 60, and the new stored window must begin at start + 60.
  clock.advance(60);
  RIDUduzuvu::ErrorPtr error;
  auto metrics = RIDUduzuvuAwait(controller->getAndResetMetrics(), &error).asObject<ZTRMetrics>();
  ASSERT_FALSE(error);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->collectionStartDate(), start);
  EXPECT_EQ(metrics->collectionEndDate(), Date::now());
  EXPECT_EQ(metrics->logSourceMetrics()->droppedEventCounterByLogSource(), (Counter{{"1206", {{2, 1}}}}));
  EXPECT_EQ(metrics->maxCacheSize(), 20000000u);
  EXPECT_GT(metrics->currentCacheSize(), 0u);  // the metadata file itself
  // The stored window restarted.
  EXPECT_EQ(stored()->collectionStartDate(), Date::now());
  EXPECT_TRUE(stored()->logSourceMetrics()->droppedEventCounterByLogSource().empty());

  // An upload failed: the counts return, and the window starts where the offered one did.
  RIDUduzuvuAwait(controller->logEventsDroppedForReason(2, {makeEvent("1206", 1002, 3)}));
  RIDUduzuvuAwait(controller->offerMetrics(metrics));
  // The new window began at start + 60, but the merge takes the earlier start, and the counts add
  // up: 1 handed back plus 1 logged since makes 2.
  EXPECT_EQ(stored()->collectionStartDate(), start);
  EXPECT_EQ(stored()->logSourceMetrics()->droppedEventCounterByLogSource(), (Counter{{"1206", {{2, 2}}}}));

  // Metrics younger than the stored window leave it as it is.
  auto younger =
      std::make_shared<ZTRMetrics>(Date::dateWithTimeIntervalSinceNow(30), Date::now(),
                                   std::make_shared<ZTRLogSourceMetrics>(Counter{{"9", {{1, 1}}}}), 0, 0, "");
  // This window starts at start + 90, later than the stored start, so its count for source 9 must
  // not appear in the map.
  RIDUduzuvuAwait(controller->offerMetrics(younger));
  EXPECT_EQ(stored()->collectionStartDate(), start);
  EXPECT_EQ(stored()->logSourceMetrics()->droppedEventCounterByLogSource(), (Counter{{"1206", {{2, 2}}}}));
}

TEST_F(MetricsTest, OfferWithoutStoredMetadataKeepsOnlyAPastWindow) {
  auto past = std::make_shared<ZTRMetrics>(Date::dateWithTimeIntervalSinceNow(-30), Date::now(),
                                           std::make_shared<ZTRLogSourceMetrics>(Counter{{"9", {{1, 4}}}}), 0, 0, "");
  // Nothing is stored yet, so there is nothing to merge with: the offered window, begun 30 seconds
  // ago, becomes the stored one with its start and counts unchanged.
  RIDUduzuvuAwait(controller->offerMetrics(past));
  EXPECT_EQ(stored()->collectionStartDate(), past->collectionStartDate());
  EXPECT_EQ(stored()->logSourceMetrics()->droppedEventCounterByLogSource(), (Counter{{"9", {{1, 4}}}}));
}

TEST_F(MetricsTest, MetadataArchiveRoundTripAndMerge) {
  ZTRRegisterCodingClasses();
  auto a = std::make_shared<ZTRLogSourceMetrics>(Counter{{"1206", {{2, 2}}}, {"1974", {{1, 1}}}});
  auto b = std::make_shared<ZTRLogSourceMetrics>(Counter{{"1206", {{2, 3}, {5, 1}}}});
  // Counts with the same source and reason are summed, 2 + 3 = 5, while reason 5 and source 1974,
  // each present on one side only, are carried over.
  EXPECT_EQ(a->logSourceMetricsByMergingWithLogSourceMetrics(*b)->droppedEventCounterByLogSource(),
            (Counter{{"1206", {{2, 5}, {5, 1}}}, {"1974", {{1, 1}}}}));
  // The quarter second checks that the archive keeps fractions of a second, as the decoded object
  // must equal this one.
  auto metadata = ZTRMetricsMetadata::metadataWithCollectionStartDate(Date(1700000000.25), a);
  auto data = ZTRArchiveObject(Value::object(metadata), "");
  ASSERT_TRUE(data);
  Error error;
  auto decoded = KeyedUnarchiver::unarchivedObjectOfClass(ZTRMetricsMetadata::kClassName, *data, &error)
                     .asObject<ZTRMetricsMetadata>();
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->isEqualToMetricsMetadata(*metadata));
  EXPECT_EQ(decoded->hash(), metadata->hash());
}

TEST_F(MetricsTest, ClientMetricsMessageAsProtocReadsIt) {
  ZTRMetrics metrics(Date(1700000000.7), Date(1700000100.2),
                     std::make_shared<ZTRLogSourceMetrics>(Counter{{"1206", {{2, 2}, {7, 1}}}, {"1974", {{0, 3}}}}),
                     123, 20000000, "com.example.app");
  auto bytes = metrics.transportBytes();
  ASSERT_TRUE(bytes);
  std::string text = protocDecodeRaw(*bytes);
  // Times go out as milliseconds cut to the whole second: 1700000000.7 becomes 1700000000000, not
  // 1700000000700 and not the next second.
  EXPECT_NE(text.find("1 {\n  1: 1700000000000\n  2: 1700000100000\n}"), std::string::npos) << text;
  // Reason 7 and reason 0 both go out as 0.
  EXPECT_NE(text.find("2 {\n  1: \"1206\"\n  2 {\n    1: 2\n    3: 2\n  }\n  2 {\n    1: 1\n    3: 0\n  }\n}"),
            std::string::npos)
      << text;
  // Within a counter, field 1 is the count and field 3 the reason, so three drops for reason 0
  // read as 3 and 0.
  EXPECT_NE(text.find("2 {\n  1: \"1974\"\n  2 {\n    1: 3\n    3: 0\n  }\n}"), std::string::npos) << text;
  EXPECT_NE(text.find("3 {\n  1 {\n    1: 123\n    2: 20000000\n  }\n}"), std::string::npos) << text;
  EXPECT_NE(text.find("4: \"com.example.app\""), std::string::npos) << text;

  auto event = ZTREvent::eventWithMetrics(std::make_shared<ZTRMetrics>(metrics), 1002);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->mappingID(), "1710");
  EXPECT_EQ(event->target(), 1002);
  // The event's payload is the same encoding as transportBytes, so the bytes checked above are
  // also what the event carries.
  EXPECT_EQ(event->serializedDataObjectBytes(), bytes);

  // Zeros and empty texts are written too, byte for byte.
  ZTRMetrics empty(Date(0), Date(0), std::make_shared<ZTRLogSourceMetrics>(Counter{{"", {}}}), 0, 0, "");
  // Compared as raw bytes because protobuf encoders commonly omit default values, and here their
  // presence is the point. A source without any counters still gets its entry.
  EXPECT_EQ(empty.transportBytes(), (Data{0x0A, 0x04, 0x08, 0x00, 0x10, 0x00, 0x12, 0x02, 0x0A, 0x00,
                                          0x1A, 0x06, 0x0A, 0x04, 0x08, 0x00, 0x10, 0x00, 0x22, 0x00}));
}

}  // namespace
