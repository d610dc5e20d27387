// JSON reading through an event parser that builds values directly, and our own writer.
#include "platform/foundation/JSONSerialization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/JSONWriting.h"
#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Text.h"

namespace {

// The first of two passes over the text: checks it (syntax, depth, the value budget) and counts
// the values of each array and dictionary, in the order they open, so that the second pass makes
// every container at its final size. Growing a large container by doubling would move its values
// again and again into freshly mapped memory (each block past the allocator's mapping threshold
// is new pages to fault in), which made a decode of a million keys cost many times ten decodes of
// a hundred thousand; with the sizes known, each value is moved once and nothing is half-used.
class Counter : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Counter(ReadingBudget& budget) : budget_(budget) {}
  // Values of each container, in the order the containers open.
  std::vector<uint32_t> sizes;

  bool null() override { return add(); }
  bool boolean(bool) override { return add(); }
  bool number_integer(number_integer_t) override { return add(); }
  bool number_unsigned(number_unsigned_t) override { return add(); }
  bool number_float(number_float_t d, const string_t&) override {
    if (!std::isfinite(d)) return budget_.fail("Number out of range.");
    return add();
  }
  bool string(string_t& s) override { return budget_.text(s.size()) && add(); }
  bool binary(binary_t&) override { return budget_.fail("Unexpected binary value."); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override { return budget_.text(k.size()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    return budget_.fail(std::string(ex.what()) + " around byte " + std::to_string(position) + ".");
  }

 private:
  bool add() {
    if (!budget_.value(0)) return false;
    count();
    return true;
  }
  bool open() {
    if (!budget_.value(open_.size() + 1)) return false;
    count();
    open_.push_back(sizes.size());
    sizes.push_back(0);
    return true;
  }
  void count() {
    if (!open_.empty() && sizes[open_.back()] != UINT32_MAX) ++sizes[open_.back()];  // a hint past that
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  ReadingBudget& budget_;
  std::vector<size_t> open_;  // indices into sizes of the containers open now
};

// The second pass: builds the value tree in linear time. Each container under construction is a
// frame of its own, made at the size the first pass counted, and a value goes straight into the
// container that holds it.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(const JSONSerialization::ReadingLimits& limits, const std::vector<uint32_t>& sizes)
      : limits_(limits), sizes_(sizes) {}
  std::optional<Value> result;
  std::string failure;

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(static_cast<int64_t>(n))); }
  bool number_unsigned(number_unsigned_t n) override { return add(Value(static_cast<unsigned long long>(n))); }
  bool number_float(number_float_t d, const string_t&) override { return add(Value(d)); }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return fail("Unexpected binary value."); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (failure.empty()) failure = std::string(ex.what()) + " around byte " + std::to_string(position) + ".";
    return false;
  }

 private:
  struct Frame {
    Value container;  // an array or a dictionary
    std::string key;  // of a dictionary: the key of the value to come
  };

  bool fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    return false;
  }
  bool check() {
    // The first pass held the budget and the depth; a read abandoned meanwhile stops here too.
    if ((++elements_ & 4095) == 0 && limits_.shouldStop && limits_.shouldStop())
      return fail("Reading was abandoned before the end of the text.");
    return true;
  }
  bool open(bool dictionary) {
    if (!check()) return false;
    if (nextSize_ >= sizes_.size()) return fail("The text changed between its two readings.");
    size_t size = sizes_[nextSize_++];
    frames_.emplace_back();
    if (dictionary) frames_.back().container.mutableDictionary().reserve(size);
    else frames_.back().container.mutableArray().reserve(size);
    if (!dictionary) {
      const Value::Array& array = frames_.back().container.asArray();
      adviseLargeBlock(array.data(), array.capacity() * sizeof(Value));
    }
    return true;
  }
  bool close() {
    Value container = std::move(frames_.back().container);
    frames_.pop_back();
    return place(std::move(container));
  }
  bool add(Value v) { return check() && place(std::move(v)); }
  bool place(Value v) {
    if (frames_.empty()) {
      result = std::move(v);
      return true;
    }
    Frame& frame = frames_.back();
    if (!frame.container.isDictionary()) {
      frame.container.mutableArray().push_back(std::move(v));
      return true;
    }
    Value::Dictionary& dictionary = frame.container.mutableDictionary();
    // A repeated key keeps its first place and takes the last value.
    if (Value* existing = dictionary.find(frame.key)) *existing = std::move(v);
    else dictionary.appendAbsent(std::move(frame.key), std::move(v));
    return true;
  }

  const JSONSerialization::ReadingLimits& limits_;
  const std::vector<uint32_t>& sizes_;
  size_t nextSize_ = 0;
  size_t elements_ = 0;
  std::vector<Frame> frames_;
};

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
  out.resize(out.capacity());
  JSONWriter writer(out, before, options);
  if (write(writer)) {
    out.resize(writer.length());
    return true;
  }
  out.resize(before);
  if (failure) *failure = writer.failure();
  return false;
}

}  // namespace

