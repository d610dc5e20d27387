// One app's stored heartbeat bundle: JSON in a Storage, every step on the id's own serial queue,
// and at most one live object per id in the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/core/heartbeat/HeartbeatStorageProtocol.h"
#include "sdk/core/heartbeat/Storage.h"

class DispatchQueue;

class HeartbeatStorage : public HeartbeatStorageProtocol, public std::enable_shared_from_this<HeartbeatStorage> {
 public:
  static constexpr const char* kQueueLabelPrefix = "com.heartbeat.storage.";

  // The live storage of the id, or a new one over the id's file.
  static std::shared_ptr<HeartbeatStorage> instance(const std::string& id);

  // A storage over the given bytes, with a new queue. Not entered in the registry of live
  // instances (instance() does that).
  HeartbeatStorage(std::string id, std::shared_ptr<Storage> storage);
  ~HeartbeatStorage() override;
  HeartbeatStorage(const HeartbeatStorage&) = delete;
  HeartbeatStorage& operator=(const HeartbeatStorage&) = delete;

  const std::string& id() const { return id_; }
  const std::shared_ptr<Storage>& storage() const { return storage_; }
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  // updateSync and exchange block the caller and must not be called from queue().
  void updateSync(const Transform& transform) override;
  void updateAsync(Transform transform) override;
  bool exchange(const Transform& transform, std::optional<HeartbeatsBundle>* loaded,
                StorageError* error = nullptr) override;

 private:
  // No bytes, empty bytes and bytes that do not decode all mean no bundle. `stored`, when given,
  // receives the bytes read.
  std::optional<HeartbeatsBundle> loadBundle(std::optional<Data>* stored = nullptr);
  // Writes nothing when the file already holds the bundle's bytes (`stored`, as loadBundle read them).
  bool saveBundle(const std::optional<HeartbeatsBundle>& bundle, const std::optional<Data>& stored,
                  StorageError* error = nullptr);
  void runStep(const Transform& transform);

  const std::string id_;
  const std::shared_ptr<Storage> storage_;
  const std::shared_ptr<DispatchQueue> queue_;
};
