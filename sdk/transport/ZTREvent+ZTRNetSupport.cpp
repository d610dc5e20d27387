// Network-information and event-code values of an event in its custom JSON bytes.
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/foundation/JSONSerialization.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent+ZTRNetSupport.h"
#include "sdk/transport/ZTREvent.h"

namespace {

// The custom bytes as a JSON object: an empty one when there are none, nullopt when they do not parse.
std::optional<Value::Dictionary> readObject(const ZTREvent& event) {
  // Zero-length bytes count as an empty object too, so a first key can be set on an event without
  // custom data.
  if (!event.customBytes() || event.customBytes()->empty()) return Value::Dictionary{};
  try {
    Error error;
    auto object = JSONSerialization::JSONObjectWithData(*event.customBytes(), 0, &error);
    // Valid JSON of another kind, such as an array, is refused as well; callers use the result as
    // a dictionary without checking again.
    if (!object || !object->isDictionary()) {
      ZTRLogDebug("Custom bytes of event %s are not a JSON object", event.eventID().c_str());
      return std::nullopt;
    }
    return object->asDictionary();
  } catch (const std::exception& e) {
    ZTRLogDebug("Reading custom bytes failed: %s", e.what());
    return std::nullopt;
  }
}

// Replaces the custom bytes as a whole. If serialising fails, by error or by exception, the event
// is left with no custom bytes.
void writeObject(ZTREvent& event, const Value::Dictionary& object) {
  try {
    Error error;
    auto data = JSONSerialization::dataWithJSONObject(Value(object), 0, &error);
    if (!data) {
      ZTRLogDebug("Writing custom bytes failed: %s", error.description().c_str());
      event.setCustomBytes(std::nullopt);
      return;
    }
    event.setCustomBytes(std::move(*data));
  } catch (const std::exception& e) {
    ZTRLogDebug("Writing custom bytes failed: %s", e.what());
    event.setCustomBytes(std::nullopt);
  }
}

// Reads, changes and writes back, so the other keys survive. Bytes that do not parse are left as
// they are and the value is not stored.
void putValue(ZTREvent& event, const char* key, Value value) {
  auto object = readObject(event);
  if (!object) return;
  object->set(key, std::move(value));
  writeObject(event, *object);
}

}  // namespace

void setNeedsNetworkConnectionInfoPopulated(ZTREvent& event, bool needs) {
  if (needs) {
    putValue(event, kZTRNeedsNetworkConnectionInfoKey, Value(true));
    return;
  }
  // Clearing the flag keeps only the event code; with no code the flag is simply removed.
  if (!event.customBytes()) return;
  auto object = readObject(event);
  if (!object) return;
  if (const Value* code = object->find(kZTREventCodeInfoKey)) {
    // The new object holds the code alone, so any stored network information goes together with
    // the flag.
    writeObject(event, Value::Dictionary{{kZTREventCodeInfoKey, *code}});
  } else if (object->remove(kZTRNeedsNetworkConnectionInfoKey)) {
    // Written back only when remove reports that the flag was there.
    writeObject(event, *object);
  }
}

bool needsNetworkConnectionInfoPopulated(const ZTREvent& event) {
  if (!event.customBytes()) return false;
  auto object = readObject(event);
  if (!object) return false;
  return (*object)[kZTRNeedsNetworkConnectionInfoKey].boolValue();
}

void setNetworkConnectionInfoData(ZTREvent& event, const std::optional<Data>& data) {
  if (!data) return;
  // JSON has no type for raw bytes, so they travel as base64 text, which networkConnectionInfoData
  // decodes.
  putValue(event, kZTRNetworkConnectionInfoKey, Value(DataUtil::base64Encode(*data)));
}

std::optional<Data> networkConnectionInfoData(const ZTREvent& event) {
  if (!event.customBytes()) return std::nullopt;
  auto object = readObject(event);
  if (!object) return std::nullopt;
  const Value& text = (*object)[kZTRNetworkConnectionInfoKey];
  if (!text.isString()) return std::nullopt;
  return DataUtil::base64Decode(text.asString());
}

void setEventCode(ZTREvent& event, std::optional<int64_t> code) {
  auto object = readObject(event);
  if (!object) return;
  if (code) {
    // Stored as decimal text, 42 as "42", because eventCode accepts a string and nothing else.
    object->set(kZTREventCodeInfoKey, Value(std::to_string(*code)));
  } else {
    object->remove(kZTREventCodeInfoKey);
  }
  writeObject(event, *object);
}

std::optional<int64_t> eventCode(const ZTREvent& event) {
  if (!event.customBytes()) return std::nullopt;
  auto object = readObject(event);
  if (!object) return std::nullopt;
  const Value& text = (*object)[kZTREventCodeInfoKey];
  if (!text.isString() || text.asString().empty()) return std::nullopt;
  const std::string& s = text.asString();
  // strtoll reports a value out of range through errno, which it does not clear on success; hence
  // the reset before the call.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(s.c_str(), &end, 10);
  // The number must reach the end of the text: "12a" stops at the "a" and gives nullopt, as does
  // text without digits.
  if (errno != 0 || end == s.c_str() || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}
