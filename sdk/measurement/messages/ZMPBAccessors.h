// Typed access to a message's fields by slot index, with the message layer's refusal lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/messages/NANOMessageBase.h"
#include "sdk/measurement/messages/ZMPBMessageClass.h"

// No accessor throws: a refusal logs one line and gives the empty result (false, 0, 0.0, nullopt,
// nullptr) or changes nothing. A slot outside the message counts as a slot of the wrong type.
bool ZMPBHasField(const NANOMessageBase* message, int32_t slot);
void ZMPBClearField(NANOMessageBase* message, int32_t slot);

bool ZMPBGetBool(const NANOMessageBase* message, int32_t slot);
void ZMPBSetBool(NANOMessageBase* message, int32_t slot, bool value);
// Serve int32, uint32 and enum slots.
int32_t ZMPBGetInt32(const NANOMessageBase* message, int32_t slot);
void ZMPBSetInt32(NANOMessageBase* message, int32_t slot, int32_t value);
// Serve int64 and uint64 slots.
int64_t ZMPBGetInt64(const NANOMessageBase* message, int32_t slot);
void ZMPBSetInt64(NANOMessageBase* message, int32_t slot, int64_t value);
double ZMPBGetDouble(const NANOMessageBase* message, int32_t slot);
void ZMPBSetDouble(NANOMessageBase* message, int32_t slot, double value);

// nullopt when unset or when the bytes are not UTF-8. Setting nullopt clears the field.
std::optional<std::string> ZMPBGetString(const NANOMessageBase* message, int32_t slot);
// The same value read where it lies: valid while the message (or a view of its tree) lives and the
// field is not changed.
std::optional<std::string_view> ZMPBGetStringView(const NANOMessageBase* message, int32_t slot);
void ZMPBSetString(NANOMessageBase* message, int32_t slot, std::optional<std::string_view> value);

// An object of `messageClass` with the submessage's value, or nullptr. Message objects of this
// layer hand out views: the object reads the submessage where it lies, keeps the parent's records
// alive, and takes a copy of its own only when it is changed (as the parent does when it is changed
// while a view reads it), so that it behaves as a copy.
std::shared_ptr<NANOMessageBase> ZMPBGetMessage(const NANOMessageBase* message, int32_t slot,
                                                const ZMPBMessageClass& messageClass);
// Stores a copy of `value`'s record; nullptr leaves the field cleared. A value of another message
// than the field's is refused.
void ZMPBSetMessage(NANOMessageBase* message, int32_t slot, const NANOMessageBase* value);

// The elements as values: numbers, strings, data, and message objects (Value objects of
// NANOMessageBase, made with `elementClass`; views as ZMPBGetMessage gives). nullopt when refused.
std::optional<Value::Array> ZMPBGetArray(const NANOMessageBase* message, int32_t slot,
                                         const ZMPBMessageClass* elementClass = nullptr);
// Replaces all elements; nullopt or an empty array leaves the field empty. Message elements are
// Value objects of NANOMessageBase (see ZMPBMessageValue). The field is either fully replaced or
// left empty.
void ZMPBSetArray(NANOMessageBase* message, int32_t slot, const std::optional<Value::Array>& array);

// The platform class name of a value ("NSNumber", "NSString", "ZMPBEvent", ...), as refusal lines show it.
std::string ZMPBClassNameOfValue(const Value& value);

// A message object as an array element.
inline Value ZMPBMessageValue(const std::shared_ptr<NANOMessageBase>& message) { return Value::object(message); }

template <class T> std::shared_ptr<T> ZMPBGetMessage(const NANOMessageBase* message, int32_t slot) {
  return std::static_pointer_cast<T>(ZMPBGetMessage(message, slot, T::messageClass()));
}

// The message elements of a repeated message field as ZMPBGetArray gives them, without wrapping
// each in a Value.
std::optional<std::vector<std::shared_ptr<NANOMessageBase>>>
ZMPBGetMessageObjects(const NANOMessageBase* message, int32_t slot, const ZMPBMessageClass& elementClass);

// The element records of a repeated field as the two functions around it read them (a NULL
// element is logged and stays in the list; a field of another type than message has none), or
// nullopt when refused.
std::optional<ZMPBElementRecords> ZMPBGetElementRecords(const NANOMessageBase* message, int32_t slot);

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> ZMPBGetMessageArray(const NANOMessageBase* message, int32_t slot) {
  auto elements = ZMPBGetElementRecords(message, slot);
  if (!elements) return std::nullopt;
  std::vector<std::shared_ptr<T>> out;
  T::appendObjects(*elements, out);
  return out;
}

template <class T>
void ZMPBSetMessageArray(NANOMessageBase* message, int32_t slot, const std::vector<std::shared_ptr<T>>& elements) {
  Value::Array values;
  values.reserve(elements.size());
  for (const auto& element : elements) values.push_back(ZMPBMessageValue(element));
  ZMPBSetArray(message, slot, values);
}
