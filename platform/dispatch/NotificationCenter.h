// Notification centres: the default centre and private ones.
//
//   auto center = NotificationCenter::defaultCenter();
//   auto token = center->addObserverForName("Name", nullptr, DispatchQueue::main(),
//                                           [](const Notification& n) { ... });
//   center->addObserver(this, [this](const Notification& n) { ... }, "Name", sender);
//   center->postNotificationName("Name", sender, {{"key", 1}});
//   center->removeObserver(token);  center->removeObserver(this);
//
// An empty name or a nullptr object matches every notification. Without a queue the block runs
// on the posting thread before the post returns; with a queue it is submitted there, except when
// the poster already runs on that queue (the main queue from the main thread), where it runs
// before the post returns as on the platform. An observer
// removed before its call starts is never called, also during a post in progress and for calls
// already submitted to a queue. All members are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Notification.h"

class DispatchQueue;

// Names the block-style observer; pass it to removeObserver.
struct NotificationObserverToken {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const NotificationObserverToken&) const = default;
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  static std::shared_ptr<NotificationCenter> defaultCenter();

  NotificationObserverToken addObserverForName(const std::string& name, const void* object,
                                               std::shared_ptr<DispatchQueue> queue, Block block);
  // Target style: observer identifies the registration for removeObserver(observer...).
  void addObserver(const void* observer, Block block, const std::string& name, const void* object);

  void removeObserver(NotificationObserverToken token);
  void removeObserver(const void* observer);
  // Removes observer's registrations that match name (empty = any) and object (nullptr = any).
  void removeObserver(const void* observer, const std::string& name, const void* object);

  void postNotification(const Notification& notification);
  void postNotificationName(const std::string& name, const void* object = nullptr, Value::Dictionary userInfo = {});

  struct Registration;

 private:
  std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::vector<std::shared_ptr<Registration>> registrations_;
};
