// JSON text read into values: one parser runs twice over the text, first to check it against its
// budget and count the values of each container, then to build every container at its final size.
// A reader that keeps only part of the text has the values handed to it in one pass instead.
#include "platform/foundation/JSONReading.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/UTF8.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the string scan takes a word's low byte first");

constexpr uint64_t kEveryByteOne = 0x0101010101010101ull;
constexpr uint64_t kEveryByteHigh = 0x8080808080808080ull;

// The high bit of each byte of a word of string text that ends a plain run: a quote, a backslash,
// a control character or the first byte of a longer character. The lowest bit set marks the first
// such byte exactly: a borrow only marks bytes above one that is truly marked.
inline uint64_t stopsInJSONString(uint64_t word) {
  const uint64_t quote = word ^ (kEveryByteOne * '"');
  const uint64_t backslash = word ^ (kEveryByteOne * '\\');
  const uint64_t stops = ((quote - kEveryByteOne) & ~quote) | ((backslash - kEveryByteOne) & ~backslash) |
                         ((word - kEveryByteOne * 0x20) & ~word);
  return (stops | word) & kEveryByteHigh;
}

inline bool isPlainInJSONString(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }
inline bool isJSONDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a number a double cannot hold (its syntax checked) is too large rather than too small:
// the power of ten of its first significant digit, its exponent added, is not negative.
bool beyondLargestDouble(const char* p, const char* end) {
  if (*p == '-') ++p;
  int64_t power = 0;
  bool significant = false;
  for (; p < end && isJSONDigit(*p); ++p) {
    if (significant) ++power;
    else significant = *p != '0';
  }
  if (p < end && *p == '.') {
    for (++p; p < end && isJSONDigit(*p); ++p) {
      if (significant) continue;
      --power;
      significant = *p != '0';
    }
  }
  if (!significant) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t exponent = 0;
    for (; p < end && isJSONDigit(*p); ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t(1) << 40);
    power += negative ? -exponent : exponent;
  }
  return power >= 0;
}

// The value of a number's text (its syntax checked): an integer while it fits 64 bits, else the
// nearest double; false when that is infinite. A double too small for the nearest denormal is zero.
bool JSONNumberValue(const char* begin, const char* end, bool integral, Value& out) {
  const bool negative = *begin == '-';
  if (integral) {
    const char* digits = begin + negative;
    if (end - digits <= 19) {
      uint64_t magnitude = 0;
      for (const char* p = digits; p < end; ++p) magnitude = magnitude * 10 + uint64_t(*p - '0');
      if (!negative) {
        out = Value(static_cast<unsigned long long>(magnitude));
        return true;
      }
      if (magnitude <= uint64_t(INT64_MAX) + 1) {
        out = Value(static_cast<int64_t>(0 - magnitude));
        return true;
      }
    } else if (negative) {
      int64_t n = 0;
      if (std::from_chars(begin, end, n).ec == std::errc()) {
        out = Value(n);
        return true;
      }
    } else {
      unsigned long long n = 0;
      if (std::from_chars(begin, end, n).ec == std::errc()) {
        out = Value(n);
        return true;
      }
    }
  }
  double d = 0;
  if (std::from_chars(begin, end, d).ec != std::errc()) {
    if (beyondLargestDouble(begin, end)) return false;
    d = negative ? -0.0 : 0.0;
  }
  if (!std::isfinite(d)) return false;
  out = Value(d);
  return true;
}

