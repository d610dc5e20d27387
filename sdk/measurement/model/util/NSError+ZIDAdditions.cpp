// Construction of measurement SDK errors.
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"

// Builds errors in the measurement domain. The short form passes an empty context to the full one,
// which then leaves the monitor entry out of the user info.
Error zid_errorWithCode(int64_t code, const std::string& description) {
  return zid_errorWithCode(code, description, "");
}

Error zid_errorWithCode(int64_t code, const std::string& description, const std::string& monitorContext) {
  Value::Dictionary userInfo;
  if (!description.empty()) userInfo.set(kLocalizedDescriptionKey, description);
  if (!monitorContext.empty()) userInfo.set(kZIDMonitorContextUserInfoKey, monitorContext);
  return Error(kZIDMeasurementErrorDomain, code, std::move(userInfo));
}
