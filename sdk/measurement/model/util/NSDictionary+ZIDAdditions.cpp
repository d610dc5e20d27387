// Query-string encoding and decoding.
#include <vector>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/model/util/NSDictionary+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"

namespace {

// Converts dictionaries to query strings and back. Encoding turns each key and value into text and
// then escapes it; decoding splits the string at "&", splits each piece at its first "=" and
// unescapes both sides. Types do not survive the round trip, since decoding yields only text
// values.
std::string textOf(const Value& value) {
  switch (value.type()) {
    case Value::Type::String:
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return value.stringValue();
    default: return value.description();
  }
}

}  // namespace

std::string zid_queryString(const Value::Dictionary& dictionary) {
  static const CharacterSet allowed = CharacterSet::URLQueryAllowedCharacterSet();
  std::string out;
  for (const auto& [key, value] : dictionary) {
    if (!out.empty()) out += "&";
    out += Text::addingPercentEncoding(key, allowed) + "=" + Text::addingPercentEncoding(textOf(value), allowed);
  }
  return out;
}

Value::Dictionary zid_dictionaryWithHttpArgumentsString(std::string_view string) {
  std::vector<std::string_view> pairs;
  size_t start = 0;
  // "a=1&&b=2" gives "a=1", "" and "b=2", and the loop below skips the empty piece. An empty
  // string gives one empty piece and so an empty dictionary.
  while (true) {
    size_t amp = string.find('&', start);
    pairs.push_back(string.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  Value::Dictionary result;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    std::string_view pair = *it;
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives key "a" with value "b=c".
    size_t eq = pair.find('=');
    std::optional<std::string> key, value;
    if (eq == std::string_view::npos) {
      key = zid_stringByUnescapingFromURLArgument(pair);
      value = std::string();
    } else {
      key = zid_stringByUnescapingFromURLArgument(pair.substr(0, eq));
      value = zid_stringByUnescapingFromURLArgument(pair.substr(eq + 1));
    }
    // Visited backwards, so removing first puts the first occurrence last and makes it win.
    std::string k = key.value_or("");
    // For "a=1&b=2&a=3" the walk sets a to 3 and b to 2, then removes a and sets it to 1.
    result.remove(k);
    // A side that cannot be unescaped counts as empty text, so the pair is still entered.
    result.set(k, Value(value.value_or("")));
  }
  return result;
}
