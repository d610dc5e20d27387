// Notification centres.
#include "platform/dispatch/NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/DispatchQueue.h"

// Keeps registrations in the order they were added and hands a posted notification to those whose
// name and object match. A post collects its matches under mutex_ and calls the blocks after
// letting it go, so a block may itself add, remove or post. Registrations are shared with posts in
// progress and with calls waiting on a queue; removal takes an entry out of the list and also sets
// its removed flag, which is checked before the block is called.
struct NotificationCenter::Registration {
  uint64_t id = 0;
  const void* observer = nullptr;  // unretained; only compared
  std::string name;
  const void* object = nullptr;  // unretained; only compared
  std::shared_ptr<DispatchQueue> queue;
  Block block;
  std::atomic<bool> removed{false};
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  // Never destroyed: objects that outlive main (shared instances) still unregister on their way out.
  static const auto* center = new std::shared_ptr<NotificationCenter>(std::make_shared<NotificationCenter>());
  return *center;
}

NotificationObserverToken NotificationCenter::addObserverForName(const std::string& name, const void* object,
                                                                 std::shared_ptr<DispatchQueue> queue, Block block) {
  auto registration = std::make_shared<Registration>();
  registration->name = name;
  registration->object = object;
  registration->queue = std::move(queue);
  registration->block = std::move(block);
  std::lock_guard lock(mutex_);
  registration->id = nextId_++;
  // The registration's own address stands in as observer, so no two block-style entries in the
  // list share one, and removing a target-style observer leaves them in place.
  registration->observer = registration.get();
  registrations_.push_back(registration);
  return NotificationObserverToken{registration->id};
}

void NotificationCenter::addObserver(const void* observer, Block block, const std::string& name, const void* object) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = name;
  registration->object = object;
  registration->block = std::move(block);
  std::lock_guard lock(mutex_);
  registration->id = nextId_++;
  registrations_.push_back(std::move(registration));
}

void NotificationCenter::removeObserver(NotificationObserverToken token) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->id != token.id) return false;
    r->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer) { removeObserver(observer, std::string(), nullptr); }

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->observer != observer) return false;
    // The name must be equal, not merely match the same posts: removing with "A" takes out the
    // observer's "A" entries, but an entry added with an empty name stays, although it receives
    // "A" too.
    if (!name.empty() && r->name != name) return false;
    if (object && r->object != object) return false;
    r->removed = true;
    return true;
  });
}

void NotificationCenter::postNotification(const Notification& notification) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (!r->name.empty() && r->name != notification.name) continue;
      // An entry bound to an object skips posts with a nullptr sender.
      if (r->object && r->object != notification.object) continue;
      matching.push_back(r);
    }
  }
  for (const auto& r : matching) {
    if (r->removed) continue;
    if (r->queue && !r->queue->isCurrent()) {
      // The call takes its own copy of the notification and a share of the registration, as the
      // caller's notification and the list entry may both be gone when it runs.
      r->queue->async([r, notification] {
        if (!r->removed) r->block(notification);
      });
    } else {
      r->block(notification);
    }
  }
}

void NotificationCenter::postNotificationName(const std::string& name, const void* object, Value::Dictionary userInfo) {
  postNotification(Notification{name, object, Value(), std::move(userInfo)});
}
