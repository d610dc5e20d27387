// The uploader, its endpoints and compression helper.
#include "sdk/transport/ZTRNetUploader.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/network/URLSession.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTRMetricsControllerProtocol.h"
#include "sdk/transport/ZTRNetUploadOperation.h"
#include "sdk/transport/ZTRRegistrar.h"

// ---- Endpoints ----

namespace {

// Decides where, when and in what order each target's events are uploaded. An endpoint table,
// built once from defaults and the bundle's configuration, supplies the URLs. The uploader wraps
// each upload request in an operation and queues it by target, so that one operation per target
// runs at a time while different targets proceed independently. A finished operation reports back
// through its completion block, which frees the target, drops queued uploads that are no longer
// needed and starts the next. The endpoint table, the wait times and the operation queues each
// have a mutex of their own.
std::mutex gEndpointsMutex;

// Callers hold gEndpointsMutex for as long as they use the returned reference. The static
// initialization is thread-safe on its own, but the table can be changed later by
// setUploadURLForTarget. It is allocated and not freed, so it stays usable during static
// destruction.
std::map<ZTRTarget, std::string>& endpoints() {
  static auto* urls = [] {
    // Assembled from pieces at run time; the hosts are the deployment's.
    const std::string scheme = "https://";
    const std::string domain = ".zodevozo-transport.invalid";
    const std::string path = "/log/batch";
    auto* defaults = new std::map<ZTRTarget, std::string>{
        {kZTRTargetCCT, scheme + "zct" + domain + path},
        {kZTRTargetFLL, scheme + "zll" + domain + path},
        {kZTRTargetCSH, scheme + "csh" + domain + path},
        // A placeholder that reaches no service.
        {kZTRTargetINT, scheme + "int.invalid" + path},
    };
    auto bundle = Bundle::mainBundle();
    Value configured = bundle ? bundle->objectForInfoDictionaryKey(kZTRUploadURLsInfoKey) : Value();
    if (configured.isDictionary()) {
      for (const auto& [target, url] : configured.asDictionary()) {
        char* end = nullptr;
        long number = std::strtol(target.c_str(), &end, 10);
        // The whole key must read as a decimal number and the URL must be non-empty text; other
        // entries are skipped without a message. A key of "1000" replaces or adds that target's
        // URL, while "1000x" is ignored.
        if (end != target.c_str() && *end == '\0' && url.isString() && !url.asString().empty())
          (*defaults)[static_cast<ZTRTarget>(number)] = url.asString();
      }
    }
    return defaults;
  }();
  return *urls;
}

}  // namespace

std::map<ZTRTarget, std::string> ZTREndpoints::uploadURLs() {
  std::lock_guard lock(gEndpointsMutex);
  // Returns a copy made under the lock, so the caller can go through it while another thread
  // changes the table.
  return endpoints();
}

std::optional<std::string> ZTREndpoints::uploadURLForTarget(ZTRTarget target) {
  std::lock_guard lock(gEndpointsMutex);
  auto it = endpoints().find(target);
  if (it == endpoints().end()) return std::nullopt;
  return it->second;
}

// nullopt removes the entry, and the built-in default does not come back, because defaults are
// filled in only once. An operation is given its URL when it is created, so a change here reaches
// only uploads requested afterwards.
void ZTREndpoints::setUploadURLForTarget(ZTRTarget target, std::optional<std::string> url) {
  std::lock_guard lock(gEndpointsMutex);
  if (url) {
    endpoints()[target] = *url;
  } else {
    endpoints().erase(target);
  }
}

// ---- Compression ----

std::optional<Data> ZTRNetCompressionHelper::gzippedData(const Data& data) {
  // The gzip trailer stores the uncompressed length in 32 bits, so input above 4,294,967,295 bytes
  // is not compressed. For that and for empty input the result is nullopt, which uploadBatch takes
  // as a reason to send the plain bytes.
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return zut_dataByGzippingData(data);
}

bool ZTRNetCompressionHelper::isGzipped(const Data& data) {
  // 1F 8B are the two identification bytes that open a gzip stream. The size is tested first so
  // that shorter data is never indexed.
  return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// ---- Uploader ----

std::shared_ptr<ZTRNetUploader> ZTRNetUploader::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRNetUploader>(std::make_shared<ZTRNetUploader>());
  return *shared;
}

void ZTRNetUploader::load() {
  auto registrar = ZTRRegistrar::sharedInstance();
  // One instance serves these four targets, so they share its work queue and its table of wait
  // times. A further target added through the bundle's configuration gets a URL but is not
  // registered here.
  for (ZTRTarget target : {kZTRTargetCCT, kZTRTargetFLL, kZTRTargetCSH, kZTRTargetINT}) {
    registrar->registerUploader(sharedInstance(), target);
  }
}

