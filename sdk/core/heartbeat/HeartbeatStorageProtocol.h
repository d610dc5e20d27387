// What the heartbeat controller needs of a storage: serialised read-transform-write steps.
#pragma once

#include <functional>
#include <optional>

#include "sdk/core/heartbeat/HeartbeatsBundle.h"
#include "sdk/core/heartbeat/Storage.h"

class HeartbeatStorageProtocol {
 public:
  // From the stored bundle (or none) to the bundle to store (or none).
  using Transform = std::function<std::optional<HeartbeatsBundle>(std::optional<HeartbeatsBundle>)>;

  virtual ~HeartbeatStorageProtocol() = default;
  // Runs the step and returns when it is done; never fails.
  virtual void updateSync(const Transform& transform) = 0;
  // Schedules the step and returns at once; never fails.
  virtual void updateAsync(Transform transform) = 0;
  // Runs the step and waits; *loaded receives the bundle loaded before the transform. Returns false
  // (with *error, and *loaded left empty) when the transform's result cannot be saved.
  virtual bool exchange(const Transform& transform, std::optional<HeartbeatsBundle>* loaded,
                        StorageError* error = nullptr) = 0;
};
