// Conversion of events and user properties to and from their wire messages.
#include <cfloat>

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

// The event's params when every one holds a number or text (the usual event): their size is
// counted first, so that the bytes grow once (with room for `after` more) and each field is put in
// place by the field writer. False, with nothing written, when any parameter needs the general path.
bool appendScalarParameters(const Value::Dictionary& parameters, size_t after, Data& out) {
  const ZMPBMessageDescriptor &event = kZMPBEventDescriptor, &param = kZMPBEventParamDescriptor;
  // Each parameter's value and size, found in the first pass and used again in the second (an
  // event holds at most a few dozen parameters; past these, they are found again).
  constexpr size_t kKept = 32;
  std::optional<ZIDValueView> values[kKept];
  size_t sizes[kKept];
  size_t total = 0, index = 0;
  for (const auto& [name, object] : parameters) {
    const std::optional<ZIDValueView> value = scalarParam(object);
    if (!value) return false;
    const size_t size = scalarParamSize(name, *value);
    if (index < kKept) {
      values[index] = value;
      sizes[index] = size;
    }
    ++index;
    total += ZMPBFieldWriter::countedFieldSize(event, ZMPBEvent::params, size);
  }
  const size_t at = out.size();
  out.reserve(at + total + after);
  out.resize(at + total);
  uint8_t* to = out.data() + at;
  index = 0;
  for (const auto& [name, object] : parameters) {
    const bool kept = index < kKept;
    const ZIDValueView value = kept ? *values[index] : *scalarParam(object);
    const size_t size = kept ? sizes[index] : scalarParamSize(name, value);
    ++index;
    to = ZMPBFieldWriter::putMessageFieldStart(to, event, ZMPBEvent::params, size);
    to = ZMPBFieldWriter::putCountedField(to, param, ZMPBEventParam::name, name.data(), name.size());
    if (value.isDouble()) {
      to = ZMPBFieldWriter::putDoubleField(to, param, ZMPBEventParam::double_value, value.doubleValue());
    } else if (value.isInt64()) {
      to = ZMPBFieldWriter::putInt64Field(to, param, ZMPBEventParam::int_value, value.int64Value());
    } else {
      const std::string& text = value.stringValue();
      to = ZMPBFieldWriter::putCountedField(to, param, ZMPBEventParam::string_value, text.data(), text.size());
    }
  }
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
  // Room for the two timestamps after the params.
  constexpr size_t kTimestamps = 2 * 11;
  if (!appendScalarParameters(parameters(), kTimestamps, bytes)) {
    bytes.clear();
    bytes.reserve(256);
    appendEncodedParameters(name_, parameters(), false, bytes);
  }
  ZMPBFieldWriter out(kZMPBEventDescriptor, bytes);
  out.int64Field(ZMPBEvent::timestamp_millis, millis(timestamp_));
  if (previousTimestamp_ > DBL_EPSILON)
    out.int64Field(ZMPBEvent::previous_timestamp_millis, millis(previousTimestamp_));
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
