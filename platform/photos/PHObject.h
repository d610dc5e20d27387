// The base of the photo library's model objects: an object known by its local identifier.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

// The platform's NSNotFound, as index answers give it.
inline constexpr size_t PHNotFound = static_cast<size_t>(std::numeric_limits<int64_t>::max());

class PHObject {
 public:
  explicit PHObject(std::string localIdentifier) : localIdentifier_(std::move(localIdentifier)) {}
  virtual ~PHObject() = default;
  const std::string& localIdentifier() const { return localIdentifier_; }
  // Objects are equal when they stand for the same library object.
  bool isEqual(const PHObject& other) const { return localIdentifier_ == other.localIdentifier_; }

 private:
  std::string localIdentifier_;
};
