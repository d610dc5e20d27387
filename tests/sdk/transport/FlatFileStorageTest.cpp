// The flat-file store: file names, batches, restores, the size limit, expiry and library data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "StorageTestSupport.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRStorageEventSelector.h"
#include "sdk/transport/ZTRUploadBatch.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Drives the store against real files in a sandbox and compares what its calls report with the
// names and sizes left on disk. An event is a file in its target's folder; batching moves it into
// a batch folder, from which it is either restored or deleted. The store works on a queue of its
// own, so a result is read only after the fixture's helpers or a sync on that queue have let the
// work finish. Tests that need the work done at a store's start build a second store over the same
// folders.
class FlatFileStorageTest : public StorageFixture {};

TEST_F(FlatFileStorageTest, StoredEventFileIsNamedByIDTierExpiryAndMappingID) {
  auto event = makeEvent("1974", 1001, 3);
  ASSERT_TRUE(store(event).first);
  auto names = files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1001");
  ASSERT_EQ(names.size(), 1u);
  // The name holds whole seconds: the cast drops the fraction, so an expiry of 1700000000.9
  // appears as 1700000000.
  auto expiry = static_cast<long long>(event->expirationDate().timeIntervalSince1970());
  EXPECT_EQ(names[0], event->eventID() + "-3-" + std::to_string(expiry) + "-1974");
  EXPECT_NE(ZTREventsRootURL().find("/zoderi-sdks-events"), std::string::npos);
  EXPECT_EQ(ZTRFlatFileStorage::eventDataStoragePath(), ZTREventsRootURL() + "/ZTRFlatFileStorage/ztr_event_data");
}

TEST_F(FlatFileStorageTest, EventWithoutPayloadIsRefused) {
  auto event = ZTREvent::initWithMappingIDTarget("1974", 1001);
  // The refusal comes back through the completion as an error with an exception's name for its
  // domain; nothing is thrown.
  auto [written, error] = store(event);
  EXPECT_FALSE(written);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSInternalInconsistencyException");
  EXPECT_EQ(error->code(), -1);
}

TEST_F(FlatFileStorageTest, BatchMovesSelectedTiersAndRemovalRestoresOrDeletes) {
  auto tier3 = makeEvent("1974", 1001, 3);
  auto tier2 = makeEvent("1974", 1001, 2);
  store(tier3);
  store(tier2);
  std::string eventDir = ZTRFlatFileStorage::eventDataStoragePath() + "/1001";
  // Kept to show later that a restored file gets back exactly the name it had, with its tier and
  // expiry intact.
  auto namesBefore = files()->contentsOfDirectoryAtPath(eventDir);
  // No batch yet: the folder for batches is made by the first one.
  EXPECT_FALSE(files()->fileExistsAtPath(ZTRFlatFileStorage::batchDataStoragePath()));
  EXPECT_EQ(batchIDs(1001), std::nullopt);

  // A criterion left as nullopt does not narrow the choice. Only tier 3 is asked for, so the tier
  // 2 event has to stay behind in the target's folder.
  auto selector = std::make_shared<ZTRStorageEventSelector>(1001, std::nullopt, std::nullopt, std::set<long>{3});
  auto [batchID, events] = batch(selector, Date::dateWithTimeIntervalSinceNow(600));
  ASSERT_EQ(batchID, 0);  // no counter file yet
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->eventID(), tier3->eventID());
  // The counter now holds the next ID, 4 little-endian bytes.
  auto counter =
      FileManager::readData(ZTRFlatFileStorage::libraryDataStoragePath() + "/ZTRFlatFileStorageBatchIDCounter");
  ASSERT_TRUE(counter);
  EXPECT_EQ(*counter, (Data{1, 0, 0, 0}));
  // What is left is the tier 2 event: batching moves the chosen file instead of copying it.
  EXPECT_EQ(files()->contentsOfDirectoryAtPath(eventDir).size(), 1u);
  auto batchDirs = files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath());
  ASSERT_EQ(batchDirs.size(), 1u);
  // Batch folders are named target, batch ID, expiry. rfind with position 0 tests for a prefix,
  // which leaves the expiry out of the comparison.
  EXPECT_EQ(batchDirs[0].rfind("1001-0-", 0), 0u);
  EXPECT_EQ(batchIDs(1001), (std::optional<std::set<int64_t>>{{0}}));

  // Without deleting, the file goes back under its own name.
  remove(0, false);
  auto namesAfter = files()->contentsOfDirectoryAtPath(eventDir);
  // A folder listing comes in no set order, so both lists are sorted before they are compared.
  std::sort(namesBefore.begin(), namesBefore.end());
  std::sort(namesAfter.begin(), namesAfter.end());
  EXPECT_EQ(namesAfter, namesBefore);
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  EXPECT_EQ(batchIDs(1001), std::nullopt);  // empty batch directory: nil, not an empty set

  // Every event of the target, then deleted with the batch.
  auto all = batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::dateWithTimeIntervalSinceNow(600));
  // The counter went on to 1 when batch 0 was made, and removing batch 0 did not hand its ID back.
  // Finding two events also shows that the restored file can be batched again.
  EXPECT_EQ(all.first, 1);
  EXPECT_EQ(all.second.size(), 2u);
  remove(1, true);
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(eventDir).empty());
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  EXPECT_FALSE(hasEvents(1001));
}

