// JSON text appended to a caller's buffer: for writers of many small documents, which keep one
// buffer and write their values without first copying them into a Value.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"

// Each appends the JSON text of its value to out as JSONSerialization writes it with the same
// options (JSONWritingFragmentsAllowed is implied). On failure out is left as it was, the reason
// goes to failure when one is given, and the answer is false. A text or key written must not be
// a part of out.
bool JSONAppendValue(std::string& out, const Value& value, unsigned options = 0, std::string* failure = nullptr);
bool JSONAppendDictionary(std::string& out, const Value::Dictionary& dictionary, unsigned options = 0,
                          std::string* failure = nullptr);
// A string value, quoted and escaped; false (out unchanged) when the text is not UTF-8.
bool JSONAppendString(std::string& out, std::string_view text, unsigned options = 0);

// Writes JSON text piece by piece into a buffer all of whose bytes are room: the text is its first
// length() bytes and the rest is room for more, grown by doubling. The writer keeps its own count
// of the bytes written, so that a piece is a copy after one comparison, not a call into the string;
// a writer of many small documents of a known shape keeps the buffer at its full size between them
// (never paying for the string's fill of new room but when it grows) and writes the punctuation of
// the shape as it is, around the strings and values that the writer quotes, escapes and formats as
// JSONSerialization does with the same options. The plain cases (ASCII text that needs no escape,
// integers) are written here, inline; the rest out of line. A text written must not be a part of
// the buffer.
class JSONWriter {
 public:
  // Writes after the first `length` bytes of `room` (at most its size).
  JSONWriter(std::string& room, size_t length, unsigned options = 0)
      : out_(room), data_(room.data()), room_(room.size()), length_(length), options_(options) {}

  size_t length() const { return length_; }
  std::string_view text() const { return {data_, length_}; }
  // Cuts the text back to its first `length` bytes: a document given up.
  void cut(size_t length) { length_ = length; }
  // Why the last string or value that could not be written was not.
  const std::string& failure() const { return failure_; }

  // JSON text as it is.
  void raw(char c) { *room(1) = c; }
  void raw(std::string_view text) {
    if (!text.empty()) std::memcpy(room(text.size()), text.data(), text.size());
  }
  // The string quoted and escaped, then `after` as it is (a key's colon, the punctuation that
  // follows). False, with nothing written, when the text is not UTF-8.
  // Inlined wherever it is written: a writer of small documents calls it for nearly every piece.
  __attribute__((always_inline)) bool string(std::string_view s, std::string_view after = {}) {
    const bool escapeSlash = !(options_ & JSONWritingWithoutEscapingSlashes);
    // Most keys and values are ASCII that needs no escape: they are copied as they are checked,
    // without the UTF-8 check (the ASCII bytes before the first other byte are whole characters on
    // their own), with their quotes and `after` in one growth of the text. Until then nothing is
    // written: a string that needs more is written again from its start.
    const size_t length = s.size() + 2 + after.size();
    char* to = ensure(length);
    *to = '"';
    const size_t plain = copyPlainASCII(to + 1, s, escapeSlash);
    if (plain != s.size()) return escaped(s, after, plain, escapeSlash);
    to[1 + s.size()] = '"';
    for (size_t i = 0; i < after.size(); ++i) to[2 + s.size() + i] = after[i];
    length_ += length;
    return true;
  }
  // Any value at the depth of nesting given; false when it has no JSON text (a date, data, an
  // object, a number that is not finite, a text that is not UTF-8, nesting too deep), what was
  // written of it left for the caller to cut.
  __attribute__((always_inline)) bool value(const Value& v, size_t depth = 0) {
    if (depth > JSONSerialization::kMaximumDepth) return otherValue(v, depth);
    switch (v.type()) {
      case Value::Type::String: return string(v.asString());
      case Value::Type::Integer: {
        if (v.isUnsigned()) break;
        // Formatted in place: the longest is 19 digits and a sign.
        constexpr size_t kMostDigits = 20;
        char* to = ensure(kMostDigits);
        length_ += size_t(std::to_chars(to, to + kMostDigits, v.integerValue()).ptr - to);
        return true;
      }
      default: break;
    }
    return otherValue(v, depth);
  }
  // The dictionary as an object, its keys in order (sorted with JSONWritingSortedKeys).
  bool dictionary(const Value::Dictionary& d, size_t depth = 0);
  // A member of an object at the depth given and a comma after it: the key quoted, a colon and the
  // value; the writer of the object cuts its last member's comma. False as string and value answer.
  // A plain key with a plain text or an integer (nearly every member of a small document) is written
  // in one growth of the text, each byte stored once through a pointer of its own; the rest through
  // string and value.
  __attribute__((always_inline)) bool member(std::string_view key, const Value& v, size_t depth) {
    const Value::Type type = v.type();
    std::string_view text;
    if (depth > JSONSerialization::kMaximumDepth) return memberPiecewise(key, v, depth);
    if (type == Value::Type::String) {
      text = v.asString();
    } else if (type != Value::Type::Integer || v.isUnsigned()) {
      return memberPiecewise(key, v, depth);
    }
    const bool escapeSlash = !(options_ & JSONWritingWithoutEscapingSlashes);
    // Quotes, a colon and a comma, and an integer's 19 digits and sign.
    constexpr size_t kMostDigits = 20;
    char* to = ensure(key.size() + text.size() + 6 + kMostDigits);
    *to = '"';
    if (copyPlainASCII(to + 1, key, escapeSlash) != key.size()) return memberPiecewise(key, v, depth);
    to += 1 + key.size();
    to[0] = '"';
    to[1] = ':';
    to += 2;
    if (type == Value::Type::String) {
      *to = '"';
      if (copyPlainASCII(to + 1, text, escapeSlash) != text.size()) return memberPiecewise(key, v, depth);
      to += 1 + text.size();
      *to++ = '"';
    } else {
      to = std::to_chars(to, to + kMostDigits, v.integerValue()).ptr;
    }
    *to++ = ',';
    length_ = size_t(to - data_);
    return true;
  }

