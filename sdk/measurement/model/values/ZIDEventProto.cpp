// Conversion of events and user properties to and from their wire messages.
#include <cfloat>
#include <cstring>
#include <optional>

#include "platform/foundation/ShortCopy.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBFieldWriter.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/log/ZIDLogFormatters.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

int64_t millis(double seconds) { return static_cast<int64_t>(seconds * 1000); }

void appendParameters(const std::string& eventName, const Value::Dictionary& parameters, bool insideItem,
                      Value::Array& out);

// A parameter's value, or nothing (logged) when the parameter is left out of the message.
std::optional<ZIDValueView> writtenParamValue(const std::string& eventName, const std::string& name,
                                              const Value& object, bool insideItem) {
  auto value = ZIDValueView::of(object);
  if (!value) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 16005, "Invalid event param value. Event name, param name",
                                              Value(ZIDEventNameForLog(Value(eventName))),
                                              Value(ZIDParameterNameForLog(Value(name))));
    return std::nullopt;
  }
  if (value->isArray() && insideItem) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 16007, "Nested params cannot have more than 1 level. Event name, param name",
        Value(ZIDEventNameForLog(Value(eventName))), Value(ZIDParameterNameForLog(Value(name))));
    return std::nullopt;
  }
  return value;
}

// One parameter, or nullptr when it is left out.
std::shared_ptr<ZMPBEventParam> eventParam(const std::string& eventName, const std::string& name, const Value& object,
                                           bool insideItem) {
  auto value = writtenParamValue(eventName, name, object, insideItem);
  if (!value) return nullptr;
  auto param = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetString(param.get(), ZMPBEventParam::name, name);
  if (value->isDouble()) {
    ZMPBSetDouble(param.get(), ZMPBEventParam::double_value, value->doubleValue());
  } else if (value->isInt64()) {
    ZMPBSetInt64(param.get(), ZMPBEventParam::int_value, value->int64Value());
  } else if (value->isString()) {
    ZMPBSetString(param.get(), ZMPBEventParam::string_value, value->stringValue());
  } else {
    Value::Array items;
    for (const Value& item : value->arrayValue()) {
      auto itemParam = ZMPBEventParam::initWithMessageInfo();
      Value::Array nested;
      appendParameters(eventName, item.asDictionary(), true, nested);
      ZMPBSetArray(itemParam.get(), ZMPBEventParam::param_value, nested);
      items.push_back(ZMPBMessageValue(itemParam));
    }
    ZMPBSetArray(param.get(), ZMPBEventParam::param_value, items);
  }
  return param;
}

void appendParameters(const std::string& eventName, const Value::Dictionary& parameters, bool insideItem,
                      Value::Array& out) {
  for (const auto& [name, object] : parameters) {
    if (auto param = eventParam(eventName, name, object, insideItem)) out.push_back(ZMPBMessageValue(param));
  }
}

void appendEncodedParameters(const std::string& eventName, const Value::Dictionary& parameters, bool insideItem,
                             Data& out);

// The bytes of a parameter's message holding a number or text: known before it is written.
size_t scalarParamSize(const std::string& name, const ZIDValueView& value) {
  const ZMPBMessageDescriptor& param = kZMPBEventParamDescriptor;
  size_t size = ZMPBFieldWriter::countedFieldSize(param, ZMPBEventParam::name, name.size());
  if (value.isDouble()) return size + ZMPBFieldWriter::doubleFieldSize(param, ZMPBEventParam::double_value);
  if (value.isInt64())
    return size + ZMPBFieldWriter::int64FieldSize(param, ZMPBEventParam::int_value, value.int64Value());
  return size + ZMPBFieldWriter::countedFieldSize(param, ZMPBEventParam::string_value, value.stringValue().size());
}

