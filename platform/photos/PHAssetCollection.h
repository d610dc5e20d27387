// An album: a user album kept in the index or a smart album that gathers assets by their kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotosTypes.h"

class PHAssetCollection : public PHObject {
 public:
  PHAssetCollection(std::string localIdentifier, std::string title, PHAssetCollectionType type,
                    PHAssetCollectionSubtype subtype, size_t estimatedAssetCount);

  const std::string& localizedTitle() const { return title_; }
  PHAssetCollectionType assetCollectionType() const { return type_; }
  PHAssetCollectionSubtype assetCollectionSubtype() const { return subtype_; }
  // The number of assets for a user album; PHNotFound for a smart album, as on the platform.
  size_t estimatedAssetCount() const { return estimatedAssetCount_; }
  Value valueForKey(const std::string& key) const;

  // type album with subtype regular or any: the user albums; type smart album: the smart albums of
  // the subtype (any: all of them). Without read access nothing is found.
  static PHFetchResultRef<PHAssetCollection>
  fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                const std::shared_ptr<PHFetchOptions>& options);
  static PHFetchResultRef<PHAssetCollection>
  fetchAssetCollectionsWithLocalIdentifiers(const std::vector<std::string>& identifiers,
                                            const std::shared_ptr<PHFetchOptions>& options);

  // The smart-album subtypes this library has, in a fixed order.
  static const std::vector<PHAssetCollectionSubtype>& smartAlbumSubtypes();
  static std::string smartAlbumTitle(PHAssetCollectionSubtype subtype);
  static std::string smartAlbumIdentifier(PHAssetCollectionSubtype subtype);

 private:
  std::string title_;
  PHAssetCollectionType type_;
  PHAssetCollectionSubtype subtype_;
  size_t estimatedAssetCount_;
};
