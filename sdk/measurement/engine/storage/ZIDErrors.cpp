// SDK-domain errors.
#include "sdk/measurement/engine/storage/ZIDErrors.h"

// Builds and hands out errors in the SDK's domain: the two setters fill a caller's optional
// out-parameter through the one builder, which leaves empty texts out of the user info, so a
// missing key means none was given.
Error ZIDErrorWithCode(int64_t code, const std::string& description, const std::string& monitorContext) {
  Value::Dictionary userInfo;
  if (!description.empty()) userInfo.set(kLocalizedDescriptionKey, description);
  if (!monitorContext.empty()) userInfo.set(kZIDMonitorContextKey, monitorContext);
  return Error(kZIDErrorDomain, code, std::move(userInfo));
}

void ZIDSetError(Error* error, int64_t code, const std::string& description) {
  if (error) *error = ZIDErrorWithCode(code, description);
}

// A null `error` means the caller wants no details, so nothing is built.
void ZIDSetErrorWithMonitorContext(Error* error, int64_t code, const std::string& description,
                                   const std::string& monitorContext) {
  if (error) *error = ZIDErrorWithCode(code, description, monitorContext);
}
