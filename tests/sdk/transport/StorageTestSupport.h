// A fixture around a flat-file store in a temporary sandbox, on a virtual clock, with its own
// registrar, coordinator, application and delegate.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "TransportTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/network/SCNetworkReachability.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRStorageEventSelector.h"
#include "sdk/transport/ZTRStorageMetadata.h"
#include "sdk/transport/ZTRUploadBatch.h"
#include "sdk/transport/ZTRUploadCoordinator.h"
#include "sdk/transport/ZTRUploader.h"
#include "tests/support/TemporarySandbox.h"

// Builds a working flat-file store around a temporary sandbox and a virtual clock, with recording
// doubles where the store calls out to an uploader and a delegate. The helpers turn the store's
// callback interface into plain return values: each passes a callback that fills a local, then
// drains the storage queue, so the local is set before it is returned. Events come from one
// builder with fixed clock values. TearDown must cut the ring of shared pointers between
// registrar, store and coordinator, or the three would outlive the test.
class RecordingUploader : public ZTRUploader {
 public:
  void uploadTarget(ZTRTarget target, ZTRUploadConditions conditions) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(target, conditions);
  }
  std::vector<std::pair<ZTRTarget, ZTRUploadConditions>> calls() {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a test can walk the result while further upload requests
    // are still being recorded.
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<ZTRTarget, ZTRUploadConditions>> calls_;
};

class RecordingDelegate : public ZTRStorageDelegate {
 public:
  void storageDidRemoveExpiredEvents(ZTRStorageProtocol&, const ZTREventList& events) override {
    // Appends, so the events of several sweeps add up. Neither list is locked, which is why tests
    // should drain the store before reading them.
    expired.insert(expired.end(), events.begin(), events.end());
  }
  void storageDidDropEvent(ZTRStorageProtocol&, const std::shared_ptr<ZTREvent>& event) override {
    dropped.push_back(event);
  }
  ZTREventList expired;
  ZTREventList dropped;
};

class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    drain();  // the store's start-up sweep runs before the test writes files of its own
    ReachabilitySettings::reset();
    // One recorder serves all three targets; the target in each recorded pair tells the requests
    // apart.
    registrar->registerUploader(uploader, 1000);
    registrar->registerUploader(uploader, 1001);
    registrar->registerUploader(uploader, 1002);
    storage->setDelegate(delegate);
  }
  void TearDown() override {
    // Work still queued on the store finishes here, while the coordinator can still reach its
    // registrar.
    drain();
    // The registrar holds the store, which holds the coordinator, which holds the registrar.
    coordinator->coordinationQueue()->sync([this] { coordinator->setRegistrar(nullptr); });
    ReachabilitySettings::reset();
  }

  static std::shared_ptr<FileManager> files() { return FileManager::defaultManager(); }
  void drain() {
    // The empty block returns once the blocks queued ahead of it have run. Work that sits on
    // another queue is not waited for.
    storage->storageQueue()->sync([] {});
  }

  std::shared_ptr<ZTREvent> makeEvent(const std::string& mappingID, ZTRTarget target, ZTREventQoS tier) {
    // The payload follows from the mapping ID, so "1206" carries the text "payload of 1206".
    auto event = ZTREvent::initWithMappingIDTarget(mappingID, target);
    event->setDataObject(payload("payload of " + mappingID));
    event->setQosTier(tier);
    // A fixed snapshot, independent of the virtual clock, so advancing the clock does not make
    // events from this builder differ in their clock values.
    event->setClockSnapshot(std::make_shared<ZTRClock>(1700000000000, 3600, 5, 6));
    return event;
  }
  std::pair<bool, std::optional<Error>> store(const std::shared_ptr<ZTREvent>& event) {
    // This is also what the caller gets if the completion has not run by the end of the drain:
    // false with no error.
    std::pair<bool, std::optional<Error>> result{false, std::nullopt};
    storage->storeEvent(event, [&](bool written, const std::optional<Error>& error) { result = {written, error}; });
    drain();
    return result;
  }
  std::pair<std::optional<int64_t>, ZTREventList> batch(std::shared_ptr<ZTRStorageEventSelector> selector,
                                                        Date expiration) {
    // The callbacks here and in the other helpers capture a local by reference, so the drain has
    // to come before the return.
    std::pair<std::optional<int64_t>, ZTREventList> result;
    storage->batchWithEventSelectorBatchExpirationOnComplete(
        std::move(selector), expiration, [&](std::optional<int64_t> id, std::optional<ZTREventList> events) {
          // A missing event list becomes an empty one; a test that must tell a refused batch from
          // an empty one looks at the ID.
          result = {id, events.value_or(ZTREventList{})};
        });
    drain();
    return result;
  }
  void remove(int64_t batchID, bool deleteEvents) {
    // No completion is passed, so the drain below is what makes the removal visible to the next
    // check.
    storage->removeBatchWithIDDeleteEventsOnComplete(batchID, deleteEvents, nullptr);
    drain();
  }
  std::optional<std::set<int64_t>> batchIDs(ZTRTarget target) {
    std::optional<std::set<int64_t>> result;
    storage->batchIDsForTargetOnComplete(target, [&](std::optional<std::set<int64_t>> ids) { result = ids; });
    drain();
    return result;
  }
  bool hasEvents(ZTRTarget target) {
    bool result = false;
    storage->hasEventsForTargetOnComplete(target, [&](bool any) { result = any; });
    drain();
    return result;
  }

  // Members are built in this order and destroyed in reverse: clock and sandbox exist before the
  // store is created, and the coordinator exists before the store that takes it.
  VirtualClock clock;
  TemporarySandbox sandbox;
  std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
  std::shared_ptr<ZTRRegistrar> registrar = std::make_shared<ZTRRegistrar>();
  std::shared_ptr<RecordingUploader> uploader = std::make_shared<RecordingUploader>();
  std::shared_ptr<ZTRUploadCoordinator> coordinator = std::make_shared<ZTRUploadCoordinator>(registrar, application);
  std::shared_ptr<ZTRFlatFileStorage> storage = std::make_shared<ZTRFlatFileStorage>(coordinator, application);
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};
