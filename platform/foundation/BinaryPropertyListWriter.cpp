// The binary property-list writer.
#include "platform/foundation/BinaryPropertyListWriter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"

namespace {

// Bytes needed for an unsigned number: 1, 2, 4 or 8.
uint8_t widthFor(uint64_t n) { return n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFFu ? 4 : 8; }

// Writes the most significant byte first: 0x1234 in two bytes gives 0x12, 0x34. Higher bytes are
// dropped without notice, so the width must come from widthFor or be large enough for the value.
void putBE(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies the bytes because reading a double through an integer pointer is undefined in C++; putBE
// then sets the byte order.
uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// A date as the list keeps it: seconds since 2001 to the microsecond, whole seconds for dates
// beyond 32-bit seconds (the form property lists have always given such dates).
double storedDate(double since2001) {
  // Rounding down keeps the fraction positive before 2001 too: -1.25 splits into -2 and 750000
  // microseconds.
  double whole = std::floor(since2001);
  if (whole < INT32_MIN || whole > INT32_MAX) return whole;
  double usec = std::round((since2001 - whole) * 1e6);
  // Rounding can fill a whole second: 4.9999999 gives 4 and 1000000 microseconds, which becomes 5.
  return usec >= 1e6 ? whole + 1 : whole + usec / 1e6;
}

// Works in two passes over the same tree: number() checks it and fills items_ and refs_, then
// put() writes from them. The items point into the caller's tree, which must stay unchanged until
// write() returns. An object serves one write, since nothing here clears the lists.
class BinaryWriter {
 public:
  BinaryWriter(size_t maximumDepth, std::string* failure) : maximumDepth_(maximumDepth), failure_(failure) {}

  std::optional<Data> write(const Value& top) {
    // Objects are numbered first, each container before what it holds (a dictionary's keys, then
    // its values), so that a container knows its members' numbers; then written in that order.
    if (!number(top, 0)) return std::nullopt;
    // Must be settled before the first container is written. It is taken from the count, so 256
    // objects use two-byte references although the highest number is 255.
    refWidth_ = widthFor(items_.size());
    out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    std::vector<uint64_t> offsets;
    offsets.reserve(items_.size());
    for (const Item& item : items_) {
      // Offsets count from the start of the output, so the first object, after the eight header
      // bytes, is at 8.
      offsets.push_back(out_.size());
      if (item.key) putText(*item.key);
      else put(*item.value, item);
    }
    // The table follows the objects, so its own offset exceeds each of theirs and a width that
    // holds it holds them all.
    uint64_t tableAt = out_.size();
    uint8_t offsetWidth = widthFor(tableAt);
    for (uint64_t offset : offsets) putBE(out_, offset, offsetWidth);
    // The trailer is 32 bytes: these six zeros, the two widths, then the object count, the top
    // object's number (0, as it is numbered first) and the table's offset.
    out_.insert(out_.end(), 6, 0);
    out_.push_back(offsetWidth);
    out_.push_back(refWidth_);
    putBE(out_, items_.size(), 8);
    putBE(out_, 0, 8);
    putBE(out_, tableAt, 8);
    return Data(std::move(out_));
  }

 private:
  // Either value or key is set, not both. Keys are objects of their own but have no Value, so they
  // are kept as strings.
  struct Item {
    const Value* value = nullptr;
    const std::string* key = nullptr;
    size_t refsBegin = 0, refsCount = 0;  // a container's members' numbers in refs_
  };

  // Keeps a reason already present in the string, and returns false so that a check can end in "||
  // fail(...)".
  bool fail(const char* text) {
    if (failure_ && failure_->empty()) *failure_ = text;
    return false;
  }

  // Gives v and everything in it their numbers, refusing what a property list cannot hold.
  bool number(const Value& v, size_t depth) {
    // The top value is at depth 0 and plain values are tested too: with a maximum of 2, a string
    // inside two arrays passes and one inside three is refused.
    if (depth > maximumDepth_) return fail("Too many nested arrays or dictionaries.");
    // An index, because the recursion below grows items_ and may move its elements.
    size_t self = items_.size();
    items_.push_back(Item{&v});
    switch (v.type()) {
      case Value::Type::Null: return fail("Property lists cannot hold null values.");
      case Value::Type::String: return Text::isValidUTF8(v.asString()) || fail("Property list text must be UTF-8.");
      case Value::Type::Date:
        return std::isfinite(v.asDate().timeIntervalSinceReferenceDate()) ||
               fail("Property list dates must be finite.");
      case Value::Type::Array: {
        const auto& array = v.asArray();
        size_t at = refs_.size();
        // Takes all the slots before going deeper, so a container's references stay side by side.
        // For ["a", ["b"], "c"] the numbers are 0 to 4 in the order met, and refs_ ends as 1, 2,
        // 4, 3: three for the outer array, then one for the inner.
        refs_.resize(at + array.size());
        items_[self].refsBegin = at;
        items_[self].refsCount = array.size();
        for (size_t i = 0; i < array.size(); ++i) {
          refs_[at + i] = items_.size();
          if (!number(array[i], depth + 1)) return false;
        }
        return true;
      }
      case Value::Type::Dictionary: {
        const auto& dict = v.asDictionary();
        size_t at = refs_.size(), count = dict.size();
        refs_.resize(at + 2 * count);
        items_[self].refsBegin = at;
        items_[self].refsCount = 2 * count;
        size_t i = 0;
        for (const auto& [key, item] : dict) {
          if (key.find('\0') != std::string::npos || !Text::isValidUTF8(key))
            return fail("Property list keys must be UTF-8 without NUL characters.");
          refs_[at + i++] = items_.size();
          items_.push_back(Item{nullptr, &key});
        }
        // Walks the same unchanged dictionary again, so the value of the key in slot k lands in
        // slot count + k.
        for (const auto& [key, item] : dict) {
          refs_[at + i++] = items_.size();
          if (!number(item, depth + 1)) return false;
        }
        return true;
      }
      case Value::Type::Bool:
      case Value::Type::Integer:
      case Value::Type::Real:
      case Value::Type::Data: return true;
      default: return fail("Property lists cannot hold objects.");
    }
  }

  // The marker's low bits give the width as a power of two: 300 becomes 0x11, 0x01, 0x2C. Negative
  // numbers and those above INT64_MAX are handled in put().
  void putInteger(uint64_t n) {
    uint8_t width = widthFor(n);
    out_.push_back(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    putBE(out_, n, width);
  }

  // A kind's marker with its count of bytes, units or members; 15 and more follow as an integer.
  void putLength(uint8_t kind, uint64_t n) {
    // Twenty ASCII bytes start with 0x5F, 0x10, 0x14: the count does not fit below 15, so 0x0F
    // announces an integer.
    out_.push_back(static_cast<uint8_t>(kind << 4 | (n < 15 ? n : 0x0F)));
    if (n >= 15) putInteger(n);
  }

  void put(const Value& v, const Item& item) {
    switch (v.type()) {
      case Value::Type::Bool: out_.push_back(v.boolValue() ? 0x09 : 0x08); return;
      case Value::Type::Integer:
        if (v.isUnsigned() && v.unsignedValue() > static_cast<uint64_t>(INT64_MAX)) {
          // Sixteen bytes hold the unsigned values above INT64_MAX.
          out_.push_back(0x14);
          putBE(out_, 0, 8);
          putBE(out_, v.unsignedValue(), 8);
        } else if (v.integerValue() < 0) {
          // Negative numbers take the full eight bytes, since the format reads shorter integers as
          // unsigned.
          out_.push_back(0x13);
          putBE(out_, static_cast<uint64_t>(v.integerValue()), 8);
        } else {
          putInteger(static_cast<uint64_t>(v.integerValue()));
        }
        return;
      case Value::Type::Real:
        out_.push_back(0x23);
        putBE(out_, bitsOf(v.doubleValue()), 8);
        return;
      case Value::Type::Date:
        out_.push_back(0x33);
        putBE(out_, bitsOf(storedDate(v.asDate().timeIntervalSinceReferenceDate())), 8);
        return;
      case Value::Type::Data: {
        const auto& d = v.asData();
        putLength(0x4, d.size());
        out_.insert(out_.end(), d.begin(), d.end());
        return;
      }
      case Value::Type::String: putText(v.asString()); return;
      case Value::Type::Array:
      case Value::Type::Dictionary:
        // A dictionary's references cover keys and values, but its marker counts pairs, hence the
        // half.
        putLength(v.isArray() ? 0xA : 0xD, v.isArray() ? item.refsCount : item.refsCount / 2);
        for (size_t i = 0; i < item.refsCount; ++i) putBE(out_, refs_[item.refsBegin + i], refWidth_);
        return;
      default: return;
    }
  }

  // ASCII text as bytes, other text as UTF-16 units, counted in units.
  void putText(const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
      putLength(0x5, text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return;
    }
    // number() has already refused text that is not UTF-8. A character outside the basic plane
    // counts as two units.
    std::u16string units = Text::toUTF16(text);
    putLength(0x6, units.size());
    for (char16_t u : units) putBE(out_, u, 2);
  }

  size_t maximumDepth_;
  std::string* failure_;
  std::vector<Item> items_;
  std::vector<size_t> refs_;
  std::vector<uint8_t> out_;
  uint8_t refWidth_ = 1;
};

}  // namespace

std::optional<Data> BinaryPropertyListWriter::write(const Value& plist, size_t maximumDepth, std::string* failure) {
  return BinaryWriter(maximumDepth, failure).write(plist);
}
