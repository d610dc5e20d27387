// A player model: the current item, the rate and a current time that runs on the platform clock,
// seeking, and the end-of-item notification when playback reaches the item's duration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/avfoundation/CMTime.h"

class AVPlayer : public std::enable_shared_from_this<AVPlayer> {
 public:
  AVPlayer() = default;
  static std::shared_ptr<AVPlayer> playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item);

  std::shared_ptr<AVPlayerItem> currentItem() const;
  void replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item);

  float rate() const;
  void setRate(float rate);
  void play() { setRate(1.0f); }
  void pause() { setRate(0.0f); }

  // Where playback stands, between zero and the item's duration.
  CMTime currentTime() const;
  // Moves playback to time (clamped to the item); the handler runs on the main queue with true.
  void seekToTime(CMTime time, std::function<void(bool finished)> completionHandler = nullptr);

 private:
  double positionLocked() const;
  double itemSecondsLocked() const;
  void scheduleEndLocked();

  mutable std::mutex mutex_;
  std::shared_ptr<AVPlayerItem> item_;
  float rate_ = 0;
  double anchorPosition_ = 0;  // seconds into the item at anchorUptime_
  double anchorUptime_ = 0;
  uint64_t generation_ = 0;  // bumps on every change so that a stale end-of-item wake-up does nothing
};
