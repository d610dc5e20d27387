// The save job's run, its one change transaction, the album step, skip events and dictionary operations.
#include "app/metadata/save/Operations.h"

#include <atomic>
#include <cmath>

#include "app/metadata/save/MetadataSnapshot.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/metadata/save/PHAssetChangeRequestHolder.h"
#include "app/metadata/save/SaveAssetsOperationParams.h"
#include "app/metadata/save/SaveProgressHUD.h"
#include "app/metadata/save/VideoRewrite.h"
#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/WorkAhead.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHAssetCreationRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "sdk/measurement/model/DEDIrerezeva.h"

namespace {

constexpr long kUserInitiatedQoS = 25;
constexpr double kDelayedNotificationSeconds = 0.5;

// Save jobs started and not yet done (see hasJobsRunning).
std::atomic<int> gRunningSaveJobs{0};

}  // namespace

// A save job's count. The part that ends the job ends it, in the order of the queue that runs that
// part: the delayed notification once it is posted, or the run's end when there is none to post.
// Every part (its run, its completion, its delayed notification) holds the token as well, so that
// a part the queues drop unrun still ends it when the last of them goes. The count never waits for
// those copies otherwise: a thread that ran a part lets its copy go at a time no queue orders.
class Operations::RunningJob {
 public:
  RunningJob() { ++gRunningSaveJobs; }
  ~RunningJob() { end(); }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
  void end() {
    if (!ended_.exchange(true)) --gRunningSaveJobs;
  }

 private:
  std::atomic<bool> ended_{false};
};

namespace {

void logException(const Exception& exception) {
  SystemLog::log("Exception in saveAssetsWithParams");
  SystemLog::logf("Name: %s", exception.name().c_str());
  SystemLog::logf("Reason: %s", exception.reason().c_str());
}

// The rewritten files once the transaction is over: moved or copied into the library, or of no use
// after a failed change (a staged render would otherwise stay in the library's staging folder for ever).
void removeWrittenFiles(const std::vector<std::shared_ptr<PHAssetChangeRequestHolder>>& holders) {
  auto fm = FileManager::defaultManager();
  for (const auto& holder : holders) {
    if (!holder->url().empty()) fm->removeItemAtPath(holder->url());  // one that is gone already is no failure
  }
}

}  // namespace

bool Operations::hasJobsRunning() { return gRunningSaveJobs.load() > 0; }

void Operations::saveAssetsWithParams(const std::shared_ptr<SaveAssetsOperationParams>& params, Completion onComplete) {
  auto self = shared_from_this();
  auto running = std::make_shared<RunningJob>();
  auto job = params ? params : std::make_shared<SaveAssetsOperationParams>();
  // The job's run is work in progress; the library's change it ends with counts on its own.
  DispatchQueue::getGlobalQueue(kUserInitiatedQoS, 0)
      ->async([self, job, running, onComplete = std::move(onComplete), activity = ActivityTracker::begin("save job")] {
        self->runJob(job, onComplete, running);
      });
}

