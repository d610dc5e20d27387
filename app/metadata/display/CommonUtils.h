// Formatting helpers shared by the metadata screens: movie key text, byte sizes, durations, camel case.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

class CommonUtils {
 public:
  // A text key comes back unchanged; a numeric key is read as four bytes, most significant first, up to
  // the first zero byte, with a leading 0xA9 shown as "@"; anything else gives "".
  static std::string keyStringForAVMetadataItemKey(const Value& key);
  // "999 B", "1.00 KB", "1.50 MB": decimal units.
  static std::string byteSizeToString(uint64_t byteCount);
  // "1 hours, 2 minutes, 5 seconds"; each part only when it is not zero.
  static std::string videoDurationToString(uint64_t seconds);
  // Splits a camel-case key into words: "PixelWidth" -> "Pixel Width", "DPIWidth" -> "DPI Width".
  static std::string addSpaces(const std::string& key);
  // True when the text equals its upper-case form (digits, spaces and punctuation count as upper case).
  static bool isUppercase(const std::string& text);

 private:
  static std::string spacedKey(const std::string& key);  // addSpaces without its kept titles
};
