// Image, movie and player-item requests over the library's files, with the test simulations.
#include "platform/photos/PHImageManager.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "platform/avfoundation/AVAsset.h"
#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHCachingImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "platform/uikit/UIImage.h"

namespace {

// Answers requests for a library asset's content. Each public request packs its type-specific work
// into a deliver callback and hands it to start, which gives out the id, plays the simulated
// download and then calls deliver, inline or on a global queue. The callback resolves the
// identifier to a record and file, reads what it needs and calls the caller's handler, with
// failures placed in info. Ids, cancellations and simulations live at file level, so all managers
// share them. The caching manager's methods at the end only keep a set of keys under their own
// mutex.
std::atomic<PHImageRequestID> gNextRequest{1};
std::mutex gMutex;
// Ids passed to cancelImageRequest. The work of a request looks here between its steps, and finish
// takes the id out again. Guarded by gMutex, as is gSimulations.
std::set<PHImageRequestID> gCancelled;
std::map<std::string, PHImageManager::Simulation> gSimulations;

bool isCancelled(PHImageRequestID id) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCancelled.count(id) != 0;
}

// Called on every way out of a request's work so that a cancelled id does not stay in the set.
// Erasing an id that was not cancelled does nothing.
void finish(PHImageRequestID id) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCancelled.erase(id);
}

std::shared_ptr<Error> requestError(int64_t code, const std::string& text) {
  return std::make_shared<Error>(Error::withDescription(PHPhotosErrorDomain, code, text));
}

// The current record of an asset (in the library's state it was read from, held while the request
// uses it) and the path of the version asked for.
struct Resolved {
  std::shared_ptr<PHPhotoLibrary> library;
  std::shared_ptr<const PhotoLibraryState> state;
  // Points into state, so a Resolved must keep that shared pointer for as long as the record is
  // read.
  const PhotoAssetRecord* record;
  std::string path;
  // The type the library has on record for the chosen version. startPhoto falls back on it when
  // the file's source holds no image.
  std::string type;
};

std::shared_ptr<Error> missingFile(const std::string& path) {
  return requestError(PHPhotosErrorMissingResource, "The asset's file is missing: " + path);
}

// checkFile false: the caller reads the file at once and reports a file it cannot open as missing
// (missingFile), which a look beforehand would only repeat.
std::optional<Resolved> resolve(const std::string& identifier, bool original, std::shared_ptr<Error>* error,
                                bool checkFile = true) {
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!library || !PHPhotoLibrary::canReadLibrary()) {
    *error = requestError(PHPhotosErrorAccessUserDenied, "No access to the photo library");
    return std::nullopt;
  }
  // Taken once, so the record and both paths derived from it belong to the same state even if the
  // library changes meanwhile.
  auto state = library->index().state();
  const PhotoAssetRecord* r = state->asset(identifier);
  // A trashed asset is reported exactly like an unknown one.
  if (!r || r->trashed) {
    *error = requestError(PHPhotosErrorIdentifierNotFound, "No asset " + identifier);
    return std::nullopt;
  }
  // Path and type must describe the same version. For an edited asset, original false gives the
  // display path with renderedTypeIdentifier, while original true gives the original path with
  // uniformTypeIdentifier. Without a rendered path the type is uniformTypeIdentifier in both
  // cases.
  Resolved resolved{library, state, r, original ? library->index().originalPath(*r) : library->index().displayPath(*r),
                    (original || r->renderedPath.empty()) ? r->uniformTypeIdentifier : r->renderedTypeIdentifier};
  if (checkFile && !FileManager::defaultManager()->isReadableFileAtPath(resolved.path)) {
    *error = missingFile(resolved.path);
    return std::nullopt;
  }
  return resolved;
}

// The photo an image request asks for, unless the request has failed already (error set) or fails
// here: no such asset, no file, or no photo.
std::optional<Resolved> resolvePhoto(const std::string& identifier, bool original, std::shared_ptr<Error>* error,
                                     bool checkFile) {
  // The error is both input and output: one already set by start, such as a failed download,
  // passes through untouched and the library is not consulted.
  if (*error) return std::nullopt;
  std::optional<Resolved> resolved = resolve(identifier, original, error, checkFile);
  // Checked after resolve, so with checkFile set a video whose file is missing is reported as
  // missing and not as the wrong kind of asset.
  if (resolved && resolved->record->mediaType != PHAssetMediaTypeImage) {
    *error = requestError(PHPhotosErrorRequestNotSupportedForAsset, "The asset is no photo");
    return std::nullopt;
  }
  return resolved;
}

