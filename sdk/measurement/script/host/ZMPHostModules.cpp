// The configuration, app-metadata and logger modules.
#include "sdk/measurement/script/host/ZMPHostModules.h"

#include <cmath>

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

// The common shape of native calls: arguments evaluated in the calling scope, then the call.
ZMPValueRef evaluateThenInvoke(ZMPFunctionValue& function, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                               Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return function.invokeWithEvaluatedArguments(values, error);
}

}  // namespace

ZMPKeyValueStore::ZMPKeyValueStore(ZMPString name, GetValueBlock getValueBlock) : ZMPFunctionValue(std::move(name)) {
  setValueForProperty(std::make_shared<ZMPKeyValueStoreGetValue>(std::move(getValueBlock)), u"getValue");
}

ZMPValueRef ZMPKeyValueStore::invokeWithArguments(const ZMPValueArray&, const ZMPScopeRef&, Error*) {
  return ZMPUndefined();
}

ZMPValueRef ZMPKeyValueStore::invokeWithEvaluatedArguments(const ZMPValueArray&, Error*) { return ZMPUndefined(); }

ZMPValueRef ZMPKeyValueStoreGetValue::invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                          Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  return evaluateThenInvoke(*this, arguments, scope, error);
}

ZMPValueRef ZMPKeyValueStoreGetValue::invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  // The key is read in place and both texts are converted in chunks that read the clock: a key of
  // a million code units must not run whole, twice, after the run's time is up.
  std::string key;
  {
    ZMPTextOf text(*arguments[0], error);
    if (ZMPHasError(error)) return ZMPUndefined();
    key = ZMPUTF8FromString(text.view(), error);
  }
  if (ZMPHasError(error) || !ZMPObjectManager::chargeInstructions(kZMPInstructionsPerHostCall, error))
    return ZMPUndefined();
  std::optional<std::string> found = getValueBlock_ ? getValueBlock_(key) : std::nullopt;
  if (!found) return arguments[1];
  ZMPString value = ZMPStringFromUTF8(*found, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(value));
}

ZMPValueRef ZMPObjectProvider::invokeWithArguments(const ZMPValueArray&, const ZMPScopeRef& scope, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPObjectManager::chargeInstructions(kZMPInstructionsPerHostCall, error))
    return ZMPUndefined();
  Value object = objectProviderBlock_ ? objectProviderBlock_() : Value();
  return ZMPRuntimeEntityConverter::runtimeValueFromNSObject(object, scope, error);
}

ZMPValueRef ZMPObjectProvider::invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) {
  return invokeWithArguments(arguments, definingScope(), error);
}

ZMPValueRef ZMPFunctionLog::invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckMinimumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  return evaluateThenInvoke(*this, arguments, scope, error);
}

ZMPValueRef ZMPFunctionLog::invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckMinimumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  // The line costs the monitor far more than a statement: a run that cannot pay for it stops.
  if (!ZMPObjectManager::chargeInstructions(kZMPInstructionsPerLogLine, error)) return ZMPUndefined();
  // A value that does not convert ends the call quietly: nothing is logged.
  Error conversion;
  int64_t level = 4;
  std::string message;
  std::vector<std::string> context;
  if (arguments.size() == 1) {
    message = ZMPUTF8FromString(arguments[0]->stringValueOrError(&conversion));
  } else {
    double number = ZMPToInteger(arguments[0]->doubleValueOrError(&conversion));
    if (std::isfinite(number) && std::fabs(number) < 9.0e18) level = static_cast<int64_t>(number);
    else level = 0;  // no script level maps from it: logged at the default monitor level
    message = ZMPUTF8FromString(arguments[1]->stringValueOrError(&conversion));
    for (size_t i = 2; i < arguments.size() && i < 5; ++i)
      context.push_back(ZMPUTF8FromString(arguments[i]->stringValueOrError(&conversion)));
  }
  if (ZMPHasError(&conversion) || !logger_) return ZMPUndefined();
  // The monitor copies the texts a few times on the way to its queue and there keys its samples by
  // the message.
  size_t bytes = message.size();
  for (const auto& text : context) bytes += text.size();
  if (!ZMPObjectManager::charge(bytes, 4 * kZMPWorkPerCodeUnitMade, error)) return ZMPUndefined();
  logger_->logWithLevel(level, message, context, silent_, monitored_);
  return ZMPUndefined();
}

ZMPFunctionLogSilent::ZMPFunctionLogSilent(const std::shared_ptr<ZMPLoggerDelegate>& logger)
    : ZMPPropertyCarrier(u"silent") {
  setValueForProperty(std::make_shared<ZMPFunctionLog>(logger, true, true), u"log");
}

ZMPFunctionLogUnmonitored::ZMPFunctionLogUnmonitored(const std::shared_ptr<ZMPLoggerDelegate>& logger)
    : ZMPPropertyCarrier(u"unmonitored") {
  setValueForProperty(std::make_shared<ZMPFunctionLog>(logger, false, false), u"log");
}

ZMPMessageLogger::ZMPMessageLogger(const std::shared_ptr<ZMPLoggerDelegate>& logger)
    : ZMPPropertyCarrier(u"internal.logger") {
  setValueForProperty(std::make_shared<ZMPFunctionLog>(logger, false, true), u"log");
  setValueForProperty(std::make_shared<ZMPFunctionLogSilent>(logger), u"silent");
  setValueForProperty(std::make_shared<ZMPFunctionLogUnmonitored>(logger), u"unmonitored");
}
