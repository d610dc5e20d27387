// Property lists through libplist, with the conversions to and from values done here.
#include "platform/foundation/PropertyListSerialization.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/BinaryPropertyListReader.h"
#include "platform/foundation/BinaryPropertyListWriter.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/ISO8601.h"
#include "platform/foundation/Text.h"

namespace {

struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The whole text of one node as an XML property list.
std::string nodeXML(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::string out = xml ? std::string(xml, length) : std::string();
  if (xml) plist_to_xml_free(xml);
  return out;
}

std::string between(const std::string& text, const char* open, const char* close) {
  size_t a = text.find(open);
  if (a == std::string::npos) return {};
  a += std::strlen(open);
  size_t b = text.find(close, a);
  return b == std::string::npos ? std::string() : text.substr(a, b - a);
}

// Nodes the library's typed constructors cannot express (integers above INT64_MAX, dates
// beyond its 32-bit second range) are made by parsing their XML text.
plist_t nodeFromXMLElement(const std::string& element) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + element + "</plist>";
  plist_t node = nullptr;
  plist_from_xml(doc.data(), static_cast<uint32_t>(doc.size()), &node);
  return node;
}

std::string isoDate(double secondsSince1970) { return UTCStamp(secondsSince1970, UTCStampStyle::ISO8601); }

// Deepest array/dict nesting of XML text, counted from the tags alone. The library parses and
// frees recursively, so over-deep input must be refused before it gets there.
size_t xmlNestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    std::string_view tag = text.substr(i + 1);
    bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    size_t nameLength = tag.starts_with("array") ? 5 : tag.starts_with("dict") ? 4 : 0;
    if (!nameLength) continue;
    size_t end = tag.find('>');
    if (end == std::string_view::npos) break;
    if (closing) {
      if (depth) --depth;
    } else if (tag[end - 1] != '/') {
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

class ToPlist {
 public:
  std::string failure;

  plist_t convert(const Value& v, size_t depth) {
    if (depth > PropertyListSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries.");
    switch (v.type()) {
      case Value::Type::Null: return fail("Property lists cannot hold null values.");
      case Value::Type::Bool: return plist_new_bool(v.boolValue() ? 1 : 0);
      case Value::Type::Integer:
        if (v.isUnsigned()) return nodeFromXMLElement("<integer>" + std::to_string(v.unsignedValue()) + "</integer>");
        return plist_new_uint(static_cast<uint64_t>(v.integerValue()));
      case Value::Type::Real: return plist_new_real(v.doubleValue());
      case Value::Type::String:
        if (!Text::isValidUTF8(v.asString())) return fail("Property list text must be UTF-8.");
        return plist_new_string(v.asString().c_str());
      case Value::Type::Data: {
        const auto& d = v.asData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
      }
      case Value::Type::Date: {
        double since2001 = v.asDate().timeIntervalSinceReferenceDate();
        if (!std::isfinite(since2001)) return fail("Property list dates must be finite.");
        double whole = std::floor(since2001);
        if (whole >= INT32_MIN && whole <= INT32_MAX) {
          int32_t usec = static_cast<int32_t>(std::lround((since2001 - whole) * 1e6));
          if (usec >= 1000000) {
            whole += 1;
            usec = 0;
          }
          if (whole <= INT32_MAX) return plist_new_date(static_cast<int32_t>(whole), usec);
        }
        return nodeFromXMLElement("<date>" + isoDate(v.asDate().timeIntervalSince1970()) + "</date>");
      }
      case Value::Type::Array: {
        plist_t array = plist_new_array();
        for (const auto& item : v.asArray()) {
          plist_t child = convert(item, depth + 1);
          if (!child) {
            plist_free(array);
            return nullptr;
          }
          plist_array_append_item(array, child);
        }
        return array;
      }
      case Value::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : v.asDictionary()) {
          plist_t child =
              key.find('\0') == std::string::npos && Text::isValidUTF8(key) ? convert(item, depth + 1) : nullptr;
          if (!child) {
            if (failure.empty()) failure = "Property list keys must be UTF-8 without NUL characters.";
            plist_free(dict);
            return nullptr;
          }
          plist_dict_set_item(dict, key.c_str(), child);
        }
        return dict;
      }
      default: return fail("Property lists cannot hold objects.");
    }
  }

 private:
  plist_t fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    return nullptr;
  }
};

class FromPlist {
 public:
  std::string failure;

