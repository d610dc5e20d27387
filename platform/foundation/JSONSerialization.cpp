// JSON reading through our reader (JSONReading.h) and our own writer.
#include "platform/foundation/JSONSerialization.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/JSONReading.h"
#include "platform/foundation/JSONWriting.h"
#include "platform/foundation/Text.h"

namespace {

// Used only for the failure text of a value JSON cannot hold; an object without type information
// is called "object".
const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::Type::Date: return "NSDate";
    case Value::Type::Data: return "NSData";
    default: return v.objectRef() && v.objectRef()->type ? v.objectRef()->type->name() : "object";
  }
}

// Runs write on a writer over out, whose size is its room meanwhile; on failure out is cut back
// to what it held.
template <typename Write> bool appendWith(std::string& out, unsigned options, std::string* failure, Write write) {
  const size_t before = out.size();
  // Opening up the capacity already there lets the writer fill it without reallocating. The bytes
  // past the old size are filler until written, so both exits must resize again.
  out.resize(out.capacity());
  JSONWriter writer(out, before, options);
  if (write(writer)) {
    // length() counts from the start of out, so what stood there before the call is kept.
    out.resize(writer.length());
    return true;
  }
  out.resize(before);
  if (failure) *failure = writer.failure();
  return false;
}

}  // namespace

// Leaves a comma after the value, where object() puts one before each member but the first.
bool JSONWriter::memberPiecewise(std::string_view key, const Value& v, size_t depth) {
  if (!string(key, ":") || !value(v, depth)) return false;
  raw(',');
  return true;
}

bool JSONWriter::otherValue(const Value& v, size_t depth) {
  // Items are written at depth + 1, so the recursion through nested containers ends here once the
  // limit is passed.
  if (depth > JSONSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries in JSON write.");
  switch (v.type()) {
    case Value::Type::Null: raw("null"); return true;
    case Value::Type::Bool: raw(v.boolValue() ? "true" : "false"); return true;
    case Value::Type::Integer: {
      // Enough for both extremes: 18446744073709551615 has 20 digits, and -9223372036854775808 has
      // 19 and a sign.
      constexpr size_t kMostDigits = 20;
      char* to = ensure(kMostDigits);
      char* end = v.isUnsigned() ? std::to_chars(to, to + kMostDigits, v.unsignedValue()).ptr
                                 : std::to_chars(to, to + kMostDigits, v.integerValue()).ptr;
      length_ += size_t(end - to);
      return true;
    }
    case Value::Type::Real: {
      double d = v.doubleValue();
      // JSON has no spelling for NaN or infinity, so the whole write fails rather than putting
      // something else in their place.
      if (std::isnan(d)) return fail("Invalid number value (NaN) in JSON write");
      if (std::isinf(d)) return fail("Invalid number value (infinite) in JSON write");
      raw(formatNumber(d));
      return true;
    }
    case Value::Type::String: return string(v.asString());
    case Value::Type::Array: {
      const auto& a = v.asArray();
      raw('[');
      if (a.empty()) emptyBody(depth);
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) raw(',');
        newline(depth + 1);
        if (!value(a[i], depth + 1)) return false;
      }
      if (!a.empty()) newline(depth);
      raw(']');
      return true;
    }
    case Value::Type::Dictionary: return dictionary(v.asDictionary(), depth);
    default: return fail(std::string("Invalid type in JSON write (") + typeName(v) + ")");
  }
}

