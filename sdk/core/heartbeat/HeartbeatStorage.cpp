// Heartbeat storage: the registry of live instances and the load-transform-save steps.
#include "sdk/core/heartbeat/HeartbeatStorage.h"

#include <map>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/core/heartbeat/FileStorage.h"
#include "sdk/core/heartbeat/WeakContainer.h"

namespace {

// Looked up and extended while apps are configured; entries go away when a storage dies, which
// may happen on any thread.
std::mutex& liveInstancesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, WeakContainer<HeartbeatStorage>>& liveInstances() {
  static auto* instances = new std::map<std::string, WeakContainer<HeartbeatStorage>>();
  return *instances;
}

}  // namespace

std::shared_ptr<HeartbeatStorage> HeartbeatStorage::instance(const std::string& id) {
  std::lock_guard<std::mutex> lock(liveInstancesMutex());
  auto& instances = liveInstances();
  if (auto it = instances.find(id); it != instances.end()) {
    if (auto live = it->second.object.lock()) return live;
  }
  auto made = std::make_shared<HeartbeatStorage>(id, FileStorage::storage(id));
  instances[id] = WeakContainer<HeartbeatStorage>{made};
  return made;
}

HeartbeatStorage::HeartbeatStorage(std::string id, std::shared_ptr<Storage> storage)
    : id_(std::move(id)), storage_(std::move(storage)), queue_(DispatchQueue::create(kQueueLabelPrefix + id_)) {}

HeartbeatStorage::~HeartbeatStorage() {
  std::lock_guard<std::mutex> lock(liveInstancesMutex());
  auto& instances = liveInstances();
  // Only a dead entry is ours: a newer storage of the same id may already have replaced it, and
  // removing that one would let a second live storage of the id (and a second queue) appear.
  if (auto it = instances.find(id_); it != instances.end() && it->second.object.expired()) instances.erase(it);
}

std::optional<HeartbeatsBundle> HeartbeatStorage::loadBundle(std::optional<Data>* stored) {
  auto data = storage_->read();
  if (stored) *stored = data;
  if (!data || data->empty()) return std::nullopt;
  auto json = JSONSerialization::JSONObjectWithData(*data);
  return json ? HeartbeatsBundle::decoded(*json) : std::nullopt;
}

bool HeartbeatStorage::saveBundle(const std::optional<HeartbeatsBundle>& bundle, const std::optional<Data>& stored,
                                  StorageError* error) {
  std::optional<Data> bytes;
  if (bundle) {
    bytes = JSONSerialization::dataWithJSONObject(bundle->encoded());
    if (!bytes) {
      if (error) *error = StorageError::writeError;
      return false;
    }
  }
  // A step that changed nothing (today's heartbeat logged already, a flush with none to take) leaves
  // the file as it is instead of writing the same bytes again.
  if (stored && *stored == bytes.value_or(Data())) return true;
  return storage_->write(bytes, error);
}

void HeartbeatStorage::runStep(const Transform& transform) {
  std::optional<Data> stored;
  auto loaded = loadBundle(&stored);
  saveBundle(transform(std::move(loaded)), stored);
}

void HeartbeatStorage::updateSync(const Transform& transform) {
  queue_->sync([&] { runStep(transform); });
}

void HeartbeatStorage::updateAsync(Transform transform) {
  queue_->async([self = shared_from_this(), transform = std::move(transform)] { self->runStep(transform); });
}

bool HeartbeatStorage::exchange(const Transform& transform, std::optional<HeartbeatsBundle>* loaded,
                                StorageError* error) {
  bool saved = false;
  std::optional<HeartbeatsBundle> previous;
  queue_->sync([&] {
    std::optional<Data> stored;
    previous = loadBundle(&stored);
    saved = saveBundle(transform(previous), stored, error);
  });
  if (loaded) {
    if (saved) *loaded = std::move(previous);
    else loaded->reset();
  }
  return saved;
}
