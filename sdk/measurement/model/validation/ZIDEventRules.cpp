// Parameter sanitising, error parameters, trimming to the limits and event predicates.
#include "sdk/measurement/model/validation/ZIDEventRules.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/foundation/Text.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

constexpr int64_t kMaxErrorNameLength = 40;

Value int64Value(int64_t v) { return ZIDValue::wrap(ZIDValue::initWithInt64(v)); }
Value stringValue(const std::string& s) { return ZIDValue::wrap(ZIDValue::initWithString(Value(s))); }

std::mutex& loggerMutex() {
  static std::mutex m;
  return m;
}
ZIDInternalEventLogger& loggerSlot() {
  static ZIDInternalEventLogger logger;
  return logger;
}

void logInternalEvent(const Value::Dictionary& parameters) {
  ZIDInternalEventLogger logger;
  {
    std::lock_guard lock(loggerMutex());
    logger = loggerSlot();
  }
  if (logger) logger("auto", "_err", parameters);
}

// ZIDIsPublicName for a key; only an empty key takes the logging path.
bool isPublicKey(const std::string& key) { return key.empty() ? ZIDIsPublicName(Value(key)) : key[0] != '_'; }

int64_t countedNames(const Value::Dictionary& parameters, bool itemMode) {
  int64_t count = 0;
  for (const auto& [key, value] : parameters) {
    if (!isPublicKey(key)) continue;
    if (itemMode && ZIDIsItemParameterName(key)) continue;
    ++count;
  }
  return count;
}

// The error parameters' names all start with an underscore, which a public name never does: the
// names are compared only then.
bool isErrorParameterName(const std::string& key) {
  return !key.empty() && key[0] == '_' &&
         (key == kZIDErrorParameter || key == kZIDErrorValueParameter || key == kZIDErrorLengthParameter);
}

bool isErrorValueParameterName(const std::string& key) {
  return !key.empty() && key[0] == '_' && key == kZIDErrorValueParameter;
}

// What one sanitising reads of the limits and of the event's name, each when first needed.
class SanitisingRules {
 public:
  SanitisingRules(const ZIDRemoteConfigLimits& limits, const Value& eventName, bool isPublicEvent)
      : limits_(limits), eventName_(eventName), isPublicEvent_(isPublicEvent) {}
  int64_t publicLength() {
    if (!publicLength_) publicLength_ = limits_.maxPublicEventParameterValueLength();
    return *publicLength_;
  }
  int64_t internalLength() {
    if (!internalLength_) internalLength_ = limits_.maxInternalEventParameterValueLength();
    return *internalLength_;
  }
  // A public name with an internal one, or an internal name: text values keep to the internal length too.
  bool internalNamed() {
    if (!internalNamed_) {
      internalNamed_ = eventName_.isString() && (eventName_.asString().rfind('_', 0) == 0 ||
                                                 ZIDIsPublicEventNameWithInternalName(eventName_.asString()));
    }
    return *internalNamed_;
  }
  // Text of `size` bytes within every length limit that applies to it by its bytes alone (a code
  // point takes at least one byte): it passes the value rules without its code points being counted.
  bool fitsByBytes(size_t size) {
    auto bytes = static_cast<int64_t>(size);
    if (isPublicEvent_ && bytes > publicLength()) return false;
    // Within the internal length too (the usual text), the name need not be looked up.
    return bytes <= internalLength() || !internalNamed();
  }

 private:
  const ZIDRemoteConfigLimits& limits_;
  const Value& eventName_;
  bool isPublicEvent_;
  std::optional<int64_t> publicLength_, internalLength_;
  std::optional<bool> internalNamed_;
};

// A new UTF-8 text within the limits by its bytes, or a number, under a name that is not an error
// parameter's (nearly every parameter): it passes every value rule as it is.
bool isPlainAcceptedValue(const std::string& key, const Value& object, SanitisingRules& rules) {
  switch (object.type()) {
    case Value::Type::String:
      return !isErrorParameterName(key) && rules.fitsByBytes(object.asString().size()) &&
             Text::isValidUTF8(object.asString());
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return !isErrorParameterName(key);
    default: return false;
  }
}

