// Dynamic values: conversions, printing and comparison.
#include "platform/foundation/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/foundation/LargeBlocks.h"

// Open addressing over the entries' positions, at most two thirds full, so a probe ends after a
// couple of steps. A slot holds 32 bits of its key's hash beside the position (+ 1; 0 marks a free
// slot): a probe compares an entry's key only when the hash matches, so inserting a new key touches
// the slots alone, and growing re-lays the slots from the hashes they hold, without reading a key.
// Both matter once the entries no longer fit in the cache (a decoded answer of a million keys).
struct ValueDictionary::Index {
  std::vector<uint64_t> slots;
  size_t mask = 0;

  static uint32_t hash(std::string_view key) {
    uint64_t h = std::hash<std::string_view>()(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  static size_t capacityFor(size_t entries) {
    size_t capacity = 16;
    while (capacity < entries + entries / 2 + 2) capacity *= 2;
    return capacity;
  }
  bool holds(size_t entries) const { return entries + entries / 2 + 2 <= slots.size(); }
  void clearFor(size_t entries) {
    size_t capacity = capacityFor(entries);
    if (slots.capacity() < capacity) {
      slots = std::vector<uint64_t>();
      slots.reserve(capacity);
      adviseLargeBlock(slots.data(), capacity * sizeof(uint64_t));
    }
    slots.assign(capacity, 0);
    mask = capacity - 1;
  }
  void insert(uint32_t tag, uint64_t position) {
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      if (slots[i] == 0) {
        slots[i] = (uint64_t(tag) << 32) | (position + 1);
        return;
      }
    }
  }
  // Room for entries, the slots laid again from the hashes they hold.
  void growFor(size_t entries) {
    std::vector<uint64_t> old = std::move(slots);
    clearFor(entries);
    for (uint64_t slot : old)
      if (slot != 0) insert(static_cast<uint32_t>(slot >> 32), (slot & 0xFFFFFFFFu) - 1);
  }
};

void ValueDictionary::IndexDeleter::operator()(Index* index) const { delete index; }

namespace {
// Below this many entries a scan is as quick as hashing the key, and a dictionary that small (an
// event's parameters, say) makes and copies no index.
constexpr size_t kIndexThreshold = 16;
}  // namespace

ValueDictionary::ValueDictionary(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

ValueDictionary::ValueDictionary(const ValueDictionary& other) { copyFrom(other, 0); }
ValueDictionary::ValueDictionary(const ValueDictionary& other, size_t room) { copyFrom(other, room); }
ValueDictionary::ValueDictionary(ValueDictionary&& other) noexcept = default;
ValueDictionary& ValueDictionary::operator=(const ValueDictionary& other) {
  // Made aside first: `other` may be held inside this dictionary.
  if (this != &other) *this = ValueDictionary(other);
  return *this;
}
ValueDictionary& ValueDictionary::operator=(ValueDictionary&& other) noexcept = default;
ValueDictionary::~ValueDictionary() = default;

void ValueDictionary::clear() {
  entries_.clear();
  index_.reset();
}

// Room for as many entries as the dictionary has reserved: one made at a known size (a decoded
// object) lays its index once.
void ValueDictionary::rebuildIndex() {
  if (entries_.size() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  if (!index_) {
    index_.reset(new Index());
    // A dictionary reserved at a large size is filled from here on: its entries as well.
    adviseLargeBlock(entries_.data(), entries_.capacity() * sizeof(Entry));
  }
  index_->clearFor(std::max(entries_.size(), entries_.capacity()));
  for (size_t i = 0; i < entries_.size(); ++i) index_->insert(Index::hash(entries_[i].first), i);
}

void ValueDictionary::indexLast() {
  if (!index_) {
    if (entries_.size() > kIndexThreshold) rebuildIndex();
    return;
  }
  if (!index_->holds(entries_.size())) index_->growFor(std::max(entries_.size() * 2, entries_.capacity()));
  index_->insert(Index::hash(entries_.back().first), entries_.size() - 1);
}

size_t ValueDictionary::findPosition(std::string_view key) const {
  if (!index_) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return std::string::npos;
  }
  uint32_t tag = Index::hash(key);
  for (size_t i = tag & index_->mask;; i = (i + 1) & index_->mask) {
    uint64_t slot = index_->slots[i];
    if (slot == 0) return std::string::npos;
    size_t position = (slot & 0xFFFFFFFFu) - 1;
    if (static_cast<uint32_t>(slot >> 32) == tag && entries_[position].first == key) return position;
  }
}

namespace {

// A copy of a value's storage, the frequent kinds (null, integers, reals, text) through one switch
// in place of the variant's table of copy functions: values are copied for every parameter of
// every logged event.
// The other kinds go through the variant's table, out of line: the dictionary's copy below inlines
// everything else it calls.
template <class Storage> [[gnu::noinline]] Storage copiedOtherStorage(const Storage& storage) { return storage; }

template <class Storage> Storage copiedStorage(const Storage& storage) {
  static_assert(std::is_same_v<std::variant_alternative_t<0, Storage>, std::monostate> &&
                std::is_same_v<std::variant_alternative_t<2, Storage>, int64_t> &&
                std::is_same_v<std::variant_alternative_t<4, Storage>, double> &&
                std::is_same_v<std::variant_alternative_t<5, Storage>, std::string>);
  switch (storage.index()) {
    case 0: return Storage();
    case 2: return Storage(std::in_place_index<2>, *std::get_if<2>(&storage));
    case 4: return Storage(std::in_place_index<4>, *std::get_if<4>(&storage));
    case 5: return Storage(std::in_place_index<5>, *std::get_if<5>(&storage));
    default: return copiedOtherStorage(storage);
  }
}

// The same for a move, which leaves the moved-from value of its kind as the variant's move does.
template <class Storage> Storage movedStorage(Storage&& storage) noexcept {
  switch (storage.index()) {
    case 0: return Storage();
    case 2: return Storage(std::in_place_index<2>, *std::get_if<2>(&storage));
    case 4: return Storage(std::in_place_index<4>, *std::get_if<4>(&storage));
    case 5: return Storage(std::in_place_index<5>, std::move(*std::get_if<5>(&storage)));
    default: return std::move(storage);
  }
}

}  // namespace

Value::Value(const Value& other) : storage_(copiedStorage(other.storage_)) {}

// Every key and value laid straight into its place in one allocation, the copies of keys, scalars and
// short texts inlined (flatten): called through the copy constructor, the value's copy and the text's
// each cost a call and a jump through a table, some sixty instructions an entry of an event's
// parameters, which are copied for every logged event.
__attribute__((flatten)) void ValueDictionary::copyFrom(const ValueDictionary& other, size_t room) {
  entries_.reserve(other.entries_.size() + room);
  for (const Entry& entry : other.entries_) entries_.emplace_back(entry);
  if (other.index_) index_.reset(new Index(*other.index_));
}
Value::Value(Value&& other) noexcept : storage_(movedStorage(std::move(other.storage_))) {}
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

void Value::setUnsigned(unsigned long long i) {
  if (i <= static_cast<unsigned long long>(INT64_MAX)) storage_ = static_cast<int64_t>(i);
  else storage_ = static_cast<uint64_t>(i);
}

const Value* ValueDictionary::find(std::string_view key) const {
  size_t position = findPosition(key);
  return position == std::string::npos ? nullptr : &entries_[position].second;
}

Value* ValueDictionary::find(std::string_view key) {
  size_t position = findPosition(key);
  return position == std::string::npos ? nullptr : &entries_[position].second;
}

const Value& ValueDictionary::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

Value& ValueDictionary::slot(std::string_view key) {
  if (Value* v = find(key)) return *v;
  entries_.emplace_back(std::string(key), Value());
  indexLast();
  return entries_.back().second;
}

void ValueDictionary::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  indexLast();
}

bool ValueDictionary::remove(std::string_view key) {
  size_t position = findPosition(key);
  if (position == std::string::npos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // Later entries moved down by one: the index is laid again (removal was linear already).
  rebuildIndex();
  return true;
}

void ValueDictionary::merge(const ValueDictionary& other) {
  for (const auto& e : other) set(e.first, e.second);
}

std::vector<std::string> ValueDictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

std::vector<std::string> ValueDictionary::sortedKeys() const {
  auto out = keys();
  std::sort(out.begin(), out.end());
  return out;
}

bool ValueDictionary::operator==(const ValueDictionary& other) const {
  if (size() != other.size()) return false;
  for (const auto& e : entries_) {
    const Value* v = other.find(e.first);
    if (!v || !(*v == e.second)) return false;
  }
  return true;
}

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

namespace {

// NSString's integer parsing: leading white space, an optional sign, then digits; stops at the
// first other character; saturates on overflow.
int64_t parseLeadingInteger(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  __int128 acc = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    acc = acc * 10 + (s[i] - '0');
    if (acc > static_cast<__int128>(INT64_MAX) + 1) break;
  }
  if (negative) acc = -acc;
  if (acc > INT64_MAX) return INT64_MAX;
  if (acc < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(acc);
}

double parseLeadingDouble(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  const char* begin = s.c_str() + i;
  if (*begin == '+') ++begin;
  double out = 0;
  auto result = std::from_chars(begin, s.c_str() + s.size(), out);
  if (result.ec != std::errc()) return 0;
  return out;
}

bool parseBool(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string dateText(double seconds) { return UTCStamp(seconds, UTCStampStyle::Description); }

void quoteInto(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void describe(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::Type::Null: out += "<null>"; break;
    case Value::Type::String: quoteInto(out, v.asString()); break;
    case Value::Type::Array: {
      out += '(';
      bool first = true;
      for (const auto& item : v.asArray()) {
        if (!first) out += ", ";
        first = false;
        describe(item, out);
      }
      out += ')';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.asDictionary()) {
        if (!first) out += "; ";
        first = false;
        out += key;
        out += " = ";
        describe(item, out);
      }
      out += '}';
      break;
    }
    case Value::Type::Data: {
      static const char* digits = "0123456789abcdef";
      out += "{length = " + std::to_string(v.asData().size()) + ", bytes = 0x";
      size_t n = 0;
      for (uint8_t b : v.asData()) {
        if (n++ == 32) {
          out += "...";
          break;
        }
        out += digits[b >> 4];
        out += digits[b & 15];
      }
      out += '}';
      break;
    }
    case Value::Type::Object: {
      const auto* ref = v.objectRef();
      out += "<";
      out += ref && ref->type ? ref->type->name() : "object";
      out += ">";
      break;
    }
    default: out += v.stringValue(); break;
  }
}

const std::string kEmptyString;
const ::Data kEmptyData;
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDictionary;

}  // namespace

std::string formatNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Shortest round-trip digits, laid out as printf's %g lays them out at 16 digits of precision:
  // plain notation for decimal exponents -4 to 15, scientific outside ("0.0005", "100", "1e+21").
  char buf[400];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  int exponent = std::atoi(text.c_str() + text.find('e') + 1);
  if (exponent < -4 || exponent >= 16) return text;
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

bool Value::boolValue() const {
  switch (storage_.index()) {
    case 1: return std::get<bool>(storage_);
    case 2: return std::get<int64_t>(storage_) != 0;
    case 3: return std::get<uint64_t>(storage_) != 0;
    case 4: return std::get<double>(storage_) != 0;
    case 5: return parseBool(std::get<std::string>(storage_));
    default: return false;
  }
}

int64_t Value::integerValue() const {
  switch (storage_.index()) {
    case 1: return std::get<bool>(storage_) ? 1 : 0;
    case 2: return std::get<int64_t>(storage_);
    case 3: return static_cast<int64_t>(std::get<uint64_t>(storage_));
    case 4: {
      double d = std::get<double>(storage_);
      if (std::isnan(d)) return 0;
      if (d >= 9.2233720368547758e18) return INT64_MAX;
      if (d <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<int64_t>(d);
    }
    case 5: return parseLeadingInteger(std::get<std::string>(storage_));
    default: return 0;
  }
}

uint64_t Value::unsignedValue() const {
  if (auto* u = std::get_if<uint64_t>(&storage_)) return *u;
  if (auto* d = std::get_if<double>(&storage_)) {
    if (!(*d > 0)) return static_cast<uint64_t>(integerValue());
    if (*d >= 1.8446744073709552e19) return UINT64_MAX;
    return static_cast<uint64_t>(*d);
  }
  return static_cast<uint64_t>(integerValue());
}

double Value::doubleValue() const {
  switch (storage_.index()) {
    case 1: return std::get<bool>(storage_) ? 1 : 0;
    case 2: return static_cast<double>(std::get<int64_t>(storage_));
    case 3: return static_cast<double>(std::get<uint64_t>(storage_));
    case 4: return std::get<double>(storage_);
    case 5: return parseLeadingDouble(std::get<std::string>(storage_));
    case 7: return std::get<::Date>(storage_).timeIntervalSince1970();
    default: return 0;
  }
}

std::string Value::stringValue() const {
  switch (storage_.index()) {
    case 0: return "";
    case 1: return std::get<bool>(storage_) ? "1" : "0";
    case 2: return std::to_string(std::get<int64_t>(storage_));
    case 3: return std::to_string(std::get<uint64_t>(storage_));
    case 4: return formatNumber(std::get<double>(storage_));
    case 5: return std::get<std::string>(storage_);
    case 7: return dateText(std::get<::Date>(storage_).timeIntervalSince1970());
    default: return description();
  }
}

std::string Value::description() const {
  std::string out;
  describe(*this, out);
  return out;
}

const std::string& Value::emptyString() { return kEmptyString; }

const ::Data& Value::asData() const {
  auto* d = std::get_if<::Data>(&storage_);
  return d ? *d : kEmptyData;
}

::Date Value::asDate() const {
  auto* d = std::get_if<::Date>(&storage_);
  return d ? *d : ::Date();
}

const Value::Array& Value::asArray() const {
  auto* a = std::get_if<Array>(&storage_);
  return a ? *a : kEmptyArray;
}

const Value::Dictionary& Value::asDictionary() const {
  auto* d = std::get_if<Dictionary>(&storage_);
  return d ? *d : kEmptyDictionary;
}

Value::Array& Value::mutableArray() {
  if (!std::holds_alternative<Array>(storage_)) storage_ = Array();
  return std::get<Array>(storage_);
}

Value::Dictionary& Value::mutableDictionary() {
  if (!std::holds_alternative<Dictionary>(storage_)) storage_ = Dictionary();
  return std::get<Dictionary>(storage_);
}

::Data& Value::mutableData() {
  if (!std::holds_alternative<::Data>(storage_)) storage_ = ::Data();
  return std::get<::Data>(storage_);
}

const Value& Value::operator[](std::string_view key) const {
  auto* d = std::get_if<Dictionary>(&storage_);
  return d ? (*d)[key] : null();
}

const Value& Value::operator[](size_t index) const {
  auto* a = std::get_if<Array>(&storage_);
  return a && index < a->size() ? (*a)[index] : null();
}

size_t Value::count() const {
  if (auto* a = std::get_if<Array>(&storage_)) return a->size();
  if (auto* d = std::get_if<Dictionary>(&storage_)) return d->size();
  if (auto* s = std::get_if<std::string>(&storage_)) return s->size();
  if (auto* d = std::get_if<::Data>(&storage_)) return d->size();
  return 0;
}

bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) {
    bool lhsReal = isReal(), rhsReal = other.isReal();
    if (lhsReal || rhsReal) return doubleValue() == other.doubleValue();
    if (isUnsigned() || other.isUnsigned()) {
      // One side is above INT64_MAX: equal only when both are that same unsigned value.
      return isUnsigned() && other.isUnsigned() && unsignedValue() == other.unsignedValue();
    }
    return integerValue() == other.integerValue();
  }
  return storage_ == other.storage_;
}
