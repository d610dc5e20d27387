// The message codes whose contexts carry a user's value, and what a line shows of one.
#include "sdk/measurement/model/monitor/ZIDMonitorUserValues.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/foundation/Text.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

struct UserValueContexts {
  int64_t code;
  uint32_t positions;
};

constexpr uint32_t contextAt(int position) { return uint32_t{1} << position; }

// Sorted by code. Every message that hands a caller's value to the monitor is here; a message whose
// caller already leaves the value out with debug mode off (the validator's length warnings, the
// engine's event lines) needs no entry. The table's test walks every message the SDK's sources
// log with contexts: each is here or among those reviewed as carrying no user's value.
constexpr UserValueContexts kUserValueContexts[] = {
    {10010, contextAt(2)},                 // conditional user property set: name, origin, value
    {13011, contextAt(0)},                 // parameter value that is not numeric
    {13012, contextAt(0)},                 // currency code that is not one
    {13014, contextAt(0)},                 // array element that is not a dictionary: the element
    {16003, contextAt(0)},                 // screen class
    {16004, contextAt(0)},                 // screen name
    {22000, contextAt(0)},                 // currency code of a purchase
    {22001, contextAt(0)},                 // value of a purchase
    {23001, contextAt(0)},                 // the query of a deep link that is no campaign
    {23003, contextAt(0)},                 // user activity
    {23006, contextAt(0)},                 // user activity
    {23053, contextAt(1) | contextAt(2)},  // event name, currency code, transaction value
    {23084, contextAt(2)},                 // origin, name, value of a refused user property
    {23085, contextAt(1)},                 // name, value, error
    {23087, contextAt(1)},                 // name, value
    {23103, contextAt(1)},                 // event name, the event with its parameters (three lines)
    {23104, contextAt(1)},
    {23105, contextAt(1)},
    {23204, contextAt(0)},  // a deferred deep link no delegate opened
    {23216, contextAt(0)},  // default event parameters
    {25003, contextAt(0)},  // user property value that is not text
    {25004, contextAt(0)},  // user ID that is not text
    {25042, contextAt(0)},  // consent setting that is neither granted nor denied
    {26001, contextAt(0)},  // text that is no number
    {26002, contextAt(0)},
    {26003, contextAt(0)},
    {31001, contextAt(0)},  // screen name
    {31009, contextAt(0)},  // screen name, screen class
    {31029, contextAt(0)},  // screen name, screen class
    {35001, contextAt(0)},  // value of an unsupported kind
    {35003, contextAt(0)},  // value that is not text
    {35005, contextAt(0)},  // value that is not an array
};

static_assert(std::is_sorted(std::begin(kUserValueContexts), std::end(kUserValueContexts),
                             [](const UserValueContexts& a, const UserValueContexts& b) { return a.code < b.code; }));

std::string countedKind(const char* kind, size_t count, const char* one, const char* many) {
  return std::string("(") + kind + " of " + std::to_string(count) + " " + (count == 1 ? one : many) + ")";
}

}  // namespace

uint32_t ZIDMonitorUserValuePositions(int64_t messageCode) {
  const auto* end = std::end(kUserValueContexts);
  const auto* found = std::lower_bound(std::begin(kUserValueContexts), end, messageCode,
                                       [](const UserValueContexts& entry, int64_t code) { return entry.code < code; });
  return found != end && found->code == messageCode ? found->positions : 0;
}

Value ZIDMonitorUserValueFreeContext(const Value& context) {
  // A measurement value is shown by what it holds.
  if (const ZIDValue* inner = ZIDValue::inObject(context)) return ZIDMonitorUserValueFreeContext(inner->value());
  switch (context.type()) {
    case Value::Type::Null: return context;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return Value("(number)");
    case Value::Type::String:
      return Value(countedKind("text", Text::codePointCount(context.asString()), "character", "characters"));
    case Value::Type::Data: return Value(countedKind("data", context.asData().size(), "byte", "bytes"));
    case Value::Type::Date: return Value("(date)");
    case Value::Type::Array: return Value(countedKind("array", context.asArray().size(), "element", "elements"));
    case Value::Type::Dictionary:
      return Value(countedKind("dictionary", context.asDictionary().size(), "entry", "entries"));
    default: return Value("(object)");
  }
}
