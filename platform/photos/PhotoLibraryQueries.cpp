// Filters, orders and limits of fetches.
#include "platform/photos/PhotoLibraryQueries.h"

#include <algorithm>
#include <set>

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoLibraryIndex.h"

namespace PhotoLibraryQueries {

// Two nulls compare equal. Two numbers compare as doubles and two dates as seconds since 1970. Any
// other pair, including values of different kinds, falls through to its text, where the texts "10"
// and "9" order as "10" first because characters are compared from the left.
int compare(const Value& a, const Value& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
  if (a.isNumber() && b.isNumber()) {
    double x = a.doubleValue(), y = b.doubleValue();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.isDate() && b.isDate()) {
    double x = a.asDate().timeIntervalSince1970(), y = b.asDate().timeIntervalSince1970();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  std::string x = a.stringValue(), y = b.stringValue();
  return x < y ? -1 : (x > y ? 1 : 0);
}

// No predicate lets everything through, and a constant one answers without reading a value.
bool matches(const NSPredicate* predicate, const std::function<Value(const std::string&)>& valueForKey) {
  if (!predicate) return true;
  if (predicate->isConstant()) return predicate->constantValue();
  Value actual = valueForKey(predicate->key());
  const Value& wanted = predicate->value();
  bool equal;
  // Numbers are equal by value whatever their exact types. In the last branch the type must agree
  // too, so the text "5" never equals the number 5 even though compare() may find their texts the
  // same.
  if (actual.isNumber() && wanted.isNumber()) equal = actual.doubleValue() == wanted.doubleValue();
  else if (actual.isNull() || wanted.isNull()) equal = actual.isNull() && wanted.isNull();
  else equal = compare(actual, wanted) == 0 && actual.type() == wanted.type();
  // Every operator other than Equal is taken as "not equal", so a null value passes such a test
  // against a non-null one.
  return predicate->comparison() == NSPredicate::Operator::Equal ? equal : !equal;
}

// The returned pointer keeps this state alive after a later commit installs another, so hold it
// for as long as pointers to its records are in use.
std::shared_ptr<const PhotoLibraryState> readableState() {
  if (!PHPhotoLibrary::canReadLibrary()) return nullptr;
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  return library ? library->index().state() : nullptr;
}

// Works in a fixed sequence: filter, sort, then cut to the limit. Candidates must not be null.
std::vector<std::shared_ptr<PHAsset>> assets(const PhotoLibraryState&,
                                             const std::vector<const PhotoAssetRecord*>& candidates,
                                             const PHFetchOptions* options, bool keepOrder) {
  bool limited =
      PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite) == PHAuthorizationStatusLimited;
  std::set<std::string> selection;
  // Under limited access only the selected identifiers may appear; an empty selection therefore
  // finds nothing.
  if (limited) {
    auto ids = PHPhotoLibrary::limitedSelection();
    selection.insert(ids.begin(), ids.end());
  }
  std::vector<std::shared_ptr<PHAsset>> found;
  for (const PhotoAssetRecord* r : candidates) {
    if (r->trashed) continue;
    if (limited && !selection.count(r->localIdentifier)) continue;
    auto asset = std::make_shared<PHAsset>(*r);
    // The predicate reads its keys from the PHAsset, not the record, so the object is built first,
    // but only for records that passed the cheaper checks.
    if (options && !matches(options->predicate().get(), [&](const std::string& k) { return asset->valueForKey(k); }))
      continue;
    found.push_back(std::move(asset));
  }
  std::vector<NSSortDescriptor> order;
  // Sort descriptors in the options win even when keepOrder is set.
  if (options && !options->sortDescriptors().empty()) order = options->sortDescriptors();
  else if (!keepOrder) order.push_back(NSSortDescriptor("creationDate", true));
  if (!order.empty()) {
    // Each asset's values for the order are read once, not twice at every comparison.
    const size_t width = order.size();
    // One flat table with a row of width values per asset: with two descriptors, the second value
    // of the asset at position 3 is at 3 * 2 + 1 = 7.
    std::vector<Value> values;
    values.reserve(found.size() * width);
    for (const auto& asset : found)
      for (const auto& d : order) values.push_back(asset->valueForKey(d.key()));
    std::vector<size_t> positions(found.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    // Positions are sorted instead of the assets because they index the rows of values. The first
    // differing key decides, and full ties keep the candidates' order.
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < width; ++k) {
        int c = compare(values[a * width + k], values[b * width + k]);
        if (c != 0) return order[k].ascending() ? c < 0 : c > 0;
      }
      return false;
    });
    std::vector<std::shared_ptr<PHAsset>> sorted;
    sorted.reserve(found.size());
    for (size_t i : positions) sorted.push_back(std::move(found[i]));
    found = std::move(sorted);
  }
  // Cutting after the sort keeps the first assets in the final order; a limit of 0 means no limit.
  if (options && options->fetchLimit() > 0 && found.size() > options->fetchLimit()) found.resize(options->fetchLimit());
  return found;
}

// The order of the checks matters: a trashed asset is in no album, and a hidden one only in the
// hidden album, even if it is also a favorite.
bool smartAlbumHolds(PHAssetCollectionSubtype subtype, const PhotoAssetRecord& r, Date now) {
  if (r.trashed) return false;
  if (subtype == PHAssetCollectionSubtypeSmartAlbumAllHidden) return r.hidden;
  if (r.hidden) return false;
  bool image = r.mediaType == PHAssetMediaTypeImage, video = r.mediaType == PHAssetMediaTypeVideo;
  switch (subtype) {
    case PHAssetCollectionSubtypeSmartAlbumUserLibrary: return image || video;
    case PHAssetCollectionSubtypeSmartAlbumFavorites: return r.favorite;
    case PHAssetCollectionSubtypeSmartAlbumVideos: return video;
    case PHAssetCollectionSubtypeSmartAlbumPanoramas:
      return image && (r.mediaSubtypes & PHAssetMediaSubtypePhotoPanorama);
    case PHAssetCollectionSubtypeSmartAlbumSlomoVideos:
      return video && (r.mediaSubtypes & PHAssetMediaSubtypeVideoHighFrameRate);
    case PHAssetCollectionSubtypeSmartAlbumTimelapses:
      return video && (r.mediaSubtypes & PHAssetMediaSubtypeVideoTimelapse);
    case PHAssetCollectionSubtypeSmartAlbumScreenshots:
      return image && (r.mediaSubtypes & PHAssetMediaSubtypePhotoScreenshot);
    case PHAssetCollectionSubtypeSmartAlbumDepthEffect:
      return image && (r.mediaSubtypes & PHAssetMediaSubtypePhotoDepthEffect);
    case PHAssetCollectionSubtypeSmartAlbumLivePhotos: return image && (r.mediaSubtypes & PHAssetMediaSubtypePhotoLive);
    case PHAssetCollectionSubtypeSmartAlbumAnimated: return image && r.uniformTypeIdentifier == "com.compuserve.gif";
    case PHAssetCollectionSubtypeSmartAlbumRecentlyAdded:
      // The limit of 30 days, 2,592,000 seconds, is inclusive.
      return (image || video) && now.timeIntervalSinceDate(r.addedDate) <= 30 * 86400.0;
    default: return false;  // bursts, self-portraits, long exposures: this library records none
  }
}

}  // namespace PhotoLibraryQueries
