// Creation requests for assets made from resource files.
#include "platform/photos/PHAssetCreationRequest.h"

#include "platform/foundation/Exception.h"
#include "platform/photos/PhotoChangeTransaction.h"
#include "platform/photos/PhotoLibraryIndex.h"

// Makes a request for a new asset in two steps: the factory registers it with the running
// transaction, and addResourceWithType then gives it its file. Until then it is an image request
// with an empty source file.
PHAssetCreationRequest::PHAssetCreationRequest(std::string assetLocalIdentifier)
    : PHAssetChangeRequest(Kind::createImage, std::string(), std::move(assetLocalIdentifier)) {}

std::shared_ptr<PHAssetCreationRequest> PHAssetCreationRequest::creationRequestForAsset() {
  auto& transaction = PhotoChangeTransaction::require("creationRequestForAsset");
  auto request = std::make_shared<PHAssetCreationRequest>(PhotoLibraryIndex::newLocalIdentifier());
  transaction.add(request);
  return request;
}

void PHAssetCreationRequest::addResourceWithType(PHAssetResourceType type, const std::string& fileURL,
                                                 const std::shared_ptr<PHAssetResourceCreationOptions>& options) {
  if (type != PHAssetResourceTypePhoto && type != PHAssetResourceTypeVideo) {
    Exception::raise("NSInvalidArgumentException", "Only a photo or a video resource can make a new asset");
  }
  // An empty source file marks a request that has no resource yet. The check for an empty fileURL
  // below keeps that mark reliable.
  if (!sourceFile().empty()) Exception::raise("NSInvalidArgumentException", "The new asset has its resource already");
  if (fileURL.empty()) Exception::raise("NSInvalidArgumentException", "A resource needs a file");
  // The resource type replaces the image kind set by the constructor. Without options the file is
  // not to be moved and no facts are known.
  setSource(type == PHAssetResourceTypeVideo ? Kind::createVideo : Kind::createImage, fileURL,
            options && options->shouldMoveFile(), options ? options->knownFacts() : std::nullopt);
}