// A source of the photo's file with its properties: those kept from an earlier reading of the same
// version of the file, else read now (and kept).
std::shared_ptr<CGImageSource> sourceOfFile(PhotoPropertiesCache& cache, const std::string& path) {
  // The key is taken before the file is read, so that the size can be compared after the reading.
  // Without a key the file is still read, but nothing is looked up or kept.
  auto key = PhotoPropertiesCache::keyOfFile(path);
  std::string type;
  Value::Dictionary properties;
  if (key && cache.find(path, *key, &type, &properties))
    return CGImageSource::createWithKnownProperties(path, key->size, std::move(type), std::move(properties));
  auto source = CGImageSource::createWithPath(path);
  // Kept only when the source holds an image and its byte size still equals the key's. A file that
  // changed size between the two looks would otherwise leave its new properties under the old key.
  if (key && source && source->count() > 0 && source->byteSize() == key->size)
    cache.store(path, *key, source->type(), source->properties());
  return source;
}

// Works on its own copy of info, and a null error gives it back unchanged.
Value::Dictionary withError(Value::Dictionary info, const std::shared_ptr<Error>& error) {
  if (error) info.set(PHImageErrorKey, Value::object(error));
  return info;
}

}  // namespace

std::shared_ptr<PHImageManager> PHImageManager::defaultManager() {
  static auto manager = std::make_shared<PHImageManager>();
  return manager;
}

// Replaces an earlier simulation of the same asset. Requests already started keep the copy they
// took in start.
void PHImageManager::setSimulationForAsset(const std::string& localIdentifier, Simulation simulation) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSimulations[localIdentifier] = std::move(simulation);
}

void PHImageManager::clearSimulations() {
  std::lock_guard<std::mutex> lock(gMutex);
  gSimulations.clear();
}

// Only marks the id; nothing is interrupted. The work sees the mark at its next check and ends
// without calling the result handler, unlike a stop from the progress handler, which is answered
// with an error.
void PHImageManager::cancelImageRequest(PHImageRequestID requestID) {
  if (requestID == PHInvalidImageRequestID) return;
  std::lock_guard<std::mutex> lock(gMutex);
  gCancelled.insert(requestID);
}

PHImageRequestID PHImageManager::start(const std::string& identifier, bool networkAccessAllowed, bool synchronous,
                                       PHAssetImageProgressHandler progress, Deliver deliver) {
  // The atomic increment gives each request its own id even when several threads start requests at
  // once.
  PHImageRequestID id = gNextRequest++;
  // Stays at its defaults for an asset without a simulation: no progress steps, no error and no
  // delay, so the work goes straight to deliver.
  Simulation simulation;
  {
    // The lock must be released before the work runs. A synchronous request runs it on this same
    // thread, where isCancelled and finish lock gMutex again, and a std::mutex cannot be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gSimulations.find(identifier);
    if (it != gSimulations.end()) simulation = it->second;
  }
  // The request is work in progress until its answer has been handed on (or it was cancelled).
  auto work = [id, networkAccessAllowed, simulation, progress, deliver,
               activity = ActivityTracker::begin("image request")] {
    Value::Dictionary info{{PHImageResultRequestIDKey, static_cast<int64_t>(id)}, {PHImageResultIsInCloudKey, false}};
    if (isCancelled(id)) return finish(id);
    // Progress steps are what marks an asset as needing a download. A simulation with just an
    // error counts as local and fails even when network access is allowed.
    bool inCloud = !simulation.progress.empty();
    if (inCloud && !networkAccessAllowed) {
      info.set(PHImageResultIsInCloudKey, true);
      deliver(info, requestError(PHPhotosErrorNetworkAccessRequired,
                                 "The asset must be downloaded, network access is not allowed"));
      return finish(id);
    }
    // The last step reported, repeated when the simulated error is announced. With steps 0.2 and
    // 0.6 and an error, the progress handler gets 0.2, 0.6 and then 0.6 with the error.
    double last = 0;
    for (double p : simulation.progress) {
      if (isCancelled(id)) return finish(id);
      bool stop = false;
      last = p;
      if (progress) progress(p, nullptr, &stop, info);
      // Stopping from the progress handler is answered: the result handler learns of it through
      // PHImageCancelledKey and a user-cancelled error.
      if (stop) {
        info.set(PHImageCancelledKey, true);
        deliver(info, requestError(PHPhotosErrorUserCancelled, "The request was cancelled"));
        return finish(id);
      }
    }
    // Asked once more because the last progress call, or another thread during it, may have
    // cancelled the request after the loop's own check.
    if (isCancelled(id)) return finish(id);
    if (simulation.error) {
      bool stop = false;
      // The stop flag is not read here, since the request ends with this error anyway.
      if (progress) progress(last, simulation.error, &stop, info);
      deliver(info, simulation.error);
      return finish(id);
    }
    deliver(info, nullptr);
    finish(id);
  };
  // A synchronous request has already answered when its id is returned, and it ignores the
  // simulated delay.
  if (synchronous) {
    work();
  } else if (simulation.delay > 0) {
    DispatchQueue::global(DispatchQoS::userInitiated)->after(simulation.delay, work);
  } else {
    DispatchQueue::global(DispatchQoS::userInitiated)->async(work);
  }
  return id;
}

