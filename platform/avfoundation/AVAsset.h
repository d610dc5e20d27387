// Timed media assets in their first, minimal form: an asset, the asset of a file, and a player item.
// The movie reading (tracks, metadata items, export) joins these classes later.
#pragma once

#include <memory>
#include <string>

class AVAsset {
 public:
  virtual ~AVAsset() = default;
  // Seconds; 0 until the asset's movie has been read.
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }

 private:
  double duration_ = 0;
};

// An asset read from a file (the platform's AVURLAsset); the URL is a file path.
class AVURLAsset : public AVAsset {
 public:
  explicit AVURLAsset(std::string url) : url_(std::move(url)) {}
  static std::shared_ptr<AVURLAsset> URLAssetWithURL(std::string url) { return std::make_shared<AVURLAsset>(std::move(url)); }
  const std::string& URL() const { return url_; }

 private:
  std::string url_;
};

// What a player plays: one asset.
class AVPlayerItem {
 public:
  explicit AVPlayerItem(std::shared_ptr<AVAsset> asset) : asset_(std::move(asset)) {}
  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(std::shared_ptr<AVAsset> asset) {
    return std::make_shared<AVPlayerItem>(std::move(asset));
  }
  const std::shared_ptr<AVAsset>& asset() const { return asset_; }

 private:
  std::shared_ptr<AVAsset> asset_;
};

// Audio mixing parameters of a video request; none are set by the library yet.
class AVAudioMix {};
