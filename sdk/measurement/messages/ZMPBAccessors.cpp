// Typed field accessors over message objects, with their type checks and failure lines.
#include "sdk/measurement/messages/ZMPBAccessors.h"

#include <cstdlib>
#include <cstring>

#include "platform/foundation/Text.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBLowLevel.h"
#include "sdk/measurement/messages/ZMPBMessageObject.h"
#include "sdk/measurement/messages/ZMPBRecordLayout.h"

namespace {

// Enum, Int32 and UInt32 fields share one pair of accessors because each is read as the low 32
// bits of a 64-bit cell. ZMPBGetInt32 on a UInt32 field holding 4294967295 therefore returns -1.
constexpr uint32_t kInt32Kinds = kZMPBTypeEnum | kZMPBTypeInt32 | kZMPBTypeUInt32;
constexpr uint32_t kInt64Kinds = kZMPBTypeInt64 | kZMPBTypeUInt64;

// Prefers the description the object carries and looks it up by the record's name only without
// one. The result may be NULL; code that uses it untested relies on fieldFlags having accepted the
// slot first.
const ZMPBMessageDescriptor* descriptorOf(const NANOMessageBase* message, const MessageInfo* record) {
  if (const ZMPBMessageDescriptor* descriptor = message->messageDescriptor()) return descriptor;
  return ZMPBMessageDescriptorNamed(record->name);
}

// The record of an initialized message, or NULL after logging the operation's not-initialized line.
// A setter passes `toChange`: it gets a record no other object reads (see mutableMessageInfo).
MessageInfo* recordOf(const NANOMessageBase* message, const char* operation, NANOMessageBase* toChange = nullptr) {
  MessageInfo* record = message != nullptr ? message->messageInfo() : nullptr;
  // `toChange` is the same object as `message`, passed again without const. The record it yields
  // is tested again below, so a NULL from mutableMessageInfo is refused like an uninitialized
  // message.
  if (record != nullptr && record->slots != nullptr && toChange != nullptr) record = toChange->mutableMessageInfo();
  if (record == nullptr || record->slots == nullptr) {
    ZMPBSystemLog(zmpbFormat("ProtocolBuffer message hasn't been initialized. %s can't be performed", operation));
    return nullptr;
  }
  return record;
}

// The slot's flag word; 0 for a slot the message does not have, so that every type test refuses it.
uint32_t fieldFlags(const NANOMessageBase* message, const MessageInfo* record, int32_t slot) {
  // A negative slot must be refused before the cast to unsigned and before it is used as an index.
  // The slot count comes from the description, as the record itself holds none.
  if (record->flags == nullptr || slot < 0) return 0;
  const ZMPBMessageDescriptor* descriptor = descriptorOf(message, record);
  if (descriptor == nullptr || static_cast<uint32_t>(slot) >= descriptor->slotCount) return 0;
  return record->flags[slot];
}

// The record when the slot is a singular field of one of `kinds`; else logs the wrong-type line.
MessageInfo* singularSlot(const NANOMessageBase* message, int32_t slot, uint32_t kinds, const char* operation,
                          const char* typeName, NANOMessageBase* toChange = nullptr) {
  MessageInfo* record = recordOf(message, operation);
  if (record == nullptr) return nullptr;
  uint32_t flags = fieldFlags(message, record, slot);
  // The repeated bit needs its own test because the type bit alone can match. A repeated Int32
  // slot has flags 0x88, and 0x88 & kInt32Kinds (0x1C0) is 0x80, yet the slot points to a
  // MessageArray and not to a number cell.
  if ((flags & kinds) == 0 || zmpbIsRepeated(flags)) {
    ZMPBSystemLog(zmpbFormat("<Nano/Failure> Field type isn't a scalar %s. Message: %s, field ID: %d", typeName,
                             record->name, slot));
    return nullptr;
  }
  // Checked first on the shared record, so that a refused change copies nothing.
  return toChange != nullptr ? recordOf(message, operation, toChange) : record;
}

// The record when the slot is a singular field of one of `kinds`, checked without a line: NULL when
// a check fails or the message carries no description, for singularSlot to look further and log.
inline MessageInfo* readableRecord(const NANOMessageBase* message, int32_t slot, uint32_t kinds) {
  if (message == nullptr) return nullptr;
  MessageInfo* record = message->messageInfo();
  const ZMPBMessageDescriptor* descriptor = message->messageDescriptor();
  // There is no separate test for a negative slot: -1 cast to unsigned is 4294967295, which is not
  // below the slot count.
  if (record == nullptr || record->slots == nullptr || record->flags == nullptr || descriptor == nullptr ||
      static_cast<uint32_t>(slot) >= descriptor->slotCount) {
    return nullptr;
  }
  uint32_t flags = record->flags[slot];
  return (flags & kinds) != 0 && !zmpbIsRepeated(flags) ? record : nullptr;
}

// The record to read when the slot is a singular field of one of `kinds`; else logs the refusal.
inline MessageInfo* singularSlotToRead(const NANOMessageBase* message, int32_t slot, uint32_t kinds,
                                       const char* operation, const char* typeName) {
  // The quick check settles the usual read. On NULL, singularSlot repeats the checks with the
  // description looked up by name, so a message that carries none can still be read, and a real
  // refusal gets its log line.
  if (MessageInfo* record = readableRecord(message, slot, kinds)) return record;
  return singularSlot(message, slot, kinds, operation, typeName);
}

// The record to change when the slot is a singular field of one of `kinds`; else logs the wrong-type line.
MessageInfo* singularSlotToChange(NANOMessageBase* message, int32_t slot, uint32_t kinds, const char* operation,
                                  const char* typeName) {
  // Passing `message` twice makes singularSlot hand back the unshared record. Setters must write
  // through that record, since one fetched earlier may still be read by other objects.
  return singularSlot(message, slot, kinds, operation, typeName, message);
}

// The record when the slot is a repeated field; else logs the not-repeated line.
MessageInfo* repeatedSlot(const NANOMessageBase* message, int32_t slot, const char* operation,
                          NANOMessageBase* toChange = nullptr) {
  MessageInfo* record = recordOf(message, operation);
  if (record == nullptr) return nullptr;
  if (!zmpbIsRepeated(fieldFlags(message, record, slot))) {
    ZMPBSystemLog(
        zmpbFormat("<Nano/Failure> Field type isn't REPEATED. Message: %s, field ID: %d", record->name, slot));
    return nullptr;
  }
  return toChange != nullptr ? recordOf(message, operation, toChange) : record;
}

// The slot of a singular scalar or string field, made to point at the record's own cell when it is
// unset, so that setting a value allocates nothing.
void** settableSlot(const NANOMessageBase* message, MessageInfo* record, int32_t slot) {
  // Call it only after singularSlotToChange has accepted the slot: the description is used here
  // without a NULL test. A slot already set keeps its cell, and the caller overwrites the value in
  // place.
  void** value = &record->slots[slot];
  if (*value == nullptr) {
    const ZMPBMessageDescriptor* descriptor = descriptorOf(message, record);
    *value = zmpbTakeCell(record, descriptor->slotCount, static_cast<uint32_t>(slot));
  }
  return value;
}

// Freeing goes through the message's own function, which knows the slot's type. A class that
// supplies none leaves the slot as it was.
void clearSlot(NANOMessageBase* message, MessageInfo* record, int32_t slot) {
  if (auto dealloc = message->deallocMessageFieldFn()) dealloc(record, static_cast<uint32_t>(slot));
}

const char* missingInitializerLine() {
  return "<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: %s";
}

// The view points into the record's own bytes, so it holds only while they stay in place. Text
// that is not valid UTF-8 reads as unset, while an empty string, which still has a buffer, gives
// an empty view and not nullopt.
std::optional<std::string_view> stringViewFrom(const MessageString* string) {
  if (string == nullptr || string->bytes == nullptr) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(string->bytes), string->length);
  if (!Text::isValidUTF8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> stringFrom(const MessageString* string) {
  auto text = stringViewFrom(string);
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// Supplies the type name for the refusal lines of storeElement. Booleans, integers and reals all
// count as NSNumber, and a message object gives its prefixed name, such as ZMPBMeasurementBatch.
std::string ZMPBClassNameOfValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "NSNull";
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return "NSNumber";
    case Value::Type::String: return "NSString";
    case Value::Type::Data: return "NSData";
    case Value::Type::Date: return "NSDate";
    case Value::Type::Array: return "NSArray";
    case Value::Type::Dictionary: return "NSDictionary";
    case Value::Type::Object:
      if (auto object = value.asObject<NANOMessageBase>()) return std::string("ZMPB") + object->messageID();
      return "NSObject";
  }
  return "NSObject";
}

namespace {

// An object of `messageClass` for `record`, a record held by `message`: a view of it when the
// message shares its tree, else a copy.
std::shared_ptr<NANOMessageBase> makeObject(const ZMPBMessageClass* messageClass, MessageInfo* record,
                                            const NANOMessageBase* message) {
  // A NULL class arrives here when ZMPBGetArray reads a message field without an `elementClass`.
  // Each element then logs this line and is skipped, and the array comes back without it.
  if (messageClass == nullptr || messageClass->initWithMessageInfo == nullptr) {
    ZMPBSystemLog(zmpbFormat(missingInitializerLine(), messageClass != nullptr ? messageClass->className : "(null)"));
    return nullptr;
  }
  if (messageClass->viewOfMessageInfo != nullptr) {
    // A view needs a tree to keep alive, as the record would otherwise go away with its message.
    // With no tree, the class falls back to initWithMessageInfo even if it can make views.
    if (ZMPBRecordTree* tree = message->recordTree()) return messageClass->viewOfMessageInfo(record, tree);
  }
  return messageClass->initWithMessageInfo(record);
}

// The description of the message a message-typed slot holds.
const ZMPBMessageDescriptor* fieldMessage(const NANOMessageBase* message, const MessageInfo* record, int32_t slot) {
  // The slot is not range-checked here, so callers pass one that fieldFlags has already accepted.
  const ZMPBMessageDescriptor* descriptor = descriptorOf(message, record);
  return descriptor != nullptr ? descriptor->fields[slot].message : nullptr;
}

// Messages are matched by name and not by C++ class. `value` must not be null, and an unknown
// expected message counts as a mismatch, so nothing is stored in a field whose description is
// missing.
bool sameMessage(const NANOMessageBase* value, const ZMPBMessageDescriptor* expected) {
  return value->messageInfo() != nullptr && expected != nullptr && value->messageID() != nullptr &&
         strcmp(value->messageID(), expected->name) == 0;
}

Value elementValue(uint32_t flags, void* element, const ZMPBMessageClass* elementClass, const NANOMessageBase* message,
                   bool* skip) {
  *skip = false;
  // Only the low byte of the cell decides, as in ZMPBGetBool: a cell of 0x100 reads as false and
  // 0x101 as true.
  if (flags & kZMPBTypeBool) return Value((*static_cast<const uint64_t*>(element) & 0xFF) != 0);
  if (flags & kZMPBTypeInt32) return Value(static_cast<int32_t>(*static_cast<const uint64_t*>(element)));
  // Unlike ZMPBGetInt32, array elements keep their signedness: a cell of 0xFFFFFFFF becomes
  // 4294967295 here but -1 in an Int32 or Enum field.
  if (flags & kZMPBTypeUInt32) return Value(static_cast<uint32_t>(*static_cast<const uint64_t*>(element)));
  if (flags & kZMPBTypeInt64) return Value(static_cast<long long>(*static_cast<const uint64_t*>(element)));
  if (flags & kZMPBTypeUInt64) return Value(static_cast<unsigned long long>(*static_cast<const uint64_t*>(element)));
  if (flags & kZMPBTypeFloat) return Value(*static_cast<const float*>(element));
  if (flags & kZMPBTypeDouble) return Value(*static_cast<const double*>(element));
  if (flags & kZMPBTypeEnum) return Value(static_cast<int32_t>(*static_cast<const uint64_t*>(element)));
  if (flags & kZMPBTypeString) {
    // An element with invalid UTF-8 is dropped, so the result can be shorter than the stored array
    // and later elements move down. Positions in the two must not be matched up.
    auto text = stringFrom(static_cast<const MessageString*>(element));
    *skip = !text.has_value();
    return text ? Value(*text) : Value();
  }
  if (flags & kZMPBTypeBytes) {
    auto* string = static_cast<const MessageString*>(element);
    const uint8_t* bytes = string->bytes;
    // Bytes without a buffer become empty Data and are not skipped, so a bytes element keeps its
    // place where a broken string would lose it.
    return Value(bytes != nullptr ? Data(bytes, bytes + string->length) : Data());
  }
  if (flags & kZMPBTypeMessage) {
    auto object = makeObject(elementClass, static_cast<MessageInfo*>(element), message);
    *skip = object == nullptr;
    return ZMPBMessageValue(object);
  }
  ZMPBSystemLog(
      zmpbFormat("<ERROR> Unable to convert byte data to an ObjC object. Unknown type. %d", static_cast<int>(flags)));
  *skip = true;
  return Value();
}

// The cell is a heap block of its own that passes to the array. Its size must match the read in
// elementValue: 8 bytes for integers, booleans and doubles, 4 for floats.
bool storeNumberCell(void** target, size_t size, const void* value) {
  *target = malloc(size);
  if (*target == nullptr) return false;
  memcpy(*target, value, size);
  return true;
}

// Stores one array element into a fresh element slot; logs and fails on a value of the wrong kind.
bool storeElement(uint32_t flags, const Value& value, void** target, const ZMPBMessageDescriptor* elementMessage) {
  // Returns false so that a branch can log and fail in one statement. ZMPBSetArray then drops the
  // whole array.
  auto refuse = [&](const char* kind, const char* expected) {
    ZMPBSystemLog(zmpbFormat("<ERROR> Invalid object type. %s fields expect %s. Type: %s", kind, expected,
                             ZMPBClassNameOfValue(value).c_str()));
    return false;
  };
  // Takes the low 32 bits from whichever form the number has: -1 and 4294967295 both give
  // 0xFFFFFFFF. The cell is widened with zeros, and an Int32 read cuts it back to -1.
  auto unsigned32 = [&]() {
    return value.isUnsigned() ? static_cast<uint32_t>(value.unsignedValue())
                              : static_cast<uint32_t>(value.integerValue());
  };
  if (flags & kZMPBTypeBool) {
    if (!value.isNumber()) return refuse("Boolean", "NSNumber");
    uint64_t cell = value.boolValue() ? 1 : 0;
    return storeNumberCell(target, sizeof(cell), &cell);
  }
  if (flags & (kZMPBTypeInt32 | kZMPBTypeUInt32)) {
    if (!value.isNumber()) return refuse("Int32", "NSNumber");
    uint64_t cell = unsigned32();
    return storeNumberCell(target, sizeof(cell), &cell);
  }
  if (flags & kInt64Kinds) {
    if (!value.isNumber()) return refuse("Int64", "NSNumber");
    // The unsigned form is read apart because values above the signed maximum have no signed
    // counterpart. A negative number keeps its two's complement bits, so -1 is stored as all ones
    // and reads back as -1.
    uint64_t cell = value.isUnsigned() ? value.unsignedValue() : static_cast<uint64_t>(value.integerValue());
    return storeNumberCell(target, sizeof(cell), &cell);
  }
  if (flags & kZMPBTypeFloat) {
    if (!value.isNumber()) return refuse("Float", "NSNumber");
    float cell = static_cast<float>(value.doubleValue());
    return storeNumberCell(target, sizeof(cell), &cell);
  }
  if (flags & kZMPBTypeDouble) {
    if (!value.isNumber()) return refuse("Double", "NSNumber");
    double cell = value.doubleValue();
    return storeNumberCell(target, sizeof(cell), &cell);
  }
  if (flags & kZMPBTypeEnum) {
    if (!value.isNumber()) return refuse("Enum", "NSNumber");
    uint64_t cell = unsigned32();
    return storeNumberCell(target, sizeof(cell), &cell);
  }
  if (flags & kZMPBTypeString) {
    if (!value.isString()) return refuse("String", "NSString");
    *target = zmpbNewString();
    // The new string is in the element slot before its bytes are copied, so when the copy fails
    // the clearSlot call in ZMPBSetArray can still reach it.
    return *target != nullptr && ZMPBCopyNSString(value, static_cast<MessageString*>(*target));
  }
  if (flags & kZMPBTypeBytes) {
    if (!value.isData()) return refuse("Bytes", "NSData");
    *target = zmpbNewString();
    return *target != nullptr && ZMPBCopyNSData(value, static_cast<MessageString*>(*target));
  }
  if (flags & kZMPBTypeMessage) {
    auto object = value.asObject<NANOMessageBase>();
    // An element of another message would not fit the field's slots when encoded or freed.
    if (object == nullptr || !sameMessage(object.get(), elementMessage)) {
      return refuse("Message", "NANOMessageBase");
    }
    auto copy = object->copyMessageInfoFn();
    // The array gets the record made by the copy function and not the caller's, so the object
    // passed in keeps ownership of its own.
    return copy != nullptr && copy(reinterpret_cast<MessageInfo**>(target), object->messageInfo()) != 0;
  }
  ZMPBSystemLog(
      zmpbFormat("<ERROR> Unable to convert ObjC object to byte data. Unknown type. %d", static_cast<int>(flags)));
  return false;
}

}  // namespace

bool ZMPBHasField(const NANOMessageBase* message, int32_t slot) {
  MessageInfo* record = message != nullptr ? message->messageInfo() : nullptr;
  if (record == nullptr || record->slots == nullptr) {
    ZMPBSystemLog(zmpbFormat(
        "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name %s",
        message != nullptr && message->messageID() != nullptr ? message->messageID() : "(null)"));
    return false;
  }
  const ZMPBMessageDescriptor* descriptor = descriptorOf(message, record);
  if (slot < 0 || descriptor == nullptr || static_cast<uint32_t>(slot) >= descriptor->slotCount) return false;
  // A repeated field counts as present even with no elements, because its slot holds a
  // MessageArray at all times.
  if (record->flags != nullptr && zmpbIsRepeated(record->flags[slot])) return true;
  // Presence is the pointer and not the value: an integer set to 0 has a cell and counts as set,
  // though its getter returns the same 0 as for an unset field.
  return record->slots[slot] != nullptr;
}

void ZMPBClearField(NANOMessageBase* message, int32_t slot) {
  // No type is tested, so singular and repeated fields both clear here. The record is unshared
  // first, which leaves the value in place for other objects reading the old one.
  MessageInfo* record = recordOf(message, "ClearField", message);
  if (record == nullptr) return;
  clearSlot(message, record, slot);
}

bool ZMPBGetBool(const NANOMessageBase* message, int32_t slot) {
  MessageInfo* record = singularSlotToRead(message, slot, kZMPBTypeBool, "GetBool", "BOOL");
  // Refused and unset fields both read as false. A caller that must tell an unset field from a
  // stored false asks ZMPBHasField.
  if (record == nullptr || record->slots[slot] == nullptr) return false;
  return (*static_cast<const uint64_t*>(record->slots[slot]) & 0xFF) != 0;
}

void ZMPBSetBool(NANOMessageBase* message, int32_t slot, bool value) {
  MessageInfo* record = singularSlotToChange(message, slot, kZMPBTypeBool, "SetBool", "BOOL");
  if (record != nullptr) ZMPBSetUInt32Cell(settableSlot(message, record, slot), value ? 1 : 0);
}

int32_t ZMPBGetInt32(const NANOMessageBase* message, int32_t slot) {
  MessageInfo* record = singularSlotToRead(message, slot, kInt32Kinds, "GetInt32", "INT32");
  if (record == nullptr || record->slots[slot] == nullptr) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const uint64_t*>(record->slots[slot])));
}