bool JSONWriter::dictionary(const Value::Dictionary& d, size_t depth) {
  // Checked here as well because JSONAppendDictionary comes straight to this method, not through
  // otherValue.
  if (depth > JSONSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries in JSON write.");
  return object(depth, [&](const auto& member) {
    if (options_ & JSONWritingSortedKeys) {
      // Pointers are sorted, so no entry is copied and the dictionary keeps its own order. The
      // stable sort leaves keys that compare equal in that order too.
      std::vector<const ValueDictionary::Entry*> entries;
      entries.reserve(d.size());
      for (const auto& e : d) entries.push_back(&e);
      std::stable_sort(entries.begin(), entries.end(),
                       [](auto* a, auto* b) { return Text::compare(a->first, b->first) == OrderedAscending; });
      for (const auto* e : entries)
        if (!member(e->first, e->second)) return false;
    } else {
      for (const auto& e : d)
        if (!member(e.first, e.second)) return false;
    }
    return true;
  });
}

// An object whose members come from members(member), which calls member(key, value) for each in
// order and gives up (false) when one cannot be written.
template <class Members> bool JSONWriter::object(size_t depth, const Members& members) {
  raw('{');
  // Serves twice: it holds back the comma before the first member, and if still true after the
  // last it shows that the object is empty.
  bool first = true;
  auto member = [&](std::string_view key, const Value& v) {
    if (!first) raw(',');
    first = false;
    newline(depth + 1);
    return string(key, (options_ & JSONWritingPrettyPrinted) ? " : " : ":") && value(v, depth + 1);
  };
  if (!members(member)) return false;
  if (first) emptyBody(depth);
  else newline(depth);
  raw('}');
  return true;
}

// The first plain bytes of s are left out of the UTF-8 check, so plain must not pass the end of s,
// where substr would throw. The check comes before the opening quote, and the loop still looks at
// every byte for escapes.
bool JSONWriter::escaped(std::string_view s, std::string_view after, size_t plain, bool escapeSlash) {
  if (!Text::isValidUTF8(s.substr(plain))) return fail("Invalid string (not UTF-8) in JSON write");
  static const char* hex = "0123456789abcdef";
  raw('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes that need no escape gather into a run that is copied in one go; those of longer UTF-8
    // characters are 0x80 or more and pass unchanged.
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) continue;
    raw(s.substr(run, i - run));
    // The next run begins after the escaped byte, which is written in its escaped form below.
    run = i + 1;
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case '/': raw("\\/"); break;
      case '\b': raw("\\b"); break;
      case '\f': raw("\\f"); break;
      case '\n': raw("\\n"); break;
      case '\r': raw("\\r"); break;
      case '\t': raw("\\t"); break;
      default: {
        const char escapedByte[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        raw(std::string_view(escapedByte, sizeof escapedByte));
      }
    }
  }
  raw(s.substr(run));
  raw('"');
  raw(after);
  return true;
}

// Returns false so that a caller can fail in one statement. Text already written stays in the
// buffer until appendWith cuts it off.
bool JSONWriter::fail(std::string text) {
  failure_ = std::move(text);
  return false;
}

void JSONWriter::newline(size_t depth) {
  if (!(options_ & JSONWritingPrettyPrinted)) return;
  raw('\n');
  // Two spaces a level: depth 3 gives six.
  std::memset(room(depth * 2), ' ', depth * 2);
}

// Pretty printing shows an empty container on three lines, as the platform does.
void JSONWriter::emptyBody(size_t depth) {
  // Between the brackets at depth 1 this puts two line breaks and then two spaces, which indent
  // the closing bracket.
  if (!(options_ & JSONWritingPrettyPrinted)) return;
  raw('\n');
  newline(depth);
}

void JSONWriter::grow(size_t n) {
  // At least doubling keeps many small appends cheap, while the first term covers a large one:
  // with size 100 and length 95, 10 more bytes give 200 and 200 more give 295.
  out_.resize(std::max(length_ + n, 2 * out_.size()));
  // The resize may move the text, so data_ must be fetched again, and pointers taken into the
  // buffer earlier no longer hold.
  data_ = out_.data();
  room_ = out_.size();
}

JSONSerialization::ReadingLimits JSONSerialization::limitsForAnswer(size_t answerBytes, size_t capBytes) {
  ReadingLimits limits;
  // Both terms are at least 4096, so small answers keep that allowance. An answer of 1,000,000
  // bytes under a cap of 80,000 gets the smaller of 254,096 and 10,000.
  limits.maximumElements = std::min(answerBytes / 4 + 4096, std::max<size_t>(capBytes / 8, 4096));
  return limits;
}

std::optional<Value> JSONSerialization::JSONObjectWithString(std::string_view text, unsigned options, Error* error) {
  return JSONObjectWithString(text, options, ReadingLimits(), error);
}

