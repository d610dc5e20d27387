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
  explicit Counter(const JSONSerialization::ReadingLimits& limits) : limits_(limits) {}
  std::string failure;
  // Values of each container, in the order the containers open.
  std::vector<uint32_t> sizes;

  bool null() override { return add(); }
  bool boolean(bool) override { return add(); }
  bool number_integer(number_integer_t) override { return add(); }
  bool number_unsigned(number_unsigned_t) override { return add(); }
  bool number_float(number_float_t d, const string_t&) override {
    if (!std::isfinite(d)) return fail("Number out of range.");
    return add();
  }
  bool string(string_t&) override { return add(); }
  bool binary(binary_t&) override { return fail("Unexpected binary value."); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (failure.empty()) failure = std::string(ex.what()) + " around byte " + std::to_string(position) + ".";
    return false;
  }

 private:
  bool fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    return false;
  }
  bool add() {
    if (++elements_ > limits_.maximumElements)
      return fail("The text holds more than " + std::to_string(limits_.maximumElements) +
                  " values, more than its size allows to decode.");
    if ((elements_ & 4095) == 0 && limits_.shouldStop && limits_.shouldStop())
      return fail("Reading was abandoned before the end of the text.");
    if (!open_.empty() && sizes[open_.back()] != UINT32_MAX) ++sizes[open_.back()];  // a hint past that
    return true;
  }
  bool open() {
    if (!add()) return false;
    if (open_.size() >= limits_.maximumDepth) return fail("Too many nested arrays or dictionaries.");
    open_.push_back(sizes.size());
    sizes.push_back(0);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  const JSONSerialization::ReadingLimits& limits_;
  size_t elements_ = 0;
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

// Whether the byte stands for itself in a JSON string.
bool isPlainASCII(unsigned char c, bool escapeSlash) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && (c != '/' || !escapeSlash);
}

// Whether some byte of the word is not plain ASCII: every logged event's keys and values pass here,
// so their bytes are looked at eight at a time. A word whose bytes are all plain has none of 0x80
// and above, none below 0x20 and none equal to a quote, a backslash or (escaped) a slash; each test
// says exactly whether some byte of the word matches (which one does not matter here): the one for
// bytes below 0x20 is exact for words without high bytes, the others for any word.
inline bool hasSpecialByte(uint64_t word, bool escapeSlash) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t slash = escapeSlash ? '/' * kOnes : '"' * kOnes;  // a second look for quotes when kept
  return ((word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh) | hasZeroByte(word ^ ('"' * kOnes)) |
          hasZeroByte(word ^ ('\\' * kOnes)) | hasZeroByte(word ^ slash)) != 0;
}

// Copies the text to `to` (room for all of it) while it is plain ASCII, looking at each word once
// as it goes: whole words, then the word that ends the text (over bytes already found plain); a
// text of four to seven bytes as two overlapping halves, a shorter one byte by byte. Answers how
// many bytes were copied: the whole text when it is plain, otherwise no more than the place of its
// first byte that is not.
inline size_t copyPlainASCII(char* to, std::string_view s, bool escapeSlash) {
  const char* from = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    size_t i = 0;
    uint64_t word;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&word, from + i, 8);
      if (hasSpecialByte(word, escapeSlash)) return i;
      std::memcpy(to + i, &word, 8);
    }
    if (i == n) return n;
    std::memcpy(&word, from + n - 8, 8);
    if (hasSpecialByte(word, escapeSlash)) return i;
    std::memcpy(to + n - 8, &word, 8);
    return n;
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    if (hasSpecialByte(head | (uint64_t(tail) << 32), escapeSlash)) return 0;
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
    return n;
  }
  size_t i = 0;
  for (; i < n && isPlainASCII(static_cast<unsigned char>(from[i]), escapeSlash); ++i) to[i] = from[i];
  return i;
}

// Writes into a buffer it is given, so that a caller writing many small documents keeps one. Text
// goes in runs: a string's characters are copied up to the next one that needs escaping, and numbers
// are formatted in place. The buffer is held at its full size while the writer writes, and the
// writer keeps its own count of the bytes written: a piece is a copy after one comparison, not a
// call into the string, which the many small pieces of a document would pay for each.
class Writer {
 public:
  Writer(std::string& out, unsigned options) : out_(out), length_(out.size()), options_(options) {
    out_.resize(out_.capacity());
  }
  std::string failure;

  // The buffer cut to what was written; the writer writes nothing after it.
  void finish() { out_.resize(length_); }

