// Conversions between model objects and stored database values.
#include "sdk/measurement/engine/database/ZIDStoredValues.h"

#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"

// Moves values between the model and the database's stored form. Events go out as the buffer of
// their proto and come back by parsing that buffer and building an event from the proto, while
// single values become a plain text, double or integer, with the integer taken for whatever is
// neither of the others. Parameters are read back by recursion over their proto tree. The
// functions share no state, and those that can fail report through the Error passed in.
Value ZIDStorableObjectFromValue(const ZIDValue& value) {
  if (value.isString()) return Value(value.stringValue());
  if (value.isDouble()) return Value(value.doubleValue());
  return Value(static_cast<long long>(value.int64Value()));
}

std::optional<Data> ZIDStoredDataFromEvent(const ZIDEvent& event) {
  auto proto = event.protoEvent();
  if (!proto) return std::nullopt;
  return proto->protoBuffer();
}

// The three failures share one error code, so only the text tells a wrong column type from bytes
// that do not parse or a proto that makes no event.
std::shared_ptr<ZIDEvent> ZIDEventFromStoredData(const Value& storedData, Error* error) {
  if (!storedData.isData()) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed,
                "Failed to convert data to an event. Data must be a NSData instance");
    return nullptr;
  }
  auto proto = ZMPBEvent::initWithBuffer(storedData.asData());
  if (!proto) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Failed to parse event from data");
    return nullptr;
  }
  auto event = ZIDEvent::initWithEventProto(*proto);
  if (!event) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Failed to initialize event from proto data");
    return nullptr;
  }
  return event;
}

// Calls itself for array parameters: the top level sees the items, each item sees its fields, and
// both of those deeper calls pass nested as true. The first scalar kind present wins, in the order
// string, integer, double.
std::optional<Value::Dictionary> ZIDEventParameterFromProto(const ZMPBEventParam* parameter, bool nested,
                                                            Error* error) {
  if (!parameter) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Failed to parse empty event params data");
    return std::nullopt;
  }
  std::string name = ZMPBGetString(parameter, ZMPBEventParam::name).value_or("");
  // Items inside an array may be nameless, so only a top-level parameter needs a name.
  if (!nested && name.empty()) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Event parameter name is empty");
    return std::nullopt;
  }
  Value::Dictionary result;
  if (ZMPBHasField(parameter, ZMPBEventParam::string_value)) {
    auto text = ZMPBGetString(parameter, ZMPBEventParam::string_value);
    // A text that ZIDValue rejects leaves the dictionary empty instead of failing, so callers must
    // expect an empty result.
    if (auto value = ZIDValue::initWithString(Value(text.value_or("")))) result.set(name, ZIDValue::wrap(value));
    return result;
  }
  if (ZMPBHasField(parameter, ZMPBEventParam::int_value)) {
    result.set(name, ZIDValue::wrap(ZIDValue::initWithInt64(ZMPBGetInt64(parameter, ZMPBEventParam::int_value))));
    return result;
  }
  if (ZMPBHasField(parameter, ZMPBEventParam::double_value)) {
    result.set(name, ZIDValue::wrap(ZIDValue::initWithDouble(ZMPBGetDouble(parameter, ZMPBEventParam::double_value))));
    return result;
  }
  // A repeated field always counts as present, so a parameter without a scalar value is an array
  // (an empty item list included).
  auto children = ZMPBGetMessageArray<ZMPBEventParam>(parameter, ZMPBEventParam::param_value);
  if (!children) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Failed to parse invalid event params data");
    return std::nullopt;
  }
  if (!nested) {
    // An array parameter: each child is one item.
    Value::Array items;
    for (const auto& item : *children) {
      // An item that fails is left out and the rest are kept; the error may then be set although
      // this call returns a result.
      if (auto converted = ZIDEventParameterFromProto(item.get(), true, error)) items.push_back(Value(*converted));
    }
    if (auto value = ZIDValue::initWithArray(Value(items))) result.set(name, ZIDValue::wrap(value));
    return result;
  }
  // One array item: its children are the item's fields.
  for (const auto& field : *children) {
    auto converted = ZIDEventParameterFromProto(field.get(), true, error);
    if (!converted || converted->empty()) continue;
    std::string fieldName = ZMPBGetString(field.get(), ZMPBEventParam::name).value_or("");
    const auto& first = *converted->begin();
    // A field that is itself a group comes back keyed by its children's names. Field "a" holding
    // only child "b" gives { b: ... }, and as "b" is not "a" it is dropped, which keeps items
    // flat.
    if (first.first == fieldName) result.set(fieldName, first.second);
  }
  return result;
}

std::optional<std::string> ZIDRowIDInClause(const std::vector<int64_t>& rowIDs, Error* error) {
  if (rowIDs.empty()) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Received empty row IDs to process");
    return std::nullopt;
  }
  std::string placeholders = "?";
  // Three IDs give "rowid IN (?,?,?)". The IDs themselves are not in the text, so the caller has
  // to bind them.
  for (size_t i = 1; i < rowIDs.size(); ++i) placeholders += ",?";
  return "rowid IN (" + placeholders + ")";
}