void ZMPBSetInt32(NANOMessageBase* message, int32_t slot, int32_t value) {
  MessageInfo* record = singularSlotToChange(message, slot, kInt32Kinds, "SetInt32", "INT32");
  if (record != nullptr) ZMPBSetUInt32Cell(settableSlot(message, record, slot), static_cast<uint32_t>(value));
}

int64_t ZMPBGetInt64(const NANOMessageBase* message, int32_t slot) {
  MessageInfo* record = singularSlotToRead(message, slot, kInt64Kinds, "GetInt64", "INT64");
  if (record == nullptr || record->slots[slot] == nullptr) return 0;
  // UInt64 fields come through here too, so a stored value above the signed maximum reads as
  // negative: 18446744073709551615 gives -1. Casting the result back to unsigned restores it.
  return static_cast<int64_t>(*static_cast<const uint64_t*>(record->slots[slot]));
}

void ZMPBSetInt64(NANOMessageBase* message, int32_t slot, int64_t value) {
  MessageInfo* record = singularSlotToChange(message, slot, kInt64Kinds, "SetInt64", "INT64");
  if (record != nullptr) ZMPBSetUInt64Cell(settableSlot(message, record, slot), static_cast<uint64_t>(value));
}

double ZMPBGetDouble(const NANOMessageBase* message, int32_t slot) {
  // Float fields are refused here, since their cells are read as float and not as double.
  MessageInfo* record = singularSlotToRead(message, slot, kZMPBTypeDouble, "GetDouble", "DOUBLE");
  if (record == nullptr || record->slots[slot] == nullptr) return 0.0;
  return *static_cast<const double*>(record->slots[slot]);
}