// One parameter's message: its name, then its value (a parameter holding items nests one message
// of parameters per item, written into `nested` first).
void encodeParam(const std::string& eventName, const std::string& name, const ZIDValueView& value, uint32_t slot,
                 ZMPBFieldWriter& writer, Data& out, Data& nested) {
  if (value.isArray()) {
    nested.clear();
    ZMPBFieldWriter param(kZMPBEventParamDescriptor, nested);
    param.stringField(ZMPBEventParam::name, name);
    Data item;
    for (const Value& element : value.arrayValue()) {
      item.clear();
      appendEncodedParameters(eventName, element.asDictionary(), true, item);
      param.messageField(ZMPBEventParam::param_value, item);
    }
    writer.messageField(slot, nested);
    return;
  }
  writer.messageFieldStart(slot, scalarParamSize(name, value));
  ZMPBFieldWriter param(kZMPBEventParamDescriptor, out);
  param.stringField(ZMPBEventParam::name, name);
  if (value.isDouble()) param.doubleField(ZMPBEventParam::double_value, value.doubleValue());
  else if (value.isInt64()) param.int64Field(ZMPBEventParam::int_value, value.int64Value());
  else param.stringField(ZMPBEventParam::string_value, value.stringValue());
}

// The parameters' messages: the event's params, or an item's param_value. Each is written in place
// after its length, which is known from its value.
void appendEncodedParameters(const std::string& eventName, const Value::Dictionary& parameters, bool insideItem,
                             Data& out) {
  ZMPBFieldWriter writer(insideItem ? kZMPBEventParamDescriptor : kZMPBEventDescriptor, out);
  const uint32_t slot = insideItem ? uint32_t{ZMPBEventParam::param_value} : uint32_t{ZMPBEvent::params};
  Data nested;
  for (const auto& [name, object] : parameters) {
    if (auto value = writtenParamValue(eventName, name, object, insideItem))
      encodeParam(eventName, name, *value, slot, writer, out, nested);
  }
}

// The value of a parameter holding a number or text, looked at in place; nothing for anything
// else (items, or an object the general path logs and leaves out).
std::optional<ZIDValueView> scalarParam(const Value& object) {
  auto value = ZIDValueView::of(object);
  return value && !value->isArray() ? value : std::nullopt;
}

// The keys of the fields a stored event of numbers and text is written with, each one byte (the
// fields' numbers are below 16); nothing when a number needs more.
struct ScalarEventKeys {
  uint8_t params, timestamp, previousTimestamp, name, doubleValue, intValue, stringValue;
};

std::optional<ScalarEventKeys> scalarEventKeys() {
  const ZMPBMessageDescriptor &event = kZMPBEventDescriptor, &param = kZMPBEventParamDescriptor;
  constexpr uint32_t kVarint = 0, kFixed64 = 1, kCounted = 2;
  auto key = [](const ZMPBMessageDescriptor& message, uint32_t slot, uint32_t wireType) {
    return (uint64_t{message.fields[slot].tag} << 3) | wireType;
  };
  const uint64_t keys[] = {key(event, ZMPBEvent::params, kCounted),
                           key(event, ZMPBEvent::timestamp_millis, kVarint),
                           key(event, ZMPBEvent::previous_timestamp_millis, kVarint),
                           key(param, ZMPBEventParam::name, kCounted),
                           key(param, ZMPBEventParam::double_value, kFixed64),
                           key(param, ZMPBEventParam::int_value, kVarint),
                           key(param, ZMPBEventParam::string_value, kCounted)};
  for (uint64_t k : keys)
    if (k >= 0x80) return std::nullopt;
  return ScalarEventKeys{uint8_t(keys[0]), uint8_t(keys[1]), uint8_t(keys[2]), uint8_t(keys[3]),
                         uint8_t(keys[4]), uint8_t(keys[5]), uint8_t(keys[6])};
}

inline uint8_t* putBytes(uint8_t* to, const std::string& bytes) {
  to = zmpbPutVarint(to, bytes.size());
  copyShortBytes(to, bytes.data(), bytes.size());
  return to + bytes.size();
}