TEST_F(FlatFileStorageTest, EmptySelectionConsumesAnIDAndRejectsThePromise) {
  store(makeEvent("1974", 1001, 3));
  // The one stored event is of tier 3, so asking for tier 4 matches nothing.
  auto selector = std::make_shared<ZTRStorageEventSelector>(1001, std::nullopt, std::nullopt, std::set<long>{4});
  auto [batchID, events] = batch(selector, Date::dateWithTimeIntervalSinceNow(600));
  EXPECT_EQ(batchID, std::nullopt);
  RIDUduzuvu::ErrorPtr error;
  // The same request again, this time awaiting the promise directly, because the error's domain
  // and reason are wanted here. It uses up the second ID.
  RIDUduzuvuAwait(storage->batchWithEventSelectorBatchExpiration(selector, Date::dateWithTimeIntervalSinceNow(600)),
                  &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "ZTRFlatFileStorage");
  EXPECT_EQ(error->userInfo()[kLocalizedFailureReasonErrorKey].asString(), "There are no events for the selector.");
  // Both attempts took an ID: the next batch is 2.
  EXPECT_EQ(batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::dateWithTimeIntervalSinceNow(600)).first,
            2);
}

TEST_F(FlatFileStorageTest, MappingIDIsPercentEncodedInTheNameAndDecodedForSelection) {
  auto event = makeEvent("a/b-c d", 1000, 3);
  store(event);
  store(makeEvent("1974", 1000, 3));
  auto names = files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1000");
  std::string name;
  for (auto& n : names)
    if (n.rfind(event->eventID(), 0) == 0) name = n;
  ASSERT_FALSE(name.empty());
  // "/" becomes %2F and the space %20, while the letters and the inner \"-\" stay. With the \"-\"
  // that sets it off, the encoded mapping ID is 12 characters long.
  EXPECT_EQ(name.substr(name.size() - 12), "-a%2Fb-c%20d");
  auto components = ZTRFlatFileStorage::eventComponentsFromFilename(name);
  ASSERT_TRUE(components);
  // The parser returns the mapping ID still encoded. It is the last part of the name, so the \"-\"
  // inside it does not split it further.
  EXPECT_EQ((*components)["ZTREventComponentsMappingIDKey"].asString(), "a%2Fb-c%20d");
  EXPECT_EQ((*components)["ZTREventComponentsQoSTierKey"].integerValue(), 3);

  // The selector is given the plain mapping ID, not the form in the file name, so the store has to
  // bridge the two. The other event, 1974, must not come along.
  auto selector =
      std::make_shared<ZTRStorageEventSelector>(1000, std::nullopt, std::set<std::string>{"a/b-c d"}, std::nullopt);
  auto [batchID, events] = batch(selector, Date::dateWithTimeIntervalSinceNow(600));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->mappingID(), "a/b-c d");

  // Every byte of a character outside ASCII letters, digits and "-" is encoded, and selected back.
  const std::string bytes("\xC3\xA9~");
  auto odd = makeEvent(bytes, 1000, 3);
  store(odd);
  for (auto& n : files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1000"))
    if (n.rfind(odd->eventID(), 0) == 0) name = n;
  // If the loop found no file for this event, name would still hold the earlier one and this
  // comparison would fail.
  EXPECT_EQ(name.substr(name.size() - 10), "-%C3%A9%7E");
  auto oddSelector =
      std::make_shared<ZTRStorageEventSelector>(1000, std::nullopt, std::set<std::string>{bytes}, std::nullopt);
  auto [oddBatchID, oddEvents] = batch(oddSelector, Date::dateWithTimeIntervalSinceNow(600));
  ASSERT_EQ(oddEvents.size(), 1u);
  EXPECT_EQ(oddEvents[0]->mappingID(), bytes);
}

