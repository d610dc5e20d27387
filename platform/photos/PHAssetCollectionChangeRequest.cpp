// Album change requests: recorded in the running change block, saved by its transaction.
#include "platform/photos/PHAssetCollectionChangeRequest.h"

#include "platform/foundation/Exception.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PhotoChangeTransaction.h"
#include "platform/photos/PhotoLibraryIndex.h"

// Records what a change block wants done to an album; nothing is saved here. Both factories first
// ask for the running transaction, then build a request and add it there, and the caller goes on
// filling the shared request afterwards. Assets are kept as local identifiers only.
PHAssetCollectionChangeRequest::PHAssetCollectionChangeRequest(bool creation, std::string collectionIdentifier)
    : creation_(creation), collectionIdentifier_(std::move(collectionIdentifier)) {
  // Reads the member because the constructor's parameter has already been moved from.
  if (creation_) placeholder_ = std::make_shared<PHObjectPlaceholder>(collectionIdentifier_);
}

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(const std::string& title) {
  auto& transaction = PhotoChangeTransaction::require("creationRequestForAssetCollectionWithTitle:");
  // The identifier is chosen now, so the placeholder can name the new album before the change is
  // saved.
  auto request = std::make_shared<PHAssetCollectionChangeRequest>(true, PhotoLibraryIndex::newLocalIdentifier());
  request->setTitle(title);
  transaction.add(request);
  return request;
}

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::changeRequestForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection) {
  auto& transaction = PhotoChangeTransaction::require("changeRequestForAssetCollection:");
  // A null album is refused before its identifier is read and before any request joins the
  // transaction.
  if (!collection) Exception::raise("NSInvalidArgumentException", "changeRequestForAssetCollection: needs an album");
  auto request = std::make_shared<PHAssetCollectionChangeRequest>(false, collection->localIdentifier());
  transaction.add(request);
  return request;
}

// Null entries are skipped, and duplicates are recorded as they come.
void PHAssetCollectionChangeRequest::addAssets(const std::vector<std::shared_ptr<PHAsset>>& assets) {
  for (const auto& a : assets)
    if (a) added_.push_back(a->localIdentifier());
}

// A placeholder already carries its asset's identifier, so an album can take an asset created in
// the same block.
void PHAssetCollectionChangeRequest::addAssets(const std::vector<std::shared_ptr<PHObjectPlaceholder>>& placeholders) {
  for (const auto& p : placeholders)
    if (p) added_.push_back(p->localIdentifier());
}

void PHAssetCollectionChangeRequest::addAssets(const PHFetchResult<PHAsset>& assets) {
  for (const auto& a : assets.objects()) added_.push_back(a->localIdentifier());
}

// Removals go to a list of their own, so the order of calls between adding and removing is not
// kept: adding and then removing A leaves A in both lists.
void PHAssetCollectionChangeRequest::removeAssets(const std::vector<std::shared_ptr<PHAsset>>& assets) {
  for (const auto& a : assets)
    if (a) removed_.push_back(a->localIdentifier());
}
