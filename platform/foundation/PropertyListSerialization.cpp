// Property lists: both forms read and written by readers and writers of our own, straight from and to
// values (a library's builds a node for every value and looks each one up in tables of its own,
// and is one more library for the loader to map at every start).
#include "platform/foundation/PropertyListSerialization.h"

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
#include "platform/foundation/XMLPropertyListWriter.h"

namespace {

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

std::optional<Value> PropertyListSerialization::propertyListWithData(const Data& data, unsigned options,
                                                                     PropertyListFormat* format, Error* error) {
  return propertyListWithData(data, options, ReadingLimits(), format, error);
}

std::optional<Value> PropertyListSerialization::propertyListWithData(const Data& data, unsigned,
                                                                     const ReadingLimits& limits,
                                                                     PropertyListFormat* format, Error* error) {
  if (data.empty()) {
    setError(error, readCorruptError("Cannot parse a NULL or zero-length data"));
    return std::nullopt;
  }
  ReadingBudget budget(limits, data.size());
  if (data.size() > UINT32_MAX || !budget.admitText()) {
    setError(error, readCorruptError(budget.failure().empty() ? "Property list is too large." : budget.failure()));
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
    auto value = BinaryPropertyListReader::read(data, budget, &failure);
    if (!value) {
      setError(error, readCorruptError(failure));
      return std::nullopt;
    }
    if (format) *format = PropertyListFormat::Binary;
    return value;
  }
  std::string failure;
  auto value = XMLPropertyListReader::read(std::string_view(bytes, data.size()), budget, &failure);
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
  std::string failure;
  auto data = format == PropertyListFormat::Binary ? BinaryPropertyListWriter::write(plist, kMaximumDepth, &failure)
                                                   : XMLPropertyListWriter::write(plist, kMaximumDepth, &failure);
  if (!data) setError(error, writeInvalidError(failure.empty() ? "Invalid property list value." : failure));
  return data;
}

bool PropertyListSerialization::propertyListIsValidForFormat(const Value& plist, PropertyListFormat format) {
  return (format == PropertyListFormat::XML || format == PropertyListFormat::Binary) && isWritable(plist, 0);
}
