// The engine's intake of user properties and default event parameters.
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"

#include "platform/foundation/Text.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/log/ZIDLogFormatters.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Checks user properties and default event parameters and stores them, properties in the database
// and defaults in the persisted config. The queue entry points refuse work while the context is
// disabled; the set path then hands over to the database method, which applies side effects for
// "_id" and "_npa", enforces the per-origin limit for new names and writes. Defaults are merged
// with those already kept, checked one by one, trimmed to the configured limit and saved as a
// whole. Problems are reported through the log and error events, and only the database method also
// returns a result.
std::string valueText(const ZIDUserAttribute& attribute) {
  return attribute.value() ? attribute.value()->description() : std::string("(nil)");
}

}  // namespace

void ZIDUserPropertyIntake::setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  if (!attribute) {
    ZIDMonitorLog(3, 23079, "Attempted to set nil user property");
    return;
  }
  if (!context_.isEnabled()) {
    ZIDMonitorLog(7, 23081, "Duduruvuz is disabled. User property not set");
    return;
  }
  // The result is dropped, so a caller that must know whether the write succeeded has to read the
  // property back. The enabled check above is not repeated in the database method.
  setUserPropertyInDatabaseOnWorkerQueue(attribute);
}

bool ZIDUserPropertyIntake::setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  auto database = context_.database();
  if (!attribute || !database) return false;
  const std::string& name = attribute->name();
  std::string logName = ZIDUserPropertyNameForLog(Value(name));
  Error error;
  auto exists = database->containsUserAttributeWithName(name, &error);
  // No answer about existence stops everything before any side effect, since both the "_id"
  // handling and the limit depend on it.
  if (!exists) {
    ZIDMonitorLog(1, 23082, "Unable to query existence of user property. Name, error", {logName, error.description()});
    return false;
  }
  if (name == "_id" && *exists) {
    auto stored = database->userAttributeWithName(name, nullptr);
    // Both values must be strings with equal text to count as unchanged. Setting "a" over "a" does
    // nothing extra, while "b" over "a", or a value that is missing or not text, resets the
    // stitching token and deletes "_lair". An "_id" set for the first time skips this block.
    bool sameText = stored && stored->value() && attribute->value() && stored->value()->isString() &&
                    attribute->value()->isString() &&
                    stored->value()->stringValue() == attribute->value()->stringValue();
    if (!sameText) {
      context_.resetSessionStitchingToken();
      database->deleteUserAttributeWithName("_lair", nullptr);
    }
  }
  auto config = context_.remoteConfig();
  // The consent state follows "_npa" only when the remote config turns DMA consent on and there is
  // a value to read.
  if (name == "_npa" && config->DMAConsentEnabled() && attribute->value()) {
    context_.updateAdPersonalizationConsentFromNPAValue(attribute->value()->int64Value());
  }
  // Limits apply to new names only; replacing an existing property does not raise the count, so it
  // works even at the limit.
  if (!*exists) {
    std::optional<int64_t> count;
    int64_t limit;
    if (attribute->isPublic()) {
      // Public properties share one configurable limit, while other origins are counted separately
      // against the fixed one.
      count = database->publicUserAttributeCount(&error);
      limit = config->maxPublicUserProperties();
    } else {
      count = database->userAttributeCountForOrigin(attribute->origin(), &error);
      limit = kMaxUserPropertiesPerOrigin;
    }
    // A failed count must not pass for zero, or the limit would be skipped.
    if (!count) {
      ZIDMonitorLog(1, 23083, "Unable to query user property count. Origin, error",
                    {attribute->origin(), error.description()});
      return false;
    }
    // Compares the count before the insert: with a limit of 25, a count of 24 lets the 25th
    // property in, and a count of 25 refuses the next.
    if (*count >= limit) {
      ZIDMonitorLog(3, 23084,
                    "Unable to set user property. Reached limit on set user properties for origin. Origin, name, value",
                    {attribute->origin(), logName, valueText(*attribute)});
      ZIDLogErrorEvent(9);
      return false;
    }
  }
  if (!database->updateUserAttribute(attribute, &error)) {
    ZIDMonitorLog(1, 23085, "Unable to set user property. Name, value, error",
                  {logName, valueText(*attribute), error.description()});
    return false;
  }
  ZIDMonitorLog(7, 23087, "User property set. Name, value", {logName, valueText(*attribute)});
  return true;
}