void Operations::runJob(const std::shared_ptr<SaveAssetsOperationParams>& params, const Completion& onComplete,
                        const std::shared_ptr<RunningJob>& running) {
  auto holders = std::make_shared<std::vector<std::shared_ptr<PHAssetChangeRequestHolder>>>();
  const bool copyAll = params->copyAll();
  auto finish = [onComplete] {
    if (onComplete) onComplete();
  };
  // A photo's copy is begun on a helper while the one before it is made: the job then has two
  // photos' work for the processors, which on a busy machine also gives it twice their share. The
  // results are taken in the assets' order; a run cut short waits for the step begun and removes
  // its file with the others.
  using HolderSlot = std::shared_ptr<std::shared_ptr<PHAssetChangeRequestHolder>>;
  std::shared_ptr<WorkAhead> ahead;
  HolderSlot aheadResult;
  auto settleAhead = [&] {
    if (!ahead) return;
    ahead->dropOrWait();
    ahead.reset();
    if (*aheadResult) holders->push_back(std::move(*aheadResult));
  };
  try {
    const auto& assets = params->assets();
    const bool clearGps = params->saveType() == 1;
    auto self = shared_from_this();
    for (size_t i = 0; i < assets.size(); ++i) {
      const auto& asset = assets[i];
      SystemLog::log("Processing asset...");
      std::shared_ptr<PHAssetChangeRequestHolder> holder;
      std::shared_ptr<WorkAhead> mine = std::move(ahead);
      HolderSlot mineResult = std::move(aheadResult);
      ahead.reset();
      std::shared_ptr<PHAsset> next = i + 1 < assets.size() ? assets[i + 1] : nullptr;
      if (copyAll && next && next->mediaType() == PHAssetMediaTypeImage) {
        aheadResult = std::make_shared<std::shared_ptr<PHAssetChangeRequestHolder>>();
        ahead = WorkAhead::start(
            [self, next, date = params->date(), metadata = params->metadataObject(), clearGps, slot = aheadResult] {
              *slot = self->processImageAsset(next, date, metadata, clearGps, true);
            });
      }
      if (mine) {
        mine->runOrWait();
        holder = std::move(*mineResult);
      } else if (asset && asset->mediaType() == PHAssetMediaTypeVideo) {
        holder = processVideoAsset(asset, params->date(), params->metadataObject(), clearGps, copyAll);
      } else if (asset && asset->mediaType() == PHAssetMediaTypeImage) {
        holder = processImageAsset(asset, params->date(), params->metadataObject(), clearGps, copyAll);
      }
      if (holder) holders->push_back(holder);
      if (params->hud()) params->hud()->setProgress(static_cast<double>(i + 1) / static_cast<double>(assets.size()));
    }

    auto changedAssets = std::make_shared<std::vector<std::shared_ptr<PHAsset>>>();
    auto newIdentifiers = std::make_shared<std::vector<std::string>>();

    auto changeBlock = [holders, changedAssets, newIdentifiers, copyAll] {
      for (const auto& holder : *holders) {
        std::shared_ptr<PHAssetChangeRequest> request;
        if (copyAll) {
          // The rewritten file is written for the library alone and removed after the change, so
          // the library moves it in rather than copying every photo once more.
          auto creation = PHAssetCreationRequest::creationRequestForAsset();
          auto options = std::make_shared<PHAssetResourceCreationOptions>();
          options->setShouldMoveFile(true);
          options->setKnownFacts(holder->fileFacts());
          // The copy keeps its source, so that it can be named after it outside the library.
          if (holder->asset()) creation->setSourceAssetLocalIdentifier(holder->asset()->localIdentifier());
          creation->addResourceWithType(holder->asset()->mediaType() == PHAssetMediaTypeVideo
                                            ? PHAssetResourceTypeVideo
                                            : PHAssetResourceTypePhoto,
                                        holder->url(), options);
          request = creation;
          newIdentifiers->push_back(request->placeholderForCreatedAsset()->localIdentifier());
        } else {
          request = PHAssetChangeRequest::changeRequestForAsset(holder->asset());
          changedAssets->push_back(holder->asset());
        }
        if (holder->creationDate()) request->setCreationDate(holder->creationDate());
        if (holder->favorite()) request->setFavorite(*holder->favorite());
        if (holder->location()) request->setLocation(holder->location());
        request->setContentEditingOutput(holder->contentEditingOutput());
      }
    };

    auto completion = [self, holders, changedAssets, newIdentifiers, copyAll, finish,
                       running](bool success, const std::shared_ptr<Error>& error) {
      SystemLog::logf("performChanges success=%d error=%s", success ? 1 : 0,
                      error ? error->description().c_str() : "(null)");
      if (success) {
        try {
          if (copyAll) *changedAssets = assetsForLocalIdentifiers(*newIdentifiers);
          self->addAssetsToAlbum(*changedAssets);
        } catch (const Exception& exception) { logException(exception); }
        std::string name = copyAll ? kDidSaveNewImageNotification : kDidOverwriteImageNotification;
        // The new assets' identifiers go with it, so that a screen can show the copies it made
        // (where they sort among the others is the library's order, not the end).
        Value::Array identifiers;
        if (copyAll) {
          for (const auto& identifier : *newIdentifiers) identifiers.push_back(identifier);
        }
        Value::Dictionary userInfo{{kSavedLocalIdentifiersKey, Value(std::move(identifiers))}};
        // The job ends once the screens have been told, on the main queue.
        DispatchQueue::main()->after(kDelayedNotificationSeconds, [name, userInfo, running] {
          NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, userInfo);
          running->end();
        });
      }
      NotificationCenter::defaultCenter()->postNotificationName(kDidSaveAssetsNotification, nullptr);
      removeWrittenFiles(*holders);
      finish();
      if (!success) running->end();
    };

    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    if (!library) {
      // Without a library nothing can be committed: the run ends as a failed transaction would.
      completion(false, std::make_shared<Error>(Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorInternalError,
                                                                       "The photo library cannot be opened")));
      return;
    }
    library->performChanges(std::move(changeBlock), std::move(completion));
  } catch (const Exception& exception) {
    logException(exception);
    settleAhead();
    removeWrittenFiles(*holders);
    finish();
    running->end();
  } catch (...) {
    settleAhead();
    throw;
  }
}

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::processImageAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                              const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy) {
  return runStep(asset, [&] { return rewriteImageAsset(asset, date, metadataObj, clearGps, copy); });
}

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::processVideoAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                              const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy) {
  return runStep(asset, [&] { return rewriteVideoAsset(asset, date, metadataObj, clearGps, copy); });
}

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::rewriteVideoAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                              const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy) {
  return VideoRewrite::processVideoAsset(*this, asset, date, metadataObj, clearGps, copy);
}

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::runStep(const std::shared_ptr<PHAsset>& asset,
                    const std::function<std::shared_ptr<PHAssetChangeRequestHolder>()>& step) {
  const std::string identifier = asset ? asset->localIdentifier() : std::string();
  auto takePending = [this, &identifier] {
    std::lock_guard<std::mutex> lock(skipsMutex_);
    auto it = pendingSkips_.find(identifier);
    std::optional<std::pair<std::string, std::string>> reason;
    if (it != pendingSkips_.end()) {
      reason = it->second;
      pendingSkips_.erase(it);
    }
    return reason;
  };
  takePending();
  std::shared_ptr<PHAssetChangeRequestHolder> holder;
  try {
    holder = step();
  } catch (...) {
    takePending();  // an asset whose step was cut short did not end skipped
    throw;
  }
  auto reason = takePending();
  if (!holder && reason) {
    logSkipEvent(asset, reason->first);
    Skipped skipped{asset ? fn(*asset) : std::string(), reason->second};
    SystemLog::log("Not saved: " + skipped.name + ": " + skipped.reason);
    std::lock_guard<std::mutex> lock(skipsMutex_);
    skipped_.push_back(std::move(skipped));
  }
  return holder;
}

