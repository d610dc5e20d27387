// getVersion of the platform module.
#include "sdk/measurement/script/ZMPFunctionGetVersion.h"

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPRuntime.h"

// Answers a script's call with the runtime's version as a number: the call form passes an empty
// list on, and an error already set yields undefined instead.
ZMPValueRef ZMPFunctionGetVersion::invokeWithArguments(const ZMPValueArray&, const ZMPScopeRef&, Error* error) {
  return invokeWithEvaluatedArguments({}, error);
}

ZMPValueRef ZMPFunctionGetVersion::invokeWithEvaluatedArguments(const ZMPValueArray&, Error* error) {
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPNumber(static_cast<double>(ZMPRuntime::runtimeVersion()));
}
