// Experiment flag values and audience filter results over their messages.
#include "sdk/measurement/messages/ZMPBMessageHelpers.h"

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBResultData.h"

namespace {

// Builds and reads experiment flags, and looks up audience filter results in packed bit words.
// Reading a flag takes the first value field that is present, while building one checks name and
// value first, reports a refusal to the monitor log, and only then fills a new message. The filter
// lookup needs the same bit in two arrays of the result message. Nothing is kept between calls.
void monitorError(int code, const char* text, const std::string& context = std::string()) {
  ZMPBLogLine line;
  line.channel = ZMPBLogChannel::Monitor;
  line.level = 1;
  line.code = code;
  line.text = text;
  line.context = context;
  ZMPBLog(line);
}

// Id 70 gives word 70 / 64 = 1 and bit 70 % 64 = 6. A missing array or an id past its last word
// reads as false. The id must not be negative, which the caller checks.
bool bitSet(const std::optional<Value::Array>& words, int32_t filterId) {
  size_t index = static_cast<size_t>(filterId) / 64;
  if (!words || index >= words->size()) return false;
  return (((*words)[index].unsignedValue() >> (filterId % 64)) & 1) != 0;
}

}  // namespace

Value ZMPBFlagValue(const ZMPBFlag* flag) {
  if (flag == nullptr) return Value();
  // The tests ask for presence, not for a nonzero value, so an integer set to 0 still wins over a
  // string that is also set.
  if (ZMPBHasField(flag, ZMPBFlag::int_value))
    return Value(static_cast<long long>(ZMPBGetInt64(flag, ZMPBFlag::int_value)));
  if (ZMPBHasField(flag, ZMPBFlag::double_value)) return Value(ZMPBGetDouble(flag, ZMPBFlag::double_value));
  if (ZMPBHasField(flag, ZMPBFlag::string_value)) {
    auto text = ZMPBGetString(flag, ZMPBFlag::string_value);
    return text ? Value(*text) : Value();
  }
  if (ZMPBHasField(flag, ZMPBFlag::bool_value)) return Value(ZMPBGetBool(flag, ZMPBFlag::bool_value));
  return Value();
}

std::shared_ptr<ZMPBFlag> ZMPBFlagWithNameAndValue(const Value& name, const Value& value) {
  if (name.isNull()) {
    monitorError(kZMPBFlagNameNilCode, "Flag name must not be nil");
    return nullptr;
  }
  if (!name.isString()) {
    monitorError(kZMPBFlagNameNotStringCode, "Flag name must be a string", ZMPBClassNameOfValue(name));
    return nullptr;
  }
  if (!value.isNumber() && !value.isString()) {
    monitorError(kZMPBFlagValueInvalidCode, "Flag value is invalid", ZMPBClassNameOfValue(value));
    return nullptr;
  }
  auto flag = ZMPBFlag::initWithBuffer(Data());
  if (flag == nullptr) return nullptr;
  ZMPBSetString(flag.get(), ZMPBFlag::name, name.asString());
  if (value.isString()) {
    ZMPBSetString(flag.get(), ZMPBFlag::string_value, value.asString());
  } else if (value.isReal()) {
    // Reals are split off before the integer branch, so 2.0 stays a floating value instead of
    // becoming the integer 2.
    ZMPBSetDouble(flag.get(), ZMPBFlag::double_value, value.doubleValue());
  } else {
    int64_t number = value.isUnsigned() ? static_cast<int64_t>(value.unsignedValue()) : value.integerValue();
    ZMPBSetInt64(flag.get(), ZMPBFlag::int_value, number);
  }
  return flag;
}

bool ZMPBResultDataFilterResult(const ZMPBResultData* data, int32_t filterId) {
  // A negative id has to stop here: converted to size_t it would be a huge index, and its
  // remainder could be a negative shift count.
  if (data == nullptr || filterId < 0) return false;
  return bitSet(ZMPBGetArray(data, ZMPBResultData::status), filterId) &&
         bitSet(ZMPBGetArray(data, ZMPBResultData::results), filterId);
}
