// Fetching from the shared library's index: which records a fetch finds, in which order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PhotoRecords.h"

class PHAsset;
class PHAssetCollection;
struct PhotoLibraryState;

namespace PhotoLibraryQueries {

// Whether a predicate holds for an object whose values valueForKey gives.
bool matches(const NSPredicate* predicate, const std::function<Value(const std::string&)>& valueForKey);
// Orders values as sort descriptors do: nulls first, then numbers, dates and texts by value.
int compare(const Value& a, const Value& b);

// The state of the shared library when it may be read, else nullptr.
std::shared_ptr<const PhotoLibraryState> readableState();

// Assets of the state that pass the filter, ordered and limited by the options. The default order
// is by creation date (the library's order for equal dates) unless keepOrder, which keeps the
// candidates' order.
std::vector<std::shared_ptr<PHAsset>> assets(const PhotoLibraryState& state,
                                             const std::vector<const PhotoAssetRecord*>& candidates,
                                             const PHFetchOptions* options, bool keepOrder);
// Whether an asset is in the smart album of the subtype.
bool smartAlbumHolds(PHAssetCollectionSubtype subtype, const PhotoAssetRecord& record, Date now);

}  // namespace PhotoLibraryQueries
