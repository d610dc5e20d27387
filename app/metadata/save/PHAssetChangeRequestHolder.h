// The prepared change of one asset: the rewritten file and the asset facts to set with it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/photos/PhotoFileFacts.h"

class CLLocation;
class PHAsset;
class PHContentEditingOutput;

class PHAssetChangeRequestHolder {
 public:
  // The source asset.
  const std::shared_ptr<PHAsset>& asset() const { return asset_; }
  void setAsset(std::shared_ptr<PHAsset> asset) { asset_ = std::move(asset); }
  // The file holding the rewritten image or movie.
  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }
  // What the file's bytes tell the library, read from them as they were written (copies only).
  const std::optional<PhotoFileFacts>& fileFacts() const { return fileFacts_; }
  void setFileFacts(std::optional<PhotoFileFacts> facts) { fileFacts_ = std::move(facts); }
  // Nil leaves the asset's date as it is.
  const std::optional<Date>& creationDate() const { return creationDate_; }
  void setCreationDate(std::optional<Date> date) { creationDate_ = date; }
  // Nil leaves the place; an empty location (made without coordinates) clears it.
  const std::shared_ptr<CLLocation>& location() const { return location_; }
  void setLocation(std::shared_ptr<CLLocation> location) { location_ = std::move(location); }
  // Nil leaves the favourite flag.
  const std::optional<bool>& favorite() const { return favorite_; }
  void setFavorite(std::optional<bool> favorite) { favorite_ = favorite; }
  // Set in overwrite mode only.
  const std::shared_ptr<PHContentEditingOutput>& contentEditingOutput() const { return contentEditingOutput_; }
  void setContentEditingOutput(std::shared_ptr<PHContentEditingOutput> output) {
    contentEditingOutput_ = std::move(output);
  }

 private:
  std::shared_ptr<PHAsset> asset_;
  std::string url_;
  std::optional<PhotoFileFacts> fileFacts_;
  std::optional<Date> creationDate_;
  std::shared_ptr<CLLocation> location_;
  std::optional<bool> favorite_;
  std::shared_ptr<PHContentEditingOutput> contentEditingOutput_;
};