TEST_F(FlatFileStorageTest, NamesThatDoNotParse) {
  struct Case {
    const char* name;
    bool event;
    bool batch;
  };
  // An event name needs a fourth part and a batch name has just three; two parts are neither. The
  // first part is not checked for being a number: \"ID-3-1700000000\" passes as a batch and
  // \"1001-7-1700000000-x\" as an event. So it is the folder a name is found in that tells what it
  // means.
  const Case cases[] = {
      {"ID-3-1700000000-1974", true, false}, {"ID-3-1700000000", false, true},     {"ID-3", false, false},
      {"1001-7-1700000000", false, true},    {"1001-7-1700000000-x", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZTRFlatFileStorage::eventComponentsFromFilename(c.name).has_value(), c.event) << c.name;
    EXPECT_EQ(ZTRFlatFileStorage::batchComponentsFromFilename(c.name).has_value(), c.batch) << c.name;
  }
  auto batchParts = ZTRFlatFileStorage::batchComponentsFromFilename("1001-7-1700000000");
  EXPECT_EQ((*batchParts)["ZTRBatchComponentsTargetKey"].integerValue(), 1001);
  EXPECT_EQ((*batchParts)["ZTRBatchComponentsBatchIDKey"].integerValue(), 7);
  EXPECT_EQ((*batchParts)["ZTRBatchComponentsExpirationKey"].asDate().timeIntervalSince1970(), 1700000000.0);
}

TEST_F(FlatFileStorageTest, SizeLimitCountsEverythingUnderTheRootAndDropsTheEventPastIt) {
  auto first = makeEvent("1206", 1002, 3);
  auto second = makeEvent("1206", 1002, 3);
  auto archive = ZTRArchiveObject(Value::object(first), "");
  ASSERT_TRUE(archive);
  // The sums below use the first archive's size for both events, so the two must be equally long.
  ASSERT_EQ(ZTRArchiveObject(Value::object(second), "")->size(), archive->size());
  // Another file under the root fills the store up to exactly the limit with the first event; the
  // store measures what it holds when it starts.
  ASSERT_TRUE(FileManager::writeData(Data(20000000 - archive->size(), 0), ZTREventsRootURL() + "/filler", true));
  // The fixture's store took its measure before the filler was written and would not count it. The
  // new one starts out with the filler included, and needs the delegate set again to report drops.
  storage = std::make_shared<ZTRFlatFileStorage>(coordinator, application);
  storage->setDelegate(delegate);

  // Exactly at the limit is still accepted; the second event would take the total one archive past
  // it.
  EXPECT_TRUE(store(first).first);
  auto [written, error] = store(second);
  EXPECT_FALSE(written);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "ZTRFlatFileStorage");
  EXPECT_EQ(error->code(), 0);
  EXPECT_EQ(error->userInfo()[kLocalizedFailureReasonErrorKey].asString(), "Storage size limit has been reached.");
  // The refused event goes to the delegate as well as to the completion's error.
  ASSERT_EQ(delegate->dropped.size(), 1u);
  EXPECT_EQ(delegate->dropped[0]->eventID(), second->eventID());

  uint64_t size = 0;
  storage->storageSizeWithCallback([&](uint64_t s) { size = s; });
  drain();
  // The refused event must not have been added to the running total.
  EXPECT_EQ(size, 20000000u);
  auto metadata = RIDUduzuvuAwait(storage->fetchStorageMetadata()).asObject<ZTRStorageMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->currentCacheSize(), 20000000u);
  EXPECT_EQ(metadata->maxCacheSize(), 20000000u);
}

