// The flat-file event store's start: registering it, measuring what earlier processes left below
// its root, and asking for the upload of what they left.
#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/network/URLSession.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRKeptMeasure.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRUploadCoordinator.h"

namespace {

// Every directory of ztr_event_data named by a number is a target's, whether or not the target is
// registered.
std::optional<ZTRTarget> targetFromDirectoryName(const std::string& name) {
  char* end = nullptr;
  long target = std::strtol(name.c_str(), &end, 10);
  if (end == name.c_str() || *end != '\0') return std::nullopt;
  return target;
}

}  // namespace

void ZTRFlatFileStorage::load() {
  auto storage = sharedInstance();
  auto registrar = ZTRRegistrar::sharedInstance();
  for (ZTRTarget target : {kZTRTargetTest, kZTRTargetCCT, kZTRTargetFLL, kZTRTargetCSH, kZTRTargetINT}) {
    registrar->registerStorage(storage, target);
  }
  storage->uploadLeftovers();
}

void ZTRFlatFileStorage::uploadLeftovers() {
  auto self = shared_from_this();
  // On its way to a transfer from the load on: a run that ends at once still lets the upload of
  // what the last run left reach the network before its end's grace begins.
  storageQueue_->async([self, onItsWay = URLSession::transferOnItsWay()] {
    std::set<ZTRTarget> targets;
    auto& measure = *self->startMeasure_;
    if (measure.leftoverTargets && measure.root == ZTREventsRootURL()) {
      targets = std::move(*measure.leftoverTargets);
    } else {
      auto files = FileManager::defaultManager();
      for (const auto& name : files->contentsOfDirectoryAtPath(eventDataStoragePath())) {
        auto target = targetFromDirectoryName(name);
        if (target && syncDirectoryHasEvents(eventDataStoragePath() + "/" + name)) targets.insert(*target);
      }
      if (auto batches = syncBatchComponents()) {
        for (const auto& components : *batches) targets.insert(components[kZTRBatchComponentsTargetKey].integerValue());
      }
    }
    measure.leftoverTargets.reset();
    if (targets.empty()) return;
    auto coordinator = self->uploadCoordinator_;
    coordinator->uploadTargets(std::vector<ZTRTarget>(targets.begin(), targets.end()), coordinator->uploadConditions());
  });
}

// A process killed during an atomic write leaves the write's hidden temporary file behind; the
// store's queries skip hidden names, and the first step of a new store removes them. The same walk
// measures what the store holds for its size limit and finds the targets that hold events or
// batches, so that a start walks it once; and a start whose folders are all as the measure kept by
// an earlier process recorded them takes that measure and walks nothing (ZTRKeptMeasure.h).
void ZTRFlatFileStorage::syncMeasureAtStart(StartMeasure& measure) {
  measure.root = ZTREventsRootURL();
  auto kept = std::make_shared<ZTRKeptMeasure>(measure.root);
  if (auto found = kept->load()) {
    measure.size = found->size;
    measure.leftoverTargets = std::move(found->targets);
    measure.kept = std::move(kept);
    return;
  }
  // What uploadLeftovers would list: a directory of ztr_event_data named by a number holding an
  // entry that no hidden name leads to, and every entry of ztr_batch_data whose name parses, but
  // for the hidden files the walk removes.
  constexpr std::string_view events = "ZTRFlatFileStorage/ztr_event_data/";
  constexpr std::string_view batches = "ZTRFlatFileStorage/ztr_batch_data";
  std::set<ZTRTarget> targets;
  size_t files = 0;
  kept->beginWalk();
  std::string counted;  // the folder whose target is known: its other files add nothing
  auto visit = [&](const ZTRWalkEntry& entry) {
    if (entry.isDirectory) {
      // Looked at before the walk lists it.
      kept->noteFolder(entry.folder.empty() ? std::string(entry.name)
                                            : std::string(entry.folder) + "/" + std::string(entry.name));
    } else if (!entry.hidden) {
      ++files;
    }
    if (!entry.hidden && entry.folder.starts_with(events)) {
      if (entry.folder == counted) return;
      counted = entry.folder;
      std::string_view target = entry.folder.substr(events.size());
      target = target.substr(0, target.find('/'));
      if (auto parsed = targetFromDirectoryName(std::string(target))) targets.insert(*parsed);
    } else if (entry.folder == batches && !(entry.name.starts_with('.') && !entry.isDirectory)) {
      if (auto components = batchComponentsFromFilename(std::string(entry.name)))
        targets.insert((*components)[kZTRBatchComponentsTargetKey].integerValue());
    }
  };
  uint64_t size = ZTRRemoveHiddenFilesMeasuringTheRest(measure.root, measure.root + "/ZTRFlatFileStorage", visit);
  measure.size = size;
  // A few files cost the walk less than keeping the measure costs each store.
  if (files >= ZTRKeptMeasure::kFilesWorthKeeping && kept->save({size, targets})) measure.kept = kept;
  measure.leftoverTargets = std::move(targets);
}