// ZIDDataTypeValidator::isValidValue for a value known to be a ZIDValue.
bool isValidParameterValue(const ZIDValue& value, int64_t maxLength, ZIDValidationFailureCode* code,
                           const std::string& name) {
  *code = kZIDValidationNoFailure;
  if (!value.isString()) return true;
  return ZIDDataTypeValidator::isValidString(value.value(), 0, maxLength, ZIDDataTypeKindEventParameterValue, code,
                                             name);
}

// How a sanitised dictionary stores a new value: numbers and text plain (ZIDValueView reads both
// forms), arrays and the error parameters wrapped, as the error parameters' writers make them.
Value storedNewValue(const std::string& key, const std::shared_ptr<ZIDValue>& value) {
  return value->isArray() || isErrorParameterName(key) ? ZIDValue::wrap(value) : value->value();
}

}  // namespace

void ZIDSetInternalEventLogger(ZIDInternalEventLogger logger) {
  std::lock_guard lock(loggerMutex());
  loggerSlot() = std::move(logger);
}

std::string ZIDTrimmedErrorValue(const std::string& text, int64_t maxLength) {
  // The offending name may be the text that is not UTF-8: "_ev" carries it with each bad byte shown
  // as U+FFFD, text that every later layer can read.
  if (!Text::isValidUTF8(text)) return ZIDTrimmedErrorValue(Text::sanitizedUTF8(text), maxLength);
  if (maxLength < 0 || static_cast<int64_t>(zid_UTF32Length(text)) <= maxLength) return text;
  std::u32string points = Text::toUTF32(text);
  points.resize(static_cast<size_t>(maxLength));
  return Text::fromUTF32(points) + "...";
}

int64_t ZIDErrorValueLength(const Value& value) {
  if (auto inner = ZIDValue::fromObject(value)) {
    if (inner->isString()) return static_cast<int64_t>(zid_UTF32Length(inner->stringValue()));
    if (inner->isArray()) return static_cast<int64_t>(inner->arrayValue().size());
    return 0;
  }
  if (value.isString()) return static_cast<int64_t>(zid_UTF32Length(value.asString()));
  if (value.isArray()) return static_cast<int64_t>(value.asArray().size());
  return 0;
}

void ZIDSetErrorValueParameters(Value::Dictionary& parameters, const Value& name, int64_t maxLength,
                                const std::optional<Value>& value) {
  if (parameters.contains(kZIDErrorValueParameter) || parameters.contains(kZIDErrorLengthParameter)) return;
  std::string text;
  if (name.isNull()) text = "(nil)";
  else if (!name.isString()) text = ZIDClassNameOfObject(name);
  else text = ZIDTrimmedErrorValue(name.asString(), maxLength);
  parameters.set(kZIDErrorValueParameter, stringValue(text));
  if (value) parameters.set(kZIDErrorLengthParameter, int64Value(ZIDErrorValueLength(*value)));
}

void ZIDSetErrorCodeIfAbsent(Value::Dictionary& parameters, int64_t code) {
  if (!parameters.contains(kZIDErrorParameter)) parameters.set(kZIDErrorParameter, int64Value(code));
}

void ZIDSetErrorParametersIfAbsent(Value::Dictionary& parameters, int64_t code, const Value& name, int64_t maxLength,
                                   const std::optional<Value>& value) {
  if (parameters.contains(kZIDErrorValueParameter) || parameters.contains(kZIDErrorLengthParameter) ||
      parameters.contains(kZIDErrorParameter)) {
    return;
  }
  parameters.set(kZIDErrorParameter, int64Value(code));
  ZIDSetErrorValueParameters(parameters, name, maxLength, value);
}

namespace {

// A name of ASCII letters, digits and underscores within the length limit that passes the rules
// (nearly every name): checked on its bytes, without making a value of it for the full rules.
bool isPlainValidParameterName(const std::string& name, bool isPublicEvent) {
  constexpr int64_t kMaxPlainNameLength = 40;  // the rules' limit for parameter names
  if (!ZIDDataTypeValidator::isPlainName(name, kMaxPlainNameLength)) return false;
  return !isPublicEvent ||
         (ZIDDataTypeValidator::isASCIILetter(name[0]) && !ZIDDataTypeValidator::hasReservedPrefixes(name));
}

}  // namespace

