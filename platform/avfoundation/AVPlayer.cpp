// Player items that load on the clock and a player whose time runs on the clock.
#include "platform/avfoundation/AVPlayer.h"

#include <algorithm>

#include "platform/avfoundation/AVAsset.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Clock.h"

// Works out playback positions on demand from an anchor position, the uptime at which it held and
// the rate, so nothing has to tick. Each change of item, rate or position sets a new anchor,
// raises the generation and, while the rate is above zero, schedules a main-queue wake-up for the
// moment the item would end. Giving a player an item also starts that item's loading, a chain of
// delayed main-queue steps that extend its loaded range and tell its observers. Item and player
// each guard their state with their own mutex, and the player's methods ending in Locked expect it
// to be held.
CMTime AVPlayerItem::duration() const { return asset_ ? asset_->durationTime() : kCMTimeInvalid; }

AVPlayerItemStatus AVPlayerItem::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::vector<CMTimeRange> AVPlayerItem::loadedTimeRanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

uint64_t AVPlayerItem::addLoadedTimeRangesObserver(RangesObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t token = nextToken_++;
  observers_[token] = std::move(observer);
  return token;
}

void AVPlayerItem::removeLoadedTimeRangesObserver(uint64_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(token);
}

void AVPlayerItem::startLoading() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loadingStarted_) return;
    loadingStarted_ = true;
  }
  // The delayed block holds the item weakly, so a waiting step does not keep an abandoned item
  // alive and the chain ends with it.
  std::weak_ptr<AVPlayerItem> weak = weak_from_this();
  DispatchQueue::main()->after(kLoadStepSeconds, [weak] {
    if (auto self = weak.lock()) self->loadStep(1);
  });
}

void AVPlayerItem::loadStep(int step) {
  CMTime total = duration();
  bool readable = asset_ && asset_->isReadable();
  std::vector<CMTimeRange> ranges;
  std::vector<RangesObserver> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!readable) {
      status_ = AVPlayerItemStatusFailed;
      return;
    }
    status_ = AVPlayerItemStatusReadyToPlay;
    // The last step loads the whole item exactly, so that its range compares equal to the duration.
    CMTime loaded = step >= kLoadSteps ? total : CMTimeMake(total.value * step / kLoadSteps, total.timescale);
    // With a duration of 6000/600 and four steps, the first range is 1500/600, or 2.5 seconds.
    loaded_ = {CMTimeRangeMake(kCMTimeZero, loaded)};
    ranges = loaded_;
    // The callbacks are copied so that they run after the lock is released; the mutex is not
    // recursive, and a callback that asks the item for its status would otherwise deadlock.
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(ranges);
  if (step >= kLoadSteps) return;
  std::weak_ptr<AVPlayerItem> weak = weak_from_this();
  DispatchQueue::main()->after(kLoadStepSeconds, [weak, step] {
    if (auto self = weak.lock()) self->loadStep(step + 1);
  });
}

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
  auto player = std::make_shared<AVPlayer>();
  player->replaceCurrentItemWithPlayerItem(std::move(item));
  return player;
}

std::shared_ptr<AVPlayerItem> AVPlayer::currentItem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return item_;
}

void AVPlayer::replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    item_ = item;
    anchorPosition_ = 0;
    anchorUptime_ = Clock::uptime();
    ++generation_;
    scheduleEndLocked();
  }
  if (item) item->startLoading();
}

double AVPlayer::itemSecondsLocked() const {
  if (!item_) return 0;
  double seconds = CMTimeGetSeconds(item_->duration());
  // An invalid duration arrives as NaN and becomes 0, because the clamps that take this as their
  // upper bound need an ordinary number not below zero.
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

double AVPlayer::positionLocked() const {
  double position = anchorPosition_ + (Clock::uptime() - anchorUptime_) * rate_;
  return std::clamp(position, 0.0, itemSecondsLocked());
}

float AVPlayer::rate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

void AVPlayer::setRate(float rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old rate has to be applied before it is replaced: anchored at 2 with rate 1, a change 3
  // seconds later moves the anchor to 5.
  anchorPosition_ = positionLocked();
  anchorUptime_ = Clock::uptime();
  rate_ = rate;
  ++generation_;
  scheduleEndLocked();
}

CMTime AVPlayer::currentTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!item_) return kCMTimeZero;
  double position = positionLocked();
  // At the end the item's own duration is handed back so that it compares equal.
  if (position >= itemSecondsLocked()) return item_->duration();
  return CMTimeMakeWithSeconds(position, kCMTimeDefaultTimescale);
}

void AVPlayer::seekToTime(CMTime time, std::function<void(bool)> completionHandler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    double seconds = CMTimeGetSeconds(time);
    anchorPosition_ = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, itemSecondsLocked());
    anchorUptime_ = Clock::uptime();
    ++generation_;
    scheduleEndLocked();
  }
  if (completionHandler) DispatchQueue::main()->async([completionHandler] { completionHandler(true); });
}

void AVPlayer::scheduleEndLocked() {
  if (!item_ || rate_ <= 0) return;
  // A 10-second item standing at 4 with rate 2 ends in 3 seconds.
  double remaining = (itemSecondsLocked() - positionLocked()) / rate_;
  std::weak_ptr<AVPlayer> weak = weak_from_this();
  uint64_t generation = generation_;
  DispatchQueue::main()->after(std::max(remaining, 0.0), [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<AVPlayerItem> item;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->generation_ != generation) return;
      // Playback stops at the end of the item, as with the pause action at item end.
      self->anchorPosition_ = self->itemSecondsLocked();
      self->anchorUptime_ = Clock::uptime();
      self->rate_ = 0;
      ++self->generation_;
      // The local reference keeps the item alive while the notification is posted without the
      // lock, so a receiver can call the player.
      item = self->item_;
    }
    NotificationCenter::defaultCenter()->postNotificationName(AVPlayerItemDidPlayToEndTimeNotification, item.get());
  });
}