void ZIDUserPropertyIntake::removeUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  if (!attribute) {
    ZIDMonitorLog(3, 23074, "Attempted to remove nil user property");
    return;
  }
  if (!context_.isEnabled()) {
    ZIDMonitorLog(7, 23076, "Duduruvuz is disabled. User property not removed");
    return;
  }
  auto database = context_.database();
  if (!database) return;
  const std::string& name = attribute->name();
  // Removing the identifier changes it too, so the token is reset as it is when a different "_id"
  // is set.
  if (name == "_id") context_.resetSessionStitchingToken();
  Error error;
  // A delete that returns false without an error counts as removed; only a false result with an
  // error is reported as a failure.
  if (database->deleteUserAttributeWithName(name, &error) || !ZIDErrorIsSet(error)) {
    ZIDMonitorLog(7, 23078, "User property removed. Name", {ZIDUserPropertyNameForLog(Value(name))});
  } else {
    ZIDMonitorLog(1, 23077, "Unable to remove user property. Name, error",
                  {ZIDUserPropertyNameForLog(Value(name)), error.description()});
  }
}

void ZIDUserPropertyIntake::handleSetDefaultEventParametersOnWorkerQueue(
    const std::optional<Value::Dictionary>& parameters) {
  if (!context_.isEnabled()) {
    ZIDMonitorLog(7, 23211, "Duduruvuz is disabled. Default event parameters not updated");
    return;
  }
  auto persisted = context_.persistedConfig();
  if (!persisted) return;
  Value::Dictionary defaults;
  // With nullopt the set starts empty and the loop has nothing to visit, so an empty set is saved.
  // An empty dictionary instead starts from the saved defaults and keeps them.
  if (parameters) defaults = persisted->defaultEventParameters().value_or(Value::Dictionary{});
  for (const auto& [key, value] : parameters.value_or(Value::Dictionary{})) {
    // Null is let through because it asks for removal further down. Arrays also raise an error
    // event; other unsupported types are only logged.
    if (!value.isNull() && !value.isNumber() && !value.isString()) {
      if (value.isArray()) ZIDLogErrorEvent(27);
      ZIDMonitorLog(4, 23213, "Invalid key in default event parameters. Parameter ignored.");
      continue;
    }
    ZIDValidationFailureCode code = 0;
    // Names are checked before the null case, so an invalid name cannot be used for removal
    // either.
    if (!ZIDDataTypeValidator::isValidPublicEventParameterName(Value(key), &code)) {
      ZIDMonitorLog(4, 23214, "Invalid default event parameter name. Name", {Text::sanitizedUTF8(key)});
      // A name that is not UTF-8 text is named in an error event, as it would be in an event.
      if (code == kZIDValidationBadCharacters && !Text::isValidUTF8(key)) {
        ZIDLogErrorEventWithValue(ZIDErrorCodeInvalidParameterName, Value(key), kZIDMaxEventNameLength, std::nullopt);
      }
      continue;
    }
    if (value.isNull()) {
      defaults.remove(key);
      continue;
    }
    // A refused value leaves every other default in place; text that is not UTF-8 is named in an
    // error event, as it would be in an event.
    auto converted = ZIDValue::valueFromObject(value);
    // Cleared because a failed conversion skips the validator; the branch below must then not see
    // a code from an earlier check.
    code = 0;
    if (converted && ZIDDataTypeValidator::isValidPublicEventParameterValue(ZIDValue::wrap(converted), &code, key)) {
      // Keeps the value as given; the converted form serves only the check.
      defaults.set(key, value);
    } else if (code == kZIDValidationBadCharacters) {
      ZIDLogErrorEventWithValue(ZIDErrorCodeInvalidParameterValue, Value(key), kZIDMaxEventNameLength, value);
    }
  }
  int64_t limit = context_.remoteConfig()->maxPublicEventParams();
  // Counted after the merge, so saved defaults use up the limit as well: with a limit of 25, 20
  // saved and 10 new names make 30 and are trimmed.
  if (static_cast<int64_t>(defaults.size()) > limit) {
    ZIDTrimEventParametersToLimit(defaults, limit);
    ZIDLogErrorEvent(26);
    ZIDMonitorLog(4, 23215, "Too many default event parameters set. Discarding beyond event parameter limit");
  }
  ZIDMonitorLog(7, 23216, "Updating default event parameters. Parameters", {Value(defaults).description()});
  persisted->setDefaultEventParameters(defaults);
}