void ZMPBSetDouble(NANOMessageBase* message, int32_t slot, double value) {
  MessageInfo* record = singularSlotToChange(message, slot, kZMPBTypeDouble, "SetDouble", "DOUBLE");
  if (record != nullptr) ZMPBSetDoubleCell(settableSlot(message, record, slot), value);
}

std::optional<std::string> ZMPBGetString(const NANOMessageBase* message, int32_t slot) {
  MessageInfo* record = singularSlotToRead(message, slot, kZMPBTypeString, "GetString", "STRING");
  // nullopt stands for a refused slot, an unset field and invalid UTF-8 alike; only the refusal
  // writes a line here.
  if (record == nullptr) return std::nullopt;
  return stringFrom(static_cast<const MessageString*>(record->slots[slot]));
}

std::optional<std::string_view> ZMPBGetStringView(const NANOMessageBase* message, int32_t slot) {
  MessageInfo* record = singularSlotToRead(message, slot, kZMPBTypeString, "GetString", "STRING");
  if (record == nullptr) return std::nullopt;
  return stringViewFrom(static_cast<const MessageString*>(record->slots[slot]));
}

void ZMPBSetString(NANOMessageBase* message, int32_t slot, std::optional<std::string_view> value) {
  MessageInfo* record = singularSlotToChange(message, slot, kZMPBTypeString, "SetString", "STRING");
  if (record == nullptr) return;
  // nullopt unsets the field, while an empty string is stored and leaves the field set.
  if (!value) {
    clearSlot(message, record, slot);
    return;
  }
  auto* string = static_cast<MessageString*>(*settableSlot(message, record, slot));
  zmpbMarkMixed(record);  // the new bytes are on the heap
  // The cell is reused, so its old bytes must be released before ZMPBCopyText puts new ones in
  // their place.
  ZMPBFreeString(string);
  ZMPBCopyText(*value, string);
}