TEST_F(FlatFileStorageTest, FastTierForcesAnUploadOfItsTargetAfterCompletion) {
  store(makeEvent("1974", 1001, 3));
  // The upload is asked for on the coordinator's queue after the store's completion, so the queue
  // is flushed twice. It is done for tier 3 too, since an empty list would prove nothing if a
  // request could still be waiting.
  coordinator->coordinationQueue()->sync([] {});
  coordinator->coordinationQueue()->sync([] {});
  EXPECT_TRUE(uploader->calls().empty());

  store(makeEvent("1974", 1001, 4));
  coordinator->coordinationQueue()->sync([] {});
  coordinator->coordinationQueue()->sync([] {});
  auto calls = uploader->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 1001);
  // High priority on top of the network's own condition marks the upload as forced rather than
  // started by the timer.
  EXPECT_EQ(calls[0].second, ZTRUploadConditionsHighPriority | ZTRUploadConditionsWifiData);
}

TEST_F(FlatFileStorageTest, ExpirySweepRestoresExpiredBatchesAndDeletesExpiredEvents) {
  auto shortLived = makeEvent("1974", 1001, 3);
  // Expires after 100 s, while the other event keeps its default expiry and only its batch is
  // given 600 s. The jump of 1000 s below passes both of these limits, but has to stay short of
  // the default expiry for the restored event to survive.
  shortLived->setExpirationDate(Date::dateWithTimeIntervalSinceNow(100));
  auto batched = makeEvent("1206", 1002, 3);
  store(shortLived);
  store(batched);
  auto [batchID, events] =
      batch(ZTRStorageEventSelector::eventSelectorForTarget(1002), Date::dateWithTimeIntervalSinceNow(600));
  ASSERT_EQ(events.size(), 1u);

  clock.advance(1000);
  storage->checkForExpirations();
  drain();
  EXPECT_EQ(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1001").size(), 0u);
  // The expired batch gives its event back to the target's folder instead of deleting it.
  EXPECT_EQ(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1002").size(), 1u);
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  // The delegate hears only of the event that was deleted; a return from a batch is no expiry.
  ASSERT_EQ(delegate->expired.size(), 1u);
  EXPECT_EQ(delegate->expired[0]->eventID(), shortLived->eventID());
}

TEST_F(FlatFileStorageTest, CorruptEventFileIsDeletedWhenBatched) {
  store(makeEvent("1974", 1001, 3));
  std::string dir = ZTRFlatFileStorage::eventDataStoragePath() + "/1001";
  // The name parses as an event, so the store picks the file up; only reading its three bytes
  // shows that it is no archive.
  FileManager::writeData(Data{1, 2, 3}, dir + "/BAD-3-1800000000-1974", true);
  auto [batchID, events] =
      batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::dateWithTimeIntervalSinceNow(600));
  // One unreadable file does not fail the batch: the good event is still delivered, and the bad
  // file is deleted rather than left to be met again.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_FALSE(files()->fileExistsAtPath(dir + "/BAD-3-1800000000-1974"));
}

TEST_F(FlatFileStorageTest, RemoveAllBatchesForTargetReturnsTheirEvents) {
  store(makeEvent("1974", 1001, 3));
  store(makeEvent("1974", 1001, 3));
  batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::dateWithTimeIntervalSinceNow(600));
  RIDUduzuvu::ErrorPtr error;
  // The flag passed is true, and yet both event files are back in the target's folder afterwards,
  // as the size check below pins down.
  RIDUduzuvuAwait(storage->removeAllBatchesForTargetDeleteEvents(1001, true), &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1001").size(), 2u);
  // With nothing batched the promise still fulfils.
  RIDUduzuvuAwait(storage->removeAllBatchesForTargetDeleteEvents(1001, false), &error);
  EXPECT_FALSE(error);
  // The events just restored are visible to the store's own query, not only to a folder listing.
  EXPECT_TRUE(RIDUduzuvuAwait(storage->hasEventsForTarget(1001)).boolValue());
}

TEST_F(FlatFileStorageTest, BatchCounterNeverHandsOutANegativeID) {
  // A negative ID would give a batch directory name that no longer parses, stranding its events.
  int32_t stored = -1;
  Data bytes(4);
  std::memcpy(bytes.data(), &stored, 4);
  ASSERT_TRUE(FileManager::writeData(
      bytes, ZTRFlatFileStorage::libraryDataStoragePath() + "/ZTRFlatFileStorageBatchIDCounter", true));
  store(makeEvent("1974", 1001, 3));
  auto [batchID, events] =
      batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::dateWithTimeIntervalSinceNow(600));
  ASSERT_TRUE(batchID);
  // Only the sign is checked; which ID replaces a negative one is left open.
  EXPECT_GE(*batchID, 0);
  // The restore has to find the batch folder by its ID, so the event's return shows that the
  // folder's name parses.
  remove(*batchID, false);
  EXPECT_EQ(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/1001").size(), 1u);
}

TEST_F(FlatFileStorageTest, LibraryDataStoresReadsAndRemoves) {
  // Starts out set, so that finding it empty afterwards proves the callback ran and reported no
  // error.
  std::optional<Error> error = Error("x", 1);
  storage->storeLibraryData(Data{9, 8}, "key", [&](const std::optional<Error>& e) { error = e; });
  drain();
  EXPECT_FALSE(error);
  std::optional<Data> read;
  // The last argument supplies a new value to be written as part of the read: the caller gets the
  // old {9, 8}, and the file holds {7} from then on.
  storage->libraryDataForKey(
      "key", [&](const std::optional<Data>& d, const std::optional<Error>&) { read = d; },
      [] { return std::optional<Data>(Data{7}); });
  drain();
  EXPECT_EQ(read, (Data{9, 8}));
  EXPECT_EQ(FileManager::readData(ZTRFlatFileStorage::libraryDataStoragePath() + "/key"), (Data{7}));
  storage->storeLibraryData(Data{}, "key", [&](const std::optional<Error>& e) { error = e; });
  // There is no drain before this check, so empty data has to be refused before storeLibraryData
  // returns.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSInternalInconsistencyException");
  // A key is a file name in the library folder, never a path out of it.
  storage->storeLibraryData(Data{1}, "../escape", [&](const std::optional<Error>& e) { error = e; });
  drain();
  EXPECT_TRUE(error);
  EXPECT_FALSE(files()->fileExistsAtPath(ZTREventsRootURL() + "/ZTRFlatFileStorage/escape"));
  storage->removeLibraryDataForKey("key", [&](const std::optional<Error>& e) { error = e; });
  drain();
  EXPECT_FALSE(error);
  EXPECT_FALSE(files()->fileExistsAtPath(ZTRFlatFileStorage::libraryDataStoragePath() + "/key"));
}

}  // namespace

