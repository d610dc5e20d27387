// Binary property lists: trailer, offset table and object decoding with bounds checks.
#include "platform/foundation/BinaryPropertyListReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/foundation/Text.h"

namespace {

// Decodes a binary property list held in memory into one Value tree. run checks the header and the
// 32-byte trailer, loads the offset table, then decodes the top object; object calls itself for
// what arrays and dictionaries refer to. Offsets and references are checked as they are loaded, so
// object indexes with them directly. A failure ends the whole read, and its text is taken from the
// budget that run and object share.
class Reader {
 public:
  Reader(const Data& data, ReadingBudget& budget) : d_(data), budget_(budget) {}

  std::optional<Value> run() {
    const size_t n = d_.size();
    // The smallest size is 41 bytes: the header, one byte of object or table, and the trailer.
    if (n < 8 + 1 + 32 || std::memcmp(d_.data(), "bplist00", 8) != 0) return fail("Not a binary property list.");
    const uint8_t* t = d_.data() + n - 32;
    offsetSize_ = t[6];
    refSize_ = t[7];
    uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail("Bad trailer sizes.");
    if (count == 0 || top >= count) return fail("Bad object count.");
    uint64_t tableEnd = n - 32;
    // Dividing the room left, rather than multiplying count by offsetSize_, cannot overflow. It
    // also bounds the resize below by the size of the input.
    if (table < 9 || table > tableEnd || count > (tableEnd - table) / offsetSize_) return fail("Bad offset table.");
    objectsEnd_ = table;
    offsets_.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      offsets_[i] = be(d_.data() + table + i * offsetSize_, offsetSize_);
      // Every offset kept lies before the table, so object can read a marker byte there without a
      // check of its own.
      if (offsets_[i] < 8 || offsets_[i] >= objectsEnd_) return fail("Object offset out of range.");
    }
    onPath_.assign(count, false);
    return object(top, 0);
  }

 private:
  std::optional<Value> fail(std::string text) {
    budget_.fail(std::move(text));
    return std::nullopt;
  }

  // Big-endian, padded with zeros on the left: the bytes 01 02 give 258. Size must be at most 8,
  // or the first bytes are shifted out.
  static uint64_t be(const uint8_t* p, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
  }

  // Subtracts instead of adding at and size, whose sum could wrap around for a huge size.
  bool has(uint64_t at, uint64_t size) const { return at <= objectsEnd_ && size <= objectsEnd_ - at; }

  // The element count of a container or string: the low nibble, or a following integer object.
  bool length(uint8_t marker, uint64_t& at, uint64_t& out) {
    // A nibble below 15 is the count itself. Otherwise at moves past the integer that holds it:
    // marker 0x5F followed by 0x10 0x14 gives 20 and moves at by 2.
    out = marker & 0x0F;
    if (out != 0x0F) return true;
    if (!has(at, 1)) return false;
    uint8_t m = d_[at];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
    uint64_t size = uint64_t{1} << (m & 0x0F);
    if (!has(at + 1, size)) return false;
    out = be(d_.data() + at + 1, size);
    at += 1 + size;
    return true;
  }

