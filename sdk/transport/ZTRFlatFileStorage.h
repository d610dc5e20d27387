// The event transport's store: one file per event under a directory per target, batch
// directories for uploads, named library data, an expiry sweep and a size limit on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/transport/ZTRStorageProtocol.h"

class DispatchQueue;
class ZTRApplicationProtocol;
class ZTRDirectorySizeTracker;
class ZTRKeptMeasure;
class ZTRUploadCoordinator;

inline constexpr uint64_t kZTRFlatFileStorageSizeLimit = 20000000;
inline constexpr const char* kZTRFlatFileStorageErrorDomain = "ZTRFlatFileStorage";
inline constexpr const char* kZTRBatchIDCounterKey = "ZTRFlatFileStorageBatchIDCounter";
inline constexpr const char* kZTRMetricsMetadataKey = "metrics_metadata";

inline constexpr const char* kZTREventComponentsEventIDKey = "ZTREventComponentsEventIDKey";
inline constexpr const char* kZTREventComponentsQoSTierKey = "ZTREventComponentsQoSTierKey";
inline constexpr const char* kZTREventComponentsExpirationKey = "ZTREventComponentsExpirationKey";
inline constexpr const char* kZTREventComponentsMappingIDKey = "ZTREventComponentsMappingIDKey";
inline constexpr const char* kZTRBatchComponentsTargetKey = "ZTRBatchComponentsTargetKey";
inline constexpr const char* kZTRBatchComponentsBatchIDKey = "ZTRBatchComponentsBatchIDKey";
inline constexpr const char* kZTRBatchComponentsExpirationKey = "ZTRBatchComponentsExpirationKey";

class ZTRFlatFileStorage : public ZTRStoragePromiseProtocol, public std::enable_shared_from_this<ZTRFlatFileStorage> {
 public:
  static std::shared_ptr<ZTRFlatFileStorage> sharedInstance();
  // The class-load step: registers the shared storage for targets 999 to 1003, then asks for the
  // upload of what earlier runs left stored (uploadLeftovers).
  static void load();
  // Asks the coordinator for one upload, under the current network conditions, of each target
  // that holds events or batches from before: they go out at once instead of at the upload
  // timer's first fire, which a short run ends before (a crash report whose first upload failed
  // would otherwise wait for a run long enough).
  void uploadLeftovers();

  // The shared coordinator and application unless others are given.
  explicit ZTRFlatFileStorage(std::shared_ptr<ZTRUploadCoordinator> uploadCoordinator = nullptr,
                              std::shared_ptr<ZTRApplicationProtocol> application = nullptr);
  ~ZTRFlatFileStorage() override;

  // ---- Paths (directories created on every call) ----
  static std::string eventDataStoragePath();
  static std::string batchDataStoragePath();
  static std::string libraryDataStoragePath();
  static std::string batchPathForTarget(ZTRTarget target, int64_t batchID, Date expirationDate);
  static std::string pathForTarget(ZTRTarget target, const std::string& eventID, ZTREventQoS qosTier,
                                   Date expirationDate, const std::string& mappingID);
  // Parts of a file or directory name; nullopt when the name does not parse.
  static std::optional<Value::Dictionary> eventComponentsFromFilename(const std::string& fileName);
  static std::optional<Value::Dictionary> batchComponentsFromFilename(const std::string& fileName);
  // Alphanumerics and "-" stay; every other UTF-8 byte becomes %XX.
  static std::string percentEncodedMappingID(const std::string& mappingID);
  static std::optional<std::string> percentDecoded(const std::string& text);

