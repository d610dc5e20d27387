// The registrar of uploaders, storages and metrics controllers by target.
#include "sdk/transport/ZTRRegistrar.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTRMetricsControllerProtocol.h"
#include "sdk/transport/ZTRStorageProtocol.h"
#include "sdk/transport/ZTRUploader.h"

// Keeps one map each from target to uploader, storage and metrics controller, and changes them on
// a single dispatch queue. Registrations are queued with async and return before the map changes,
// while the getters use sync and return copies, so a getter called after a registration waits for
// it. Registering a storage or a controller also links the two through the storage's delegate.
// Life-cycle calls and the lookup functions at the end work on such copies, outside the queue.
std::shared_ptr<ZTRRegistrar> ZTRRegistrar::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRRegistrar>(std::make_shared<ZTRRegistrar>());
  return *shared;
}

ZTRRegistrar::ZTRRegistrar() : registrarQueue_(DispatchQueue::create("com.zoderi.ZTRRegistrar")) {}

void ZTRRegistrar::registerUploader(std::shared_ptr<ZTRUploader> uploader, ZTRTarget target) {
  // The weak pointer lets a queued registration lapse if the registrar is gone by the time it
  // runs. weak_from_this() needs a registrar owned by a shared_ptr: without such an owner it is
  // empty and the registration does nothing.
  std::weak_ptr<ZTRRegistrar> weakSelf = weak_from_this();
  registrarQueue_->async([weakSelf, uploader, target] {
    auto self = weakSelf.lock();
    if (!self) return;
    ZTRLogDebug("Registered an uploader: %p for target:%ld", static_cast<void*>(uploader.get()), target);
    self->targetToUploader_[target] = uploader;
  });
}

void ZTRRegistrar::registerStorage(std::shared_ptr<ZTRStorageProtocol> storage, ZTRTarget target) {
  std::weak_ptr<ZTRRegistrar> weakSelf = weak_from_this();
  registrarQueue_->async([weakSelf, storage, target] {
    auto self = weakSelf.lock();
    if (!self) return;
    ZTRLogDebug("Registered storage: %p for target:%ld", static_cast<void*>(storage.get()), target);
    self->targetToStorage_[target] = storage;
    // Linking from both registrations makes their order irrelevant: a storage registered first
    // gets a null delegate here, then the controller once registerMetricsController's block runs
    // for the same target.
    self->setMetricsControllerAsStorageDelegateForTarget(target);
  });
}

void ZTRRegistrar::registerMetricsController(std::shared_ptr<ZTRMetricsControllerProtocol> controller,
                                             ZTRTarget target) {
  std::weak_ptr<ZTRRegistrar> weakSelf = weak_from_this();
  registrarQueue_->async([weakSelf, controller, target] {
    auto self = weakSelf.lock();
    if (!self) return;
    ZTRLogDebug("Registered metrics controller: %p for target:%ld", static_cast<void*>(controller.get()), target);
    self->targetToMetricsController_[target] = controller;
    self->setMetricsControllerAsStorageDelegateForTarget(target);
  });
}

// Runs on the registrar's queue (from the registration steps) or wherever the caller holds it.
void ZTRRegistrar::setMetricsControllerAsStorageDelegateForTarget(ZTRTarget target) {
  // Reads the maps directly, because a sync getter called from a block on the registrar's queue
  // would wait for itself. find() adds no empty entry for an unknown target, as operator[] would.
  auto storage = targetToStorage_.find(target);
  if (storage == targetToStorage_.end() || !storage->second) return;
  auto controller = targetToMetricsController_.find(target);
  storage->second->setDelegate(controller == targetToMetricsController_.end() ? nullptr : controller->second);
}

std::map<ZTRTarget, std::shared_ptr<ZTRUploader>> ZTRRegistrar::targetToUploader() const {
  std::map<ZTRTarget, std::shared_ptr<ZTRUploader>> result;
  // The copied shared_ptrs keep the uploaders alive for the caller even if an entry is replaced
  // meanwhile. Never call this from the registrar's own queue, since sync waits for it.
  registrarQueue_->sync([&] { result = targetToUploader_; });
  return result;
}

std::map<ZTRTarget, std::shared_ptr<ZTRStorageProtocol>> ZTRRegistrar::targetToStorage() const {
  std::map<ZTRTarget, std::shared_ptr<ZTRStorageProtocol>> result;
  registrarQueue_->sync([&] { result = targetToStorage_; });
  return result;
}

std::map<ZTRTarget, std::shared_ptr<ZTRMetricsControllerProtocol>> ZTRRegistrar::targetToMetricsController() const {
  std::map<ZTRTarget, std::shared_ptr<ZTRMetricsControllerProtocol>> result;
  registrarQueue_->sync([&] { result = targetToMetricsController_; });
  return result;
}

namespace {
// Asks each non-null component through the given member pointer, which dispatches virtually, and
// calls only those that answer true. It works per entry, so a storage registered for 1000 and 1001
// is called twice. The calls run on the caller's thread, not the registrar's queue, so a component
// may use the registrar's getters from its handler.
template <class Call>
void forwardLifecycle(const ZTRRegistrar& registrar, bool (ZTRLifecycleProtocol::*responds)() const, Call call) {
  for (auto& [target, uploader] : registrar.targetToUploader()) {
    if (uploader && ((*uploader).*responds)()) call(*uploader);
  }
  for (auto& [target, storage] : registrar.targetToStorage()) {
    if (storage && ((*storage).*responds)()) call(*storage);
  }
}
}  // namespace

void ZTRRegistrar::appWillBackground(const std::shared_ptr<ZTRApplication>& application) {
  forwardLifecycle(*this, &ZTRLifecycleProtocol::respondsToAppWillBackground,
                   [&](ZTRLifecycleProtocol& c) { c.appWillBackground(application); });
}

void ZTRRegistrar::appWillForeground(const std::shared_ptr<ZTRApplication>& application) {
  forwardLifecycle(*this, &ZTRLifecycleProtocol::respondsToAppWillForeground,
                   [&](ZTRLifecycleProtocol& c) { c.appWillForeground(application); });
}

void ZTRRegistrar::appWillTerminate(const std::shared_ptr<ZTRApplication>& application) {
  forwardLifecycle(*this, &ZTRLifecycleProtocol::respondsToAppWillTerminate,
                   [&](ZTRLifecycleProtocol& c) { c.appWillTerminate(application); });
}

// The map holds the base interface, so the cast finds out at run time whether this storage has the
// promise one. A null entry also casts to nullptr.
std::shared_ptr<ZTRStoragePromiseProtocol> ZTRStoragePromiseForTarget(ZTRTarget target) {
  auto storages = ZTRRegistrar::sharedInstance()->targetToStorage();
  auto it = storages.find(target);
  if (it == storages.end()) return nullptr;
  return std::dynamic_pointer_cast<ZTRStoragePromiseProtocol>(it->second);
}

std::shared_ptr<ZTRMetricsControllerProtocol> ZTRMetricsControllerForTarget(ZTRTarget target) {
  auto controllers = ZTRRegistrar::sharedInstance()->targetToMetricsController();
  auto it = controllers.find(target);
  return it == controllers.end() ? nullptr : it->second;
}
