// A request, made inside a change block, for a new asset built from resource files.
#pragma once

#include <memory>
#include <string>

#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetResourceCreationOptions.h"

class PHAssetCreationRequest : public PHAssetChangeRequest {
 public:
  // Throws NSInternalInconsistencyException outside performChanges' change block. The asset needs
  // its resource: a request without one fails the whole change when it is saved.
  static std::shared_ptr<PHAssetCreationRequest> creationRequestForAsset();

  // The asset's photo (PHAssetResourceTypePhoto) or video (PHAssetResourceTypeVideo) from a file;
  // the file is checked when the change is saved, as for the file-URL creation requests. One
  // resource per asset: another one, or another type, throws NSInvalidArgumentException.
  void addResourceWithType(PHAssetResourceType type, const std::string& fileURL,
                           const std::shared_ptr<PHAssetResourceCreationOptions>& options);

  // The asset the new one is a copy of, when it is one (an edited copy): the library keeps the
  // link, so that the copy can be told apart and named after its source outside the library.
  void setSourceAssetLocalIdentifier(std::string identifier) { setSourceAsset(std::move(identifier)); }

  explicit PHAssetCreationRequest(std::string assetLocalIdentifier);
};