void Operations::assetWasSkipped(const std::shared_ptr<PHAsset>& asset, const std::string& reason,
                                 const std::string& detail) {
  std::lock_guard<std::mutex> lock(skipsMutex_);
  // The first reason stays.
  pendingSkips_.emplace(asset ? asset->localIdentifier() : std::string(),
                        std::make_pair(reason, detail.empty() ? shownReason(reason) : detail));
}

std::vector<Operations::Skipped> Operations::skippedAssets() const {
  std::lock_guard<std::mutex> lock(skipsMutex_);
  return skipped_;
}

std::string Operations::shownReason(const std::string& reason) {
  static const std::map<std::string, std::string> kWords = {
      {"requestImageDataForAsset nil", "its file could not be read"},
      {"requestAVAssetForVideo nil", "its file could not be read"},
      {"requestContentEditingInput nil", "the library did not hand it over for editing"},
      {"CGImageDestinationRef Null", "its kind of file cannot be written"},
      {"CGImageDestinationFinalize Fail", "the picture could not be saved"},
      {"Copy writeToURL Fail", "the copy could not be written"},
      {"New writeToURL Fail", "the edited file could not be written"},
      {"AVAssetExportSessionStatusFailed", "the movie could not be written"},
      {"AVAssetExportSessionStatusCancelled", "the movie's export was cancelled"},
      {"AVAssetExportSessionStatusWaiting", "the movie's export did not finish"},
      {"AVAssetExportSessionStatusUnknown", "the movie's export did not finish"},
  };
  auto found = kWords.find(reason);
  return found != kWords.end() ? found->second : reason;
}

void Operations::logSkipEvent(const std::shared_ptr<PHAsset>& asset, const std::string& reason) {
  bool image = asset && isImage(*asset);
  bool copySetting = UserDefaults::standardUserDefaults()->boolForKey("CopyAsset");
  Value::Dictionary parameters;
  parameters.set("reason", reason);
  parameters.set("extension", asset ? originalFilenameExtention(*asset) : std::string());
  parameters.set("copy", copySetting ? "copy" : "overwrite");
  DEDIrerezeva::logEventWithName(image ? "photo_skipped" : "video_skipped", parameters);
}

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::prepareChangesForAsset(const std::shared_ptr<PHAsset>& asset, bool copyAsset, const std::string& fileUrl,
                                   const std::shared_ptr<CLLocation>& location, const std::optional<Date>& creationDate,
                                   const std::optional<bool>& isFavorite,
                                   const std::shared_ptr<PHContentEditingOutput>& output) {
  auto holder = std::make_shared<PHAssetChangeRequestHolder>();
  holder->setAsset(asset);
  holder->setUrl(fileUrl);
  holder->setLocation(location);
  holder->setCreationDate(creationDate);
  holder->setFavorite(isFavorite);
  if (!copyAsset) holder->setContentEditingOutput(output);
  return holder;
}