// The grammar of JSON over the text, handing each value to a sink as it is read. The parser holds
// no recursion: the containers open are a stack of their closing brackets. A sink says how a value
// is taken (counted or built) and may refuse one; its failure is the read's.
template <class Sink> class JSONTextParser {
 public:
  JSONTextParser(std::string_view text, Sink& sink)
      : begin_(text.data()), p_(begin_), end_(begin_ + text.size()), sink_(sink) {}

  bool run() {
    skipSpace();
    for (;;) {
      if (p_ == end_) return fail("Unexpected end of the text");
      const char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        open_.push_back(c == '{' ? '}' : ']');
        if (!sink_.open(c == '{', open_.size())) return false;
        skipSpace();
        if (p_ == end_ || *p_ != open_.back()) {
          if (c == '{' && !key()) return false;
          continue;
        }
        ++p_;
        open_.pop_back();
        if (!sink_.close()) return false;
      } else if (!scalar(c)) {
        return false;
      }
      switch (afterValue()) {
        case Next::kFailed: return false;
        case Next::kDone: return true;
        case Next::kValue: break;
      }
    }
  }

 private:
  enum class Next { kFailed, kDone, kValue };

  // After a value: the containers it closes, then the start of the next value (its key read in a
  // dictionary) or the end of the text.
  Next afterValue() {
    for (;;) {
      skipSpace();
      if (open_.empty()) {
        if (p_ == end_) return Next::kDone;
        fail("Unexpected text after the value");
        return Next::kFailed;
      }
      if (p_ == end_) {
        fail("Unexpected end of the text");
        return Next::kFailed;
      }
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        return open_.back() == ']' || key() ? Next::kValue : Next::kFailed;
      }
      if (*p_ != open_.back()) {
        fail(open_.back() == '}' ? "Expected ',' or '}'" : "Expected ',' or ']'");
        return Next::kFailed;
      }
      ++p_;
      open_.pop_back();
      if (!sink_.close()) return Next::kFailed;
    }
  }

  // A dictionary's key and its colon, and the space up to the value.
  bool key() {
    if (p_ == end_ || *p_ != '"') return fail("Expected a key in quotes");
    std::string_view key;
    if (!string(key) || !sink_.key(key)) return false;
    skipSpace();
    if (p_ == end_ || *p_ != ':') return fail("Expected ':' after a key");
    ++p_;
    skipSpace();
    return true;
  }

  bool scalar(char c) {
    switch (c) {
      case '"': {
        std::string_view text;
        return string(text) && sink_.string(text);
      }
      case 't': return literal("true") && sink_.scalar(Value(true));
      case 'f': return literal("false") && sink_.scalar(Value(false));
      case 'n': return literal("null") && sink_.scalar(Value());
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return fail("Unexpected character");
    p_ += word.size();
    return true;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !isJSONDigit(*p_)) return fail(start == p_ ? "Unexpected character" : "Expected a digit");
    if (*p_ == '0') ++p_;
    else
      while (p_ < end_ && isJSONDigit(*p_)) ++p_;
    const bool integral = p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
    if (p_ < end_ && *p_ == '.' && !digits(++p_)) return false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits(p_)) return false;
    }
    // Integers of up to 18 digits always fit: the counting pass need not convert them.
    Value value;
    if ((Sink::kBuilds || !integral || p_ - start > 18) && !JSONNumberValue(start, p_, integral, value))
      return fail("Number out of range");
    return sink_.scalar(std::move(value));
  }

  // One digit or more from p.
  bool digits(const char* p) {
    if (p == end_ || !isJSONDigit(*p)) return fail("Expected a digit");
    while (p < end_ && isJSONDigit(*p)) ++p;
    p_ = p;
    return true;
  }

  // The string whose opening quote is at p_, into out: a view of the text itself when the string
  // holds no escape, else of the decoded copy. Plain ASCII is passed over a word at a time; longer
  // characters are checked in place.
  bool string(std::string_view& out) {
    const char* start = ++p_;
    const char* run = start;  // plain text not yet copied, once decoding
    bool decoding = false;
    for (;;) {
      skipPlain();
      if (p_ == end_) return fail("Unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (decoding) {
          decoded_.append(run, p_);
          out = decoded_;
        } else {
          out = std::string_view(start, size_t(p_ - start));
        }
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        size_t at = size_t(p_ - begin_);
        if (UTF8::decode(std::string_view(begin_, size_t(end_ - begin_)), at) == UTF8::kInvalid)
          return fail("Invalid UTF-8 in a string");
        p_ = begin_ + at;
        continue;
      }
      if (c != '\\') return fail("Unescaped control character in a string");
      if (!decoding) decoded_.clear();
      decoding = true;
      decoded_.append(run, p_);
      if (!escape()) return false;
      run = p_;
    }
  }

  void skipPlain() {
    while (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      if (uint64_t stops = stopsInJSONString(word)) {
        p_ += std::countr_zero(stops) / 8;
        return;
      }
      p_ += 8;
    }
    while (p_ < end_ && isPlainInJSONString(static_cast<unsigned char>(*p_))) ++p_;
  }

  // The escape at p_ (a backslash), appended decoded.
  bool escape() {
    if (end_ - p_ < 2) return fail("Unterminated string");
    const char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"':
      case '\\':
      case '/': decoded_ += c; return true;
      case 'b': decoded_ += '\b'; return true;
      case 'f': decoded_ += '\f'; return true;
      case 'n': decoded_ += '\n'; return true;
      case 'r': decoded_ += '\r'; return true;
      case 't': decoded_ += '\t'; return true;
      case 'u': break;
      default: return fail("Invalid escape in a string");
    }
    char32_t unit = 0;
    if (!hexUnit(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("A low surrogate without a high one before it");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("A high surrogate without a low one after it");
      p_ += 2;
      if (!hexUnit(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("A high surrogate without a low one after it");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    UTF8::append(decoded_, unit);
    return true;
  }

  // The four hex digits at p_ of a \u escape.
  bool hexUnit(char32_t& unit) {
    if (end_ - p_ < 4) return fail("Expected four hex digits after \\u");
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return fail("Expected four hex digits after \\u");
      unit = unit * 16 + char32_t(digit);
    }
    return true;
  }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool fail(const char* what) {
    return sink_.fail(std::string(what) + " around byte " + std::to_string(p_ - begin_) + ".");
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Sink& sink_;
  std::vector<char> open_;  // the closing bracket of each container open, innermost last
  std::string decoded_;     // the last string read that held an escape
};

// The first pass: holds the text to its budget (depth, values, string bytes) and counts the values
// of each container, in the order the containers open. Nothing is built, so a text past its budget
// costs no memory beyond these counts.
class JSONValueCounter {
 public:
  static constexpr bool kBuilds = false;
  explicit JSONValueCounter(ReadingBudget& budget) : budget_(budget) {}
  std::vector<uint32_t> sizes;  // values of each container, in the order the containers open

  bool open(bool, size_t depth) {
    if (!budget_.value(depth)) return false;
    count();
    open_.push_back(sizes.size());
    sizes.push_back(0);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  bool key(std::string_view key) { return budget_.text(key.size()); }
  bool string(std::string_view text) { return budget_.text(text.size()) && scalar(Value()); }
  bool scalar(const Value&) {
    if (!budget_.value(0)) return false;
    count();
    return true;
  }
  bool fail(std::string reason) { return budget_.fail(std::move(reason)); }

 private:
  void count() {
    if (!open_.empty() && sizes[open_.back()] != UINT32_MAX) ++sizes[open_.back()];  // a hint past that
  }

  ReadingBudget& budget_;
  std::vector<size_t> open_;  // indices into sizes of the containers open now
};

// The second pass: builds the value tree. Each container under construction is a frame of its own,
// made at the size the first pass counted, and a value goes straight into the container that holds
// it, so that each value is moved once and no container has room to spare.
class JSONValueBuilder {
 public:
  static constexpr bool kBuilds = true;
  JSONValueBuilder(const ReadingLimits& limits, const std::vector<uint32_t>& sizes) : limits_(limits), sizes_(sizes) {}
  std::optional<Value> result;
  std::string failure;

  bool open(bool dictionary, size_t) {
    if (!check()) return false;
    if (nextSize_ >= sizes_.size()) return fail("The text changed between its two readings.");
    const size_t size = sizes_[nextSize_++];
    Frame& frame = frames_.emplace_back();
    frame.isDictionary = dictionary;
    if (dictionary) {
      frame.dictionary.reserve(size);
    } else {
      frame.array.reserve(size);
      adviseLargeBlock(frame.array.data(), frame.array.capacity() * sizeof(Value));
    }
    return true;
  }
  bool close() {
    Frame& frame = frames_.back();
    Value container = frame.isDictionary ? Value(std::move(frame.dictionary)) : Value(std::move(frame.array));
    frames_.pop_back();
    return place(std::move(container));
  }
  bool key(std::string_view key) {
    frames_.back().key = std::string(key);
    return true;
  }
  bool string(std::string_view text) { return scalar(Value(std::string(text))); }
  bool scalar(Value&& value) { return check() && place(std::move(value)); }
  bool fail(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    return false;
  }

 private:
  struct Frame {
    bool isDictionary = false;
    Value::Array array;
    Value::Dictionary dictionary;
    std::string key;  // of a dictionary: the key of the value to come
  };

  bool check() {
    // The first pass held the budget and the depth; a read abandoned meanwhile stops here too.
    if ((++elements_ & 4095) == 0 && limits_.shouldStop && limits_.shouldStop())
      return fail("Reading was abandoned before the end of the text.");
    return true;
  }
  bool place(Value&& value) {
    if (frames_.empty()) {
      result = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    if (!frame.isDictionary) {
      frame.array.push_back(std::move(value));
      return true;
    }
    // A repeated key keeps its first place and takes the last value.
    if (Value* existing = frame.dictionary.find(frame.key)) *existing = std::move(value);
    else frame.dictionary.appendAbsent(std::move(frame.key), std::move(value));
    return true;
  }

  const ReadingLimits& limits_;
  const std::vector<uint32_t>& sizes_;
  size_t nextSize_ = 0;
  size_t elements_ = 0;
  std::vector<Frame> frames_;
};

// One pass that holds the text to its budget as the first pass of JSONReadValue does and hands
// each value on as it is read.
class JSONEventSink {
 public:
  static constexpr bool kBuilds = true;
  JSONEventSink(ReadingBudget& budget, JSONEvents& events) : budget_(budget), events_(events) {}

  bool open(bool dictionary, size_t depth) {
    if (!budget_.value(depth)) return false;
    events_.open(dictionary);
    return true;
  }
  bool close() {
    events_.close();
    return true;
  }
  bool key(std::string_view key) {
    if (!budget_.text(key.size())) return false;
    events_.key(key);
    return true;
  }
  bool string(std::string_view text) {
    if (!budget_.text(text.size()) || !budget_.value(0)) return false;
    events_.string(text);
    return true;
  }
  bool scalar(Value&& value) {
    if (!budget_.value(0)) return false;
    events_.scalar(value);
    return true;
  }
  bool fail(std::string reason) { return budget_.fail(std::move(reason)); }

 private:
  ReadingBudget& budget_;
  JSONEvents& events_;
};

}  // namespace

std::optional<Value> JSONReadValue(std::string_view text, const ReadingLimits& limits, std::string& failure) {
  ReadingBudget budget(limits, text.size());
  if (!budget.admitText()) {
    failure = budget.failure();
    return std::nullopt;
  }
  JSONValueCounter counter(budget);
  if (!JSONTextParser<JSONValueCounter>(text, counter).run()) {
    failure = budget.failure();
    return std::nullopt;
  }
  JSONValueBuilder builder(limits, counter.sizes);
  if (!JSONTextParser<JSONValueBuilder>(text, builder).run()) {
    failure = builder.failure;
    return std::nullopt;
  }
  return std::move(builder.result);
}

bool JSONReadEvents(std::string_view text, const ReadingLimits& limits, JSONEvents& events, std::string& failure) {
  ReadingBudget budget(limits, text.size());
  JSONEventSink sink(budget, events);
  if (budget.admitText() && JSONTextParser<JSONEventSink>(text, sink).run()) return true;
  failure = budget.failure();
  return false;
}
