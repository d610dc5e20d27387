// The one place where SDK components turn objects into keyed-archive data and back, always with
// secure coding and an explicit list of allowed classes.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class Error;
class Exception;

inline constexpr const char* kZUTSecureCodingErrorDomain = "ZUTSecureCodingError";
inline constexpr int64_t kZUTSecureCodingErrorCode = -1;

class ZUTSecureCoding {
 public:
  // The root object when it and everything in it belong to the allowed classes (class names, see
  // KeyedArchiver.h); otherwise null with the unarchiver's error.
  static Value unarchivedObjectOfClasses(const std::set<std::string>& classes, const Data& data,
                                         Error* error = nullptr);
  static Value unarchivedObjectOfClass(const std::string& objectClass, const Data& data, Error* error = nullptr);

  // The keyed archive of object with secure coding required; nullopt with the archiver's error, or
  // with archivingErrorWithException when an object's encoder raised.
  static std::optional<Data> archivedDataWithRootObject(const Value& object, Error* error = nullptr);

  static Error archivingErrorWithException(const Exception& exception);
};
