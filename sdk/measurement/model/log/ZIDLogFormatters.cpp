// Log forms of measurement names and parameter dictionaries.
#include "sdk/measurement/model/log/ZIDLogFormatters.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/Text.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDErrorCode.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Turns event, parameter and user property names, and the values sent with them, into text for the
// log. In debug mode internal names gain their public name and dictionaries are laid out one
// sorted entry per line; otherwise values take the compact one-line form of ZIDObjectDescription.
// The dictionary and array formatters call each other for nested data and fall back to that
// compact form for anything else. The mode is read again on each call, so a change applies to the
// next formatted value.
bool debugMode() { return ZIDMonitor::sharedMonitor()->isDebugModeEnabled(); }

}  // namespace

// Recursive one-line form: an array of 1 and 2 gives "(1, 2)", and a dictionary with a = 1 gives
// "{a = 1;}".
std::string ZIDObjectDescription(const Value& value) {
  if (auto inner = ZIDValue::fromObject(value)) {
    if (inner->isArray()) return ZIDObjectDescription(inner->value());
    return inner->description();
  }
  switch (value.type()) {
    case Value::Type::Array: {
      std::string out = "(";
      bool first = true;
      for (const Value& element : value.asArray()) {
        out += first ? "" : ", ";
        first = false;
        out += ZIDObjectDescription(element);
      }
      return out + ")";
    }
    case Value::Type::Dictionary: {
      std::string out = "{";
      for (const auto& [key, element] : value.asDictionary()) out += key + " = " + ZIDObjectDescription(element) + "; ";
      // Drops the space after the last semicolon; an empty dictionary holds just the brace at this
      // point and must keep it.
      if (out.size() > 1) out.pop_back();
      return out + "}";
    }
    case Value::Type::Null: return "(null)";
    case Value::Type::String:
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return value.stringValue();
    default: return value.description();
  }
}

std::string ZIDInternalNameForLog(const Value& name, const ZIDNameMap& map) {
  if (!name.isString()) return ZIDObjectDescription(name);
  const std::string& text = name.asString();
  // The public analytics class belongs to this library, so it is always present.
  if (text.empty() || map.empty() || text[0] != '_' || !debugMode()) return text;
  // The map runs from public to internal, so the internal name is found by scanning. Several
  // public names may share it: one without the "zodevozo_" prefix wins at once, a prefixed one is
  // kept only as a fallback. With "zodevozo_x" and "x" both mapped to "_x", the result is "x
  // (_x)".
  std::string found;
  for (const auto& [publicName, internalName] : map) {
    if (internalName != text) continue;
    found = publicName;
    if (publicName.rfind("zodevozo_", 0) != 0) break;
  }
  return found.empty() ? text : found + " (" + text + ")";
}

std::string ZIDEventNameForLog(const Value& name) {
  return ZIDInternalNameForLog(name, ZIDPublicToInternalEventNameMap());
}

std::string ZIDParameterNameForLog(const Value& name) {
  return ZIDInternalNameForLog(name, ZIDPublicToInternalParameterNameMap());
}

std::string ZIDUserPropertyNameForLog(const Value& name) {
  // Handled before the map and outside debug mode too: "_exp_a" becomes "experiment_id (_exp_a)".
  if (name.isString() && name.asString().rfind("_exp_", 0) == 0) return "experiment_id (" + name.asString() + ")";
  return ZIDInternalNameForLog(name, ZIDReservedUserPropertyNameMap());
}

std::string ZIDDescriptionForLog(const Value& value) { return ZIDDictionaryDescriptionForLog(value, ""); }

// The indent applies to the braces, and entries sit four spaces deeper. A dictionary directly
// inside another one is printed in the compact form; only arrays open further levels.
std::string ZIDDictionaryDescriptionForLog(const Value& value, const std::string& indent) {
  if (!debugMode() || !value.isDictionary()) return ZIDObjectDescription(value);
  std::vector<std::pair<std::string, std::string>> lines;  // sort key, line
  for (const auto& [key, element] : value.asDictionary()) {
    std::string text;
    auto inner = ZIDValue::fromObject(element);
    if (element.isArray()) {
      text = ZIDArrayDescriptionForLog(element);
    } else if (inner && inner->isArray()) {
      text = ZIDArrayDescriptionForLog(inner->value());
    } else if (key == "_err" && inner && inner->isInt64()) {
      auto names = ZIDErrorCodeNameMap();
      auto found = names.find(inner->int64Value());
      // An error code without a known name is printed as the bare number.
      text = found != names.end() ? found->second + " (" + inner->description() + ")" : inner->description();
    } else {
      text = ZIDObjectDescription(element);
    }
    std::string line = indent + "    " + ZIDParameterNameForLog(Value(key)) + " = " + text + ";\n";
    // The finished line is its own sort key, so entries are ordered by the name shown, not by the
    // internal key.
    lines.emplace_back(line, line);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return Text::caseInsensitiveCompare(a.first, b.first) == OrderedAscending;
  });
  std::string out = indent + "{\n";
  for (const auto& line : lines) out += line.second;
  return out + indent + "}";
}

// Elements are laid out at a fixed indent of four spaces, whatever the depth of the array.
// Elements that are not dictionaries get the compact form without an indent.
std::string ZIDArrayDescriptionForLog(const Value& value) {
  if (!debugMode() || !value.isArray()) return ZIDObjectDescription(value);
  std::string out = "[\n";
  bool first = true;
  for (const Value& element : value.asArray()) {
    if (!first) out += ",\n";
    first = false;
    out += ZIDDictionaryDescriptionForLog(element, "    ");
  }
  return out + "\n    ]";
}
