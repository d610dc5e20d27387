// The dynamic value of the platform's object model: null, numbers, text, bytes, dates,
// arrays, insertion-ordered dictionaries and shared native objects.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

class Value;

// String-keyed dictionary that keeps insertion order, so that output is repeatable.
// Setting an existing key replaces its value in place. Past a few entries a hash index over the
// entries makes lookup and insertion constant time, so that building a dictionary of n keys (a
// decoded answer, a property list) costs linear time; removal stays linear. The index is only
// changed by the mutating calls, so concurrent readers of a dictionary nobody changes are safe.
// A key must not be changed through a mutable iterator (the index would no longer find it).
class ValueDictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  ValueDictionary() = default;
  ValueDictionary(std::initializer_list<Entry> entries);
  // Copying, moving and destroying are out of line (Value.cpp): inline, every file that touches a
  // dictionary would generate the whole recursive destruction of its values again.
  ValueDictionary(const ValueDictionary& other);
  // A copy with room for `room` more entries, for a copy that is about to grow (an event's
  // parameters, which are copied once per logged event and get one more entry later).
  ValueDictionary(const ValueDictionary& other, size_t room);
  ValueDictionary(ValueDictionary&& other) noexcept;
  ValueDictionary& operator=(const ValueDictionary& other);
  ValueDictionary& operator=(ValueDictionary&& other) noexcept;
  ~ValueDictionary();

  // These few are defined after Value, which an Entry holds and which is incomplete here.
  size_t size() const;
  size_t count() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value for key, or a shared null value when absent.
  const Value& operator[](std::string_view key) const;
  const Value& get(std::string_view key) const { return (*this)[key]; }
  // The stored value for key, inserting null when absent (lookups with [] never insert).
  Value& slot(std::string_view key);
  void set(std::string_view key, Value value);
  bool remove(std::string_view key);
  void clear();
  void merge(const ValueDictionary& other);  // other's values win
  void reserve(size_t count);
  // Adds at the end without looking the key up: only for a key known to be absent.
  void appendAbsent(std::string key, Value value);

  std::vector<std::string> keys() const;
  std::vector<std::string> sortedKeys() const;

  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  // Same keys with equal values, in any order.
  bool operator==(const ValueDictionary& other) const;

 private:
  struct Index;
  // Out of line, so that code that makes or drops a dictionary needs no definition of Index.
  struct IndexDeleter {
    void operator()(Index* index) const;
  };
  // Records the entry just appended in the index, building the index when the size passes the
  // threshold.
  void indexLast();
  // Copies other's entries into this empty dictionary, with room for `room` more, and its index.
  void copyFrom(const ValueDictionary& other, size_t room);
  void rebuildIndex();
  size_t findPosition(std::string_view key) const;  // npos when absent

  std::vector<Entry> entries_;
  std::unique_ptr<Index, IndexDeleter> index_;  // null while the dictionary is small
};

