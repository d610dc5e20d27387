// A string-keyed dictionary that threads may share: every access runs on one private serial
// queue; reads wait for their answer, writes return at once.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class DispatchQueue;

inline constexpr const char* kZUTMutableDictionaryQueueLabel = "ZUTMutableDictionary";

class ZUTMutableDictionary {
 public:
  ZUTMutableDictionary();
  ~ZUTMutableDictionary();
  ZUTMutableDictionary(const ZUTMutableDictionary&) = delete;
  ZUTMutableDictionary& operator=(const ZUTMutableDictionary&) = delete;

  // Reads run synchronously on the queue: never call them from a block already running on it
  // (the queue refuses with an Exception rather than deadlock).
  Value objectForKey(const std::string& key) const;
  Value objectForKeyedSubscript(const std::string& key) const { return objectForKey(key); }
  size_t count() const;
  // A snapshot that later writes do not change.
  Value::Dictionary dictionary() const;
  std::string description() const;

  // Writes are queued behind everything issued before them. setObject needs a value: a null one
  // raises kInvalidArgumentException on the caller, not later on the queue.
  void setObject(const Value& object, const std::string& key);
  // A null value removes the key.
  void setObjectForKeyedSubscript(const Value& object, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<DispatchQueue> queue_;
};
