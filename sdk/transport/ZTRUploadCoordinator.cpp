// The upload coordinator: timer, forced uploads, network conditions and storage sweeps.
#include "sdk/transport/ZTRUploadCoordinator.h"

#include <set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSourceTimer.h"
#include "platform/network/URLSession.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRReachability.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRStorageProtocol.h"
#include "sdk/transport/ZTRUploader.h"

// Starts uploads from a repeating timer or on request, and passes them to the uploaders found in
// the registrar. Both routes read the network state and end in uploadTargets, which queues the
// work on the coordination queue and gives up when there is no network. That queue also guards the
// timer, which is created when the app comes to the foreground and dropped when it leaves or
// terminates. Coming to the foreground also has the storages check for expired events.
std::shared_ptr<ZTRUploadCoordinator> ZTRUploadCoordinator::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = [] {
    auto coordinator = std::make_shared<ZTRUploadCoordinator>();
    // Has to follow make_shared: inside the constructor weak_from_this() would still be empty, and
    // the queued block would return without making a timer.
    coordinator->startTimer();
    return new std::shared_ptr<ZTRUploadCoordinator>(coordinator);
  }();
  return *shared;
}

ZTRUploadCoordinator::ZTRUploadCoordinator(std::shared_ptr<ZTRRegistrar> registrar,
                                           std::shared_ptr<ZTRApplicationProtocol> application)
    : coordinationQueue_(DispatchQueue::create("com.zoderi.ZTRUploadCoordinator")),
      registrar_(registrar ? std::move(registrar) : ZTRRegistrar::sharedInstance()),
      application_(application ? std::move(application) : ZTRApplication::sharedApplication()) {}

ZTRUploadCoordinator::~ZTRUploadCoordinator() {
  if (timer_) timer_->cancel();
}

void ZTRUploadCoordinator::startTimer() {
  std::weak_ptr<ZTRUploadCoordinator> weakSelf = weak_from_this();
  coordinationQueue_->async([weakSelf] {
    auto self = weakSelf.lock();
    // Tested on the queue, so repeated calls, such as sharedInstance() followed by
    // appWillForeground, leave a single timer.
    if (!self || self->timer_) return;
    self->timer_ = DispatchSourceTimer::makeTimerSource(self->coordinationQueue_);
    self->timer_->schedule(DispatchTime::now() + kTimerFirstFire, kTimerInterval, kTimerLeeway);
    // The handler holds the coordinator weakly; a strong pointer would form a cycle through timer_
    // and keep the coordinator alive.
    self->timer_->setEventHandler([weakSelf] {
      if (auto strong = weakSelf.lock()) strong->timerFired();
    });
    ZTRLogDebug("%s", "Upload timer started");
    self->timer_->resume();
  });
}

void ZTRUploadCoordinator::stopTimer() {
  if (!timer_) return;
  timer_->cancel();
  // Clearing the pointer is what lets a later startTimer build a new timer, as a cancelled one
  // can't be resumed.
  timer_ = nullptr;
}

bool ZTRUploadCoordinator::hasTimer() const {
  bool exists = false;
  coordinationQueue_->sync([&] { exists = timer_ != nullptr; });
  return exists;
}

void ZTRUploadCoordinator::timerFired() {
  if (application_->isRunningInBackground()) return;
  ZTRUploadConditions conditions = uploadConditions();
  ZTRLogDebug("%s", "Upload timer fired");
  std::vector<ZTRTarget> targets;
  for (auto& [target, uploader] : registrar_->targetToUploader()) targets.push_back(target);
  uploadTargets(targets, conditions);
}

void ZTRUploadCoordinator::forceUploadForTarget(ZTRTarget target) {
  std::weak_ptr<ZTRUploadCoordinator> weakSelf = weak_from_this();
  // An upload asked for is on its way to its transfer until the uploader's operation holds it.
  coordinationQueue_->async([weakSelf, target, onItsWay = URLSession::transferOnItsWay()] {
    auto self = weakSelf.lock();
    if (!self) return;
    ZTRLogDebug("Forcing an upload of target %ld", target);
    // High priority is added to the network bit and doesn't override it: offline gives 1 | 16 =
    // 17, which uploadTargets still rejects, while Wi-Fi gives 4 | 16 = 20 and goes ahead.
    self->uploadTargets({target}, self->uploadConditions() | ZTRUploadConditionsHighPriority);
  });
}

void ZTRUploadCoordinator::uploadTargets(const std::vector<ZTRTarget>& targets, ZTRUploadConditions conditions) {
  auto registrar = registrar_;
  // Captures the registrar itself, so a later setRegistrar doesn't affect queued work. When called
  // from forceUploadForTarget, this block takes its own onItsWay before the outer block releases
  // the first, leaving no gap between them.
  coordinationQueue_->async([registrar, targets, conditions, onItsWay = URLSession::transferOnItsWay()] {
    if (conditions & ZTRUploadConditionsNoNetwork) return;
    // Looked up when the block runs, so an uploader replaced since the request is used in its new
    // form, and targets without one are skipped.
    auto uploaders = registrar->targetToUploader();
    for (ZTRTarget target : targets) {
      auto it = uploaders.find(target);
      if (it == uploaders.end() || !it->second) continue;
      it->second->uploadTarget(target, conditions);
    }
  });
}

ZTRUploadConditions ZTRUploadCoordinator::uploadConditions() const {
  uint32_t flags = ZTRReachability::currentFlags();
  // Reachability is tested first because the cellular test only chooses between two working
  // networks. Exactly one condition bit is returned.
  if (!ZTRIsReachable(flags)) return ZTRUploadConditionsNoNetwork;
  return ZTRIsCellular(flags) ? ZTRUploadConditionsMobileData : ZTRUploadConditionsWifiData;
}

void ZTRUploadCoordinator::signalToStoragesToCheckExpirations() {
  std::set<ZTRStorageProtocol*> told;
  for (auto& [target, storage] : registrar_->targetToStorage()) {
    // A storage shared by several targets is told once: registered for 1000 and 1001, its second
    // insert fails and is skipped. The raw pointers stay valid because the map copy being looped
    // over owns the storages.
    if (!storage || !told.insert(storage.get()).second) continue;
    storage->checkForExpirations();
  }
}

void ZTRUploadCoordinator::appWillForeground(const std::shared_ptr<ZTRApplication>&) {
  startTimer();
  signalToStoragesToCheckExpirations();
}

void ZTRUploadCoordinator::appWillBackground(const std::shared_ptr<ZTRApplication>&) {
  std::weak_ptr<ZTRUploadCoordinator> weakSelf = weak_from_this();
  // stopTimer must run on this queue, so the stop is only queued here and the timer may still
  // exist when the call returns.
  coordinationQueue_->async([weakSelf] {
    if (auto self = weakSelf.lock()) self->stopTimer();
  });
}

void ZTRUploadCoordinator::appWillTerminate(const std::shared_ptr<ZTRApplication>& application) {
  appWillBackground(application);
}
