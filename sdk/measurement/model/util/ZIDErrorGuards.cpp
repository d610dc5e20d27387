// Condition guards that fill an error out-parameter.
#include "sdk/measurement/model/util/ZIDErrorGuards.h"

// Every guard here and the ZIDCheckObject template reduces its input to one condition and returns
// it; the error is written only on failure, so a passing guard leaves an earlier error in place.
bool ZIDCheckCondition(bool condition, Error* error, int64_t code, const std::string& description) {
  if (!condition) ZIDSetError(error, code, description);
  return condition;
}

bool ZIDCheckPointer(const void* pointer, Error* error, int64_t code, const std::string& description) {
  return ZIDCheckCondition(pointer != nullptr, error, code, description);
}

bool ZIDCheckNonZero(uint64_t value, Error* error, int64_t code, const std::string& description) {
  return ZIDCheckCondition(value != 0, error, code, description);
}