// The stored event when every parameter holds a number or text (the usual event), in one pass
// over the parameters: each one's message is sized from its value and written after its length,
// then the timestamps; all of it on the stack first and then copied once to the bytes (whose
// capacity the caller keeps from the last event), so that nothing is zeroed or grown on the way.
// False, with the bytes as they were, when any parameter needs the general path or the event
// would not fit on the stack (a rare event of many kilobytes).
bool writeScalarEvent(const Value::Dictionary& parameters, int64_t timestamp, std::optional<int64_t> previous,
                      Data& out) {
  static const std::optional<ScalarEventKeys> kKeys = scalarEventKeys();
  if (!kKeys) return false;
  const ScalarEventKeys& keys = *kKeys;
  // Two timestamps: two keys and two varints of at most ten bytes.
  constexpr size_t kTimestampsRoom = 2 * 11;
  uint8_t buffer[4096];
  uint8_t* to = buffer;
  const uint8_t* const paramsEnd = buffer + sizeof buffer - kTimestampsRoom;
  for (const auto& [name, object] : parameters) {
    const std::optional<ZIDValueView> value = scalarParam(object);
    if (!value) return false;
    // The value read once: its number, or its text.
    const ZIDValueType type = value->valueType();
    uint64_t integer = 0;
    const std::string* text = nullptr;
    size_t valueSize = 1 + 8;  // a double: its key and eight bytes
    if (type == ZIDValueTypeInt64) {
      integer = static_cast<uint64_t>(value->value().integerValue());
      valueSize = 1 + zmpbVarintSize(integer);
    } else if (type == ZIDValueTypeString) {
      text = &value->value().asString();
      valueSize = 1 + zmpbVarintSize(text->size()) + text->size();
    }
    const size_t size = 1 + zmpbVarintSize(name.size()) + name.size() + valueSize;
    // The param's key, its length (at most ten bytes) and the message.
    if (static_cast<size_t>(paramsEnd - to) < 1 + 10 + size) return false;
    *to++ = keys.params;
    to = zmpbPutVarint(to, size);
    *to++ = keys.name;
    to = putBytes(to, name);
    if (type == ZIDValueTypeInt64) {
      *to++ = keys.intValue;
      to = zmpbPutVarint(to, integer);
    } else if (text) {
      *to++ = keys.stringValue;
      to = putBytes(to, *text);
    } else {
      *to++ = keys.doubleValue;
      to = zmpbPutDouble(to, value->value().doubleValue());
    }
  }
  *to++ = keys.timestamp;
  to = zmpbPutVarint(to, static_cast<uint64_t>(timestamp));
  if (previous) {
    *to++ = keys.previousTimestamp;
    to = zmpbPutVarint(to, static_cast<uint64_t>(*previous));
  }
  out.insert(out.end(), buffer, to);
  return true;
}

}  // namespace

Data ZIDEvent::storedEncoding() const {
  Data bytes;
  writeStoredEncoding(bytes);
  return bytes;
}

void ZIDEvent::writeStoredEncoding(Data& bytes) const {
  bytes.clear();
  const std::optional<int64_t> previous =
      previousTimestamp_ > DBL_EPSILON ? std::optional<int64_t>(millis(previousTimestamp_)) : std::nullopt;
  if (writeScalarEvent(parameters(), millis(timestamp_), previous, bytes)) return;
  bytes.reserve(256);
  appendEncodedParameters(name_, parameters(), false, bytes);
  ZMPBFieldWriter out(kZMPBEventDescriptor, bytes);
  out.int64Field(ZMPBEvent::timestamp_millis, millis(timestamp_));
  if (previous) out.int64Field(ZMPBEvent::previous_timestamp_millis, *previous);
}