std::shared_ptr<NANOMessageBase> ZMPBGetMessage(const NANOMessageBase* message, int32_t slot,
                                                const ZMPBMessageClass& messageClass) {
  MessageInfo* record = singularSlotToRead(message, slot, kZMPBTypeMessage, "GetMessage", "MESSAGE");
  if (record == nullptr || record->slots[slot] == nullptr) return nullptr;
  return makeObject(&messageClass, static_cast<MessageInfo*>(record->slots[slot]), message);
}

void ZMPBSetMessage(NANOMessageBase* message, int32_t slot, const NANOMessageBase* value) {
  MessageInfo* record = singularSlotToChange(message, slot, kZMPBTypeMessage, "SetMessage", "MESSAGE");
  if (record == nullptr) return;
  // The old value goes before the new one is checked. A refused message or a failed copy therefore
  // leaves the field unset and does not bring the old value back.
  clearSlot(message, record, slot);
  if (value == nullptr) return;
  // A record of another message would not fit the field's slots when encoded or freed.
  if (!sameMessage(value, fieldMessage(message, record, slot))) {
    ZMPBSystemLog(zmpbFormat("<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: ZMPB%s",
                             value->messageID() != nullptr ? value->messageID() : "(null)"));
    return;
  }
  auto copy = value->copyMessageInfoFn();
  if (copy == nullptr) return;
  MessageInfo* fresh = nullptr;
  if (!copy(&fresh, value->messageInfo())) {
    // A failed copy may leave a partly built record in `fresh`. The field's description is known
    // to exist here, because sameMessage has just matched against it.
    fieldMessage(message, record, slot)->functions->freeMessageInfo(fresh);
    return;
  }
  // The copy is a separate record, not part of the tree this record may have been decoded into, so
  // the record is marked before it takes the pointer.
  zmpbMarkMixed(record);
  record->slots[slot] = fresh;
}

