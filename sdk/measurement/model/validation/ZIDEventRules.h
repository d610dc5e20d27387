// Sanitising of event parameter dictionaries: only valid entries survive, as measurement values, and the
// first problem is described in the reserved parameters "_err", "_ev" and "_el". Also the internal
// "_err" event and small event predicates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/validation/ZIDErrorCode.h"

class ZIDEvent;

inline constexpr const char* kZIDErrorParameter = "_err";
inline constexpr const char* kZIDErrorValueParameter = "_ev";
inline constexpr const char* kZIDErrorLengthParameter = "_el";

// Parameters as handed over (plain values or wrapped ZIDValues) to a dictionary of measurement
// values plus error parameters; nullopt for an empty input. eventName may be null. New numbers and
// text are stored plain (a 64-bit integer, a double or the text; booleans become 0 or 1), arrays
// and the error parameters as wrapped ZIDValues, values handed over as they are: ZIDValueView
// reads every entry in either form.
std::optional<Value::Dictionary> ZIDSanitizedEventParameters(const Value::Dictionary& parameters,
                                                             const Value& eventName, bool isPublicEvent, bool isItem);
// The same for parameters the caller gives up: when nothing is refused or converted (the usual
// event), they move into the result instead of being copied.
std::optional<Value::Dictionary> ZIDSanitizedEventParameters(Value::Dictionary&& parameters, const Value& eventName,
                                                             bool isPublicEvent, bool isItem);
// Checks a parameter name (public rule first for a public event) and records a refusal.
bool ZIDValidateParameterName(const std::string& name, bool isPublicEvent, Value::Dictionary& errorParameters);
// The array rule, truncation to 200 elements and sanitising of each item dictionary; nullopt when
// the array is refused. failureCode receives the array rule's failure.
std::optional<Value> ZIDSanitizedArrayParameter(const Value::Array& array, const std::string& parameterName,
                                                const Value& eventName, Value::Dictionary& errorParameters,
                                                bool isNestedArrayParam, bool isPublicEvent,
                                                ZIDValidationFailureCode* failureCode);
void ZIDSetArrayParameterError(Value::Dictionary& errorParameters, ZIDValidationFailureCode failureCode,
                               const std::string& parameterName, const Value& eventName);

// Writers of the error parameters; each leaves a recorded error in place.
void ZIDSetErrorValueParameters(Value::Dictionary& parameters, const Value& name, int64_t maxLength,
                                const std::optional<Value>& value);
void ZIDSetErrorCodeIfAbsent(Value::Dictionary& parameters, int64_t code);
void ZIDSetErrorParametersIfAbsent(Value::Dictionary& parameters, int64_t code, const Value& name, int64_t maxLength,
                                   const std::optional<Value>& value);
// The first maxLength code points followed by "..." when longer, else the text.
std::string ZIDTrimmedErrorValue(const std::string& text, int64_t maxLength);
// The value's length as "_el" records it: code points of text, elements of an array, else 0.
int64_t ZIDErrorValueLength(const Value& value);

void ZIDTrimEventParametersToLimit(Value::Dictionary& parameters, int64_t limit);
void ZIDTrimParametersToLimit(Value::Dictionary& parameters, int64_t limit, bool itemMode);
// "value" must be numeric with a valid "currency"; otherwise "value" is removed and the error recorded.
bool ZIDValidateValueAndCurrency(Value::Dictionary& parameters);

Value::Dictionary ZIDScreenParameters(const Value::Dictionary& parameters);
// "_sn", "_sc" or "_si".
inline bool ZIDIsScreenParameterName(std::string_view key) {
  return key.size() == 3 && key[0] == '_' && key[1] == 's' && (key[2] == 'i' || key[2] == 'c' || key[2] == 'n');
}
bool ZIDHasScreenParameters(const Value::Dictionary& parameters);
int64_t ZIDArrayParameterItemCount(const ZIDEvent* event);

bool ZIDIsPublicName(const Value& name);
bool ZIDIsItemParameterName(const std::string& name);
bool ZIDIsErrorEvent(const ZIDEvent* event);
bool ZIDIsNotErrorEventName(const std::string& name);
bool ZIDIsPurchaseEventName(const std::string& name);
bool ZIDIsSubscriptionEvent(const ZIDEvent* event);

// The internal "_err" event (origin "auto"); nothing for code 0.
void ZIDLogErrorEvent(int64_t code);
void ZIDLogErrorEventWithValue(int64_t code, const Value& name, int64_t maxLength, const std::optional<Value>& value);
// Where internal events go: the facade installs its internal-event entry here.
using ZIDInternalEventLogger =
    std::function<void(const std::string& origin, const std::string& name, const Value::Dictionary& parameters)>;
void ZIDSetInternalEventLogger(ZIDInternalEventLogger logger);
