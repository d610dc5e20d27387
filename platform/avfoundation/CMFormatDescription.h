// A track's format description: media type, the four-character media subtype and its extensions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

inline constexpr const char* kCMFormatDescriptionExtension_FormatName = "FormatName";

struct CMFormatDescription {
  std::string mediaType;      // AVMediaType...
  uint32_t mediaSubType = 0;  // four characters, most significant byte first
  Value::Dictionary extensions;
};
using CMFormatDescriptionRef = std::shared_ptr<const CMFormatDescription>;

inline uint32_t CMFormatDescriptionGetMediaSubType(const CMFormatDescriptionRef& description) {
  return description ? description->mediaSubType : 0;
}
// The extension's value, or null.
inline Value CMFormatDescriptionGetExtension(const CMFormatDescriptionRef& description, const std::string& key) {
  if (!description) return Value();
  const Value* found = description->extensions.find(key);
  return found ? *found : Value();
}