// After a kill during an atomic write the write's hidden temporary file stays behind: it is no
// event to the store's queries, and the next store removes it at its start.
TEST_F(FlatFileStorageTest, HiddenTemporaryFilesAreIgnoredAndRemovedAtStart) {
  std::string target = ZTRFlatFileStorage::eventDataStoragePath() + "/1001";
  files()->createDirectoryAtPath(target, true);
  // Without its leading dot the name would read as an event of tier 3 with expiry 1, which is how
  // a query that forgot the hidden rule would give itself away.
  std::string leftover = target + "/.ID-3-1-1974.Xy12Ab";  // long expired, were it an event
  std::string library = ZTRFlatFileStorage::libraryDataStoragePath() + "/.metrics_metadata.Qw34Er";
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("half"), leftover, 0, nullptr));
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("half"), library, 0, nullptr));

  EXPECT_FALSE(hasEvents(1001));
  // No batch ID comes back, as with a target that holds no events at all.
  EXPECT_FALSE(
      batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::now().dateByAddingTimeInterval(600)).first);
  storage->checkForExpirations();
  drain();
  EXPECT_TRUE(delegate->expired.empty());

  // A real event beside the leftover, to show that the cleanup at the start takes only the hidden
  // file.
  auto kept = makeEvent("1974", 1001, 3);
  ASSERT_TRUE(store(kept).first);
  // The walk that removes them measures the rest for the size limit: what no hidden name leads to.
  std::string hiddenFolder = ZTREventsRootURL() + "/.aside";
  ASSERT_TRUE(files()->createDirectoryAtPath(hiddenFolder, true));
  ASSERT_TRUE(FileManager::writeData(Data(1000, 0), hiddenFolder + "/visible-name", 0, nullptr));
  ASSERT_TRUE(FileManager::writeData(Data(300, 0), ZTREventsRootURL() + "/beside", 0, nullptr));
  // The running store keeps its own total and has not seen the files just written around it, so
  // this is the measure without them.
  uint64_t before = 0;
  storage->storageSizeWithCallback([&](uint64_t size) { before = size; });
  drain();
  auto restarted = std::make_shared<ZTRFlatFileStorage>(coordinator, application);
  uint64_t measured = 0;
  restarted->storageSizeWithCallback([&](uint64_t size) { measured = size; });
  // drain() serves the fixture's store; this one has a queue of its own, which must be flushed
  // before measured is read.
  restarted->storageQueue()->sync([] {});
  EXPECT_FALSE(files()->fileExistsAtPath(leftover));
  EXPECT_FALSE(files()->fileExistsAtPath(library));
  // The cleanup does not reach into this hidden folder, which lies outside the store's own folder.
  EXPECT_TRUE(files()->fileExistsAtPath(hiddenFolder + "/visible-name"));
  EXPECT_TRUE(hasEvents(1001));
  EXPECT_EQ(measured, before + 300);
}