// Either argument may be null, in which case the process-wide instance is used. Every operation
// gets the same upload queue, so the chain steps of different targets share it.
ZTRNetUploader::ZTRNetUploader(std::shared_ptr<ZTRRegistrar> registrar,
                               std::shared_ptr<ZTRApplicationProtocol> application)
    : uploadQueue_(DispatchQueue::create("com.zoderi.ZTRNetUploader")),
      registrar_(registrar ? std::move(registrar) : ZTRRegistrar::sharedInstance()),
      application_(application ? std::move(application) : ZTRApplication::sharedApplication()) {}

std::optional<std::string> ZTRNetUploader::serverURLForTarget(ZTRTarget target) {
  return ZTREndpoints::uploadURLForTarget(target);
}

// Null means that no wait is recorded, which readyToUploadTarget treats as ready.
std::shared_ptr<ZTRClock> ZTRNetUploader::nextUploadTimeForTarget(ZTRTarget target) {
  std::lock_guard lock(nextUploadTimeMutex_);
  auto it = nextUploadTimeByTarget_.find(target);
  return it == nextUploadTimeByTarget_.end() ? nullptr : it->second;
}

// Replaces the earlier time even when the new one is sooner; null clears the wait.
void ZTRNetUploader::setNextUploadTime(std::shared_ptr<ZTRClock> time, ZTRTarget target) {
  std::lock_guard lock(nextUploadTimeMutex_);
  if (time) {
    nextUploadTimeByTarget_[target] = std::move(time);
  } else {
    nextUploadTimeByTarget_.erase(target);
  }
}

std::optional<std::string> ZTRNetUploader::APIKeyForTarget(ZTRTarget target) {
  // Targets outside these three, kZTRTargetCCT among them, get no key. The redirect handling in
  // the upload operation depends on this when it rebuilds a request for kZTRTargetCCT.
  if (target != kZTRTargetFLL && target != kZTRTargetCSH && target != kZTRTargetINT) return std::nullopt;
  auto bundle = Bundle::mainBundle();
  Value key = bundle ? bundle->objectForInfoDictionaryKey(kZTRUploadAPIKeyInfoKey) : Value();
  if (!key.isString() || key.asString().empty()) return std::nullopt;
  return key.asString();
}

void ZTRNetUploader::uploadTarget(ZTRTarget target, ZTRUploadConditions conditions) {
  // Held in a local copy, so the iterator found below stays valid whatever happens to the
  // registrar's own table.
  auto storages = registrar_->targetToStorage();
  auto storageEntry = storages.find(target);
  auto storage = storageEntry == storages.end()
                     ? nullptr
                     : std::dynamic_pointer_cast<ZTRStoragePromiseProtocol>(storageEntry->second);
  // Covers both a target without storage and a storage that does not offer the promise interface.
  // The request is then dropped with a logged error. A missing metrics controller, by contrast, is
  // allowed, and the upload goes out without metrics.
  if (!storage) {
    ZTRLogMessage(kZTRMCEncodingError, ZTRLoggingLevelErrors,
                  "Failed to upload target: %ld - could not find corresponding storage instance.", target);
    return;
  }
  auto controllers = registrar_->targetToMetricsController();
  auto controllerEntry = controllers.find(target);
  auto metricsController = controllerEntry == controllers.end() ? nullptr : controllerEntry->second;

  auto operation = std::make_shared<ZTRNetUploadOperation>(target, conditions, serverURLForTarget(target), uploadQueue_,
                                                           storage, weak_from_this(), metricsController, application_);
  operation->setRequestBounds(requestDeadline(), maximumResponseLength());
  // On its way to its transfer from here; the process's end lets it get there before its grace.
  operation->setTransferOnItsWay(URLSession::transferOnItsWay());
  ZTRLogDebug("Upload operation created: %p, target: %ld", static_cast<void*>(operation.get()), target);
  std::weak_ptr<ZTRNetUploader> weakSelf = weak_from_this();
  std::weak_ptr<ZTRNetUploadOperation> weakOperation = operation;
  // Set before addOperation, since the operation may start on another thread at once and a block
  // set after its finish would never run, leaving the target marked as busy. The block is stored
  // in the operation, so it refers to it weakly to avoid a cycle. weak_from_this works only for an
  // uploader owned by a shared_ptr.
  operation->setCompletionBlock([weakSelf, weakOperation] {
    auto self = weakSelf.lock();
    auto finished = weakOperation.lock();
    if (!self || !finished) {
      ZTRLogDebug("Internal inconsistency: ZTRNetUploader was deallocated during upload.");
      return;
    }
    ZTRLogDebug("Upload operation finished: %p, uploadAttempted: %s", static_cast<void*>(finished.get()),
                finished->uploadAttempted() ? "YES" : "NO");
    self->operationFinished(finished);
  });
  addOperation(operation);
}

