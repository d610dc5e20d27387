// Codes of the platform's Cocoa error domain used by the foundation layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr int64_t kFileNoSuchFileError = 4;
inline constexpr int64_t kFileReadCorruptFileError = 259;
inline constexpr int64_t kPropertyListReadCorruptError = 3840;  // also every JSON read error
inline constexpr int64_t kPropertyListReadUnknownVersionError = 3841;
inline constexpr int64_t kPropertyListReadStreamError = 3842;
inline constexpr int64_t kPropertyListWriteStreamError = 3851;
inline constexpr int64_t kPropertyListWriteInvalidError = 3852;  // a value the format cannot hold

// User-info key of the platform's developer-facing error text.
inline constexpr const char* kDebugDescriptionErrorKey = "NSDebugDescription";

// The reading error of both serializers: the input is not in the format.
inline Error readCorruptError(const std::string& detail) {
  return Error(kCocoaErrorDomain, kPropertyListReadCorruptError,
               Value::Dictionary{{kDebugDescriptionErrorKey, detail},
                                 {kLocalizedDescriptionKey,
                                  "The data couldn\u2019t be read because it isn\u2019t in the correct format."}});
}

// The writing error of both serializers: the value holds something the format cannot.
inline Error writeInvalidError(const std::string& detail) {
  return Error(kCocoaErrorDomain, kPropertyListWriteInvalidError,
               Value::Dictionary{{kDebugDescriptionErrorKey, detail},
                                 {kLocalizedDescriptionKey,
                                  "The data couldn\u2019t be written because it isn\u2019t in the correct format."}});
}