// A new store asks for the upload of the targets that earlier runs left events or batches for,
// found by its start's walk; a store changed since that walk lists them again.
TEST_F(FlatFileStorageTest, LeftoverTargetsAreUploadedFromTheStartWalkOrListedAgain) {
  ASSERT_TRUE(store(makeEvent("1974", 1001, 3)).first);
  const std::string events = ZTRFlatFileStorage::eventDataStoragePath();
  ASSERT_TRUE(files()->createDirectoryAtPath(events + "/1002", true));  // hidden files only
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("half"), events + "/1002/.ID-3-1-1974.Xy", 0, nullptr));
  ASSERT_TRUE(files()->createDirectoryAtPath(events + "/named/deeper", true));                   // not a target's
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("x"), events + "/1003", 0, nullptr));  // a file
  const std::string batches = ZTRFlatFileStorage::batchDataStoragePath();
  ASSERT_TRUE(files()->createDirectoryAtPath(batches + "/1000-4-1900000000/event", true));
  ASSERT_TRUE(files()->createDirectoryAtPath(batches + "/not-a-batch-name", true));
  // A write cut short in the batch folder, removed by the walk: its name would parse (as target 0).
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("half"), batches + "/.1002-5-1900000000.Xy", 0, nullptr));
  // Gives target 0 an uploader, so that a hidden batch name wrongly read as target 0 would appear
  // among the calls instead of being passed over for lack of one.
  registrar->registerUploader(uploader, 0);

  // Starts a new store over the same folders and returns the targets it asks to upload. With
  // storeFirst an event is stored between the start's walk and uploadLeftovers, so the walk's list
  // is out of date by the time it is wanted.
  auto uploadedTargets = [&](bool storeFirst) {
    uploader->clear();
    auto restarted = std::make_shared<ZTRFlatFileStorage>(coordinator, application);
    // Tier 3 forces no upload by itself, so if 1002 appears it comes from the renewed listing.
    if (storeFirst) { restarted->storeEvent(makeEvent("1974", 1002, 3), nullptr); }
    restarted->uploadLeftovers();
    // The order matters: the store's queue passes the request on to the coordinator's, so flushing
    // them the other way round could miss it.
    restarted->storageQueue()->sync([] {});
    coordinator->coordinationQueue()->sync([] {});
    std::set<ZTRTarget> targets;
    for (const auto& [target, conditions] : uploader->calls()) targets.insert(target);
    return targets;
  };
  // 1001 comes from its stored event and 1000 from the batch folder's name. This run has to come
  // first, because the next one leaves an event for 1002 on disk.
  EXPECT_EQ(uploadedTargets(false), (std::set<ZTRTarget>{1000, 1001}));
  EXPECT_EQ(uploadedTargets(true), (std::set<ZTRTarget>{1000, 1001, 1002}));
}