PHImageRequestID PHImageManager::startPhoto(const std::shared_ptr<PHAsset>& asset,
                                            const std::shared_ptr<PHImageRequestOptions>& options, bool wholeFile,
                                            ImageSourceHandler answer) {
  // A copy, so changes the caller makes to the options afterwards do not reach a running request.
  // Null options mean the defaults.
  PHImageRequestOptions opts = options ? *options : PHImageRequestOptions();
  std::string identifier = asset ? asset->localIdentifier() : std::string();
  // Any version other than the current one reads the original file. Video requests draw the line
  // differently: there, any version other than the original reads the display file.
  bool original = opts.version() != PHImageRequestOptionsVersionCurrent;
  return start(identifier, opts.isNetworkAccessAllowed(), opts.isSynchronous(), opts.progressHandler(),
               [identifier, original, wholeFile, answer](Value::Dictionary info, std::shared_ptr<Error> error) {
                 // With wholeFile the existence check is left out, because the read below reports
                 // a missing file itself.
                 std::optional<Resolved> resolved = resolvePhoto(identifier, original, &error, !wholeFile);
                 std::shared_ptr<CGImageSource> source;
                 if (!error && wholeFile) {
                   if (auto data = FileManager::readData(resolved->path))
                     source = CGImageSource::createWithData(std::move(*data));
                   else error = missingFile(resolved->path);
                 } else if (!error) {
                   // Goes through the properties cache, so a photo whose file is unchanged since
                   // an earlier reading is not parsed again.
                   source = sourceOfFile(resolved->library->index().propertiesCache(), resolved->path);
                 }
                 // Catches a file that is there but yields no source, whichever way it was read.
                 // Past this point either error or source is set.
                 if (!error && !source)
                   error = requestError(PHPhotosErrorMissingResource, "The asset's file cannot be read");
                 if (error) return answer(nullptr, withError(info, error));
                 info.set(PHImageResultIsDegradedKey, false);
                 info.set(PHImageFileURLKey, resolved->path);
                 // The type found in the file itself wins over the library's record, which is used
                 // only when the source has no image.
                 info.set(PHImageFileUTIKey, source->count() > 0 ? source->type() : resolved->type);
                 answer(source, info);
               });
}

// Asks for the whole file because the handler receives its bytes. The UTI comes from the info that
// startPhoto filled in.
PHImageRequestID PHImageManager::requestImageDataForAsset(const std::shared_ptr<PHAsset>& asset,
                                                          const std::shared_ptr<PHImageRequestOptions>& options,
                                                          ImageDataHandler resultHandler) {
  return startPhoto(asset, options, true,
                    [resultHandler](const std::shared_ptr<CGImageSource>& source, Value::Dictionary info) {
                      if (!resultHandler) return;
                      // A failure gives no data, an empty type and orientation 1; the reason is in
                      // info.
                      if (!source) return resultHandler(std::nullopt, "", 1, info);
                      int orientation = source->orientation();
                      // Set here and not in startPhoto, so the info of requestImageSourceForAsset
                      // does not carry this key.
                      info.set(PHImageFileOrientationKey, orientation);
                      resultHandler(source->dataOptional(), info[PHImageFileUTIKey].stringValue(), orientation, info);
                    });
}

