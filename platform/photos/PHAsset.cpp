// Assets: their properties, the fetches that find them and the request for their editing input.
#include "platform/photos/PHAsset.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/avfoundation/AVAsset.h"
#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingInputRequestOptions.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "platform/photos/PhotoLibraryQueries.h"

namespace {

using AssetObjects = PHFetchResult<PHAsset>::Objects;

// Last step shared by the asset fetches: it runs the fetch function once for the first objects and
// hands the same function to the result. Each function reads the library state afresh, gathers
// candidate records and lets PhotoLibraryQueries::assets turn them into objects. The functions
// hold copies of their inputs, because they can outlive the call that made them. Without options,
// incremental change details are on.
PHFetchResultRef<PHAsset> assetResult(std::function<AssetObjects()> fetch,
                                      const std::shared_ptr<PHFetchOptions>& options) {
  bool incremental = !options || options->wantsIncrementalChangeDetails();
  return std::make_shared<PHFetchResult<PHAsset>>(fetch(), fetch, incremental);
}

// A private copy keeps later changes to the caller's options out of a repeated fetch. Null stays
// null and means defaults.
std::shared_ptr<PHFetchOptions> copyOf(const std::shared_ptr<PHFetchOptions>& options) {
  return options ? std::make_shared<PHFetchOptions>(*options) : nullptr;
}

// Albums are read by identifier in their own stored order; other types are worked out from the
// subtype over the whole index. The last argument to assets() is true for such listed candidates
// and false for a scan in index order.
AssetObjects assetsInCollection(const std::string& identifier, PHAssetCollectionType type,
                                PHAssetCollectionSubtype subtype, const PHFetchOptions* options) {
  auto state = PhotoLibraryQueries::readableState();
  if (!state) return {};
  bool includeHidden = options && options->includeHiddenAssets();
  // These point into the records of state, so state has to stay held until assets() has returned.
  std::vector<const PhotoAssetRecord*> candidates;
  if (type == PHAssetCollectionTypeAlbum) {
    const PhotoAlbumRecord* album = state->album(identifier);
    // The album can be gone by the time a fetch is repeated; the result is then empty.
    if (!album) return {};
    for (const auto& id : album->assetIdentifiers) {
      const PhotoAssetRecord* r = state->asset(id);
      // An identifier with no record is skipped, and a hidden asset is kept only when the options
      // ask for it.
      if (r && (includeHidden || !r->hidden)) candidates.push_back(r);
    }
    return PhotoLibraryQueries::assets(*state, candidates, options, true);
  }
  // Taken once, so that every record is judged against the same moment.
  Date now = Date::now();
  for (const auto& r : state->assets) {
    if (PhotoLibraryQueries::smartAlbumHolds(subtype, r, now)) candidates.push_back(&r);
  }
  return PhotoLibraryQueries::assets(*state, candidates, options, false);
}

// Atomic, so requests made on several threads at once get different numbers, starting from 1.
std::atomic<PHContentEditingInputRequestID> gNextInputRequest{1};
// Guards gCancelledInputs, which callers fill and the background blocks check.
std::mutex gCancelledMutex;
std::set<PHContentEditingInputRequestID> gCancelledInputs;

}  // namespace

// The base class is initialised before record_, so the identifier is read before the record is
// moved away.
PHAsset::PHAsset(PhotoAssetRecord record) : PHObject(record.localIdentifier), record_(std::move(record)) {}

std::shared_ptr<CLLocation> PHAsset::location() const {
  if (!record_.location) return nullptr;
  const auto& l = *record_.location;
  // The creation date serves as the location's timestamp, with a default Date when the record has
  // none.
  return std::make_shared<CLLocation>(CLLocationCoordinate2DMake(l.latitude, l.longitude), l.altitude, 0, -1,
                                      record_.creationDate.value_or(Date()));
}

// An unknown key gives the same default Value as a missing date, so a caller cannot tell the two
// apart by the result.
Value PHAsset::valueForKey(const std::string& key) const {
  if (key == "localIdentifier") return localIdentifier();
  if (key == "mediaType") return static_cast<int64_t>(record_.mediaType);
  if (key == "mediaSubtypes") return static_cast<unsigned long long>(record_.mediaSubtypes);
  if (key == "pixelWidth") return record_.pixelWidth;
  if (key == "pixelHeight") return record_.pixelHeight;
  if (key == "duration") return record_.duration;
  if (key == "favorite" || key == "isFavorite") return record_.favorite;
  if (key == "hidden" || key == "isHidden") return record_.hidden;
  if (key == "filename") return record_.originalFilename;
  if (key == "uniformTypeIdentifier") return record_.uniformTypeIdentifier;
  if (key == "creationDate") return record_.creationDate ? Value(*record_.creationDate) : Value();
  if (key == "modificationDate") return record_.modificationDate ? Value(*record_.modificationDate) : Value();
  return Value();
}