class Value {
 public:
  enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Object };
  using Array = std::vector<Value>;
  using Dictionary = ValueDictionary;

  // A shared native object carried through dynamic code (promise results, errors, model objects).
  struct ObjectRef {
    std::shared_ptr<void> pointer;
    const std::type_info* type = nullptr;
    bool operator==(const ObjectRef& other) const { return pointer == other.pointer; }
  };

  Value() = default;
  // Out of line like ValueDictionary's: the variant's copy, move and destruction are generated once.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();
  Value(std::nullptr_t) {}
  Value(bool b) : storage_(b) {}
  Value(int i) : storage_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : storage_(static_cast<int64_t>(i)) {}
  Value(long i) : storage_(static_cast<int64_t>(i)) {}
  Value(long long i) : storage_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) { setUnsigned(i); }
  Value(unsigned long long i) { setUnsigned(i); }
  Value(double d) : storage_(d) {}
  Value(float f) : storage_(static_cast<double>(f)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(::Data d) : storage_(std::move(d)) {}
  Value(::Date d) : storage_(d) {}
  Value(Array a) : storage_(std::move(a)) {}
  Value(Dictionary d) : storage_(std::move(d)) {}

  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }
  static Value dictionary(std::initializer_list<ValueDictionary::Entry> entries = {}) {
    return Value(Dictionary(entries));
  }
  template <class T> static Value object(std::shared_ptr<T> object) {
    Value v;
    if (object)
      v.storage_ = ObjectRef{std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(object)),
                             &typeid(T)};
    return v;
  }

  // Inline: nearly every use of a value asks its type first.
  Type type() const {
    // By the storage's alternatives in order; any other index (a valueless storage's) reads as an
    // object.
    static constexpr Type kByIndex[] = {Type::Null,  Type::Bool,       Type::Integer, Type::Integer,
                                        Type::Real,  Type::String,     Type::Data,    Type::Date,
                                        Type::Array, Type::Dictionary, Type::Object};
    const size_t index = storage_.index();
    return index < std::size(kByIndex) ? kByIndex[index] : Type::Object;
  }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isUnsigned() const { return std::holds_alternative<uint64_t>(storage_); }
  bool isReal() const { return type() == Type::Real; }
  bool isNumber() const {
    auto t = type();
    return t == Type::Bool || t == Type::Integer || t == Type::Real;
  }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isObject() const { return type() == Type::Object; }

  // Conversions as the platform's NSNumber/NSString accessors make them: numbers convert among
  // themselves, text is parsed from its leading characters, anything else gives 0/NO.
  bool boolValue() const;
  int64_t integerValue() const;
  uint64_t unsignedValue() const;
  int intValue() const { return static_cast<int>(integerValue()); }
  double doubleValue() const;
  // Text of numbers as NSNumber's stringValue (72, 72.5, 1e+21, booleans 1/0); strings as they are;
  // dates as "2001-01-01 00:00:00 +0000"; "" for null; a description for the rest.
  std::string stringValue() const;
  std::string description() const;

  // Typed access; the empty singleton of the kind when the value is of another kind.
  // Inline: the text of a value is read for every parameter of every logged event.
  const std::string& asString() const {
    auto* s = std::get_if<std::string>(&storage_);
    return s ? *s : emptyString();
  }
  const ::Data& asData() const;
  ::Date asDate() const;
  const Array& asArray() const;
  const Dictionary& asDictionary() const;
  Array& mutableArray();            // turns the value into an empty array first when it is not one
  Dictionary& mutableDictionary();  // likewise for a dictionary
  ::Data& mutableData();            // likewise for data
  template <class T> std::shared_ptr<T> asObject() const {
    auto* ref = std::get_if<ObjectRef>(&storage_);
    if (!ref || !ref->type || *ref->type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(ref->pointer);
  }
  const ObjectRef* objectRef() const { return std::get_if<ObjectRef>(&storage_); }

  // Dictionary and array shortcuts: null when absent or of another kind.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& operator[](size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
  size_t count() const;  // elements of an array or dictionary, UTF-8 bytes of a string, else 0

  // Numbers compare by value across kinds (as NSNumber's isEqual:), dictionaries ignore order.
  bool operator==(const Value& other) const;

  static const Value& null();

 private:
  static const std::string& emptyString();
  void setUnsigned(unsigned long long i);
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, ::Data, ::Date, Array, Dictionary,
               ObjectRef>
      storage_;
};

inline size_t ValueDictionary::size() const { return entries_.size(); }
inline size_t ValueDictionary::count() const { return entries_.size(); }
inline bool ValueDictionary::empty() const { return entries_.empty(); }
inline void ValueDictionary::reserve(size_t count) { entries_.reserve(count); }
inline void ValueDictionary::appendAbsent(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  indexLast();
}
inline ValueDictionary::const_iterator ValueDictionary::begin() const { return entries_.begin(); }
inline ValueDictionary::const_iterator ValueDictionary::end() const { return entries_.end(); }
inline ValueDictionary::iterator ValueDictionary::begin() { return entries_.begin(); }
inline ValueDictionary::iterator ValueDictionary::end() { return entries_.end(); }

// Shortest text that reads back as the same double ("0.1", "72", "1e+21"), as NSNumber prints reals.
std::string formatNumber(double value);
