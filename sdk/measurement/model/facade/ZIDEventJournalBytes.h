// The bytes of the event journal: an event's texts and numbers, and its parameters as tagged values
// (ZIDEventJournalWriter lays an event out with them; the engine's journal file frames its records
// with them).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/ShortCopy.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"

// An event's values, in one pass over what it was logged with. What a property list could not hold (null, objects, text
// that is not UTF-8, keys holding NUL, dates that are not finite, nesting past the property lists' depth) is refused as
// the journal always refused it.
struct ZIDJournalBytes {
  enum Tag : uint8_t { kFalse = 1, kTrue, kInteger, kUnsigned, kReal, kString, kData, kDate, kArray, kDictionary };
};

class ZIDJournalByteWriter : ZIDJournalBytes {
 public:
  explicit ZIDJournalByteWriter(Data& out) : out_(out) {}

  void varint(uint64_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(n));
  }
  void fixed(uint64_t n) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    out_.insert(out_.end(), bytes, bytes + 8);
  }
  void real(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    fixed(bits);
  }
  void bytes(const uint8_t* data, size_t size) {
    varint(size);
    out_.insert(out_.end(), data, data + size);
  }
  bool text(const std::string& s) {
    if (!Text::isValidUTF8(s)) return false;
    bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return true;
  }
  bool dictionary(const Value::Dictionary& dictionary, size_t depth) {
    if (flatDictionary(dictionary, depth)) return true;
    varint(dictionary.size());
    for (const auto& [key, item] : dictionary) {
      if (key.find('\0') != std::string::npos || !text(key) || !value(item, depth + 1)) return false;
    }
    return true;
  }
  bool value(const Value& v, size_t depth) {
    if (depth > PropertyListSerialization::kMaximumDepth) return false;
    switch (v.type()) {
      case Value::Type::Bool: out_.push_back(v.boolValue() ? kTrue : kFalse); return true;
      case Value::Type::Integer:
        out_.push_back(v.isUnsigned() ? kUnsigned : kInteger);
        fixed(v.isUnsigned() ? v.unsignedValue() : static_cast<uint64_t>(v.integerValue()));
        return true;
      case Value::Type::Real:
        out_.push_back(kReal);
        real(v.doubleValue());
        return true;
      case Value::Type::String: out_.push_back(kString); return text(v.asString());
      case Value::Type::Data:
        out_.push_back(kData);
        bytes(v.asData().data(), v.asData().size());
        return true;
      case Value::Type::Date: {
        const double seconds = v.asDate().timeIntervalSinceReferenceDate();
        if (!std::isfinite(seconds)) return false;
        out_.push_back(kDate);
        real(seconds);
        return true;
      }
      case Value::Type::Array:
        out_.push_back(kArray);
        varint(v.asArray().size());
        for (const Value& item : v.asArray())
          if (!value(item, depth + 1)) return false;
        return true;
      case Value::Type::Dictionary: out_.push_back(kDictionary); return dictionary(v.asDictionary(), depth);
      default: return false;  // null and objects
    }
  }

 private:
  // A dictionary of numbers, Booleans and texts (an event's usual parameters) laid out on the stack
  // in one pass and appended with one copy, instead of a growth check for every byte and field.
  // False, with nothing written, for anything else (a collection, a key that is not plain ASCII, a
  // text that is not UTF-8, more than the buffer holds): the general way then writes the
  // dictionary from its start, so the bytes are the same either way. Kept out of line so that its
  // buffer is on the stack only while it runs, not at every level of a nested value.
  __attribute__((noinline)) bool flatDictionary(const Value::Dictionary& dictionary, size_t depth) {
    if (depth + 1 > PropertyListSerialization::kMaximumDepth) return false;
    uint8_t buffer[1024];
    uint8_t* to = putVarint(buffer, dictionary.size());
    const uint8_t* const end = buffer + sizeof buffer;
    // A count or a length takes at most ten bytes, a tag one, a number eight.
    constexpr size_t kMostCount = 10;
    for (const auto& [key, item] : dictionary) {
      const Value::Type type = item.type();
      const std::string* text = type == Value::Type::String ? &item.asString() : nullptr;
      if (!text && type != Value::Type::Integer && type != Value::Type::Real && type != Value::Type::Bool) return false;
      const size_t need = kMostCount + key.size() + 1 + (text ? kMostCount + text->size() : 8);
      if (static_cast<size_t>(end - to) < need || !isPlainKey(key)) return false;
      to = putBytes(to, key);
      switch (type) {
        case Value::Type::Bool: *to++ = item.boolValue() ? kTrue : kFalse; break;
        case Value::Type::Integer:
          *to++ = item.isUnsigned() ? kUnsigned : kInteger;
          to = putFixed(to, item.isUnsigned() ? item.unsignedValue() : static_cast<uint64_t>(item.integerValue()));
          break;
        case Value::Type::Real: {
          const double d = item.doubleValue();
          uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          *to++ = kReal;
          to = putFixed(to, bits);
          break;
        }
        default:
          if (!Text::isValidUTF8(*text)) return false;
          *to++ = kString;
          to = putBytes(to, *text);
          break;
      }
    }
    out_.insert(out_.end(), buffer, to);
    return true;
  }
  // ASCII without NUL, read in words: what a key needs to be, without a decode or a search.
  static bool isPlainKey(const std::string& key) {
    const char* bytes = key.data();
    const size_t size = key.size();
    auto plain = [](uint64_t word) {
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      return ((word | ((word - kOnes) & ~word)) & kHighs) == 0;
    };
    auto plainAt = [&](size_t at) {
      uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      return plain(word);
    };
    if (size < 8) {
      for (size_t i = 0; i < size; ++i)
        if (bytes[i] == 0 || static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
      return true;
    }
    // Whole words, then the last eight bytes, which may overlap the words before them.
    for (size_t i = 0; i + 8 <= size; i += 8)
      if (!plainAt(i)) return false;
    return plainAt(size - 8);
  }
  static uint8_t* putVarint(uint8_t* to, uint64_t n) {
    while (n >= 0x80) {
      *to++ = static_cast<uint8_t>(n | 0x80);
      n >>= 7;
    }
    *to++ = static_cast<uint8_t>(n);
    return to;
  }
  static uint8_t* putFixed(uint8_t* to, uint64_t n) {
    for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(n >> (8 * i));
    return to + 8;
  }
  static uint8_t* putBytes(uint8_t* to, const std::string& bytes) {
    to = putVarint(to, bytes.size());
    copyShortBytes(to, bytes.data(), bytes.size());
    return to + bytes.size();
  }

  Data& out_;
};