namespace {

// Calls `each` with every element of a repeated field as ZMPBGetArray reads it; false when refused.
template <class Each>
bool forEachElement(const NANOMessageBase* message, int32_t slot, uint32_t* flags, uint32_t* count, Each each) {
  // `flags` and `count` are written only when the field is accepted. `count` is the stored total,
  // NULL elements included: with three elements and the second NULL, `each` runs twice and `count`
  // is 3.
  MessageInfo* record = repeatedSlot(message, slot, "GetArray");
  if (record == nullptr) return false;
  auto* array = static_cast<const MessageArray*>(record->slots[slot]);
  if (array == nullptr) {
    ZMPBSystemLog("<ERROR> Repeated field should have been allocated");
    return false;
  }
  *flags = record->flags[slot];
  *count = array->elements != nullptr ? array->total : 0;
  for (uint32_t i = 0; i < *count; ++i) {
    void* element = array->elements[i];
    if (element == nullptr) {
      ZMPBSystemLog("<ERROR> Unable to convert NULL data to an ObjC object");
      continue;
    }
    each(element);
  }
  return true;
}

}  // namespace

std::optional<Value::Array> ZMPBGetArray(const NANOMessageBase* message, int32_t slot,
                                         const ZMPBMessageClass* elementClass) {
  Value::Array out;
  uint32_t flags = 0, count = 0;
  bool read = forEachElement(message, slot, &flags, &count, [&](void* element) {
    // The count is known only once the walk has begun, so space is reserved at the first element,
    // and an empty field allocates nothing.
    if (out.empty()) out.reserve(count);
    bool skip = false;
    Value value = elementValue(flags, element, elementClass, message, &skip);
    if (!skip) out.push_back(std::move(value));
  });
  // nullopt means the field was refused; a repeated field with no elements gives an empty array.
  if (!read) return std::nullopt;
  return out;
}

