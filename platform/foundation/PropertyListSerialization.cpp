// Property lists: both forms read, and the binary form written, by readers and a writer of our own;
// the XML form written through libplist, which the process loads at its first such write
// (PlistLibrary.cpp), with the conversions from values done here.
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
#include "platform/foundation/Text.h"
#include "platform/foundation/XMLPropertyListReader.h"

namespace {

struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Nodes the library's typed constructors cannot express (integers above INT64_MAX, dates
// beyond its 32-bit second range) are made by parsing their XML text.
plist_t nodeFromXMLElement(const std::string& element) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + element + "</plist>";
  plist_t node = nullptr;
  plist_from_xml(doc.data(), static_cast<uint32_t>(doc.size()), &node);
  return node;
}

std::string isoDate(double secondsSince1970) { return UTCStamp(secondsSince1970, UTCStampStyle::ISO8601); }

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

// Whether a writer takes v: the values both forms refuse (BinaryPropertyListWriter refuses the same
// ones as it numbers them), found without building anything.
bool isWritable(const Value& v, size_t depth) {
  if (depth > PropertyListSerialization::kMaximumDepth) return false;
  switch (v.type()) {
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Data: return true;
    case Value::Type::String: return Text::isValidUTF8(v.asString());
    case Value::Type::Date: return std::isfinite(v.asDate().timeIntervalSinceReferenceDate());
    case Value::Type::Array:
      return std::all_of(v.asArray().begin(), v.asArray().end(),
                         [&](const Value& item) { return isWritable(item, depth + 1); });
    case Value::Type::Dictionary:
      for (const auto& [key, item] : v.asDictionary())
        if (key.find('\0') != std::string::npos || !Text::isValidUTF8(key) || !isWritable(item, depth + 1))
          return false;
      return true;
    default: return false;  // null, objects
  }
}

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
  std::string failure;
  auto value = XMLPropertyListReader::read(std::string_view(bytes, data.size()), &failure);
  if (!value) {
    setError(error, readCorruptError(failure));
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
  return (format == PropertyListFormat::XML || format == PropertyListFormat::Binary) && isWritable(plist, 0);
}