std::shared_ptr<PHAdjustmentData> Operations::adjustmentDataWithText(const std::string& text) {
  return PHAdjustmentData::initWithFormatIdentifier(Bundle::mainBundle()->bundleIdentifier(), "0.1",
                                                    Data(text.begin(), text.end()));
}

void Operations::addAssetsToAlbum(const std::vector<std::shared_ptr<PHAsset>>& assets) {
  std::string title = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName").stringValue();
  auto album = albumWithTitle(title);
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!library) return;
  library->performChanges(
      [album, title, assets] {
        auto request = album ? PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album)
                             : PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title);
        request->addAssets(assets);
      },
      nullptr);
}

std::shared_ptr<PHAssetCollection> Operations::albumWithTitle(const std::string& title) {
  auto options = PHFetchOptions::make();
  options->setPredicate(NSPredicate::predicateWithFormat("localizedTitle = %@", {Value(title)}));
  auto result = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                 PHAssetCollectionSubtypeAny, options);
  return result ? result->firstObject() : nullptr;
}

void Operations::removeKey(const std::string& key, Value::Dictionary& dictionary) {
  Value* value = dictionary.find(key);
  if (!value || !value->isDictionary()) {
    dictionary.remove(key);
    return;
  }
  Value::Dictionary copy = value->asDictionary();
  for (const auto& inner : copy.keys()) removeKey(inner, copy);
  dictionary.set(key, Value(std::move(copy)));
}

namespace {

// Sets value under objectKey in a copy of the sub-dictionary (a new one when there is none).
void storeInSubDictionary(Value::Dictionary& properties, const std::string& dictionaryKey, const std::string& objectKey,
                          Value value) {
  const Value* existing = properties.find(dictionaryKey);
  Value::Dictionary sub = existing && existing->isDictionary() ? existing->asDictionary() : Value::Dictionary();
  sub.set(objectKey, std::move(value));
  properties.set(dictionaryKey, Value(std::move(sub)));
}

// Removes objectKey from a copy of the sub-dictionary; a missing sub-dictionary stays missing.
void removeFromSubDictionary(Value::Dictionary& properties, const std::string& dictionaryKey,
                             const std::string& objectKey) {
  const Value* existing = properties.find(dictionaryKey);
  if (!existing || !existing->isDictionary()) return;
  Value::Dictionary sub = existing->asDictionary();
  if (sub.contains(objectKey)) Operations::removeKey(objectKey, sub);
  properties.set(dictionaryKey, Value(std::move(sub)));
}

// A number without a fraction becomes an integer of full 64-bit width; anything that would not
// survive the change (fractions, values beyond that range, not-a-number) stays as it is.
Value integralIfWhole(const Value& value) {
  if (value.isInteger() || value.isBool()) return Value(static_cast<long long>(value.integerValue()));
  if (!value.isReal()) return value;
  double d = value.doubleValue();
  if (!std::isfinite(d) || std::trunc(d) != d) return value;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return value;
  return Value(static_cast<long long>(d));
}

}  // namespace

void Operations::setMetadataDictionaryWithStringValueToDictionaryWithDictionaryKeyWithObjectKey(
    Value::Dictionary& properties, const std::optional<std::string>& stringValue, const Value::Dictionary*,
    const std::string& dictionaryKey, const std::string& objectKey) {
  if (stringValue && !stringValue->empty()) {
    storeInSubDictionary(properties, dictionaryKey, objectKey, Value(*stringValue));
  } else {
    removeFromSubDictionary(properties, dictionaryKey, objectKey);
  }
}

void Operations::setMetadataDictionaryWithValueToDictionaryWithDictionaryKeyWithObjectKey(
    Value::Dictionary& properties, const Value& value, const Value::Dictionary*, const std::string& dictionaryKey,
    const std::string& objectKey) {
  if (!value.isNull()) {
    Value stored = value.isNumber() ? integralIfWhole(value) : value;
    storeInSubDictionary(properties, dictionaryKey, objectKey, std::move(stored));
  } else {
    removeFromSubDictionary(properties, dictionaryKey, objectKey);
  }
}