std::optional<ZMPBElementRecords> ZMPBGetElementRecords(const NANOMessageBase* message, int32_t slot) {
  uint32_t flags = 0, count = 0;
  // The walk does nothing with the elements but runs the same checks and logs the same lines for
  // NULL ones as ZMPBGetArray.
  bool read = forEachElement(message, slot, &flags, &count, [](void*) {});
  if (!read) return std::nullopt;
  ZMPBElementRecords elements;
  if (!(flags & kZMPBTypeMessage) || count == 0) return elements;  // only message elements are objects
  // The pointers are lent from the message's own array and may include NULLs. They hold while the
  // message, or the tree passed along with them, keeps the record unchanged.
  elements.records = static_cast<const MessageArray*>(message->messageInfo()->slots[slot])->elements;
  elements.count = count;
  elements.tree = message->recordTree();
  return elements;
}

std::optional<std::vector<std::shared_ptr<NANOMessageBase>>>
ZMPBGetMessageObjects(const NANOMessageBase* message, int32_t slot, const ZMPBMessageClass& elementClass) {
  auto elements = ZMPBGetElementRecords(message, slot);
  if (!elements) return std::nullopt;
  std::vector<std::shared_ptr<NANOMessageBase>> out;
  // A class with appendObjects builds its objects in one call and gets the list as it stands, NULL
  // entries included. Otherwise the loop below skips those entries itself.
  if (elementClass.appendObjects != nullptr) {
    elementClass.appendObjects(*elements, out);
    return out;
  }
  for (uint32_t i = 0; i < elements->count; ++i) {
    if (elements->records[i] == nullptr) continue;
    if (auto object = makeObject(&elementClass, static_cast<MessageInfo*>(elements->records[i]), message))
      out.push_back(std::move(object));
  }
  return out;
}