size_t ZTRNetUploader::operationCount() {
  std::lock_guard lock(operationsMutex_);
  size_t count = 0;
  for (const auto& [target, queue] : operations_) count += queue.pending.size() + (queue.running ? 1 : 0);
  return count;
}

void ZTRNetUploader::addOperation(std::shared_ptr<ZTRNetUploadOperation> operation) {
  std::unique_lock lock(operationsMutex_);
  ZTRTarget target = operation->target();
  auto& queue = operations_[target];
  // One queued high-priority upload takes every event of the target: a second one adds nothing.
  bool highPriority = operation->conditions() & ZTRUploadConditionsHighPriority;
  // Only the pending uploads are searched. A high-priority upload that is already running may have
  // taken its batch before the newest event was stored, so it cannot stand in for this one.
  if (highPriority && std::any_of(queue.pending.begin(), queue.pending.end(), [](const auto& queued) {
        return queued->conditions() & ZTRUploadConditionsHighPriority;
      })) {
    // The lock has to go first: cancel runs the completion block, which enters operationFinished
    // and locks the same mutex, and a std::mutex cannot be locked twice by one thread. That call
    // finds this operation neither running nor pending and changes nothing for it.
    lock.unlock();
    ZTRLogDebug("Upload operation %p joins the high-priority upload already queued for target %ld",
                static_cast<void*>(operation.get()), target);
    operation->cancel();
    return;
  }
  queue.pending.push_back(operation);
  ZTRLogDebug("Upload operation scheduled: %p, operation count: %zu", static_cast<void*>(operation.get()),
              queue.pending.size() + (queue.running ? 1 : 0));
  startNextLocked(target, lock);
  // Queued behind another upload of its target, it waits on the network: the end need not wait for it.
  if (queue.running != operation) {
    lock.unlock();
    operation->setTransferOnItsWay(nullptr);
  }
}

// Called through the completion block for finished and cancelled operations alike, so the
// operation may be the running one, still be pending, or have left the queue already. All three
// are handled. It must be called without operationsMutex_ held.
void ZTRNetUploader::operationFinished(const std::shared_ptr<ZTRNetUploadOperation>& operation) {
  ZTRTarget target = operation->target();
  std::vector<std::shared_ptr<ZTRNetUploadOperation>> toCancel;
  {
    std::unique_lock lock(operationsMutex_);
    auto& queue = operations_[target];
    if (queue.running == operation) {
      queue.running = nullptr;
    } else {
      std::erase(queue.pending, operation);
    }
    if (operation->uploadAttempted()) {
      // A request of this target went out: its queued timer uploads would only repeat it. A
      // high-priority upload stays: it was forced by a fast event (a crash report) stored since,
      // which must not wait for the next timer fire.
      for (auto it = queue.pending.begin(); it != queue.pending.end();) {
        if ((*it)->conditions() & ZTRUploadConditionsHighPriority) {
          ++it;
        } else {
          // Collected here and cancelled after the lock is released, because each cancel leads
          // back into this method. With a timer upload, a high-priority one and another timer
          // upload pending, the two timer uploads are collected and the high-priority one stays.
          toCancel.push_back(*it);
          it = queue.pending.erase(it);
        }
      }
    }
  }
  // Cancelled before they started, they finish at once; their completions find nothing to do.
  for (auto& cancelled : toCancel) cancelled->cancel();
  std::unique_lock lock(operationsMutex_);
  // A nested call made by one of the cancels above may already have started the next operation;
  // startNextLocked then sees the target busy and returns.
  startNextLocked(target, lock);
}

// Must be entered with the lock held and returns with it held, but releases it in between when it
// starts something. Callers therefore cannot rely on queue state they read before the call.
void ZTRNetUploader::startNextLocked(ZTRTarget target, std::unique_lock<std::mutex>& lock) {
  auto& queue = operations_[target];
  if (queue.running || queue.pending.empty()) return;
  // Marked as running before the lock is released, so another thread arriving in the meantime
  // finds the target taken. This is what keeps a target to one operation at a time, on which the
  // chain's first store step depends.
  queue.running = queue.pending.front();
  queue.pending.pop_front();
  auto operation = queue.running;
  lock.unlock();
  // On its way to its transfer again (a handle taken before the one it may hold is dropped).
  operation->setTransferOnItsWay(URLSession::transferOnItsWay());
  // Operations start off the caller's thread, as an operation queue starts them.
  DispatchQueue::global()->async([operation] {
    if (operation->isCancelled()) {
      // Covers a cancel that arrived between the choice of this operation and its start. If that
      // cancel has already finished the operation, this second call returns without running the
      // completion again.
      operation->cancel();
      return;
    }
    operation->start();
  });
  lock.lock();
}
