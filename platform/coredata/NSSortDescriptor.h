// One key of a fetch's ordering.
#pragma once

#include <string>

// Pairs an attribute key with a direction; in a list of descriptors the first sorts, and each
// later one breaks the remaining ties.
class NSSortDescriptor {
 public:
  NSSortDescriptor(std::string key, bool ascending) : key_(std::move(key)), ascending_(ascending) {}
  static NSSortDescriptor sortDescriptorWithKey(std::string key, bool ascending) {
    return NSSortDescriptor(std::move(key), ascending);
  }
  const std::string& key() const { return key_; }
  bool ascending() const { return ascending_; }

 private:
  std::string key_;
  bool ascending_;
};