std::shared_ptr<ZMPBEvent> ZIDEvent::protoEvent() const {
  auto proto = ZMPBEvent::initWithMessageInfo();
  ZMPBSetString(proto.get(), ZMPBEvent::name, name_);
  if (previousTimestamp_ > DBL_EPSILON) {
    ZMPBSetInt64(proto.get(), ZMPBEvent::previous_timestamp_millis, millis(previousTimestamp_));
  }
  ZMPBSetInt64(proto.get(), ZMPBEvent::timestamp_millis, millis(timestamp_));
  Value::Array params;
  appendParameters(name_, parameters(), false, params);
  ZMPBSetArray(proto.get(), ZMPBEvent::params, params);
  return proto;
}

std::shared_ptr<ZIDEvent> ZIDEvent::initWithEventProto(const ZMPBEvent& proto) {
  std::string name = ZMPBGetString(&proto, ZMPBEvent::name).value_or("");
  double timestamp = static_cast<double>(ZMPBGetInt64(&proto, ZMPBEvent::timestamp_millis)) / 1000;
  double previous = static_cast<double>(ZMPBGetInt64(&proto, ZMPBEvent::previous_timestamp_millis)) / 1000;
  Value origin;
  Value::Dictionary parameters;
  for (const auto& param : ZMPBGetMessageArray<ZMPBEventParam>(&proto, ZMPBEvent::params)
                               .value_or(std::vector<std::shared_ptr<ZMPBEventParam>>{})) {
    auto paramName = ZMPBGetString(param.get(), ZMPBEventParam::name);
    if (!paramName) {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 15000, "Ignoring parameter. Parameter name is nil. Event name",
                                                Value(name));
      continue;
    }
    const auto* p = param.get();
    if (*paramName == "_o") {
      auto text = ZMPBGetString(p, ZMPBEventParam::string_value);
      if (!text) {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            2, 15001, "Cannot create an event from event proto. Origin parameter is not a string. Event name",
            Value(name));
        return nullptr;
      }
      origin = Value(*text);
      continue;
    }
    std::shared_ptr<ZIDValue> value;
    if (ZMPBHasField(p, ZMPBEventParam::string_value)) {
      value = ZIDValue::initWithString(Value(ZMPBGetString(p, ZMPBEventParam::string_value).value_or("")));
    } else if (ZMPBHasField(p, ZMPBEventParam::int_value)) {
      value = ZIDValue::initWithInt64(ZMPBGetInt64(p, ZMPBEventParam::int_value));
    } else if (ZMPBHasField(p, ZMPBEventParam::double_value)) {
      value = ZIDValue::initWithDouble(ZMPBGetDouble(p, ZMPBEventParam::double_value));
    }
    if (!value) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          5, 15002,
          "Unknown event parameter type from converting an event proto into ZIDEvent instance. Event param name",
          Value(ZIDParameterNameForLog(Value(*paramName))));
      continue;
    }
    parameters.set(*paramName, ZIDValue::wrap(value));
  }
  return initWithOriginValue(origin, false, name, timestamp, previous, parameters);
}

std::shared_ptr<ZMPBUserAttribute> ZIDUserAttribute::protoUserAttribute() const {
  auto proto = ZMPBUserAttribute::initWithMessageInfo();
  ZMPBSetString(proto.get(), ZMPBUserAttribute::name, name_);
  if (value_ && value_->isDouble()) {
    ZMPBSetDouble(proto.get(), ZMPBUserAttribute::double_value, value_->doubleValue());
  } else if (value_ && value_->isInt64()) {
    ZMPBSetInt64(proto.get(), ZMPBUserAttribute::int_value, value_->int64Value());
  } else if (value_ && value_->isString()) {
    ZMPBSetString(proto.get(), ZMPBUserAttribute::string_value, value_->stringValue());
  }
  ZMPBSetInt64(proto.get(), ZMPBUserAttribute::set_timestamp_millis, static_cast<int64_t>(lastSetTimestamp_ * 1000));
  return proto;
}