  bool refs(uint64_t at, uint64_t count, std::vector<uint64_t>& out) {
    // Needs at <= objectsEnd_, or the subtraction wraps; object's offset check and length's own
    // checks keep it so.
    if (count > (objectsEnd_ - at) / refSize_) return false;
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      out[i] = be(d_.data() + at + i * refSize_, refSize_);
      if (out[i] >= offsets_.size()) return false;
    }
    return true;
  }

  std::optional<Value> object(uint64_t index, size_t depth) {
    // Charged at each visit, so an object that several containers share is paid for each time it
    // is decoded.
    if (!budget_.value(depth)) return std::nullopt;
    // Set only while a container's children are being decoded: an object may appear twice side by
    // side, but not inside itself.
    if (onPath_[index]) return fail("A container holds itself.");
    uint64_t at = offsets_[index];
    uint8_t marker = d_[at++];
    uint8_t info = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return Value(false);
        if (marker == 0x09) return Value(true);
        return fail("Null and fill objects are not property list values.");
      case 0x1: {
        if (info > 4) return fail("Bad integer size.");
        uint64_t size = uint64_t{1} << info;
        if (!has(at, size)) return fail("Integer past the end.");
        if (size == 16) {
          // Sixteen bytes hold the unsigned values above INT64_MAX.
          if (be(d_.data() + at, 8) != 0) return fail("Integer out of range.");
          uint64_t v = be(d_.data() + at + 8, 8);
          return Value(static_cast<unsigned long long>(v));
        }
        uint64_t v = be(d_.data() + at, size);
        // Eight bytes are two's complement, so all 0xFF gives -1, while a single 0xFF byte gives
        // 255.
        if (size == 8) return Value(static_cast<int64_t>(v));
        return Value(static_cast<int64_t>(v));  // shorter forms are unsigned
      }
      case 0x2: {
        if (info != 2 && info != 3) return fail("Bad real size.");
        uint64_t size = uint64_t{1} << info;
        if (!has(at, size)) return fail("Real past the end.");
        uint64_t bits = be(d_.data() + at, size);
        if (size == 4) {
          float f;
          auto b32 = static_cast<uint32_t>(bits);
          std::memcpy(&f, &b32, 4);
          return Value(static_cast<double>(f));
        }
        double v;
        std::memcpy(&v, &bits, 8);
        return Value(v);
      }
      case 0x3: {
        if (marker != 0x33 || !has(at, 8)) return fail("Bad date.");
        uint64_t bits = be(d_.data() + at, 8);
        double v;
        std::memcpy(&v, &bits, 8);
        return Value(Date::dateWithTimeIntervalSinceReferenceDate(v));
      }
      case 0x4: {
        uint64_t n;
        if (!length(marker, at, n) || !has(at, n)) return fail("Data past the end.");
        // Asked before the copy, so that a refused size allocates nothing.
        if (!budget_.text(n)) return std::nullopt;
        return Value(Data(d_.begin() + at, d_.begin() + at + n));
      }
      case 0x5:
      case 0x7: {
        uint64_t n;
        if (!length(marker, at, n) || !has(at, n)) return fail("Text past the end.");
        if (!budget_.text(n)) return std::nullopt;
        std::string s(reinterpret_cast<const char*>(d_.data() + at), n);
        // 0x5 holds ASCII alone: other bytes there are damage, even when they happen to be UTF-8.
        if ((marker >> 4) == 0x5 &&
            std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
          return fail("ASCII text holds a byte past 0x7F.");
        if (!Text::isValidUTF8(s)) return fail("Text is not valid.");
        return Value(std::move(s));
      }
      case 0x6: {
        uint64_t n;
        // Here n counts UTF-16 units of two bytes, not bytes.
        if (!length(marker, at, n) || n > (objectsEnd_ - at) / 2) return fail("Text past the end.");
        // A single unit becomes at most three bytes, and a surrogate pair four for its two units.
        if (!budget_.text(3 * n)) return std::nullopt;  // as UTF-8, at most
        std::u16string units(n, u'\0');
        for (uint64_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(be(d_.data() + at + 2 * i, 2));
        for (uint64_t i = 0; i < n; ++i) {
          char16_t u = units[i];
          bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
          // D83D DE00 passes as a pair and both units are skipped; DE00 alone, or D83D at the end,
          // fails.
          if (low || (high && (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)))
            return fail("Text holds a lone surrogate.");
          if (high) ++i;
        }
        return Value(Text::fromUTF16(units));
      }
      case 0xA: {
        uint64_t n;
        std::vector<uint64_t> items;
        if (!length(marker, at, n) || !refs(at, n, items)) return fail("Array past the end.");
        onPath_[index] = true;
        Value::Array out;
        out.reserve(items.size());
        for (uint64_t ref : items) {
          auto v = object(ref, depth + 1);
          if (!v) return std::nullopt;
          out.push_back(std::move(*v));
        }
        onPath_[index] = false;
        return Value(std::move(out));
      }
      case 0xD: {
        uint64_t n;
        std::vector<uint64_t> both;
        // Without the limit on n, 2 * n could wrap: 2^63 would become 0, refs would accept an
        // empty list, and both[i] would read past it.
        if (!length(marker, at, n) || n > UINT64_MAX / 2 || !refs(at, 2 * n, both))
          return fail("Dictionary past the end.");
        onPath_[index] = true;
        Value::Dictionary out;
        for (uint64_t i = 0; i < n; ++i) {
          // All the keys come first, then all the values: with n = 2 the list is k0 k1 v0 v1, so
          // both[0] goes with both[2].
          auto key = object(both[i], depth + 1);
          if (!key) return std::nullopt;
          if (!key->isString()) return fail("Dictionary key is not text.");
          auto v = object(both[n + i], depth + 1);
          if (!v) return std::nullopt;
          out.set(key->asString(), std::move(*v));
        }
        onPath_[index] = false;
        return Value(std::move(out));
      }
      default: return fail("Object kind is not a property list value.");
    }
  }

  // Held by reference: the data and the budget must outlive the reader.
  const Data& d_;
  ReadingBudget& budget_;
  size_t offsetSize_ = 0, refSize_ = 0;
  // Where the offset table starts; no object may reach past it.
  uint64_t objectsEnd_ = 0;
  std::vector<uint64_t> offsets_;
  std::vector<bool> onPath_;
};

}  // namespace

std::optional<Value> BinaryPropertyListReader::read(const Data& data, ReadingBudget& budget, std::string* failure) {
  Reader reader(data, budget);
  auto v = reader.run();
  // On success the caller's failure string is left as it was.
  if (!v && failure) *failure = budget.failure();
  return v;
}
