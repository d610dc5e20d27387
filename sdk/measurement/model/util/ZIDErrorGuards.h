// Guards with which storage code turns a failed condition into an SDK error out-parameter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"

// Inline so that the engine's storage layer, which carries the same two writers, links beside us.
// Whether an out-parameter error was set (a fresh Error has no domain).
inline bool ZIDErrorIsSet(const Error& error) { return !error.domain().empty(); }

inline void ZIDSetError(Error* error, int64_t code, const std::string& description) {
  if (error) *error = zid_errorWithCode(code, description);
}
inline void ZIDSetErrorWithMonitorContext(Error* error, int64_t code, const std::string& description,
                                          const std::string& monitorContext) {
  if (error) *error = zid_errorWithCode(code, description, monitorContext);
}

bool ZIDCheckCondition(bool condition, Error* error, int64_t code, const std::string& description);
template <class T> bool ZIDCheckObject(const T& object, Error* error, int64_t code, const std::string& description) {
  return ZIDCheckCondition(static_cast<bool>(object), error, code, description);
}
bool ZIDCheckPointer(const void* pointer, Error* error, int64_t code, const std::string& description);
bool ZIDCheckNonZero(uint64_t value, Error* error, int64_t code, const std::string& description);
