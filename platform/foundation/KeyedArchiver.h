// Keyed archiving with secure coding (the platform's NSKeyedArchiver and NSKeyedUnarchiver) in an
// archive format of our own: a versioned binary property list that names the class of every object.
//
//   auto data = KeyedArchiver::archivedDataWithRootObject(Value(dict), true, &error);
//   Value v = KeyedUnarchiver::unarchivedObjectOfClasses({kNSDictionaryClass, kNSDateClass, kNSStringClass},
//                                                        *data, &error);   // null + error when refused
//
// Objects of C++ classes take part once their class is registered by name:
//
//   class Token : public SecureCoding {
//     void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(token, "token"); }
//     static std::shared_ptr<Token> initWithCoder(KeyedUnarchiver& coder);   // nullptr: yields nothing
//   };
//   KeyedArchiver::registerClass<Token>("Token");          // once, at class-load time
//   Value::object(token) is then archived as a "Token" and decoded back with Token::initWithCoder.
//
// Archive layout (a dictionary): "$archiver" = kKeyedArchiveFormatName, "$version" = the format
// version, "$top" = the root fields. Every object is a dictionary with "$class" (the class name as
// written, after class-name mapping) and either "$value" (strings, numbers, data, dates as seconds
// since 1970), "NS.objects" (arrays; dictionaries add "NS.keys") or "$fields" (registered classes:
// their keys, objects as such dictionaries, integers, reals and booleans as plain values). A nil
// object is {"$null": true}. Readers refuse archives of another name or a newer version, any class
// outside the allowed set, and nesting deeper than kMaximumDepth objects.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class KeyedArchiver;
class KeyedUnarchiver;

// Class names of the value kinds, for allowed-class sets.
inline constexpr const char* kNSStringClass = "NSString";
inline constexpr const char* kNSNumberClass = "NSNumber";
inline constexpr const char* kNSDataClass = "NSData";
inline constexpr const char* kNSDateClass = "NSDate";
inline constexpr const char* kNSArrayClass = "NSArray";
inline constexpr const char* kNSDictionaryClass = "NSDictionary";
inline constexpr const char* kNSNullClass = "NSNull";

// The key under which the static helpers keep the root object (NSKeyedArchiveRootObjectKey).
inline constexpr const char* kKeyedArchiveRootObjectKey = "root";
inline constexpr const char* kKeyedArchiveFormatName = "CorvantisKeyedArchive";
inline constexpr int64_t kKeyedArchiveFormatVersion = 1;

// Coder errors of kCocoaErrorDomain, as the platform numbers them.
inline constexpr int64_t kCoderReadCorruptError = 4864;
inline constexpr int64_t kCoderValueNotFoundError = 4865;
inline constexpr int64_t kCoderInvalidValueError = 4866;

// The protocol of objects that archive themselves with secure coding (NSSecureCoding). A class
// also gives `static std::shared_ptr<T> initWithCoder(KeyedUnarchiver&)` for registerClass<T>.
class SecureCoding {
 public:
  virtual ~SecureCoding() = default;
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

// One class that archives may hold besides the value kinds.
struct KeyedArchiveClass {
  std::string name;
  // A class whose superclass chain reaches an allowed class is allowed too.
  std::string superclassName;
  // The C++ type of its Value::object instances; nullptr for a class that is only decoded.
  const std::type_info* type = nullptr;
  // Writes the object's fields; empty for a class that is only decoded.
  std::function<void(const Value& object, KeyedArchiver& coder)> encode;
  // Reads the fields back; null means decoding yields nothing. Empty for a class only encoded.
  std::function<Value(KeyedUnarchiver& coder)> decode;
};

class KeyedArchiver {
 public:
  static constexpr size_t kMaximumDepth = 200;

  // Registers (or replaces) a class by name for both directions; safe from any thread.
  static void registerClass(KeyedArchiveClass description);
  template <class T> static void registerClass(std::string name, std::string superclassName = {}) {
    KeyedArchiveClass description;
    description.name = std::move(name);
    description.superclassName = std::move(superclassName);
    description.type = &typeid(T);
    description.encode = [](const Value& object, KeyedArchiver& coder) {
      if (auto instance = object.asObject<T>()) instance->encodeWithCoder(coder);
    };
    description.decode = [](KeyedUnarchiver& coder) { return Value::object(T::initWithCoder(coder)); };
    registerClass(std::move(description));
  }
  static void unregisterClass(const std::string& name);
  static bool isClassRegistered(const std::string& name);