bool ZIDValidateParameterName(const std::string& name, bool isPublicEvent, Value::Dictionary& errorParameters) {
  if (isPlainValidParameterName(name, isPublicEvent)) return true;
  ZIDValidationFailureCode code = 0;
  Value nameValue(name);
  // The public rule starts with the internal one.
  bool valid = isPublicEvent ? ZIDDataTypeValidator::isValidPublicEventParameterName(nameValue, &code)
                             : ZIDDataTypeValidator::isValidInternalEventParameterName(nameValue, &code);
  if (!valid && code != 0 && !errorParameters.contains(kZIDErrorParameter)) {
    std::optional<Value> length;
    if (zid_UTF32Length(name) >= 41) length = nameValue;
    ZIDSetErrorParametersIfAbsent(errorParameters,
                                  code == kZIDValidationReserved ? ZIDErrorCodeParameterNameIsReserved
                                                                 : ZIDErrorCodeInvalidParameterName,
                                  nameValue, kMaxErrorNameLength, length);
  }
  return valid;
}

void ZIDSetArrayParameterError(Value::Dictionary& errorParameters, ZIDValidationFailureCode failureCode,
                               const std::string& parameterName, const Value& eventName) {
  switch (failureCode) {
    case kZIDValidationArrayNotEcommerce:
      ZIDSetErrorParametersIfAbsent(errorParameters, ZIDErrorCodeInvalidArrayParamEventName, eventName,
                                    kMaxErrorNameLength, std::nullopt);
      break;
    case kZIDValidationArrayNotItems:
      ZIDSetErrorParametersIfAbsent(errorParameters, ZIDErrorCodeInvalidArrayParamName, Value(parameterName),
                                    kMaxErrorNameLength, std::nullopt);
      break;
    case kZIDValidationTooManyItems:
      ZIDSetErrorParametersIfAbsent(errorParameters, ZIDErrorCodeTooManyExtraParamEvents, Value(parameterName),
                                    kMaxErrorNameLength, std::nullopt);
      break;
    case kZIDValidationNestedArray:
      ZIDSetErrorParametersIfAbsent(errorParameters, ZIDErrorCodeInvalidArrayParamNesting, Value(parameterName),
                                    kMaxErrorNameLength, std::nullopt);
      break;
    default: break;
  }
}

std::optional<Value> ZIDSanitizedArrayParameter(const Value::Array& array, const std::string& parameterName,
                                                const Value& eventName, Value::Dictionary& errorParameters,
                                                bool isNestedArrayParam, bool isPublicEvent,
                                                ZIDValidationFailureCode* failureCode) {
  ZIDValidationFailureCode code = 0;
  bool valid = ZIDDataTypeValidator::isValidArrayParamForEvent(eventName, parameterName, array.size(),
                                                               isNestedArrayParam, &code);
  if (failureCode) *failureCode = code;
  if (!valid && code != kZIDValidationTooManyItems) return std::nullopt;
  size_t count = std::min<size_t>(array.size(), static_cast<size_t>(kZIDMaxItemsInArrayParameter));
  Value::Array kept;
  for (size_t i = 0; i < count; ++i) {
    const Value& element = array[i];
    if (ZIDDataTypeValidator::isValidArrayParamItem(element)) {
      if (auto item = ZIDSanitizedEventParameters(element.asDictionary(), eventName, isPublicEvent, true)) {
        kept.push_back(Value(std::move(*item)));
      }
    } else {
      ZIDSetErrorParametersIfAbsent(errorParameters, ZIDErrorCodeInvalidParameterValue,
                                    Value(parameterName + "[" + std::to_string(i) + "]"), kMaxErrorNameLength,
                                    std::nullopt);
    }
  }
  return ZIDValue::wrap(std::make_shared<ZIDValue>(ZIDValueTypeArray, Value(std::move(kept))));
}

