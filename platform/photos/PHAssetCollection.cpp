// Albums: user albums from the index and the smart albums the library always has.
#include "platform/photos/PHAssetCollection.h"

#include <algorithm>
#include <set>

#include "platform/photos/PhotoLibraryIndex.h"
#include "platform/photos/PhotoLibraryQueries.h"

namespace {

using CollectionObjects = PHFetchResult<PHAssetCollection>::Objects;

// Builds the album lists that fetches return. Both fetch methods wrap their search in a function
// that reads the library state, turns matching albums into PHAssetCollection objects and passes
// them through filterAndOrder. collectionResult runs that function once for the first objects and
// hands the same function to the fetch result. User albums come from index records; smart albums
// are built from the fixed subtype table, which also supplies their titles and identifiers.
// Predicates and sort descriptors reach an album's properties only through valueForKey.
CollectionObjects filterAndOrder(CollectionObjects found, const PHFetchOptions* options) {
  // Without options the albums keep the order in which they were found, with no filter and no
  // limit.
  if (!options) return found;
  CollectionObjects kept;
  for (auto& c : found) {
    // The lambda reads the album through c, so c may be moved into kept only after the match has
    // returned.
    if (PhotoLibraryQueries::matches(options->predicate().get(),
                                     [&](const std::string& k) { return c->valueForKey(k); })) {
      kept.push_back(std::move(c));
    }
  }
  if (!options->sortDescriptors().empty()) {
    // The sort is stable, so albums that tie on all descriptors stay in the order they were found.
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
      for (const auto& d : options->sortDescriptors()) {
        // The first descriptor whose values differ decides; later ones only break ties. For a
        // descending key a positive c puts a first.
        int c = PhotoLibraryQueries::compare(a->valueForKey(d.key()), b->valueForKey(d.key()));
        if (c != 0) return d.ascending() ? c < 0 : c > 0;
      }
      return false;
    });
  }
  // The limit comes last so that it keeps the first albums of the sorted order: with a limit of 2,
  // five matching albums sorted by title give the first two titles. A limit of 0 means no limit.
  if (options->fetchLimit() > 0 && kept.size() > options->fetchLimit()) kept.resize(options->fetchLimit());
  return kept;
}

// Counts only the members that have a record and are neither trashed nor hidden. An album listing
// five identifiers, of which one is trashed, one hidden and one without a record, gets a count of
// 2. The count is fixed when the object is made.
std::shared_ptr<PHAssetCollection> userAlbum(const PhotoAlbumRecord& album, const PhotoLibraryState& state) {
  size_t count = 0;
  for (const auto& id : album.assetIdentifiers) {
    const PhotoAssetRecord* r = state.asset(id);
    count += (r && !r->trashed && !r->hidden) ? 1 : 0;
  }
  return std::make_shared<PHAssetCollection>(album.localIdentifier, album.title, PHAssetCollectionTypeAlbum,
                                             PHAssetCollectionSubtypeAlbumRegular, count);
}

// Nothing is counted here, so a predicate or sort on estimatedAssetCount sees PHNotFound for each
// smart album.
std::shared_ptr<PHAssetCollection> smartAlbum(PHAssetCollectionSubtype subtype) {
  return std::make_shared<PHAssetCollection>(PHAssetCollection::smartAlbumIdentifier(subtype),
                                             PHAssetCollection::smartAlbumTitle(subtype),
                                             PHAssetCollectionTypeSmartAlbum, subtype, PHNotFound);
}

PHFetchResultRef<PHAssetCollection> collectionResult(std::function<CollectionObjects()> fetch,
                                                     const std::shared_ptr<PHFetchOptions>& options) {
  // Missing options count as wanting incremental details.
  bool incremental = !options || options->wantsIncrementalChangeDetails();
  return std::make_shared<PHFetchResult<PHAssetCollection>>(fetch(), fetch, incremental);
}

}  // namespace

PHAssetCollection::PHAssetCollection(std::string localIdentifier, std::string title, PHAssetCollectionType type,
                                     PHAssetCollectionSubtype subtype, size_t estimatedAssetCount)
    : PHObject(std::move(localIdentifier)), title_(std::move(title)), type_(type), subtype_(subtype),
      estimatedAssetCount_(estimatedAssetCount) {}

// An unknown key gives an empty Value instead of an exception, so a misspelled key in a predicate
// or sort descriptor goes unreported here.
Value PHAssetCollection::valueForKey(const std::string& key) const {
  if (key == "localizedTitle" || key == "title") return title_;
  if (key == "localIdentifier") return localIdentifier();
  if (key == "estimatedAssetCount") return static_cast<unsigned long long>(estimatedAssetCount_);
  if (key == "assetCollectionType") return static_cast<int64_t>(type_);
  if (key == "assetCollectionSubtype") return static_cast<int64_t>(subtype_);
  return Value();
}

