// Requests, made inside a change block, to create user albums and to change what they hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/photos/PHFetchResult.h"

class PHAsset;
class PHAssetCollection;
class PHObjectPlaceholder;

class PHAssetCollectionChangeRequest {
 public:
  // Each factory throws NSInternalInconsistencyException outside performChanges' change block.
  static std::shared_ptr<PHAssetCollectionChangeRequest>
  creationRequestForAssetCollectionWithTitle(const std::string& title);
  // Only user albums can be changed; a smart album fails the change when it is saved.
  static std::shared_ptr<PHAssetCollectionChangeRequest>
  changeRequestForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection);

  std::shared_ptr<PHObjectPlaceholder> placeholderForCreatedAssetCollection() const { return placeholder_; }
  void setTitle(const std::string& title) {
    title_ = title;
    titleSet_ = true;
  }

  // Assets or placeholders of assets made in the same change; an asset already in the album is skipped.
  void addAssets(const std::vector<std::shared_ptr<PHAsset>>& assets);
  void addAssets(const std::vector<std::shared_ptr<PHObjectPlaceholder>>& placeholders);
  void addAssets(const PHFetchResult<PHAsset>& assets);
  void removeAssets(const std::vector<std::shared_ptr<PHAsset>>& assets);

  // What the request holds, for the transaction that saves it.
  bool isCreation() const { return creation_; }
  const std::string& collectionLocalIdentifier() const { return collectionIdentifier_; }
  bool titleSet() const { return titleSet_; }
  const std::string& title() const { return title_; }
  const std::vector<std::string>& addedIdentifiers() const { return added_; }
  const std::vector<std::string>& removedIdentifiers() const { return removed_; }

  PHAssetCollectionChangeRequest(bool creation, std::string collectionIdentifier);

 private:
  bool creation_;
  std::string collectionIdentifier_;
  std::shared_ptr<PHObjectPlaceholder> placeholder_;
  bool titleSet_ = false;
  std::string title_;
  std::vector<std::string> added_;
  std::vector<std::string> removed_;
};
