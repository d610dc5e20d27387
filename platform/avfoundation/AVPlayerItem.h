// What a player plays: one asset, its duration and the time ranges loaded so far, which grow on the
// platform clock once a player takes the item.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/avfoundation/CMTime.h"

class AVAsset;

inline constexpr const char* AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";

enum AVPlayerItemStatus : long {
  AVPlayerItemStatusUnknown = 0,
  AVPlayerItemStatusReadyToPlay = 1,
  AVPlayerItemStatusFailed = 2
};

class AVPlayerItem : public std::enable_shared_from_this<AVPlayerItem> {
 public:
  explicit AVPlayerItem(std::shared_ptr<AVAsset> asset) : asset_(std::move(asset)) {}
  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(std::shared_ptr<AVAsset> asset) {
    return std::make_shared<AVPlayerItem>(std::move(asset));
  }
  const std::shared_ptr<AVAsset>& asset() const { return asset_; }

  CMTime duration() const;
  AVPlayerItemStatus status() const;
  std::vector<CMTimeRange> loadedTimeRanges() const;

  // Observing "loadedTimeRanges": the block runs on the main queue with each new list.
  using RangesObserver = std::function<void(const std::vector<CMTimeRange>& ranges)>;
  uint64_t addLoadedTimeRangesObserver(RangesObserver observer);
  void removeLoadedTimeRangesObserver(uint64_t token);

  // Loading runs in kLoadSteps equal parts, one every kLoadStepSeconds of the platform clock; the
  // first player that takes the item starts it.
  static constexpr int kLoadSteps = 4;
  static constexpr double kLoadStepSeconds = 0.1;
  void startLoading();

 private:
  void loadStep(int step);

  std::shared_ptr<AVAsset> asset_;
  mutable std::mutex mutex_;
  bool loadingStarted_ = false;
  std::vector<CMTimeRange> loaded_;
  AVPlayerItemStatus status_ = AVPlayerItemStatusUnknown;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, RangesObserver> observers_;
};