PHImageRequestID PHImageManager::requestImageSourceForAsset(const std::shared_ptr<PHAsset>& asset,
                                                            const std::shared_ptr<PHImageRequestOptions>& options,
                                                            ImageSourceHandler resultHandler) {
  return startPhoto(asset, options, false,
                    [resultHandler](const std::shared_ptr<CGImageSource>& source, const Value::Dictionary& info) {
                      if (resultHandler) resultHandler(source, info);
                    });
}

CGSize PHImageManager::fittedSize(CGSize pixelSize, CGSize targetSize, PHImageContentMode contentMode) {
  // Also keeps the divisions below from dividing by zero; an image of unknown size is returned as
  // it is.
  if (pixelSize.width <= 0 || pixelSize.height <= 0) return pixelSize;
  if (targetSize.width <= 0 || targetSize.height <= 0) return pixelSize;
  double sx = targetSize.width / pixelSize.width, sy = targetSize.height / pixelSize.height;
  // For 4000x3000 pixels and a 1000x1000 target the ratios are 0.25 and 0.333. Fit takes the
  // smaller and gives 1000x750; fill takes the larger and gives 1333x1000.
  double scale = contentMode == PHImageContentModeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
  scale = std::min(scale, 1.0);
  // No side drops below one pixel: 4000x2 fitted into 100x100 scales by 0.025, which would round
  // the height to 0.
  return CGSize{std::max(1.0, std::round(pixelSize.width * scale)),
                std::max(1.0, std::round(pixelSize.height * scale))};
}

PHImageRequestID PHImageManager::requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                      PHImageContentMode contentMode,
                                                      const std::shared_ptr<PHImageRequestOptions>& options,
                                                      ImageHandler resultHandler) {
  PHImageRequestOptions opts = options ? *options : PHImageRequestOptions();
  std::string identifier = asset ? asset->localIdentifier() : std::string();
  bool original = opts.version() != PHImageRequestOptionsVersionCurrent;
  // A synchronous request gets a single answer, whatever its delivery mode.
  bool twoSteps = !opts.isSynchronous() && opts.deliveryMode() == PHImageRequestOptionsDeliveryModeOpportunistic;
  bool resize = opts.resizeMode() != PHImageRequestOptionsResizeModeNone;
  return start(identifier, opts.isNetworkAccessAllowed(), opts.isSynchronous(), opts.progressHandler(),
               [identifier, original, twoSteps, resize, targetSize, contentMode,
                resultHandler](Value::Dictionary info, std::shared_ptr<Error> error) {
                 if (!resultHandler) return;
                 std::optional<Resolved> resolved;
                 if (!error) resolved = resolve(identifier, original, &error);
                 CGSize pixelSize{};
                 if (!error && resolved->record->mediaType == PHAssetMediaTypeImage) {
                   // The size and orientation from the properties kept for the file when it is
                   // unchanged: a thumbnail of a photo listed before reads no file and loads no
                   // metadata library.
                   auto source = sourceOfFile(resolved->library->index().propertiesCache(), resolved->path);
                   auto props = source ? source->copyPropertiesAtIndex(0) : std::nullopt;
                   if (!props) {
                     error = requestError(PHPhotosErrorInvalidResource, "The asset's image cannot be read");
                   } else {
                     pixelSize = CGSize{double((*props)["PixelWidth"].integerValue()),
                                        double((*props)["PixelHeight"].integerValue())};
                     int64_t o = (*props)["Orientation"].integerValue();
                     // Orientations 5 to 8 turn the picture by a quarter, so the stored sides are
                     // exchanged to give the size as shown: 4032x3024 with orientation 6 becomes
                     // 3024x4032. This must come before fitting, as the target refers to the
                     // upright picture.
                     if (o >= 5 && o <= 8) std::swap(pixelSize.width, pixelSize.height);
                   }
                 } else if (!error) {
                   // A video shows its poster frame at the movie's size.
                   pixelSize = CGSize{double(resolved->record->pixelWidth), double(resolved->record->pixelHeight)};
                 }
                 if (error) return resultHandler(nullptr, withError(info, error));
                 // Without resizing the target size is ignored and the image has its full size.
                 CGSize size = resize ? fittedSize(pixelSize, targetSize, contentMode) : pixelSize;
                 std::string name = resolved->record->originalFilename;
                 if (twoSteps) {
                   // About a quarter of the final size on each side, keeping the proportions. A
                   // final 1000x750 gives a target of 250x187, and the smaller ratio makes it
                   // 249x187.
                   CGSize small = fittedSize(
                       size,
                       CGSize{std::max(1.0, std::floor(size.width / 4)), std::max(1.0, std::floor(size.height / 4))},
                       PHImageContentModeAspectFit);
                   // A copy, so the degraded mark does not get into the info of the final answer.
                   Value::Dictionary degraded = info;
                   degraded.set(PHImageResultIsDegradedKey, true);
                   resultHandler(std::make_shared<UIImage>(small, 1.0, name), degraded);
                 }
                 info.set(PHImageResultIsDegradedKey, false);
                 resultHandler(std::make_shared<UIImage>(size, 1.0, name), info);
               });
}

