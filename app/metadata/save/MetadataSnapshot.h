// A copy of one schema's values and flags, taken on the main thread for a save job to read.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class MetadataObject;

// The stored schema belongs to the main thread's context, and a later reset of that context
// empties it; a job on a background queue therefore reads this copy and never the object.
class MetadataSnapshot {
 public:
  MetadataSnapshot() = default;
  // Keys are schema keys and "_selected" flag keys; absent keys read as nil.
  explicit MetadataSnapshot(Value::Dictionary values) : values_(std::move(values)) {}

  // Every attribute of the object's entity with its current value. Call on the thread that owns
  // the object's context (the main thread).
  static std::shared_ptr<const MetadataSnapshot> snapshotOfObject(const MetadataObject& object);

  const Value& valueForKey(const std::string& key) const { return values_[key]; }
  // A "_selected" flag as a Boolean (nil reads NO).
  bool isSelected(const std::string& selectedKey) const { return values_[selectedKey].boolValue(); }
  const Value::Dictionary& values() const { return values_; }

 private:
  Value::Dictionary values_;
};