  // The archive of object under kKeyedArchiveRootObjectKey; nullopt with a coder error when an
  // object's class is not registered, a string is not UTF-8 or nesting is too deep.
  static std::optional<Data> archivedDataWithRootObject(const Value& object, bool requiringSecureCoding,
                                                        Error* error = nullptr);

  explicit KeyedArchiver(bool requiringSecureCoding = true);
  ~KeyedArchiver();
  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

  bool requiresSecureCoding() const;

  // Writes under key in the object being encoded (the root fields outside encodeWithCoder).
  void encodeObject(const Value& object, const std::string& key);
  void encodeBool(bool value, const std::string& key);
  void encodeInteger(int64_t value, const std::string& key);
  void encodeInt32(int32_t value, const std::string& key) { encodeInteger(value, key); }
  void encodeInt64(int64_t value, const std::string& key) { encodeInteger(value, key); }
  void encodeDouble(double value, const std::string& key);
  void encodeFloat(float value, const std::string& key) { encodeDouble(value, key); }

  // Writes objects of class className under codedName in this archive, or in every archive.
  void setClassNameForClass(const std::string& codedName, const std::string& className);
  static void setGlobalClassNameForClass(const std::string& codedName, const std::string& className);
  // The name written for className (mapped or as it is).
  std::string classNameForClass(const std::string& className) const;

  // Stops encoding with error; later encodes are ignored.
  void failWithError(const Error& error);
  const std::optional<Error>& error() const;
  // The finished archive; nullopt with error() when encoding failed. Ends encoding.
  std::optional<Data> encodedData(Error* error = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class KeyedUnarchiver {
 public:
  // A reader of data (initForReadingFromData:error:); nullptr with kCoderReadCorruptError when the
  // data is not an archive of this format or comes from a newer version of it. Secure coding is
  // required until setRequiresSecureCoding(false).
  static std::unique_ptr<KeyedUnarchiver> forReadingFromData(const Data& data, Error* error = nullptr);

  // The root object when its class and the classes of everything in it are in classNames (or
  // subclasses of them); otherwise null with the error. A nil root yields null without an error.
  static Value unarchivedObjectOfClasses(const std::set<std::string>& classNames, const Data& data,
                                         Error* error = nullptr);
  static Value unarchivedObjectOfClass(const std::string& className, const Data& data, Error* error = nullptr) {
    return unarchivedObjectOfClasses({className}, data, error);
  }

  ~KeyedUnarchiver();
  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

  bool requiresSecureCoding() const;
  void setRequiresSecureCoding(bool required);

  // Decodes objects archived under codedName as the registered class className, in this reader or
  // in every reader.
  void setClassForClassName(const std::string& className, const std::string& codedName);
  static void setGlobalClassForClassName(const std::string& className, const std::string& codedName);

  bool containsValueForKey(const std::string& key) const;
  // The object under key when its class (and everything in it) is allowed; null when absent or nil.
  // A refused class fails the reader (error()), and every later decode yields null or 0.
  Value decodeObjectOfClasses(const std::set<std::string>& classNames, const std::string& key);
  Value decodeObjectOfClass(const std::string& className, const std::string& key) {
    return decodeObjectOfClasses({className}, key);
  }
  // Without a class list: fails the reader when secure coding is required.
  Value decodeObjectForKey(const std::string& key);
  // 0 / false when absent; a value of another kind or out of range fails the reader.
  bool decodeBoolForKey(const std::string& key);
  int64_t decodeIntegerForKey(const std::string& key);
  int32_t decodeInt32ForKey(const std::string& key);
  int64_t decodeInt64ForKey(const std::string& key) { return decodeIntegerForKey(key); }
  double decodeDoubleForKey(const std::string& key);
  float decodeFloatForKey(const std::string& key) { return static_cast<float>(decodeDoubleForKey(key)); }

  // Stops decoding with error (the first one stays).
  void failWithError(const Error& error);
  const std::optional<Error>& error() const;

 private:
  KeyedUnarchiver();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