PHImageRequestID PHImageManager::requestAVAssetForVideo(const std::shared_ptr<PHAsset>& asset,
                                                        const std::shared_ptr<PHVideoRequestOptions>& options,
                                                        AVAssetHandler resultHandler) {
  PHVideoRequestOptions opts = options ? *options : PHVideoRequestOptions();
  std::string identifier = asset ? asset->localIdentifier() : std::string();
  bool original = opts.version() == PHVideoRequestOptionsVersionOriginal;
  // Videos are requested asynchronously in every case, so the handler runs on a global queue.
  return start(identifier, opts.isNetworkAccessAllowed(), false, opts.progressHandler(),
               [identifier, original, resultHandler](Value::Dictionary info, std::shared_ptr<Error> error) {
                 if (!resultHandler) return;
                 std::optional<Resolved> resolved;
                 if (!error) resolved = resolve(identifier, original, &error);
                 if (resolved && resolved->record->mediaType != PHAssetMediaTypeVideo) {
                   error = requestError(PHPhotosErrorRequestNotSupportedForAsset, "The asset is no video");
                 }
                 if (error) return resultHandler(nullptr, nullptr, withError(info, error));
                 auto movie = AVURLAsset::URLAssetWithURL(resolved->path);
                 // The duration comes from the library's record and is not read from the movie
                 // file.
                 movie->setDuration(resolved->record->duration);
                 resultHandler(movie, nullptr, info);
               });
}

// Returns the id of the underlying movie request, so cancelling that id also silences this
// handler.
PHImageRequestID PHImageManager::requestPlayerItemForVideo(const std::shared_ptr<PHAsset>& asset,
                                                           const std::shared_ptr<PHVideoRequestOptions>& options,
                                                           PlayerItemHandler resultHandler) {
  return requestAVAssetForVideo(asset, options,
                                [resultHandler](const std::shared_ptr<AVAsset>& movie,
                                                const std::shared_ptr<AVAudioMix>&, const Value::Dictionary& info) {
                                  if (!resultHandler) return;
                                  // A failed request has no movie and passes on a null item, with
                                  // the error still in info.
                                  resultHandler(movie ? AVPlayerItem::playerItemWithAsset(movie) : nullptr, info);
                                });
}

// Size and mode are part of the key, so stopping must name the same ones as starting. An asset A
// at 200x200 gives "A|200.000000x200.000000|" followed by the mode's number.
std::string PHCachingImageManager::cacheKey(const std::string& identifier, CGSize size, PHImageContentMode mode) {
  return identifier + "|" + std::to_string(size.width) + "x" + std::to_string(size.height) + "|" + std::to_string(mode);
}

// Only records keys; no image is read here. The options are not used, so a later stop matches
// whatever options it is given.
void PHCachingImageManager::startCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                        CGSize targetSize, PHImageContentMode contentMode,
                                                        const std::shared_ptr<PHImageRequestOptions>&) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& a : assets)
    if (a) cached_.insert(cacheKey(a->localIdentifier(), targetSize, contentMode));
}

void PHCachingImageManager::stopCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                       CGSize targetSize, PHImageContentMode contentMode,
                                                       const std::shared_ptr<PHImageRequestOptions>&) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& a : assets) {
    if (!a) continue;
    auto it = cached_.find(cacheKey(a->localIdentifier(), targetSize, contentMode));
    // Removes a single entry through its iterator; a key that was not recorded is passed over.
    if (it != cached_.end()) cached_.erase(it);
  }
}

void PHCachingImageManager::stopCachingImagesForAllAssets() {
  std::lock_guard<std::mutex> lock(mutex_);
  cached_.clear();
}

// Counts recorded entries, not distinct assets: one asset cached at two sizes counts as two.
size_t PHCachingImageManager::cachedAssetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_.size();
}