void ZMPBSetArray(NANOMessageBase* message, int32_t slot, const std::optional<Value::Array>& values) {
  // The record comes back unshared, so the array must be taken from it and not from a record read
  // earlier, which other objects may still use.
  MessageInfo* record = repeatedSlot(message, slot, "SetArray", message);
  if (record == nullptr) return;
  auto* array = static_cast<MessageArray*>(record->slots[slot]);
  if (array == nullptr) {
    ZMPBSystemLog("<ERROR> Repeated field should have been allocated");
    return;
  }
  // `array` is used again after this call, so the message's dealloc function must empty a repeated
  // slot but leave its MessageArray in place. nullopt and an empty list both stop here with the
  // field empty.
  clearSlot(message, record, slot);
  if (!values || values->empty()) return;
  // `total` has 32 bits, so a longer list is not cut down but leaves the field empty.
  if (values->size() > UINT32_MAX) return;
  zmpbMarkMixed(record);
  // Zeroed pointers matter when a later element fails: the slots not yet reached are NULL and not
  // garbage when clearSlot walks the array.
  array->elements = static_cast<void**>(calloc(values->size(), sizeof(void*)));
  // The total is set before any element is stored, so that clearing after a failure covers the
  // elements stored so far. `filled` stays 0, as only a decode counts with it.
  array->total = static_cast<uint32_t>(values->size());
  array->filled = 0;
  uint32_t flags = record->flags[slot];
  const ZMPBMessageDescriptor* elementMessage =
      (flags & kZMPBTypeMessage) ? fieldMessage(message, record, slot) : nullptr;
  for (size_t i = 0; i < values->size(); ++i) {
    bool stored;
    if (array->elements == nullptr) {
      ZMPBSystemLog("<ERROR> Unable to set NULL data to an ObjC object");
      stored = false;
    } else {
      stored = storeElement(flags, (*values)[i], &array->elements[i], elementMessage);
    }
    if (!stored) {
      // The array is stored whole or not at all. Setting 1, "a", 3 on an Int32 field stores the 1,
      // refuses the string and ends with an empty field.
      clearSlot(message, record, slot);
      return;
    }
  }
}