namespace {

// Every entry a plain valid name whose value passes the value rules as it is, already in its stored
// form (nearly every event): nothing is refused or converted, so the result is the dictionary itself.
bool isStoredAsItIs(const Value::Dictionary& parameters, bool isPublicEvent, SanitisingRules& rules) {
  // Each value one that isPlainAcceptedValue accepts, already in its stored form: text, a signed
  // 64-bit integer or a double (a boolean or an unsigned integer is converted). The limits are asked
  // once, of the longest text: they hold for every shorter one.
  std::optional<size_t> longestText;
  for (const auto& [key, object] : parameters) {
    if (!isPlainValidParameterName(key, isPublicEvent) || isErrorParameterName(key)) return false;
    switch (object.type()) {
      case Value::Type::String:
        if (!Text::isValidUTF8(object.asString())) return false;
        longestText = std::max(longestText.value_or(0), object.asString().size());
        break;
      case Value::Type::Integer:
        if (object.isUnsigned()) return false;
        break;
      case Value::Type::Real: break;
      default: return false;  // a boolean is converted; anything else is no plain value
    }
  }
  return !longestText || rules.fitsByBytes(*longestText);
}

// The entries of a dictionary that is not stored as it is: each checked and converted in turn into
// `result`. False, with only the error parameters in `result`, when every entry is refused.
bool sanitiseEntries(const Value::Dictionary& parameters, const Value& eventName, bool isPublicEvent, bool isItem,
                     SanitisingRules& rules, Value::Dictionary& result) {
  size_t refused = 0;
  // The error parameters as recorded, and accepted new values of those names: the checks ask for
  // them, and they win over entries of the same names.
  Value::Dictionary converted;
  // The accepted entries in their order (new values in their stored form, values handed over as
  // they are), then the error parameters not among them.
  result.reserve(parameters.size() + 1);

  for (const auto& [key, object] : parameters) {
    if (!ZIDValidateParameterName(key, isPublicEvent, converted)) {
      ++refused;
      continue;
    }
    if (isPlainAcceptedValue(key, object, rules)) {
      result.appendAbsent(key, ZIDValue::plainScalar(object));
      continue;
    }
    std::shared_ptr<ZIDValue> value = ZIDValue::fromObject(object);
    bool handedOver = value != nullptr;
    if (!handedOver) value = ZIDValue::valueFromObject(object, true);
    if (!value) {
      ++refused;
      ZIDMonitor::sharedMonitor()->logWithLevel(
          3, 18015, "Event parameter value must be of type NSString, NSNumber or NSArray. Type",
          Value(ZIDClassNameOfObject(object)));
      continue;
    }
    Value stored = handedOver ? Value() : storedNewValue(key, value);
    const Value& valueObject = handedOver ? object : stored;
    ZIDValidationFailureCode valueCode = 0;
    bool accepted = true;
    if (value->isString() && !Text::isValidUTF8(value->stringValue())) {
      // Text that is not UTF-8 is refused in every event, public or internal (the text rule fails it
      // before any length is asked).
      accepted = isValidParameterValue(*value, std::numeric_limits<int64_t>::max(), &valueCode, key);
    } else if (isPublicEvent && !isValidParameterValue(*value, rules.publicLength(), &valueCode, key)) {
      accepted = false;
    } else if (isErrorValueParameterName(key) && value->isString()) {
      // The error value describes another failure: it is cut, never refused.
      int64_t max = rules.internalLength();
      const std::string& text = value->stringValue();
      auto length = static_cast<int64_t>(zid_UTF32Length(text));
      bool alreadyCut = length == max + 3 && text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0;
      if (length > max && !alreadyCut) {
        ZIDSetErrorValueParameters(converted, Value(text), max, Value(text));
      } else if (!handedOver) {
        converted.set(key, stored);
      }
      result.appendAbsent(key, object);
      continue;
    } else if (rules.internalNamed() && !isValidParameterValue(*value, rules.internalLength(), &valueCode, key)) {
      accepted = false;
    }

    ZIDValidationFailureCode arrayCode = 0;
    if (accepted && value->isArray() && !handedOver) {
      auto sanitised =
          ZIDSanitizedArrayParameter(object.asArray(), key, eventName, converted, isItem, isPublicEvent, &arrayCode);
      if (!sanitised) accepted = false;
      else stored = std::move(*sanitised);
    }
    if ((valueCode == kZIDValidationTooLong || valueCode == kZIDValidationBadCharacters) &&
        !converted.contains(kZIDErrorParameter)) {
      std::optional<Value> length;
      if (value->isString()) length = valueObject;
      ZIDSetErrorParametersIfAbsent(converted, ZIDErrorCodeInvalidParameterValue, Value(key), kMaxErrorNameLength,
                                    length);
    }
    if (value->isArray() && arrayCode != 0) ZIDSetArrayParameterError(converted, arrayCode, key, eventName);
    if (!accepted) {
      ++refused;
      continue;
    }
    if (!handedOver && isErrorParameterName(key)) converted.set(key, stored);
    result.appendAbsent(key, handedOver ? object : std::move(stored));
  }

  if (refused == parameters.size()) {
    result = std::move(converted);
    return false;
  }
  result.merge(converted);
  return true;
}

// ZIDSanitizedEventParameters; `owned` is the parameters themselves when the caller gives them up.
std::optional<Value::Dictionary> sanitisedEventParameters(const Value::Dictionary& parameters, Value::Dictionary* owned,
                                                          const Value& eventName, bool isPublicEvent, bool isItem) {
  if (parameters.empty()) return std::nullopt;
  auto limits = ZIDCurrentRemoteConfigLimits();
  SanitisingRules rules(*limits, eventName, isPublicEvent);
  Value::Dictionary result;
  if (isStoredAsItIs(parameters, isPublicEvent, rules)) {
    if (owned) {
      result = std::move(*owned);
    } else {
      result = ZIDEventParametersToLog(parameters);
    }
    // Every name public (each starts with a letter): the count is the size.
    if (isPublicEvent && !isItem && static_cast<int64_t>(result.size()) <= limits->maxPublicEventParams()) {
      return result;
    }
  } else if (!sanitiseEntries(parameters, eventName, isPublicEvent, isItem, rules, result)) {
    return result;
  }

  if (isItem) {
    int64_t limit = limits->itemScopedCustomParameterEnabled() ? limits->maxItemScopedCustomParameters() : 0;
    if (countedNames(result, true) > limit) {
      ZIDTrimParametersToLimit(result, limit, true);
      ZIDSetErrorCodeIfAbsent(result, limit ? ZIDErrorCodeItemScopedCustomParameterLimitReached
                                            : ZIDErrorCodeCustomParamsInArrayElement);
      ZIDMonitor::sharedMonitor()->logWithLevel(0, 18016, "Item cannot contain custom parameters");
    }
  } else {
    int64_t limit = limits->maxPublicEventParams();
    if (countedNames(result, false) > limit) {
      ZIDTrimParametersToLimit(result, limit, false);
      ZIDSetErrorCodeIfAbsent(result, ZIDErrorCodeParameterLimitReached);
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 18017, "Event cannot contain more than " + std::to_string(limit) + " parameters");
    }
  }
  return result;
}

}  // namespace