bool JSONWriter::memberPiecewise(std::string_view key, const Value& v, size_t depth) {
  if (!string(key, ":") || !value(v, depth)) return false;
  raw(',');
  return true;
}

bool JSONWriter::otherValue(const Value& v, size_t depth) {
  if (depth > JSONSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries in JSON write.");
  switch (v.type()) {
    case Value::Type::Null: raw("null"); return true;
    case Value::Type::Bool: raw(v.boolValue() ? "true" : "false"); return true;
    case Value::Type::Integer: {
      constexpr size_t kMostDigits = 20;
      char* to = ensure(kMostDigits);
      char* end = v.isUnsigned() ? std::to_chars(to, to + kMostDigits, v.unsignedValue()).ptr
                                 : std::to_chars(to, to + kMostDigits, v.integerValue()).ptr;
      length_ += size_t(end - to);
      return true;
    }
    case Value::Type::Real: {
      double d = v.doubleValue();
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
  if (depth > JSONSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries in JSON write.");
  return object(depth, [&](const auto& member) {
    if (options_ & JSONWritingSortedKeys) {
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

bool JSONWriter::escaped(std::string_view s, std::string_view after, size_t plain, bool escapeSlash) {
  if (!Text::isValidUTF8(s.substr(plain))) return fail("Invalid string (not UTF-8) in JSON write");
  static const char* hex = "0123456789abcdef";
  raw('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) continue;
    raw(s.substr(run, i - run));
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

bool JSONWriter::fail(std::string text) {
  failure_ = std::move(text);
  return false;
}

void JSONWriter::newline(size_t depth) {
  if (!(options_ & JSONWritingPrettyPrinted)) return;
  raw('\n');
  std::memset(room(depth * 2), ' ', depth * 2);
}

// Pretty printing shows an empty container on three lines, as the platform does.
void JSONWriter::emptyBody(size_t depth) {
  if (!(options_ & JSONWritingPrettyPrinted)) return;
  raw('\n');
  newline(depth);
}

void JSONWriter::grow(size_t n) {
  out_.resize(std::max(length_ + n, 2 * out_.size()));
  data_ = out_.data();
  room_ = out_.size();
}

JSONSerialization::ReadingLimits JSONSerialization::limitsForAnswer(size_t answerBytes, size_t capBytes) {
  ReadingLimits limits;
  limits.maximumElements = std::min(answerBytes / 4 + 4096, std::max<size_t>(capBytes / 8, 4096));
  return limits;
}

std::optional<Value> JSONSerialization::JSONObjectWithString(std::string_view text, unsigned options, Error* error) {
  return JSONObjectWithString(text, options, ReadingLimits(), error);
}

std::optional<Value> JSONSerialization::JSONObjectWithData(const Data& data, unsigned options, Error* error) {
  return JSONObjectWithData(data, options, ReadingLimits(), error);
}

std::optional<Value> JSONSerialization::JSONObjectWithString(std::string_view text, unsigned options,
                                                             const ReadingLimits& limits, Error* error) {
  // A leading byte-order mark is allowed, as the platform detects the encoding from it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) {
    setError(error, readCorruptError("Unable to convert data to a string: the data is empty."));
    return std::nullopt;
  }
  ReadingBudget budget(limits, text.size());
  Counter counter(budget);
  std::string failure;
  std::optional<Value> result;
  try {
    if (!budget.admitText()) {
      failure = budget.failure();
    } else if (nlohmann::json::sax_parse(text.begin(), text.end(), &counter, nlohmann::json::input_format_t::json,
                                         true)) {
      Builder builder(limits, counter.sizes);
      if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true))
        result = std::move(builder.result);
      else failure = builder.failure;
    } else {
      failure = budget.failure();
    }
  } catch (const std::exception& ex) { failure = ex.what(); }
  if (!result) {
    setError(error, readCorruptError(failure.empty() ? "Invalid JSON text." : failure));
    return std::nullopt;
  }
  if (!(options & JSONReadingFragmentsAllowed) && !result->isArray() && !result->isDictionary()) {
    setError(error,
             readCorruptError("JSON text did not start with array or object and option to allow fragments not set."));
    return std::nullopt;
  }
  return result;
}

std::optional<Value> JSONSerialization::JSONObjectWithData(const Data& data, unsigned options,
                                                           const ReadingLimits& limits, Error* error) {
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
  return appendWith(out, options, nullptr, [&](JSONWriter& writer) { return writer.string(text); });
}