std::optional<Value> JSONSerialization::JSONObjectWithData(const Data& data, unsigned options, Error* error) {
  return JSONObjectWithData(data, options, ReadingLimits(), error);
}

namespace {

// Reads text as every JSON reading here reads it: a leading byte-order mark allowed (the platform
// detects the encoding from it), empty text refused, a failure of read(text, failure) or an
// exception it throws set as an error of 3840.
template <class Read> bool readJSONText(std::string_view text, Error* error, Read&& read) {
  // The mark goes before the emptiness check, so a text of nothing but the mark is refused as
  // empty.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) {
    setError(error, readCorruptError("Unable to convert data to a string: the data is empty."));
    return false;
  }
  std::string failure;
  bool ok = false;
  try {
    ok = read(text, failure);
  } catch (const std::exception& ex) { failure = ex.what(); }
  if (!ok) setError(error, readCorruptError(failure.empty() ? "Invalid JSON text." : failure));
  return ok;
}

}  // namespace

std::optional<Value> JSONSerialization::JSONObjectWithString(std::string_view text, unsigned options,
                                                             const ReadingLimits& limits, Error* error) {
  std::optional<Value> result;
  if (!readJSONText(text, error, [&](std::string_view json, std::string& failure) {
        result = JSONReadValue(json, limits, failure);
        return result.has_value();
      }))
    return std::nullopt;
  // The top-level type is looked at only after the whole text was read, so malformed text reports
  // its own error first. result holds a value here, since readJSONText succeeds only when the
  // lambda saw one.
  if (!(options & JSONReadingFragmentsAllowed) && !result->isArray() && !result->isDictionary()) {
    setError(error,
             readCorruptError("JSON text did not start with array or object and option to allow fragments not set."));
    return std::nullopt;
  }
  return result;
}

// Takes no options, so a bare number or string at the top is handed on without the fragments
// check.
bool JSONSerialization::readJSONEvents(std::string_view text, JSONEvents& events, const ReadingLimits& limits,
                                       Error* error) {
  return readJSONText(text, error, [&](std::string_view json, std::string& failure) {
    return JSONReadEvents(json, limits, events, failure);
  });
}

std::optional<Value> JSONSerialization::JSONObjectWithData(const Data& data, unsigned options,
                                                           const ReadingLimits& limits, Error* error) {
  // A view of the data's own bytes, not a copy; it is needed only during the call.
  return JSONObjectWithString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options,
                              limits, error);
}

std::optional<std::string> JSONSerialization::stringWithJSONObject(const Value& object, unsigned options,
                                                                   Error* error) {
  if (!(options & JSONWritingFragmentsAllowed) && !object.isArray() && !object.isDictionary()) {
    setError(error, writeInvalidError("Invalid top-level type in JSON write"));
    return std::nullopt;
  }
  std::string text, failure;
  if (!JSONAppendValue(text, object, options, &failure)) {
    setError(error, writeInvalidError(failure));
    return std::nullopt;
  }
  return text;
}

std::optional<Data> JSONSerialization::dataWithJSONObject(const Value& object, unsigned options, Error* error) {
  auto text = stringWithJSONObject(object, options, error);
  if (!text) return std::nullopt;
  return DataUtil::fromString(*text);
}

// Answers by writing the whole object and dropping the text, so it costs as much as a write. With
// options 0 a bare string is not valid, nor is a container with NaN anywhere inside.
bool JSONSerialization::isValidJSONObject(const Value& object) {
  return stringWithJSONObject(object, 0, nullptr).has_value();
}

bool JSONAppendValue(std::string& out, const Value& value, unsigned options, std::string* failure) {
  return appendWith(out, options, failure, [&](JSONWriter& writer) { return writer.value(value); });
}

bool JSONAppendDictionary(std::string& out, const Value::Dictionary& dictionary, unsigned options,
                          std::string* failure) {
  return appendWith(out, options, failure, [&](JSONWriter& writer) { return writer.dictionary(dictionary); });
}

bool JSONAppendString(std::string& out, std::string_view text, unsigned options) {
  // The reason for a failure is dropped: false is all the caller learns, and out is as it was.
  return appendWith(out, options, nullptr, [&](JSONWriter& writer) { return writer.string(text); });
}