// The table is built once, on first use, and its order is the order of smart albums in an unsorted
// fetch. A subtype added here needs a case in smartAlbumTitle too, or its album gets an empty
// title.
const std::vector<PHAssetCollectionSubtype>& PHAssetCollection::smartAlbumSubtypes() {
  static const std::vector<PHAssetCollectionSubtype> subtypes = {
      PHAssetCollectionSubtypeSmartAlbumUserLibrary,  PHAssetCollectionSubtypeSmartAlbumRecentlyAdded,
      PHAssetCollectionSubtypeSmartAlbumFavorites,    PHAssetCollectionSubtypeSmartAlbumPanoramas,
      PHAssetCollectionSubtypeSmartAlbumVideos,       PHAssetCollectionSubtypeSmartAlbumSlomoVideos,
      PHAssetCollectionSubtypeSmartAlbumTimelapses,   PHAssetCollectionSubtypeSmartAlbumBursts,
      PHAssetCollectionSubtypeSmartAlbumAllHidden,    PHAssetCollectionSubtypeSmartAlbumSelfPortraits,
      PHAssetCollectionSubtypeSmartAlbumScreenshots,  PHAssetCollectionSubtypeSmartAlbumDepthEffect,
      PHAssetCollectionSubtypeSmartAlbumLivePhotos,   PHAssetCollectionSubtypeSmartAlbumAnimated,
      PHAssetCollectionSubtypeSmartAlbumLongExposures};
  return subtypes;
}

std::string PHAssetCollection::smartAlbumTitle(PHAssetCollectionSubtype subtype) {
  switch (subtype) {
    case PHAssetCollectionSubtypeSmartAlbumUserLibrary: return "Recents";
    case PHAssetCollectionSubtypeSmartAlbumRecentlyAdded: return "Recently Added";
    case PHAssetCollectionSubtypeSmartAlbumFavorites: return "Favorites";
    case PHAssetCollectionSubtypeSmartAlbumPanoramas: return "Panoramas";
    case PHAssetCollectionSubtypeSmartAlbumVideos: return "Videos";
    case PHAssetCollectionSubtypeSmartAlbumSlomoVideos: return "Slo-mo";
    case PHAssetCollectionSubtypeSmartAlbumTimelapses: return "Time-lapse";
    case PHAssetCollectionSubtypeSmartAlbumBursts: return "Bursts";
    case PHAssetCollectionSubtypeSmartAlbumAllHidden: return "Hidden";
    case PHAssetCollectionSubtypeSmartAlbumSelfPortraits: return "Selfies";
    case PHAssetCollectionSubtypeSmartAlbumScreenshots: return "Screenshots";
    case PHAssetCollectionSubtypeSmartAlbumDepthEffect: return "Portrait";
    case PHAssetCollectionSubtypeSmartAlbumLivePhotos: return "Live Photos";
    case PHAssetCollectionSubtypeSmartAlbumAnimated: return "Animated";
    case PHAssetCollectionSubtypeSmartAlbumLongExposures: return "Long Exposure";
    default: return "";
  }
}

// The identifier depends on the subtype's number alone, for example SMART-ALBUM-209/L0/040 for
// 209. Fetching by identifier rebuilds this string and compares it, so a changed format would no
// longer match identifiers that callers have kept.
std::string PHAssetCollection::smartAlbumIdentifier(PHAssetCollectionSubtype subtype) {
  return "SMART-ALBUM-" + std::to_string(subtype) + "/L0/040";
}

PHFetchResultRef<PHAssetCollection>
PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                                 const std::shared_ptr<PHFetchOptions>& options) {
  // The function below may outlive this call, so it holds its own copy of the options; later
  // changes to the caller's object don't reach it.
  auto opts = options ? std::make_shared<PHFetchOptions>(*options) : nullptr;
  return collectionResult(
      [type, subtype, opts]() -> CollectionObjects {
        // The state is read inside the function, so a later run works on the library as it is
        // then.
        auto state = PhotoLibraryQueries::readableState();
        if (!state) return {};
        CollectionObjects found;
        // A type and subtype that don't belong together, such as the album type with a smart-album
        // subtype, find nothing.
        if (type == PHAssetCollectionTypeAlbum &&
            (subtype == PHAssetCollectionSubtypeAny || subtype == PHAssetCollectionSubtypeAlbumRegular)) {
          for (const auto& album : state->albums) found.push_back(userAlbum(album, *state));
        } else if (type == PHAssetCollectionTypeSmartAlbum) {
          for (auto s : smartAlbumSubtypes()) {
            if (subtype == PHAssetCollectionSubtypeAny || subtype == s) found.push_back(smartAlbum(s));
          }
        }
        return filterAndOrder(std::move(found), opts.get());
      },
      options);
}

PHFetchResultRef<PHAssetCollection>
PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(const std::vector<std::string>& identifiers,
                                                             const std::shared_ptr<PHFetchOptions>& options) {
  auto opts = options ? std::make_shared<PHFetchOptions>(*options) : nullptr;
  return collectionResult(
      [identifiers, opts]() -> CollectionObjects {
        auto state = PhotoLibraryQueries::readableState();
        if (!state) return {};
        CollectionObjects found;
        std::set<std::string> seen;
        for (const auto& id : identifiers) {
          // A repeated identifier counts once, at its first place: A, B, A gives A, B. Without
          // sort descriptors the result follows the order of the identifiers, and unknown ones are
          // skipped.
          if (!seen.insert(id).second) continue;
          if (const PhotoAlbumRecord* album = state->album(id)) {
            found.push_back(userAlbum(*album, *state));
            continue;
          }
          for (auto s : smartAlbumSubtypes()) {
            if (smartAlbumIdentifier(s) == id) found.push_back(smartAlbum(s));
          }
        }
        return filterAndOrder(std::move(found), opts.get());
      },
      options);
}
