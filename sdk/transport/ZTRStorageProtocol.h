// The protocols through which the transport reaches its storages and hears of dropped events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/ZTRLifecycleProtocol.h"
#include "sdk/transport/ZTRTarget.h"

// Declares the callback interface of a storage, a promise-returning extension of it, and the
// delegate that hears of lost events. ZTRTransformer writes through storeEvent,
// ZTRUploadCoordinator asks for expiration checks, and ZTRRegistrar sets the delegate. A batch is
// obtained with a selector and an expiration date, and is later removed by its ID.
class ZTREvent;
class ZTRStorageEventSelector;
class ZTRStorageProtocol;
class ZTRMetricsMetadata;

using ZTREventList = std::vector<std::shared_ptr<ZTREvent>>;
// Called once the event was written (true) or refused or dropped (false, maybe with an error).
using ZTRStoreCompletion = std::function<void(bool wasWritten, const std::optional<Error>& error)>;

// ZTRRegistrar installs the target's metrics controller in this role. Both calls are pure virtual,
// so an implementation has to handle expired events, which come as a list, and dropped ones, which
// come singly.
class ZTRStorageDelegate {
 public:
  virtual ~ZTRStorageDelegate() = default;
  virtual void storageDidRemoveExpiredEvents(ZTRStorageProtocol& storage, const ZTREventList& events) = 0;
  virtual void storageDidDropEvent(ZTRStorageProtocol& storage, const std::shared_ptr<ZTREvent>& event) = 0;
};

// Deriving from the life-cycle protocol is what lets ZTRRegistrar forward app state changes to
// storages. One storage may be registered for several targets, so the queries name the target they
// mean.
class ZTRStorageProtocol : public ZTRLifecycleProtocol {
 public:
  using BatchCompletion = std::function<void(std::optional<int64_t> batchID, std::optional<ZTREventList> events)>;
  using BatchIDsCompletion = std::function<void(std::optional<std::set<int64_t>> batchIDs)>;
  using ErrorCompletion = std::function<void(const std::optional<Error>& error)>;
  using DataCompletion = std::function<void(const std::optional<Data>& data, const std::optional<Error>& error)>;
  using NewValueBlock = std::function<std::optional<Data>()>;

  // ZTRTransformer's producer learns the outcome only through this completion, so it must be
  // called on refusal as well as success; otherwise the producer is left waiting.
  virtual void storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) = 0;
  virtual void hasEventsForTargetOnComplete(ZTRTarget target, std::function<void(bool)> completion) = 0;
  // Both results are optional and must be tested before use; an ID of 0 is thus distinct from
  // having no batch.
  virtual void batchWithEventSelectorBatchExpirationOnComplete(std::shared_ptr<ZTRStorageEventSelector> selector,
                                                               Date expiration, BatchCompletion completion) = 0;
  // The completion has no arguments, so it can't report a failure.
  virtual void removeBatchWithIDDeleteEventsOnComplete(int64_t batchID, bool deleteEvents,
                                                       std::function<void()> completion) = 0;
  virtual void batchIDsForTargetOnComplete(ZTRTarget target, BatchIDsCompletion completion) = 0;
  // Takes no completion, so the caller gets no word of when the check is done.
  virtual void checkForExpirations() = 0;
  virtual void storeLibraryData(const std::optional<Data>& data, const std::string& key,
                                ErrorCompletion completion) = 0;
  virtual void libraryDataForKey(const std::string& key, DataCompletion onFetchComplete, NewValueBlock setNewValue) = 0;
  virtual void removeLibraryDataForKey(const std::string& key, ErrorCompletion completion) = 0;
  virtual void storageSizeWithCallback(std::function<void(uint64_t)> callback) = 0;
  virtual std::shared_ptr<ZTRStorageDelegate> delegate() const = 0;
  // Must accept nullptr, which the registrar passes while the target has no controller, and
  // repeated calls. The registration blocks call it on the registrar's queue, so an implementation
  // must not call the registrar's sync getters from here.
  virtual void setDelegate(const std::shared_ptr<ZTRStorageDelegate>& delegate) = 0;
};

// The promise-returning storage interface. Promise values: batch IDs as an array of integers (or
// null), batches as Value::object(ZTRUploadBatch), metadata as Value::object(ZTRStorageMetadata).
class ZTRStoragePromiseProtocol : public ZTRStorageProtocol {
 public:
  // Given the stored metadata (or nullptr and the read error), returns what to store (nullptr: nothing).
  using MetricsHandler = std::function<std::shared_ptr<ZTRMetricsMetadata>(
      const std::shared_ptr<ZTRMetricsMetadata>& fetched, const std::optional<Error>& fetchError)>;

  // Named without the OnComplete suffix of the callback version, so neither hides the other.
  virtual RIDUduzuvu::Ptr batchIDsForTarget(ZTRTarget target) = 0;
  virtual RIDUduzuvu::Ptr removeBatchWithIDDeleteEvents(int64_t batchID, bool deleteEvents) = 0;
  virtual RIDUduzuvu::Ptr removeBatchesWithIDsDeleteEvents(const std::vector<int64_t>& batchIDs, bool deleteEvents) = 0;
  virtual RIDUduzuvu::Ptr removeAllBatchesForTargetDeleteEvents(ZTRTarget target, bool deleteEvents) = 0;
  virtual RIDUduzuvu::Ptr fetchAndUpdateMetricsWithHandler(MetricsHandler handler) = 0;
  virtual RIDUduzuvu::Ptr fetchStorageMetadata() = 0;
  virtual RIDUduzuvu::Ptr hasEventsForTarget(ZTRTarget target) = 0;
  // Resolves to one object holding both ID and events, where the callback version passes them
  // separately.
  virtual RIDUduzuvu::Ptr batchWithEventSelectorBatchExpiration(std::shared_ptr<ZTRStorageEventSelector> selector,
                                                                Date expiration) = 0;
};