std::optional<Value::Dictionary> ZIDSanitizedEventParameters(const Value::Dictionary& parameters,
                                                             const Value& eventName, bool isPublicEvent, bool isItem) {
  return sanitisedEventParameters(parameters, nullptr, eventName, isPublicEvent, isItem);
}

std::optional<Value::Dictionary> ZIDSanitizedEventParameters(Value::Dictionary&& parameters, const Value& eventName,
                                                             bool isPublicEvent, bool isItem) {
  return sanitisedEventParameters(parameters, &parameters, eventName, isPublicEvent, isItem);
}

void ZIDTrimEventParametersToLimit(Value::Dictionary& parameters, int64_t limit) {
  ZIDTrimParametersToLimit(parameters, limit, false);
}

void ZIDTrimParametersToLimit(Value::Dictionary& parameters, int64_t limit, bool itemMode) {
  int64_t count = countedNames(parameters, itemMode);
  if (count <= limit) return;
  std::vector<std::string> keys = parameters.keys();
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return Text::compare(a, b) == OrderedAscending; });
  for (auto it = keys.rbegin(); it != keys.rend() && count > limit; ++it) {
    if (!ZIDIsPublicName(Value(*it))) continue;
    if (itemMode && ZIDIsItemParameterName(*it)) continue;
    parameters.remove(*it);
    --count;
  }
}

bool ZIDValidateValueAndCurrency(Value::Dictionary& parameters) {
  const Value* value = parameters.find("value");
  if (!value) return true;
  int64_t max = ZIDCurrentRemoteConfigLimits()->maxInternalEventParameterValueLength();
  if (ZIDDataTypeValidator::isValidNumericValue(*value)) {
    if (ZIDDataTypeValidator::isValidCurrencyCode(parameters["currency"])) return true;
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 18014,
                                              "Value parameter discarded. You must also supply a 3-letter ISO_4217 "
                                              "currency code in the currency parameter.");
    parameters.remove("value");
    ZIDSetErrorParametersIfAbsent(parameters, ZIDErrorCodeCurrencyCodeIsMissingOrInvalid, Value("currency"), max,
                                  std::nullopt);
    return false;
  }
  parameters.remove("value");
  ZIDSetErrorParametersIfAbsent(parameters, ZIDErrorCodeValueIsNotNumeric, Value("value"), max, std::nullopt);
  return false;
}

