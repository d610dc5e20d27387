// Codes of the platform's Cocoa error domain used by the foundation layer.
#pragma once

#include <cstdint>

inline constexpr int64_t kFileNoSuchFileError = 4;
inline constexpr int64_t kFileReadCorruptFileError = 259;
inline constexpr int64_t kPropertyListReadCorruptError = 3840;  // also every JSON read error
inline constexpr int64_t kPropertyListReadUnknownVersionError = 3841;
inline constexpr int64_t kPropertyListReadStreamError = 3842;
inline constexpr int64_t kPropertyListWriteStreamError = 3851;
inline constexpr int64_t kPropertyListWriteInvalidError = 3852;  // a value the format cannot hold

// User-info key of the platform's developer-facing error text.
inline constexpr const char* kDebugDescriptionErrorKey = "NSDebugDescription";
