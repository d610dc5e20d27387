// The requests gathered by one change block, and saving them all or none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

class PHAssetChangeRequest;
class PHAssetCollectionChangeRequest;
class PhotoLibraryIndex;
struct PhotoLibraryState;

class PhotoChangeTransaction {
 public:
  // The transaction whose change block runs on this thread, or nullptr.
  static PhotoChangeTransaction* current();
  // Throws NSInternalInconsistencyException when no change block runs on this thread.
  static PhotoChangeTransaction& require(const char* method);

  struct Scope {
    explicit Scope(PhotoChangeTransaction& transaction);
    ~Scope();
    PhotoChangeTransaction* previous;
  };

  void add(std::shared_ptr<PHAssetChangeRequest> request) { assetRequests_.push_back(std::move(request)); }
  void add(std::shared_ptr<PHAssetCollectionChangeRequest> request) {
    collectionRequests_.push_back(std::move(request));
  }
  void deleteAsset(const std::string& identifier) { deletions_.push_back(identifier); }
  bool empty() const { return assetRequests_.empty() && collectionRequests_.empty() && deletions_.empty(); }

  // Saves every request, or none with the reason in error. On success the identifiers of the
  // inserted, changed and removed assets and albums are given back for the change details.
  struct Outcome {
    std::vector<std::string> changedAssets;  // made, changed or deleted
    std::vector<std::string> createdAssets;  // made
    std::vector<std::string> changedAlbums;
  };
  bool commit(PhotoLibraryIndex& index, Outcome* outcome, Error* error);

 private:
  std::vector<std::shared_ptr<PHAssetChangeRequest>> assetRequests_;
  std::vector<std::shared_ptr<PHAssetCollectionChangeRequest>> collectionRequests_;
  std::vector<std::string> deletions_;
};