Value::Dictionary ZIDScreenParameters(const Value::Dictionary& parameters) {
  Value::Dictionary out;
  for (const char* key : {"_sn", "_sc", "_si"}) {
    if (const Value* v = parameters.find(key)) out.set(key, *v);
  }
  return out;
}

bool ZIDHasScreenParameters(const Value::Dictionary& parameters) {
  // One pass over the keys instead of a look-up of each name: asked of every logged event.
  for (const auto& entry : parameters) {
    if (ZIDIsScreenParameterName(entry.first)) return true;
  }
  return false;
}

int64_t ZIDArrayParameterItemCount(const ZIDEvent* event) {
  if (!event) return 0;
  int64_t count = 0;
  for (const auto& [key, value] : event->parameters()) {
    const ZIDValue* inner = ZIDValue::inObject(value);
    if (inner && inner->isArray()) count += static_cast<int64_t>(inner->arrayValue().size());
  }
  return count;
}

bool ZIDIsPublicName(const Value& name) {
  if (!name.isString()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 18002, "Cannot check the name. Name is not a string");
    return false;
  }
  if (name.asString().empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 18003, "Cannot check the name. Name is empty");
    return false;
  }
  return name.asString()[0] != '_';
}

bool ZIDIsItemParameterName(const std::string& name) {
  static const std::set<std::string> names = {
      "affiliation",     "coupon",         "creative_name",
      "creative_slot",   "currency",       "discount",
      "index",           "item_id",        "item_brand",
      "item_category",   "item_category2", "item_category3",
      "item_category4",  "item_category5", "item_list_name",
      "item_list_id",    "item_name",      "item_variant",
      "location_id",     "payment_type",   "price",
      "promotion_id",    "promotion_name", "quantity",
      "shipping",        "shipping_tier",  "tax",
      "transaction_id",  "value",          "checkout_step",
      "checkout_option", "item_list",      "item_location_id",
  };
  return names.count(name) > 0;
}

bool ZIDIsErrorEvent(const ZIDEvent* event) {
  if (!event) return false;
  if (event->name().empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 18004, "Cannot check the event name. Name is empty");
    return false;
  }
  return event->name() == "_err";
}

bool ZIDIsNotErrorEventName(const std::string& name) { return name != "_err"; }

// Compared as views: a literal's length is then known without a call, and most names differ from
// it in length (asked of every stored event).
bool ZIDIsPurchaseEventName(const std::string& name) {
  const std::string_view text = name;
  return text == "ecommerce_purchase" || text == "_f" || text == "_iap" || text == "purchase" || text == "refund";
}

bool ZIDIsSubscriptionEvent(const ZIDEvent* event) {
  if (!event) return false;
  const std::string_view name = event->name();
  if (name == "_assc" || name == "_assr") return true;
  if (name != "_iap") return false;
  auto subscription = ZIDValueView::of(event->parameters()["subscription"]);
  return subscription && subscription->isInt64() && subscription->int64Value() == 1;
}

void ZIDLogErrorEvent(int64_t code) {
  if (code == 0) return;
  logInternalEvent(Value::Dictionary{{kZIDErrorParameter, Value(static_cast<long long>(code))}});
}

void ZIDLogErrorEventWithValue(int64_t code, const Value& name, int64_t maxLength, const std::optional<Value>& value) {
  if (code == 0) return;
  Value::Dictionary parameters{{kZIDErrorParameter, Value(static_cast<long long>(code))}};
  parameters.set(kZIDErrorValueParameter, Value(name.isString() ? ZIDTrimmedErrorValue(name.asString(), maxLength)
                                                : name.isNull() ? "(nil)"
                                                                : ZIDClassNameOfObject(name)));
  if (value) {
    int64_t length = ZIDErrorValueLength(*value);
    if (length > maxLength || code == ZIDErrorCodeInvalidParameterValue ||
        code == ZIDErrorCodeUserPropertyValueTooLong) {
      parameters.set(kZIDErrorLengthParameter, Value(static_cast<long long>(length)));
    }
  }
  logInternalEvent(parameters);
}
