// A transport storage for the crash tests: takes each event's payload bytes and answers written or not.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTREventDataObject.h"
#include "sdk/transport/ZTRStorageProtocol.h"

class AnsweringStorage : public ZTRStorageProtocol {
 public:
  void storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      qosTiers.push_back(event->qosTier());
      if (event->dataObject()) payloads.push_back(event->dataObject()->transportBytes());
    }
    if (completion) completion(write, std::nullopt);
  }
  void hasEventsForTargetOnComplete(ZTRTarget, std::function<void(bool)> completion) override { completion(false); }
  void batchWithEventSelectorBatchExpirationOnComplete(std::shared_ptr<ZTRStorageEventSelector>, Date,
                                                       BatchCompletion completion) override {
    completion(std::nullopt, std::nullopt);
  }
  void removeBatchWithIDDeleteEventsOnComplete(int64_t, bool, std::function<void()> completion) override { completion(); }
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

  std::mutex mutex;
  bool write = true;
  std::vector<long> qosTiers;
  std::vector<std::optional<Data>> payloads;
};

