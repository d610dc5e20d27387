// A span of UTF-16 units or of elements (the platform's NSRange) and the not-found marker.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kNotFound = static_cast<size_t>(INT64_MAX);

struct Range {
  size_t location = kNotFound;
  size_t length = 0;
  constexpr size_t end() const { return location + length; }
  constexpr bool found() const { return location != kNotFound; }
  constexpr bool operator==(const Range&) const = default;
};