PHFetchResultRef<PHAsset> PHAsset::fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& identifiers,
                                                                   const std::shared_ptr<PHFetchOptions>& options) {
  auto opts = copyOf(options);
  return assetResult(
      [identifiers, opts]() -> AssetObjects {
        auto state = PhotoLibraryQueries::readableState();
        if (!state) return {};
        std::vector<const PhotoAssetRecord*> candidates;
        std::set<std::string> seen;
        for (const auto& id : identifiers) {
          const PhotoAssetRecord* r = state->asset(id);
          // Keeps the first of repeated identifiers: A, B, A gives the candidates A, B. Unknown
          // ones are dropped, and there is no check for hidden assets at this step.
          if (r && seen.insert(id).second) candidates.push_back(r);
        }
        return PhotoLibraryQueries::assets(*state, candidates, opts.get(), true);
      },
      options);
}

PHFetchResultRef<PHAsset> PHAsset::fetchAssetsWithOptions(const std::shared_ptr<PHFetchOptions>& options) {
  auto opts = copyOf(options);
  return assetResult(
      [opts]() -> AssetObjects {
        auto state = PhotoLibraryQueries::readableState();
        if (!state) return {};
        // Null options leave hidden assets out, as does a false flag.
        bool includeHidden = opts && opts->includeHiddenAssets();
        std::vector<const PhotoAssetRecord*> candidates;
        for (const auto& r : state->assets) {
          if (includeHidden || !r.hidden) candidates.push_back(&r);
        }
        return PhotoLibraryQueries::assets(*state, candidates, opts.get(), false);
      },
      options);
}

PHFetchResultRef<PHAsset> PHAsset::fetchAssetsWithMediaType(PHAssetMediaType mediaType,
                                                            const std::shared_ptr<PHFetchOptions>& options) {
  auto opts = copyOf(options);
  return assetResult(
      [mediaType, opts]() -> AssetObjects {
        auto state = PhotoLibraryQueries::readableState();
        if (!state) return {};
        bool includeHidden = opts && opts->includeHiddenAssets();
        std::vector<const PhotoAssetRecord*> candidates;
        for (const auto& r : state->assets) {
          // The type must match in either case; the options only decide about hidden assets.
          if (r.mediaType == mediaType && (includeHidden || !r.hidden)) candidates.push_back(&r);
        }
        return PhotoLibraryQueries::assets(*state, candidates, opts.get(), false);
      },
      options);
}

PHFetchResultRef<PHAsset> PHAsset::fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                const std::shared_ptr<PHFetchOptions>& options) {
  auto opts = copyOf(options);
  // A null collection gives an empty result rather than an error, still with the incremental
  // setting of the options.
  if (!collection) return assetResult([] { return AssetObjects(); }, options);
  // Only these values are captured, not the collection, so a repeated fetch looks the album up
  // again and sees its assets as they are then.
  std::string id = collection->localIdentifier();
  auto type = collection->assetCollectionType();
  auto subtype = collection->assetCollectionSubtype();
  return assetResult([id, type, subtype, opts] { return assetsInCollection(id, type, subtype, opts.get()); }, options);
}

PHFetchResultRef<PHAsset> PHAsset::fetchKeyAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                   const std::shared_ptr<PHFetchOptions>& options) {
  // The library picks no favourites among an album's assets: its key assets are its assets.
  return fetchAssetsInAssetCollection(collection, options);
}

