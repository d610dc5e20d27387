// Requests, made inside a change block, to create, change or delete assets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/PhotosTypes.h"

class PHAsset;
class PHContentEditingOutput;
class PHObjectPlaceholder;

class PHAssetChangeRequest {
 public:
  // Each factory throws NSInternalInconsistencyException outside performChanges' change block.
  // A file that is missing or not of the kind fails the whole change when it is saved.
  static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromImageAtFileURL(const std::string& fileURL);
  static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromVideoAtFileURL(const std::string& fileURL);
  static std::shared_ptr<PHAssetChangeRequest> changeRequestForAsset(const std::shared_ptr<PHAsset>& asset);
  // Moves the assets out of the library (the user's own files stay on disk).
  static void deleteAssets(const std::vector<std::shared_ptr<PHAsset>>& assets);

  // The object a creation request makes, with its local identifier; nullptr for other requests.
  std::shared_ptr<PHObjectPlaceholder> placeholderForCreatedAsset() const { return placeholder_; }

  void setCreationDate(std::optional<Date> date) {
    creationDate_ = date;
    creationDateSet_ = true;
  }
  void setFavorite(bool favorite) { favorite_ = favorite; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // nullptr removes the place.
  void setLocation(std::shared_ptr<CLLocation> location) {
    location_ = std::move(location);
    locationSet_ = true;
  }
  // nullptr leaves the content as it is.
  void setContentEditingOutput(std::shared_ptr<PHContentEditingOutput> output) {
    contentEditingOutput_ = std::move(output);
  }
  const std::shared_ptr<PHContentEditingOutput>& contentEditingOutput() const { return contentEditingOutput_; }

  // What the request holds, for the transaction that saves it.
  enum class Kind { createImage, createVideo, change };
  Kind kind() const { return kind_; }
  const std::string& sourceFile() const { return sourceFile_; }
  // The library may move the source file in rather than copy it (a creation request's option).
  bool movesSourceFile() const { return movesSourceFile_; }
  // The source file's facts as its writer gave them (a creation request's option); none: read them.
  const std::optional<PhotoFileFacts>& sourceFileFacts() const { return sourceFileFacts_; }
  const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
  // The asset a creation request's new asset is a copy of (empty: none).
  const std::string& sourceAssetLocalIdentifier() const { return sourceAssetLocalIdentifier_; }
  bool creationDateSet() const { return creationDateSet_; }
  const std::optional<Date>& creationDate() const { return creationDate_; }
  const std::optional<bool>& favorite() const { return favorite_; }
  const std::optional<bool>& hidden() const { return hidden_; }
  bool locationSet() const { return locationSet_; }
  const std::shared_ptr<CLLocation>& location() const { return location_; }

  PHAssetChangeRequest(Kind kind, std::string sourceFile, std::string assetLocalIdentifier);

 protected:
  // The file a creation request makes its asset from, and what kind of asset that is.
  void setSource(Kind kind, std::string sourceFile, bool move, std::optional<PhotoFileFacts> facts) {
    kind_ = kind;
    sourceFile_ = std::move(sourceFile);
    movesSourceFile_ = move;
    sourceFileFacts_ = std::move(facts);
  }
  void setSourceAsset(std::string identifier) { sourceAssetLocalIdentifier_ = std::move(identifier); }

 private:
  static std::shared_ptr<PHAssetChangeRequest> make(Kind kind, std::string sourceFile, std::string identifier);

  Kind kind_;
  std::string sourceFile_;
  bool movesSourceFile_ = false;
  std::optional<PhotoFileFacts> sourceFileFacts_;
  std::string assetLocalIdentifier_;
  std::string sourceAssetLocalIdentifier_;
  std::shared_ptr<PHObjectPlaceholder> placeholder_;
  bool creationDateSet_ = false;
  std::optional<Date> creationDate_;
  std::optional<bool> favorite_;
  std::optional<bool> hidden_;
  bool locationSet_ = false;
  std::shared_ptr<CLLocation> location_;
  std::shared_ptr<PHContentEditingOutput> contentEditingOutput_;
};
