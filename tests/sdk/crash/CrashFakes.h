// Fakes for the crash tests: a transport storage that takes each event's payload bytes and answers
// written or not, and an analytics connector that records what it is told.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "sdk/core/interop/DEDIrerezevaInterop.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTREventDataObject.h"
#include "sdk/transport/ZTRStorageProtocol.h"

// Stands in for event storage and for the analytics connector, so a test can inspect what reached
// either one. Stored events go into vectors under a mutex, and the completion then runs on the
// calling thread before storeEvent returns. The other storage queries answer at once as an empty
// store would, whatever was stored before. The analytics half keeps logged events and listener
// registrations under a mutex of its own; its remaining methods do nothing or return empty values.
class AnsweringStorage : public ZTRStorageProtocol {
 public:
  void storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      qosTiers.push_back(event->qosTier());
      // An event without a data object still adds its tier above, so the two vectors can differ in
      // length and an index in one need not match the other.
      if (event->dataObject()) payloads.push_back(event->dataObject()->transportBytes());
    }
    // Called after the lock's scope has ended: the mutex is not recursive, so a completion that
    // calls storedCount or stores another event would otherwise deadlock.
    if (completion) completion(write, std::nullopt);
  }
  void hasEventsForTargetOnComplete(ZTRTarget, std::function<void(bool)> completion) override { completion(false); }
  void batchWithEventSelectorBatchExpirationOnComplete(std::shared_ptr<ZTRStorageEventSelector>, Date,
                                                       BatchCompletion completion) override {
    completion(std::nullopt, std::nullopt);
  }
  void removeBatchWithIDDeleteEventsOnComplete(int64_t, bool, std::function<void()> completion) override {
    completion();
  }
  void batchIDsForTargetOnComplete(ZTRTarget, BatchIDsCompletion completion) override { completion(std::nullopt); }
  void checkForExpirations() override {}
  void storeLibraryData(const std::optional<Data>&, const std::string&, ErrorCompletion completion) override {
    completion(std::nullopt);
  }
  void libraryDataForKey(const std::string&, DataCompletion onFetchComplete, NewValueBlock) override {
    onFetchComplete(std::nullopt, std::nullopt);
  }
  void removeLibraryDataForKey(const std::string&, ErrorCompletion completion) override { completion(std::nullopt); }
  void storageSizeWithCallback(std::function<void(uint64_t)> callback) override { callback(0); }
  std::shared_ptr<ZTRStorageDelegate> delegate() const override { return nullptr; }
  void setDelegate(const std::shared_ptr<ZTRStorageDelegate>&) override {}

  // Counts payloads, not calls: two events, one of them without a data object, give 1. Locks, so a
  // test may poll it while another thread stores.
  size_t storedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return payloads.size();
  }

  std::mutex mutex;
  // The answer handed to each completion; with false the payload is recorded all the same.
  bool write = true;
  std::vector<long> qosTiers;
  std::vector<std::optional<Data>> payloads;
};

class FakeAnalytics : public DEDIrerezevaInterop {
 public:
  struct Event {
    std::string origin;
    std::string name;
    Value::Dictionary parameters;
  };
  void logEventWithOrigin(const std::string& origin, const std::string& name,
                          const std::optional<Value::Dictionary>& parameters) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Absent parameters are kept as an empty dictionary, so the two cases look alike to a test.
    events.push_back({origin, name, parameters.value_or(Value::Dictionary{})});
  }
  void setUserPropertyWithOrigin(const std::string&, const std::string&, const Value&) override {}
  void getUserPropertiesWithCallback(std::function<void(const Value::Dictionary&)>) override {}
  int32_t maxUserProperties(const std::string&) override { return 0; }
  void setConditionalUserProperty(const Value::Dictionary&) override {}
  void clearConditionalUserProperty(const std::string&, const std::string&, const std::string&,
                                    const Value::Dictionary&) override {}
  std::vector<Value::Dictionary> conditionalUserProperties(const std::string&, const std::string&) override {
    return {};
  }
  void registerAnalyticsListener(const std::shared_ptr<DEDIrerezevaInteropListener>& listener,
                                 const std::string& origin) override {
    std::lock_guard<std::mutex> lock(mutex);
    registrations.push_back(origin);
    // Replaces the earlier listener while registrations keeps growing: after origins "a" and "b",
    // both are listed but only b's listener is held.
    this->listener = listener;
  }
  // Leaves listener and registrations as they were.
  void unregisterAnalyticsListenerWithOrigin(const std::string&) override {}

  std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::string> registrations;
  // Held weakly: the listener holds this connector, as the crash reporter's analytics manager does.
  std::weak_ptr<DEDIrerezevaInteropListener> listener;
};