 private:
  static bool isPlainASCII(unsigned char c, bool escapeSlash) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && (c != '/' || !escapeSlash);
  }
#if defined(__SSE2__)
  // Whether some byte of the block is not plain ASCII: none below 0x20 nor 0x80 and above (both
  // below 0x20 as signed bytes), none a quote, a backslash or (escaped) a slash. Every logged
  // event's keys and values pass here, sixteen bytes at a time.
  static bool hasSpecialByte(__m128i block, bool escapeSlash) {
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')),
                     _mm_cmpeq_epi8(block, _mm_load_si128(reinterpret_cast<const __m128i*>(kSlashes[escapeSlash])))));
    return _mm_movemask_epi8(special) != 0;
  }
  // A block of slashes when they are escaped, of quotes (looked for already) when not.
  alignas(16) static constexpr char kSlashes[2][16] = {
      {'"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"'},
      {'/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/'}};
  static bool hasSpecialByte(uint64_t word, bool escapeSlash) {
    return hasSpecialByte(_mm_set1_epi64x(static_cast<long long>(word)), escapeSlash);
  }
#else
  // The same test for the eight bytes of a word: each part says exactly whether some byte of the
  // word matches (the one for bytes below 0x20 for words without high bytes, the others for any).
  static bool hasSpecialByte(uint64_t word, bool escapeSlash) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const uint64_t slash = escapeSlash ? '/' * kOnes : '"' * kOnes;  // a second look for quotes when kept
    return ((word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh) | hasZeroByte(word ^ ('"' * kOnes)) |
            hasZeroByte(word ^ ('\\' * kOnes)) | hasZeroByte(word ^ slash)) != 0;
  }
#endif
  // Copies the text to `to` (room for all of it) while it is plain ASCII, looking at each byte once
  // or twice as it goes: whole blocks, then the block that ends the text (over bytes already found
  // plain); a text shorter than a block as two overlapping halves, one shorter than four bytes byte
  // by byte. Answers how many bytes were copied: the whole text when it is plain, otherwise no more
  // than the place of its first byte that is not.
  __attribute__((always_inline)) static size_t copyPlainASCII(char* to, std::string_view s, bool escapeSlash) {
    const char* from = s.data();
    const size_t n = s.size();
#if defined(__SSE2__)
    if (n >= 16) {
      size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        if (hasSpecialByte(block, escapeSlash)) return i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), block);
      }
      if (i == n) return n;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
      if (hasSpecialByte(block, escapeSlash)) return i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), block);
      return n;
    }
    if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      if (hasSpecialByte(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head)), escapeSlash))
        return 0;
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
      return n;
    }
#else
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
#endif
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

  // The string from its first byte that is not plain ASCII on (plain), checked and escaped.
  bool escaped(std::string_view s, std::string_view after, size_t plain, bool escapeSlash);
  bool otherValue(const Value& v, size_t depth);
  bool memberPiecewise(std::string_view key, const Value& v, size_t depth);
  template <class Members> bool object(size_t depth, const Members& members);
  bool fail(std::string text);
  void newline(size_t depth);
  void emptyBody(size_t depth);
  // Room for n bytes more at the end of what was written, which the caller fills and counts.
  char* ensure(size_t n) {
    if (n > room_ - length_) grow(n);
    return data_ + length_;
  }
  // n bytes more at the end of what was written, for the caller to fill.
  char* room(size_t n) {
    char* at = ensure(n);
    length_ += n;
    return at;
  }
  void grow(size_t n);

  // The buffer, and its bytes and size as they were when it last grew.
  std::string& out_;
  char* data_;
  size_t room_;
  size_t length_;
  unsigned options_;
  std::string failure_;
};