  bool write(const Value& v, size_t depth) {
    if (depth > JSONSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries in JSON write.");
    switch (v.type()) {
      case Value::Type::Null: put("null"); return true;
      case Value::Type::Bool: put(v.boolValue() ? "true" : "false"); return true;
      case Value::Type::Integer: {
        // Formatted in place: the longest is 20 digits, or 19 and a sign.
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
        put(formatNumber(d));
        return true;
      }
      case Value::Type::String: return writeString(v.asString());
      case Value::Type::Array: {
        const auto& a = v.asArray();
        put('[');
        if (a.empty()) emptyBody(depth);
        for (size_t i = 0; i < a.size(); ++i) {
          if (i) put(',');
          newline(depth + 1);
          if (!write(a[i], depth + 1)) return false;
        }
        if (!a.empty()) newline(depth);
        put(']');
        return true;
      }
      case Value::Type::Dictionary: return writeDictionary(v.asDictionary(), depth);
      default: return fail(std::string("Invalid type in JSON write (") + typeName(v) + ")");
    }
  }

  bool writeDictionary(const Value::Dictionary& d, size_t depth) {
    if (depth > JSONSerialization::kMaximumDepth) return fail("Too many nested arrays or dictionaries in JSON write.");
    return writeObject(depth, [&](const auto& member) {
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
  template <class Members> bool writeObject(size_t depth, const Members& members) {
    put('{');
    bool first = true;
    auto member = [&](std::string_view key, const Value& value) {
      if (!first) put(',');
      first = false;
      newline(depth + 1);
      return writeString(key, (options_ & JSONWritingPrettyPrinted) ? " : " : ":") && write(value, depth + 1);
    };
    if (!members(member)) return false;
    if (first) emptyBody(depth);
    else newline(depth);
    put('}');
    return true;
  }

  // The string, then `after` (a key's colon).
  bool writeString(std::string_view s, std::string_view after = {}) {
    const bool escapeSlash = !(options_ & JSONWritingWithoutEscapingSlashes);
    // Most keys and values are ASCII that needs no escape: they are copied as they are checked,
    // without the UTF-8 check (the ASCII bytes before the first other byte are whole characters on
    // their own), with their quotes and `after` in one growth of the text. Until then nothing is
    // written: a string that needs more is written again from its start.
    const size_t length = s.size() + 2 + after.size();
    char* to = ensure(length);
    *to = '"';
    const size_t plain = copyPlainASCII(to + 1, s, escapeSlash);
    if (plain != s.size()) return writeEscaped(s, after, plain, escapeSlash);
    to[1 + s.size()] = '"';
    for (size_t i = 0; i < after.size(); ++i) to[2 + s.size() + i] = after[i];
    length_ += length;
    return true;
  }

 private:
  // The string from its first byte that is not plain ASCII on (plain), checked and escaped; apart
  // from the plain strings' path so that theirs stays short.
  __attribute__((noinline)) bool writeEscaped(std::string_view s, std::string_view after, size_t plain,
                                              bool escapeSlash) {
    if (!Text::isValidUTF8(s.substr(plain))) return fail("Invalid string (not UTF-8) in JSON write");
    static const char* hex = "0123456789abcdef";
    put('"');
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) continue;
      put(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '/': put("\\/"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default: {
          const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          put(std::string_view(escaped, sizeof escaped));
        }
      }
    }
    put(s.substr(run));
    put('"');
    put(after);
    return true;
  }

  bool fail(std::string text) {
    failure = std::move(text);
    return false;
  }
  void newline(size_t depth) {
    if (!(options_ & JSONWritingPrettyPrinted)) return;
    put('\n');
    std::memset(room(depth * 2), ' ', depth * 2);
  }
  // Pretty printing shows an empty container on three lines, as the platform does.
  void emptyBody(size_t depth) {
    if (!(options_ & JSONWritingPrettyPrinted)) return;
    put('\n');
    newline(depth);
  }
  // Room for n bytes more at the end of what was written, which the caller fills and counts.
  char* ensure(size_t n) {
    if (n > out_.size() - length_) grow(n);
    return out_.data() + length_;
  }
  // n bytes more at the end of what was written, for the caller to fill.
  char* room(size_t n) {
    char* at = ensure(n);
    length_ += n;
    return at;
  }
  __attribute__((noinline)) void grow(size_t n) { out_.resize(std::max(length_ + n, 2 * out_.size())); }
  void put(char c) { *room(1) = c; }
  void put(std::string_view text) {
    if (!text.empty()) std::memcpy(room(text.size()), text.data(), text.size());
  }

  std::string& out_;
  size_t length_;
  unsigned options_;
};

// Runs write on a writer over out; on failure out is cut back to what it held.
template <typename Write> bool appendWith(std::string& out, unsigned options, std::string* failure, Write write) {
  const size_t before = out.size();
  Writer writer(out, options);
  if (write(writer)) {
    writer.finish();
    return true;
  }
  out.resize(before);
  if (failure) *failure = std::move(writer.failure);
  return false;
}

}  // namespace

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
  Counter counter(limits);
  std::string failure;
  std::optional<Value> result;
  try {
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &counter, nlohmann::json::input_format_t::json, true)) {
      Builder builder(limits, counter.sizes);
      if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true))
        result = std::move(builder.result);
      else failure = builder.failure;
    } else {
      failure = counter.failure;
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
  return appendWith(out, options, failure, [&](Writer& writer) { return writer.write(value, 0); });
}

bool JSONAppendDictionary(std::string& out, const Value::Dictionary& dictionary, unsigned options,
                          std::string* failure) {
  return appendWith(out, options, failure, [&](Writer& writer) { return writer.writeDictionary(dictionary, 0); });
}

bool JSONAppendObjectCalling(std::string& out, JSONMembersCall call, const void* members, unsigned options,
                             std::string* failure) {
  return appendWith(out, options, failure, [&](Writer& writer) {
    return writer.writeObject(0, [&](const auto& member) { return call(members, JSONMemberWriter(member)); });
  });
}

bool JSONAppendString(std::string& out, std::string_view text, unsigned options) {
  return appendWith(out, options, nullptr, [&](Writer& writer) { return writer.writeString(text); });
}