  std::optional<Value> convert(plist_t node, size_t depth) {
    if (depth > PropertyListSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries.");
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
      }
      case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
        // The top bit is set: a negative number or an unsigned one above INT64_MAX, which the
        // library tells apart only in its text form.
        if (between(nodeXML(node), "<integer>", "</integer>").starts_with("-")) return Value(static_cast<int64_t>(u));
        return Value(static_cast<unsigned long long>(u));
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
      }
      case PLIST_STRING: {
        // The pointer form carries the length, so text holding NUL characters stays whole.
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        std::string text = s ? std::string(s, length) : std::string();
        if (!Text::isValidUTF8(text)) return fail("Property list text is not UTF-8.");
        return Value(std::move(text));
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        Data d;
        if (bytes && length)
          d.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
        return Value(std::move(d));
      }
      case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        double since2001 = sec + usec / 1e6;
        // The library's accessor holds 32-bit seconds; far dates come from the node's text.
        auto whole = parseISO8601(between(nodeXML(node), "<date>", "</date>"));
        if (whole && std::fabs((*whole - kTimeIntervalSince1970To2001) - sec) > 1)
          since2001 = *whole - kTimeIntervalSince1970To2001;
        return Value(Date::dateWithTimeIntervalSinceReferenceDate(since2001));
      }
      case PLIST_ARRAY: {
        Value::Array out;
        uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
          plist_t child = plist_array_get_item(node, i);
          auto v = child ? convert(child, depth + 1) : fail("Missing array item.");
          if (!v) return std::nullopt;
          out.push_back(std::move(*v));
        }
        return Value(std::move(out));
      }
      case PLIST_DICT: {
        Value::Dictionary out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::optional<Value> result;
        while (true) {
          char* key = nullptr;
          plist_t child = nullptr;
          plist_dict_next_item(node, it, &key, &child);
          if (!child) {
            free(key);
            break;
          }
          std::string k = key ? key : "";
          free(key);
          if (!Text::isValidUTF8(k)) {
            free(it);
            return fail("Property list key is not UTF-8.");
          }
          auto v = convert(child, depth + 1);
          if (!v) {
            free(it);
            return std::nullopt;
          }
          out.set(k, std::move(*v));
        }
        free(it);
        return Value(std::move(out));
      }
      case PLIST_UID: return fail("Keyed-archive identifiers are not property list values.");
      default: return fail("Unknown property list node.");
    }
  }

 private:
  std::optional<Value> fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    return std::nullopt;
  }
};

}  // namespace

std::optional<Value> PropertyListSerialization::propertyListWithData(const Data& data, unsigned,
                                                                     PropertyListFormat* format, Error* error) {
  if (data.empty()) {
    setError(error, readCorruptError("Cannot parse a NULL or zero-length data"));
    return std::nullopt;
  }
  if (data.size() > UINT32_MAX) {
    setError(error, readCorruptError("Property list is too large."));
    return std::nullopt;
  }
  const char* bytes = reinterpret_cast<const char*>(data.data());
  auto length = static_cast<uint32_t>(data.size());
  bool binary = data.size() >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
  if (!binary) {
    // The XML form starts, after optional white space and byte-order mark, with '<'.
    size_t i = data.size() >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (i < data.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    if (i >= data.size() || bytes[i] != '<') {
      setError(error, readCorruptError("Old-style or unknown property list text."));
      return std::nullopt;
    }
  }
  if (binary) {
    // Our own strict reader: the library's binary reader aborts on some malformed input.
    std::string failure;
    auto value = BinaryPropertyListReader::read(data, &failure);
    if (!value) {
      setError(error, readCorruptError(failure));
      return std::nullopt;
    }
    if (format) *format = PropertyListFormat::Binary;
    return value;
  }
  if (xmlNestingDepth(std::string_view(bytes, data.size())) > kMaximumDepth) {
    setError(error, readCorruptError("Too many nested arrays or dictionaries."));
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_xml(bytes, length, &root);
  PlistPtr owner(root);
  if (!root) {
    setError(error, readCorruptError("Malformed XML property list."));
    return std::nullopt;
  }
  FromPlist converter;
  auto value = converter.convert(root, 0);
  if (!value) {
    setError(error, readCorruptError(converter.failure));
    return std::nullopt;
  }
  if (format) *format = PropertyListFormat::XML;
  return value;
}

std::optional<Data> PropertyListSerialization::dataWithPropertyList(const Value& plist, PropertyListFormat format,
                                                                    unsigned, Error* error) {
  if (format != PropertyListFormat::XML && format != PropertyListFormat::Binary) {
    setError(error, writeInvalidError("Property list format not supported for writing."));
    return std::nullopt;
  }
  if (format == PropertyListFormat::Binary) {
    // Our own writer: the library's builds a node for every value and looks each one up in tables
    // of its own to share equal ones, some forty times the work of writing the bytes.
    std::string failure;
    auto data = BinaryPropertyListWriter::write(plist, kMaximumDepth, &failure);
    if (!data) setError(error, writeInvalidError(failure.empty() ? "Invalid property list value." : failure));
    return data;
  }
  ToPlist converter;
  PlistPtr root(converter.convert(plist, 0));
  if (!root) {
    setError(error, writeInvalidError(converter.failure.empty() ? "Invalid property list value." : converter.failure));
    return std::nullopt;
  }
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &out, &length);
  if (!out) {
    setError(error, Error(kCocoaErrorDomain, kPropertyListWriteStreamError));
    return std::nullopt;
  }
  Data data(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
  plist_to_xml_free(out);
  return data;
}

bool PropertyListSerialization::propertyListIsValidForFormat(const Value& plist, PropertyListFormat format) {
  if (format != PropertyListFormat::XML && format != PropertyListFormat::Binary) return false;
  ToPlist converter;
  PlistPtr root(converter.convert(plist, 0));
  return root != nullptr;
}