  // ---- Completion-handler interface (work and completions on the storage queue) ----
  void storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) override;
  void hasEventsForTargetOnComplete(ZTRTarget target, std::function<void(bool)> completion) override;
  void batchWithEventSelectorBatchExpirationOnComplete(std::shared_ptr<ZTRStorageEventSelector> selector,
                                                       Date expiration, BatchCompletion completion) override;
  void removeBatchWithIDDeleteEventsOnComplete(int64_t batchID, bool deleteEvents,
                                               std::function<void()> completion) override;
  void batchIDsForTargetOnComplete(ZTRTarget target, BatchIDsCompletion completion) override;
  void pathsForTarget(ZTRTarget target, const std::set<std::string>& eventIDs, const std::set<long>& qosTiers,
                      const std::set<std::string>& mappingIDs, std::function<void(std::set<std::string>)> completion);
  void checkForExpirations() override;
  void storeLibraryData(const std::optional<Data>& data, const std::string& key, ErrorCompletion completion) override;
  void libraryDataForKey(const std::string& key, DataCompletion onFetchComplete, NewValueBlock setNewValue) override;
  void removeLibraryDataForKey(const std::string& key, ErrorCompletion completion) override;
  void storageSizeWithCallback(std::function<void(uint64_t)> callback) override;
  std::shared_ptr<ZTRStorageDelegate> delegate() const override;
  void setDelegate(const std::shared_ptr<ZTRStorageDelegate>& delegate) override;

  bool respondsToAppWillBackground() const override { return true; }
  void appWillBackground(const std::shared_ptr<ZTRApplication>& application) override;

  // ---- Promise interface ----
  RIDUduzuvu::Ptr batchIDsForTarget(ZTRTarget target) override;
  RIDUduzuvu::Ptr removeBatchWithIDDeleteEvents(int64_t batchID, bool deleteEvents) override;
  RIDUduzuvu::Ptr removeBatchesWithIDsDeleteEvents(const std::vector<int64_t>& batchIDs, bool deleteEvents) override;
  RIDUduzuvu::Ptr removeAllBatchesForTargetDeleteEvents(ZTRTarget target, bool deleteEvents) override;
  RIDUduzuvu::Ptr fetchAndUpdateMetricsWithHandler(MetricsHandler handler) override;
  RIDUduzuvu::Ptr fetchStorageMetadata() override;
  RIDUduzuvu::Ptr hasEventsForTarget(ZTRTarget target) override;
  RIDUduzuvu::Ptr batchWithEventSelectorBatchExpiration(std::shared_ptr<ZTRStorageEventSelector> selector,
                                                        Date expiration) override;
  static Error genericRejectedPromiseErrorWithReason(const std::string& reason);

  const std::shared_ptr<DispatchQueue>& storageQueue() const { return storageQueue_; }
  const std::shared_ptr<ZTRUploadCoordinator>& uploadCoordinator() const { return uploadCoordinator_; }

 private:
  // Each runs on the storage queue.
  ZTRDirectorySizeTracker& sizeTracker();
  std::optional<int64_t> syncNextBatchID();
  std::set<std::string> syncPathsForTarget(ZTRTarget target, const std::set<std::string>& eventIDs,
                                           const std::set<long>& qosTiers, const std::set<std::string>& mappingIDs);
  void syncThreadUnsafeRemoveBatchWithID(int64_t batchID, bool deleteEvents);
  std::vector<std::string> batchDirPathsForBatchID(int64_t batchID, Error* error);
  // The parsed names of the batch directories; nullopt when there are none or they cannot be read.
  static std::optional<std::vector<Value::Dictionary>> syncBatchComponents();
  // Whether the directory holds an event (an entry whose name is not hidden).
  static bool syncDirectoryHasEvents(const std::string& directory);
  bool moveContentsOfDirectoryAtPath(const std::string& source, const std::string& destination, Error* error);
  void syncLibraryDataForKey(const std::string& key, const DataCompletion& onFetchComplete,
                             const NewValueBlock& setNewValue);

  std::unique_ptr<ZTRDirectorySizeTracker> sizeTracker_;
  // What the start's walk measured below the events root (its path and the size of the files the
  // size tracker counts), taken by the tracker when it is made; both on the storage queue.
  // The same walk finds the targets that earlier runs left events or batches for (what
  // uploadLeftovers asks the coordinator to upload), kept until the store changes.
  // The measure kept for the next process, when this one keeps one: stores of one event are
  // recorded in it, and every other change stops it.
  struct StartMeasure {
    std::string root;
    std::optional<uint64_t> size;
    std::optional<std::set<ZTRTarget>> leftoverTargets;
    std::shared_ptr<ZTRKeptMeasure> kept;
  };
  static void syncMeasureAtStart(StartMeasure& measure);
  // Before a change of the files that the kept measure does not follow.
  void syncStopKeepingMeasure();
  std::shared_ptr<StartMeasure> startMeasure_ = std::make_shared<StartMeasure>();
  mutable std::mutex delegateMutex_;
  std::weak_ptr<ZTRStorageDelegate> delegate_;
  std::shared_ptr<DispatchQueue> storageQueue_;
  std::shared_ptr<ZTRUploadCoordinator> uploadCoordinator_;
  std::shared_ptr<ZTRApplicationProtocol> application_;
};
