// Timed media assets: the asset of a movie file (read on first use) and compositions of other
// assets' tracks, with their tracks, duration and metadata by format.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/avfoundation/AVAssetTrack.h"
#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/avfoundation/CMTime.h"
#include "platform/dispatch/DispatchOnce.h"

class AVAsset {
 public:
  virtual ~AVAsset() = default;

  // Seconds: the longest track, or what setDuration gave (the library's record, before the movie is read).
  double duration() const;
  void setDuration(double seconds);
  CMTime durationTime() const { return CMTimeMakeWithSeconds(duration(), kCMTimeDefaultTimescale); }

  std::vector<std::shared_ptr<AVAssetTrack>> tracks() const;
  std::vector<std::shared_ptr<AVAssetTrack>> tracksWithMediaType(const std::string& mediaType) const;
  // The metadata formats the movie carries (AVMetadataFormat...), in the order they appear in it.
  std::vector<std::string> availableMetadataFormats() const;
  AVMetadataItemList metadataForFormat(const std::string& format) const;
  // Every item of every format.
  AVMetadataItemList metadata() const;
  // The items that have a common key.
  AVMetadataItemList commonMetadata() const;
  // Whether the media could be read at all.
  bool isReadable() const;

 protected:
  struct Contents {
    bool readable = false;
    double duration = 0;
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    std::vector<std::pair<std::string, AVMetadataItemList>> metadata;  // by format, in order
  };
  // Called once, on first use, from whichever thread asks first.
  virtual Contents loadContents() const = 0;

 private:
  const Contents& contents() const;

  mutable DispatchOnce once_;
  mutable Contents contents_;
  mutable std::mutex durationMutex_;
  std::optional<double> durationOverride_;
};

// An asset read from a file (the platform's AVURLAsset); the URL is a file path.
class AVURLAsset : public AVAsset {
 public:
  explicit AVURLAsset(std::string url) : url_(std::move(url)) {}
  static std::shared_ptr<AVURLAsset> URLAssetWithURL(std::string url) {
    return std::make_shared<AVURLAsset>(std::move(url));
  }
  const std::string& URL() const { return url_; }

 protected:
  Contents loadContents() const override;

 private:
  std::string url_;
};

// An edit of other assets' tracks, such as the library hands out for slow-motion videos: the tracks
// of its sources one after the other, no metadata of its own.
class AVComposition : public AVAsset {
 public:
  explicit AVComposition(std::vector<std::shared_ptr<AVAsset>> sources) : sources_(std::move(sources)) {}
  static std::shared_ptr<AVComposition> compositionWithAssets(std::vector<std::shared_ptr<AVAsset>> sources) {
    return std::make_shared<AVComposition>(std::move(sources));
  }
  const std::vector<std::shared_ptr<AVAsset>>& sources() const { return sources_; }

 protected:
  Contents loadContents() const override;

 private:
  std::vector<std::shared_ptr<AVAsset>> sources_;
};

// Audio mixing parameters of a video request; none are set by the library yet.
class AVAudioMix {};

// The player item lived here first; its users keep reaching it through this header.
#include "platform/avfoundation/AVPlayerItem.h"