// Returns the number at once and does the work on a global queue. The handler, if there is one,
// gets a null input with a cancelled or error entry, or a filled input with empty info.
PHContentEditingInputRequestID
PHAsset::requestContentEditingInputWithOptions(const std::shared_ptr<PHContentEditingInputRequestOptions>& options,
                                               ContentEditingInputHandler completionHandler) const {
  PHContentEditingInputRequestID requestID = gNextInputRequest++;
  // The block captures copies and not this, so the asset may be released before the block runs.
  PhotoAssetRecord record = record_;
  auto opts = options ? std::make_shared<PHContentEditingInputRequestOptions>(*options) : nullptr;
  DispatchQueue::global(DispatchQoS::userInitiated)
      ->async([requestID, record, opts, completionHandler, activity = ActivityTracker::begin("editing input")] {
        {
          std::lock_guard<std::mutex> lock(gCancelledMutex);
          // erase both tests for a cancellation and clears it, so the number does not stay in the
          // set. This is checked once, before the work starts.
          if (gCancelledInputs.erase(requestID)) {
            if (completionHandler)
              completionHandler(nullptr, Value::Dictionary{{PHContentEditingInputCancelledKey, true}});
            return;
          }
        }
        // Returns nothing, so "return fail(...)" reports the error and leaves the block in one
        // step.
        auto fail = [&](int64_t code, const std::string& text) {
          auto error = std::make_shared<Error>(Error::withDescription(PHPhotosErrorDomain, code, text));
          if (completionHandler)
            completionHandler(nullptr, Value::Dictionary{{PHContentEditingInputErrorKey, Value::object(error)}});
        };
        auto library = PHPhotoLibrary::sharedPhotoLibrary();
        if (!library || !PHPhotoLibrary::canReadLibrary())
          return fail(PHPhotosErrorAccessUserDenied, "No access to the photo library");
        auto state = library->index().state();
        // The asset is a snapshot that may be out of date, so its record is looked up again and
        // the input is filled from the current one. A trashed asset counts as not found.
        const PhotoAssetRecord* current = state->asset(record.localIdentifier);
        if (!current || current->trashed)
          return fail(PHPhotosErrorIdentifierNotFound, "No asset " + record.localIdentifier);
        auto input = std::make_shared<PHContentEditingInput>();
        input->mediaType_ = current->mediaType;
        input->mediaSubtypes_ = current->mediaSubtypes;
        input->creationDate_ = current->creationDate;
        // A temporary asset is built from the current record just to reuse the conversion in
        // location().
        input->location_ = PHAsset(*current).location();
        // An edited asset reports the type of its rendered version, which can differ from the
        // original's; an empty renderedPath means there is no edit.
        input->uniformTypeIdentifier_ =
            current->renderedPath.empty() ? current->uniformTypeIdentifier : current->renderedTypeIdentifier;
        input->assetLocalIdentifier_ = current->localIdentifier;
        // The staging folder is made when an edit first needs it (a file in its way makes the
        // edit's write fail, as a full disk would).
        input->stagingFolder_ = library->index().stagingFolder();
        FileManager::defaultManager()->createDirectoryAtPath(input->stagingFolder_, true);
        std::string path = library->index().displayPath(*current);
        // Videos get an AV asset; every other media type gets a file path and an orientation.
        if (current->mediaType == PHAssetMediaTypeVideo) {
          input->audiovisualAsset_ = AVURLAsset::URLAssetWithURL(path);
        } else {
          input->fullSizeImageURL_ = path;
          if (auto source = CGImageSource::createWithPath(path)) {
            if (auto props = source->copyPropertiesAtIndex(0)) {
              int64_t o = (*props)["Orientation"].integerValue();
              // Only the eight EXIF orientations are taken. With 0, 9 or an unreadable image the
              // input keeps the value it was made with.
              if (o >= 1 && o <= 8) input->fullSizeImageOrientation_ = static_cast<int>(o);
            }
          }
        }
        if (current->adjustment) {
          auto data = PHAdjustmentData::initWithFormatIdentifier(
              current->adjustment->formatIdentifier, current->adjustment->formatVersion, current->adjustment->data);
          // The earlier edit is handed over only if the caller's callback accepts it. Without
          // options or a callback, adjustmentData_ is left unset.
          if (opts && opts->canHandleAdjustmentData && opts->canHandleAdjustmentData(data))
            input->adjustmentData_ = data;
        }
        if (completionHandler) completionHandler(input, Value::Dictionary{});
      });
  return requestID;
}

// Only notes the number; the request's own block finds it and reports the cancellation. The set is
// shared, so any PHAsset can be used for the call.
void PHAsset::cancelContentEditingInputRequest(PHContentEditingInputRequestID requestID) const {
  std::lock_guard<std::mutex> lock(gCancelledMutex);
  gCancelledInputs.insert(requestID);
}