// Reads what ZIDJournalByteWriter wrote; every count and length is held to the bytes left, so a damaged
// record fails instead of reserving or reading past its end.
class ZIDJournalByteReader : ZIDJournalBytes {
 public:
  ZIDJournalByteReader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}
  bool atEnd() const { return at_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - at_); }

  bool byte(uint8_t* out) {
    if (at_ == end_) return false;
    *out = *at_++;
    return true;
  }
  bool varint(uint64_t* out) {
    uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = 0;
      if (!byte(&b)) return false;
      n |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *out = n;
        return true;
      }
    }
    return false;
  }
  bool fixed(uint64_t* out) {
    if (left() < 8) return false;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t(at_[i]) << (8 * i);
    at_ += 8;
    *out = n;
    return true;
  }
  bool real(double* out) {
    uint64_t bits = 0;
    if (!fixed(&bits)) return false;
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }
  bool span(const uint8_t** data, size_t* size) {
    uint64_t n = 0;
    if (!varint(&n) || n > left()) return false;
    *data = at_;
    *size = static_cast<size_t>(n);
    at_ += n;
    return true;
  }
  bool text(std::string* out) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!span(&data, &size)) return false;
    out->assign(reinterpret_cast<const char*>(data), size);
    return Text::isValidUTF8(*out);
  }
  // A count of items of at least one byte each.
  bool count(size_t* out) {
    uint64_t n = 0;
    if (!varint(&n) || n > left()) return false;
    *out = static_cast<size_t>(n);
    return true;
  }
  bool dictionary(Value::Dictionary* out, size_t depth) {
    size_t n = 0;
    if (!count(&n)) return false;
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      std::string key;
      Value item;
      if (!text(&key) || key.find('\0') != std::string::npos || !value(&item, depth + 1) || out->contains(key))
        return false;
      out->set(key, std::move(item));
    }
    return true;
  }
  bool value(Value* out, size_t depth) {
    uint8_t tag = 0;
    if (depth > PropertyListSerialization::kMaximumDepth || !byte(&tag)) return false;
    switch (tag) {
      case kFalse: *out = Value(false); return true;
      case kTrue: *out = Value(true); return true;
      case kInteger:
      case kUnsigned: {
        uint64_t n = 0;
        if (!fixed(&n)) return false;
        *out = tag == kUnsigned ? Value(static_cast<unsigned long long>(n)) : Value(static_cast<long long>(n));
        return true;
      }
      case kReal:
      case kDate: {
        double d = 0;
        if (!real(&d)) return false;
        if (tag == kDate && !std::isfinite(d)) return false;
        *out = tag == kReal ? Value(d) : Value(Date::dateWithTimeIntervalSinceReferenceDate(d));
        return true;
      }
      case kString: {
        std::string s;
        if (!text(&s)) return false;
        *out = Value(std::move(s));
        return true;
      }
      case kData: {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!span(&data, &size)) return false;
        *out = Value(Data(data, data + size));
        return true;
      }
      case kArray: {
        size_t n = 0;
        if (!count(&n)) return false;
        Value::Array items(n);
        for (Value& item : items)
          if (!value(&item, depth + 1)) return false;
        *out = Value(std::move(items));
        return true;
      }
      case kDictionary: {
        Value::Dictionary items;
        if (!dictionary(&items, depth)) return false;
        *out = Value(std::move(items));
        return true;
      }
      default: return false;
    }
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};