// The start's walk measures every visible regular file below the root at any depth, whatever
// folders it went down and came back up from before (a symbolic link counts for nothing), and
// removes the temporary files left at any depth below the store.
TEST_F(FlatFileStorageTest, StartWalkMeasuresVisibleFilesAtEveryDepth) {
  namespace fs = std::filesystem;
  const std::string root = ZTREventsRootURL();
  const std::string batch = ZTRFlatFileStorage::batchDataStoragePath() + "/1000-1-1900000000";
  // The visible files add up to 10 + 100 + 200 + 300 + 400 + 7 = 1017 bytes. The 5 bytes are a
  // temporary file two levels inside the batch folder, and the 1000 bytes have a visible name
  // under a hidden folder. The file \"after\" sits next to \"deeper\", so a walk that lost its
  // place on coming back up could miss it.
  const std::pair<std::string, size_t> written[] = {
      {root + "/a", 10},
      {ZTRFlatFileStorage::eventDataStoragePath() + "/1001/e1", 100},
      {batch + "/e2", 200},
      {batch + "/deeper/e3", 300},
      {batch + "/deeper/.e4.Tmp123", 5},
      {batch + "/after", 400},
      {root + "/zz/y/x/w", 7},
      {root + "/.hid/zz", 1000},
  };
  for (const auto& [path, size] : written) {
    ASSERT_TRUE(files()->createDirectoryAtPath(fs::path(path).parent_path().string(), true));
    ASSERT_TRUE(FileManager::writeData(Data(size, 1), path, 0, nullptr));
  }
  // Following the link would count the 200 bytes of e2 twice.
  fs::create_symlink(batch + "/e2", root + "/link");

  auto restarted = std::make_shared<ZTRFlatFileStorage>(coordinator, application);
  uint64_t measured = 0;
  restarted->storageSizeWithCallback([&](uint64_t size) { measured = size; });
  restarted->storageQueue()->sync([] {});

  // Worked out afresh with the standard library instead of taken from the table, since the root
  // may hold other files than those written here.
  uint64_t expected = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with('.')) {
      // Keeps the iterator out of a hidden folder, which skipping the entry alone would not do:
      // the next step would still go down into it.
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links and would say yes to the link to e2, hence the separate
    // question about links.
    if (it->is_regular_file() && !it->is_symlink()) expected += it->file_size();
  }
  EXPECT_EQ(measured, expected);
  // A floor of 1017 bytes, so that the two walks can't agree merely by both overlooking the same
  // files.
  EXPECT_GE(measured, 10u + 100 + 200 + 300 + 400 + 7);
  EXPECT_FALSE(files()->fileExistsAtPath(batch + "/deeper/.e4.Tmp123"));
  // Not counting a hidden file and removing it are separate matters: this one lies outside the
  // store's folder and stays.
  EXPECT_TRUE(files()->fileExistsAtPath(root + "/.hid/zz"));
}
