// Asset change requests: recorded in the running change block, saved by its transaction.
#include "platform/photos/PHAssetChangeRequest.h"

#include "platform/foundation/Exception.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PhotoChangeTransaction.h"
#include "platform/photos/PhotoLibraryIndex.h"

// Turns calls made inside a change block into work for the running PhotoChangeTransaction.
// Creations and changes pass through make(), which adds a request object to the transaction;
// deletions hand over bare identifiers and create no request.
PHAssetChangeRequest::PHAssetChangeRequest(Kind kind, std::string sourceFile, std::string assetLocalIdentifier)
    : kind_(kind), sourceFile_(std::move(sourceFile)), assetLocalIdentifier_(std::move(assetLocalIdentifier)) {
  // A new asset gets a placeholder with its future identifier; a change concerns an existing asset
  // and gets none. The member is read here because the parameter has been moved from.
  if (kind_ != Kind::change) placeholder_ = std::make_shared<PHObjectPlaceholder>(assetLocalIdentifier_);
}

std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::make(Kind kind, std::string sourceFile,
                                                                 std::string identifier) {
  // Obtained before the request is built; the text names the calling operation.
  auto& transaction =
      PhotoChangeTransaction::require(kind == Kind::change ? "changeRequestForAsset:" : "creationRequestForAsset");
  auto request = std::make_shared<PHAssetChangeRequest>(kind, std::move(sourceFile), std::move(identifier));
  transaction.add(request);
  return request;
}

std::shared_ptr<PHAssetChangeRequest>
PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(const std::string& fileURL) {
  // The identifier is chosen now, so the placeholder can carry it before the asset is saved.
  return make(Kind::createImage, fileURL, PhotoLibraryIndex::newLocalIdentifier());
}

std::shared_ptr<PHAssetChangeRequest>
PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(const std::string& fileURL) {
  return make(Kind::createVideo, fileURL, PhotoLibraryIndex::newLocalIdentifier());
}

std::shared_ptr<PHAssetChangeRequest>
PHAssetChangeRequest::changeRequestForAsset(const std::shared_ptr<PHAsset>& asset) {
  // Checked before the asset's identifier is read below.
  if (!asset) Exception::raise("NSInvalidArgumentException", "changeRequestForAsset: needs an asset");
  return make(Kind::change, "", asset->localIdentifier());
}

void PHAssetChangeRequest::deleteAssets(const std::vector<std::shared_ptr<PHAsset>>& assets) {
  auto& transaction = PhotoChangeTransaction::require("deleteAssets:");
  for (const auto& asset : assets) {
    // Null entries are skipped, and the others are still deleted.
    if (asset) transaction.deleteAsset(asset->localIdentifier());
  }
}
