// One photo or video of the library, as a snapshot of its index record taken when it was fetched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotoRecords.h"
#include "platform/photos/PhotosTypes.h"

class PHAssetCollection;
class PHContentEditingInput;
class PHContentEditingInputRequestOptions;

class PHAsset : public PHObject {
 public:
  explicit PHAsset(PhotoAssetRecord record);

  PHAssetMediaType mediaType() const { return record_.mediaType; }
  PHAssetMediaSubtype mediaSubtypes() const { return record_.mediaSubtypes; }
  size_t pixelWidth() const { return static_cast<size_t>(record_.pixelWidth); }
  size_t pixelHeight() const { return static_cast<size_t>(record_.pixelHeight); }
  std::optional<Date> creationDate() const { return record_.creationDate; }
  std::optional<Date> modificationDate() const { return record_.modificationDate; }
  // nullptr when the asset has no place.
  std::shared_ptr<CLLocation> location() const;
  double duration() const { return record_.duration; }
  bool isFavorite() const { return record_.favorite; }
  bool isHidden() const { return record_.hidden; }
  // Whether the asset carries an edit (a rendered version with adjustment data).
  bool hasAdjustments() const { return !record_.renderedPath.empty(); }

  // Key-value reading of the asset's properties, including the private "filename" the platform answers.
  Value valueForKey(const std::string& key) const;

  // Fetches. Without read access to the library they find nothing.
  static PHFetchResultRef<PHAsset> fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& identifiers,
                                                                   const std::shared_ptr<PHFetchOptions>& options);
  static PHFetchResultRef<PHAsset> fetchAssetsWithOptions(const std::shared_ptr<PHFetchOptions>& options);
  static PHFetchResultRef<PHAsset> fetchAssetsWithMediaType(PHAssetMediaType mediaType,
                                                            const std::shared_ptr<PHFetchOptions>& options);
  static PHFetchResultRef<PHAsset> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                const std::shared_ptr<PHFetchOptions>& options);
  static PHFetchResultRef<PHAsset> fetchKeyAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                   const std::shared_ptr<PHFetchOptions>& options);

  // The input for editing the asset's content; the completion runs on a thread of the library's
  // choosing, with a null input and PHContentEditingInputErrorKey in info on failure.
  using ContentEditingInputHandler =
      std::function<void(std::shared_ptr<PHContentEditingInput> input, const Value::Dictionary& info)>;
  PHContentEditingInputRequestID
  requestContentEditingInputWithOptions(const std::shared_ptr<PHContentEditingInputRequestOptions>& options,
                                        ContentEditingInputHandler completionHandler) const;
  void cancelContentEditingInputRequest(PHContentEditingInputRequestID requestID) const;

  const PhotoAssetRecord& record() const { return record_; }

 private:
  PhotoAssetRecord record_;
};
