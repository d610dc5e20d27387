// The locked dictionary: contents owned by a state that queued writes keep alive.
#include "sdk/foundation/storage/ZUTMutableDictionary.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"

// Holds string-keyed values that are read and changed in blocks run on one private queue. Reads
// wait for their block and copy the answer out, so they see the writes their thread issued before
// them. Writes capture the state pointer by value and return at once, which lets a queued write
// finish even after the dictionary object itself is gone.
struct ZUTMutableDictionary::State {
  Value::Dictionary objects;
};

ZUTMutableDictionary::ZUTMutableDictionary()
    : state_(std::make_shared<State>()), queue_(DispatchQueue::create(kZUTMutableDictionaryQueueLabel)) {}

ZUTMutableDictionary::~ZUTMutableDictionary() = default;

Value ZUTMutableDictionary::objectForKey(const std::string& key) const {
  Value result;
  queue_->sync([&] {
    // Null is never stored, since setObject raises on it and the subscript form removes the key,
    // so a null result means the key is absent.
    if (const Value* v = state_->objects.find(key)) result = *v;
  });
  return result;
}

size_t ZUTMutableDictionary::count() const {
  size_t result = 0;
  queue_->sync([&] { result = state_->objects.size(); });
  return result;
}

Value::Dictionary ZUTMutableDictionary::dictionary() const {
  Value::Dictionary result;
  queue_->sync([&] { result = state_->objects; });
  return result;
}

std::string ZUTMutableDictionary::description() const {
  std::string result;
  queue_->sync([&] { result = Value(state_->objects).description(); });
  return result;
}

void ZUTMutableDictionary::setObject(const Value& object, const std::string& key) {
  if (object.isNull()) {
    Exception::raise(kInvalidArgumentException,
                     "ZUTMutableDictionary setObject: object cannot be nil (key: " + key + ")");
  }
  // The block owns copies of object and key, because the caller's references may be dead when it
  // runs.
  queue_->async([state = state_, object, key] { state->objects.set(key, object); });
}

void ZUTMutableDictionary::setObjectForKeyedSubscript(const Value& object, const std::string& key) {
  queue_->async([state = state_, object, key] {
    if (object.isNull()) state->objects.remove(key);
    else state->objects.set(key, object);
  });
}

void ZUTMutableDictionary::removeObjectForKey(const std::string& key) {
  queue_->async([state = state_, key] { state->objects.remove(key); });
}

void ZUTMutableDictionary::removeAllObjects() {
  // Clearing takes its turn in the queue: set a, remove all, set b leaves just b.
  queue_->async([state = state_] { state->objects.clear(); });
}
