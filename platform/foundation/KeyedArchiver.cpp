// Keyed archiving and secure unarchiving over the class-naming property-list format.
#include "platform/foundation/KeyedArchiver.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace {

// An archive is one property-list dictionary holding a format name, a version and the root fields
// under $top. Objects are nested inline as nodes: a dictionary with a coded class name under
// $class and its payload under $value, $fields or NS.objects. Encoding and decoding both recurse
// over these nodes and keep a stack of frames, whose last entry is the object that a registered
// class's callback is currently writing or reading. The two directions share a process-wide class
// table. On each side the first error sticks and turns later work into no-ops, so callers may
// check once at the end.
constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kVersionKey = "$version";
constexpr const char* kTopKey = "$top";
constexpr const char* kClassKey = "$class";
constexpr const char* kValueKey = "$value";
constexpr const char* kFieldsKey = "$fields";
constexpr const char* kNullKey = "$null";
constexpr const char* kObjectsKey = "NS.objects";
constexpr const char* kKeysKey = "NS.keys";
// Bounds the superclass walk, so a registered cycle cannot hang a check.
constexpr int kMaximumSuperclassSteps = 64;

// The mutex guards all four maps: lookups take it shared, changes exclusively. Each name in
// nameByType also has an entry in byName, which lets encodeRegistered call at() without a check,
// so the two must change together under one lock.
struct ClassTable {
  std::shared_mutex mutex;
  std::unordered_map<std::string, KeyedArchiveClass> byName;
  std::unordered_map<std::type_index, std::string> nameByType;
  std::map<std::string, std::string> encodeNames;  // class name -> coded name
  std::map<std::string, std::string> decodeNames;  // coded name -> class name
};

ClassTable& classTable() {
  static ClassTable* table = new ClassTable();  // outlives static destructors of users
  return *table;
}

Error coderError(int64_t code, const std::string& description) {
  return Error::withDescription(kCocoaErrorDomain, code, description);
}

// Names come out in the set's sorted order: {"B", "A"} gives "{(A, B)}", and an empty set gives
// "{()}".
std::string describeClasses(const std::set<std::string>& names) {
  std::string text = "{(";
  bool first = true;
  for (const auto& name : names) {
    if (!first) text += ", ";
    text += name;
    first = false;
  }
  return text + ")}";
}

// Runs a step with the frame (the object being coded) pushed, popping it even when the step throws.
template <class Frames, class Frame, class Step> void withFrame(Frames& frames, Frame frame, Step step) {
  // Pop is built after the push, so a push that throws pops nothing. It refers to the vector and
  // not to the new element, because a nested push during the step may move the elements.
  frames.push_back(std::move(frame));
  struct Pop {
    Frames& frames;
    ~Pop() { frames.pop_back(); }
  } pop{frames};
  step();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class table

void KeyedArchiver::registerClass(KeyedArchiveClass description) {
  // Registering a name again replaces its entry. The old type's mapping goes first and the new one
  // is added after, so registering the same type again keeps it mapped. A description without a
  // type can be found by name when decoding but not by type when encoding.
  auto& table = classTable();
  std::unique_lock lock(table.mutex);
  auto old = table.byName.find(description.name);
  if (old != table.byName.end() && old->second.type) table.nameByType.erase(std::type_index(*old->second.type));
  if (description.type) table.nameByType[std::type_index(*description.type)] = description.name;
  std::string name = description.name;
  table.byName[name] = std::move(description);
}

void KeyedArchiver::unregisterClass(const std::string& name) {
  auto& table = classTable();
  std::unique_lock lock(table.mutex);
  auto it = table.byName.find(name);
  if (it == table.byName.end()) return;
  // The type mapping must go along with the entry, or encodeRegistered would find a name that
  // byName no longer holds.
  if (it->second.type) table.nameByType.erase(std::type_index(*it->second.type));
  table.byName.erase(it);
}

bool KeyedArchiver::isClassRegistered(const std::string& name) {
  auto& table = classTable();
  std::shared_lock lock(table.mutex);
  return table.byName.count(name) > 0;
}

void KeyedArchiver::setGlobalClassNameForClass(const std::string& codedName, const std::string& className) {
  auto& table = classTable();
  std::unique_lock lock(table.mutex);
  // An empty coded name removes the mapping, so the class is archived under its own name again.
  if (codedName.empty()) table.encodeNames.erase(className);
  else table.encodeNames[className] = codedName;
}

// Independent of the encoding map: if "A" is archived as "B", reading gives "B" until a decoding
// entry maps "B" back to "A". An empty class name removes the entry.
void KeyedUnarchiver::setGlobalClassForClassName(const std::string& className, const std::string& codedName) {
  auto& table = classTable();
  std::unique_lock lock(table.mutex);
  if (className.empty()) table.decodeNames.erase(codedName);
  else table.decodeNames[codedName] = className;
}

// ---------------------------------------------------------------------------------------------
// Archiving

struct KeyedArchiver::Impl {
  bool secure = true;
  struct Frame {
    Value::Dictionary fields;
    size_t depth = 0;  // objects above it, so nesting counts across encodeWithCoder calls
  };
  std::vector<Frame> frames{Frame{}};  // frames[0] holds the root fields
  // Class name to coded name for this archiver alone; classNameForClass looks here before the
  // global table. No lock guards it.
  std::map<std::string, std::string> classNames;
  // Once set it stays: the encode methods do nothing and encodedData keeps returning this error.
  std::optional<Error> error;
  // The finished bytes. Once set, further encode calls are ignored, so repeated encodedData calls
  // answer the same archive.
  std::optional<Data> result;

  void fail(Error e) {
    // The first error is kept, since later ones are often only its consequences.
    if (!error) error = std::move(e);
  }

  // The name passes through classNameForClass, so built-in classes can be renamed as well. That
  // call locks the class table, so no caller may hold its lock here.
  Value node(const std::string& className, const char* payloadKey, Value payload, const KeyedArchiver& owner) {
    Value::Dictionary d;
    d.set(kClassKey, Value(owner.classNameForClass(className)));
    d.set(payloadKey, std::move(payload));
    return Value(std::move(d));
  }

  // The object's archived form; null after a failure.
  Value encodeNode(const Value& object, size_t depth, KeyedArchiver& owner) {
    // After a failure the loops over members still run to their end, but each call returns at
    // once. The incomplete tree they build is dropped by encodeObject.
    if (error) return Value();
    // The limit itself is still allowed. A direct child of the root has depth 1, and each
    // collection or registered object adds one for what it holds.
    if (depth > kMaximumDepth) {
      fail(coderError(kCoderInvalidValueError,
                      "Objects are nested more than " + std::to_string(kMaximumDepth) + " deep (a cycle?)"));
      return Value();
    }
    switch (object.type()) {
      // Reached for null members of collections, as encodeObject handles a null of its own. The
      // node has a class and no payload, which lets decodeNode tell a null member from a nil
      // object, which is an error inside a collection.
      case Value::Type::Null: {
        Value::Dictionary d;
        d.set(kClassKey, Value(owner.classNameForClass(kNSNullClass)));
        return Value(std::move(d));
      }
      case Value::Type::Bool:
      case Value::Type::Integer:
      case Value::Type::Real: return node(kNSNumberClass, kValueKey, object, owner);
      case Value::Type::String: return node(kNSStringClass, kValueKey, object, owner);
      case Value::Type::Data: return node(kNSDataClass, kValueKey, object, owner);
      // Kept as a number of seconds, not as a property-list date; decodeNode accepts any finite
      // number here.
      case Value::Type::Date:
        return node(kNSDateClass, kValueKey, Value(object.asDate().timeIntervalSince1970()), owner);
      case Value::Type::Array: {
        Value::Array items;
        items.reserve(object.asArray().size());
        for (const auto& item : object.asArray()) items.push_back(encodeNode(item, depth + 1, owner));
        return node(kNSArrayClass, kObjectsKey, Value(std::move(items)), owner);
      }
      case Value::Type::Dictionary: {
        // Two parallel arrays: {a: 1, b: 2} becomes NS.keys [a, b] and NS.objects [node of 1, node
        // of 2]. Keys are plain strings without a node of their own, and the position joins each
        // key to its object.
        Value::Array keys, items;
        for (const auto& [key, item] : object.asDictionary()) {
          keys.emplace_back(key);
          items.push_back(encodeNode(item, depth + 1, owner));
        }
        Value result = node(kNSDictionaryClass, kObjectsKey, Value(std::move(items)), owner);
        result.mutableDictionary().set(kKeysKey, Value(std::move(keys)));
        return result;
      }
      case Value::Type::Object: return encodeRegistered(object, depth, owner);
    }
    return Value();
  }

  // Finds the class by the object's exact type, lets its callback fill a fresh frame through the
  // archiver, and wraps the collected fields in a node. A type derived from a registered one is
  // not matched.
  Value encodeRegistered(const Value& object, size_t depth, KeyedArchiver& owner) {
    const Value::ObjectRef* ref = object.objectRef();
    std::string name;
    std::function<void(const Value&, KeyedArchiver&)> encode;
    {
      // The callback is copied out and runs after the lock is released. It comes back into the
      // archiver, which locks the table again for class names, and a thread must not lock a
      // shared_mutex it already holds.
      auto& table = classTable();
      std::shared_lock lock(table.mutex);
      auto byType = ref && ref->type ? table.nameByType.find(std::type_index(*ref->type)) : table.nameByType.end();
      if (byType != table.nameByType.end()) {
        name = byType->second;
        encode = table.byName.at(name).encode;
      }
    }
    // Empty both when the type is unknown and when its registration carries no encode function.
    if (!encode) {
      std::string typeName = ref && ref->type ? ref->type->name() : "unknown";
      fail(coderError(kCoderInvalidValueError,
                      "An object of the type " + typeName + " has no class registered for keyed archiving"));
      return Value();
    }
    Value::Dictionary fields;
    // The frame takes this object's depth, so what the callback encodes counts from there and a
    // cycle through registered objects meets the depth limit too.
    withFrame(frames, Frame{{}, depth}, [&] {
      encode(object, owner);
      // Must happen inside the step, as the frame is popped on leaving it. The frame is looked up
      // again after encode because nested objects may have moved the vector's elements.
      fields = std::move(frames.back().fields);
    });
    return node(name, kFieldsKey, Value(std::move(fields)), owner);
  }
};

KeyedArchiver::KeyedArchiver(bool requiringSecureCoding) : impl_(std::make_unique<Impl>()) {
  impl_->secure = requiringSecureCoding;
}
KeyedArchiver::~KeyedArchiver() = default;

bool KeyedArchiver::requiresSecureCoding() const { return impl_->secure; }

void KeyedArchiver::encodeObject(const Value& object, const std::string& key) {
  if (impl_->error || impl_->result) return;
  Value encoded;
  // A nil object is written as {$null: true} instead of being left out, so containsValueForKey
  // answers true for it while decoding it gives null.
  if (object.isNull()) {
    encoded = Value::dictionary({{kNullKey, Value(true)}});
  } else {
    encoded = impl_->encodeNode(object, impl_->frames.back().depth + 1, *this);
    if (impl_->error) return;
  }
  // The frame is fetched afresh, not held across encodeNode, whose nested pushes may reallocate
  // the stack. By now those frames are popped and the last one is again the caller's.
  impl_->frames.back().fields.set(key, std::move(encoded));
}

void KeyedArchiver::encodeBool(bool value, const std::string& key) {
  // Scalars go straight into the fields without a class node. They must be read back with the
  // scalar decoders: decodeObjectOfClasses reports such a value as not an object.
  if (!impl_->error && !impl_->result) impl_->frames.back().fields.set(key, Value(value));
}
void KeyedArchiver::encodeInteger(int64_t value, const std::string& key) {
  if (!impl_->error && !impl_->result) impl_->frames.back().fields.set(key, Value(static_cast<long long>(value)));
}
void KeyedArchiver::encodeDouble(double value, const std::string& key) {
  if (!impl_->error && !impl_->result) impl_->frames.back().fields.set(key, Value(value));
}

void KeyedArchiver::setClassNameForClass(const std::string& codedName, const std::string& className) {
  if (codedName.empty()) impl_->classNames.erase(className);
  else impl_->classNames[className] = codedName;
}

// This archiver's mapping wins over the global one, and an unmapped class keeps its name. The
// lookup is a single step: with A to B and B to C, A is coded as B.
std::string KeyedArchiver::classNameForClass(const std::string& className) const {
  auto mine = impl_->classNames.find(className);
  if (mine != impl_->classNames.end()) return mine->second;
  auto& table = classTable();
  std::shared_lock lock(table.mutex);
  auto global = table.encodeNames.find(className);
  return global != table.encodeNames.end() ? global->second : className;
}

// Lets an encode callback give up: the object being written and those around it are dropped, and
// encodedData returns this error.
void KeyedArchiver::failWithError(const Error& error) { impl_->fail(error); }
const std::optional<Error>& KeyedArchiver::error() const { return impl_->error; }

std::optional<Data> KeyedArchiver::encodedData(Error* error) {
  // The archive is written on the first call only. A write that fails is recorded like any other
  // error, so it isn't tried again.
  if (!impl_->result && !impl_->error) {
    Value::Dictionary archive;
    archive.set(kArchiverKey, Value(kKeyedArchiveFormatName));
    archive.set(kVersionKey, Value(static_cast<long long>(kKeyedArchiveFormatVersion)));
    // The front frame holds the root fields, whereas the back one would be that of an object still
    // being encoded.
    archive.set(kTopKey, Value(impl_->frames.front().fields));
    Error writeError;
    auto data = PropertyListSerialization::dataWithPropertyList(Value(std::move(archive)), PropertyListFormat::Binary,
                                                                0, &writeError);
    if (data) impl_->result = std::move(data);
    else
      impl_->fail(
          coderError(kCoderInvalidValueError, "The archive cannot be written: " + writeError.localizedDescription()));
  }
  // Checked even when a result exists, so an error reported after the archive was written still
  // makes this call fail.
  if (impl_->error) {
    setError(error, *impl_->error);
    return std::nullopt;
  }
  return impl_->result;
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& object, bool requiringSecureCoding,
                                                              Error* error) {
  KeyedArchiver archiver(requiringSecureCoding);
  // A null root gives a valid archive whose root key holds the nil marker, not an error.
  archiver.encodeObject(object, kKeyedArchiveRootObjectKey);
  return archiver.encodedData(error);
}

// ---------------------------------------------------------------------------------------------
// Unarchiving

struct KeyedUnarchiver::Impl {
  bool secure = true;
  struct Frame {
    // Points into archive below and owns nothing, so archive must not be replaced or changed while
    // frames exist.
    const Value::Dictionary* fields = nullptr;
    size_t depth = 0;
  };
  std::vector<Frame> frames;  // frames[0] is the root fields
  Value archive;
  std::map<std::string, std::string> classNames;  // coded name -> class name
  std::optional<Error> error;

  void fail(Error e) {
    if (!error) error = std::move(e);
  }
  void corrupt(const std::string& description) { fail(coderError(kCoderReadCorruptError, description)); }

  // The reverse of classNameForClass, again a single step with this unarchiver's mapping first.
  // The class check and the callback lookup both use the resulting local name, not the one in the
  // archive.
  std::string localClassName(const std::string& codedName) const {
    auto mine = classNames.find(codedName);
    if (mine != classNames.end()) return mine->second;
    auto& table = classTable();
    std::shared_lock lock(table.mutex);
    auto global = table.decodeNames.find(codedName);
    return global != table.decodeNames.end() ? global->second : codedName;
  }

  // The class or one of its registered superclasses is in the set.
  static bool isAllowed(const std::string& className, const std::set<std::string>& allowed) {
    // An exact match needs no registration. Otherwise the registered superclass names are
    // followed: with C under B and B under A, a set of {A} admits C. A itself need not be
    // registered, as its name is tested before its entry is looked up.
    if (allowed.count(className)) return true;
    auto& table = classTable();
    std::shared_lock lock(table.mutex);
    std::string current = className;
    for (int step = 0; step < kMaximumSuperclassSteps; ++step) {
      auto it = table.byName.find(current);
      if (it == table.byName.end() || it->second.superclassName.empty()) return false;
      current = it->second.superclassName;
      if (allowed.count(current)) return true;
    }
    return false;
  }

  // nullopt: nothing (a nil object, a decoder that yields nothing, or a failure in error).
  std::optional<Value> decodeNode(const Value& encoded, const std::set<std::string>* allowed, const std::string& key,
                                  size_t depth, KeyedUnarchiver& owner) {
    if (error) return std::nullopt;
    if (depth > KeyedArchiver::kMaximumDepth) {
      corrupt("Objects are nested more than " + std::to_string(KeyedArchiver::kMaximumDepth) + " deep");
      return std::nullopt;
    }
    if (!encoded.isDictionary()) {
      corrupt("The value for key '" + key + "' is not an object");
      return std::nullopt;
    }
    const Value& node = encoded;
    // Comes before the class check because the nil marker carries no class. No error is set, which
    // is how callers tell nil from a failure.
    if (node[kNullKey].boolValue()) return std::nullopt;
    if (!node[kClassKey].isString()) {
      corrupt("The object for key '" + key + "' has no class name");
      return std::nullopt;
    }
    std::string className = localClassName(node[kClassKey].asString());
    // Done before the payload is read or a registered decoder runs, so a refused class has none of
    // its code called. A null set, passed when secure coding is off, admits every class.
    if (allowed && !isAllowed(className, *allowed)) {
      corrupt("value for key '" + key + "' was of unexpected class '" + className + "'. Allowed classes are '" +
              describeClasses(*allowed) + "'.");
      return std::nullopt;
    }
    const Value& payload = node[kValueKey];
    // An optional that holds a null Value, unlike nullopt, so a collection can take it as a
    // member.
    if (className == kNSNullClass) return Value();
    if (className == kNSStringClass)
      return payload.isString() ? std::optional<Value>(payload) : malformed(className, key);
    if (className == kNSDataClass) return payload.isData() ? std::optional<Value>(payload) : malformed(className, key);
    if (className == kNSNumberClass)
      return payload.isNumber() ? std::optional<Value>(payload) : malformed(className, key);
    if (className == kNSDateClass) {
      if (!payload.isNumber() || !std::isfinite(payload.doubleValue())) return malformed(className, key);
      return Value(Date(payload.doubleValue()));
    }
    if (className == kNSArrayClass) {
      const Value& objects = node[kObjectsKey];
      if (!objects.isArray()) return malformed(className, key);
      Value::Array items;
      items.reserve(objects.asArray().size());
      for (const auto& item : objects.asArray()) {
        // Members are held to the same set as the array itself, so reading an array of strings
        // needs both the array and the string class allowed.
        auto decoded = member(item, allowed, key, depth, owner);
        if (!decoded) return std::nullopt;
        items.push_back(std::move(*decoded));
      }
      return Value(std::move(items));
    }
    if (className == kNSDictionaryClass) {
      const Value& keys = node[kKeysKey];
      const Value& objects = node[kObjectsKey];
      // The arrays are joined by position, so unequal lengths are refused before either is
      // indexed.
      if (!keys.isArray() || !objects.isArray() || keys.count() != objects.count()) return malformed(className, key);
      Value::Dictionary result;
      for (size_t i = 0; i < keys.count(); ++i) {
        if (!keys[i].isString()) return malformed(className, key);
        auto decoded = member(objects[i], allowed, key, depth, owner);
        if (!decoded) return std::nullopt;
        result.set(keys[i].asString(), std::move(*decoded));
      }
      return Value(std::move(result));
    }
    return decodeRegistered(node, className, key, depth, owner);
  }

  // Returns nullopt so that a caller can record the error and leave in one return statement.
  std::optional<Value> malformed(const std::string& className, const std::string& key) {
    corrupt("The " + className + " for key '" + key + "' is malformed");
    return std::nullopt;
  }

  // A collection member: nil members are a fault of the archive, as collections cannot hold them.
  std::optional<Value> member(const Value& item, const std::set<std::string>* allowed, const std::string& key,
                              size_t depth, KeyedUnarchiver& owner) {
    auto decoded = decodeNode(item, allowed, key, depth + 1, owner);
    // Also covers a registered decoder that returned null, since decodeRegistered answers nullopt
    // for that without an error.
    if (!decoded && !error) corrupt("A collection for key '" + key + "' holds a nil object");
    return decoded;
  }

  std::optional<Value> decodeRegistered(const Value& node, const std::string& className, const std::string& key,
                                        size_t depth, KeyedUnarchiver& owner) {
    std::function<Value(KeyedUnarchiver&)> decode;
    {
      // Copied out under the lock and called after its release: the callback decodes nested
      // objects, whose class checks lock the table again.
      auto& table = classTable();
      std::shared_lock lock(table.mutex);
      auto it = table.byName.find(className);
      if (it != table.byName.end()) decode = it->second.decode;
    }
    if (!decode) {
      corrupt("cannot decode object of class (" + className + ") for key (" + key +
              "); the class may be defined in source code or a library that is not linked");
      return std::nullopt;
    }
    const Value& fields = node[kFieldsKey];
    if (!fields.isDictionary()) return malformed(className, key);
    Value result;
    // While the callback runs, the decode methods see this object's fields alone. No class set is
    // handed down: the callback names the classes allowed for each object it decodes.
    withFrame(frames, Frame{&fields.asDictionary(), depth}, [&] { result = decode(owner); });
    // An error anywhere below discards the result, even if the callback returned an object built
    // from default values.
    if (error || result.isNull()) return std::nullopt;
    return result;
  }

  // Searches the innermost frame and not the enclosing objects. It needs at least one frame, which
  // forReadingFromData pushes before handing the unarchiver out.
  const Value* field(const std::string& key) const { return frames.back().fields->find(key); }

  // The plain value under key, or nullptr when absent, nil or after a failure.
  const Value* scalar(const std::string& key) {
    // An absent key is quiet and the decoders then answer 0 or false. A value that is present but
    // not a number, such as an object's node, is recorded as corruption.
    if (error) return nullptr;
    const Value* value = field(key);
    if (!value) return nullptr;
    if (!value->isNumber()) {
      corrupt("The value for key '" + key + "' is not a number");
      return nullptr;
    }
    return value;
  }
};

KeyedUnarchiver::KeyedUnarchiver() : impl_(std::make_unique<Impl>()) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::forReadingFromData(const Data& data, Error* error) {
  auto fail = [&](const std::string& description) -> std::unique_ptr<KeyedUnarchiver> {
    setError(error, coderError(kCoderReadCorruptError, description));
    return nullptr;
  };
  auto plist = PropertyListSerialization::propertyListWithData(data);
  if (!plist || !plist->isDictionary()) return fail("The data isn't in the correct format.");
  if ((*plist)[kArchiverKey] != Value(kKeyedArchiveFormatName)) return fail("The data is not a keyed archive.");
  const Value& version = (*plist)[kVersionKey];
  // Versions from 1 up to the current one are accepted; a newer one gets its own message below.
  if (!version.isInteger() || version.integerValue() < 1) return fail("The keyed archive has no valid version.");
  if (version.integerValue() > kKeyedArchiveFormatVersion) {
    return fail("The keyed archive was written by a newer version (" + std::to_string(version.integerValue()) +
                ") of its format.");
  }
  if (!(*plist)[kTopKey].isDictionary()) return fail("The keyed archive has no root fields.");
  std::unique_ptr<KeyedUnarchiver> unarchiver(new KeyedUnarchiver());
  // The tree must be in its final place before the root frame takes a pointer into it. Impl lives
  // on the heap, so handing the unarchiver on does not move it.
  unarchiver->impl_->archive = std::move(*plist);
  unarchiver->impl_->frames.push_back({&unarchiver->impl_->archive[kTopKey].asDictionary(), 0});
  return unarchiver;
}

// A null answer without an error means the root was nil or absent. The error is written on failure
// only, so the caller should pass one that is clear.
Value KeyedUnarchiver::unarchivedObjectOfClasses(const std::set<std::string>& classNames, const Data& data,
                                                 Error* error) {
  auto unarchiver = forReadingFromData(data, error);
  if (!unarchiver) return Value();
  Value root = unarchiver->decodeObjectOfClasses(classNames, kKeyedArchiveRootObjectKey);
  if (unarchiver->error()) {
    setError(error, *unarchiver->error());
    return Value();
  }
  return root;
}

bool KeyedUnarchiver::requiresSecureCoding() const { return impl_->secure; }
// Takes effect from the next decode call. Without secure coding the class sets given to
// decodeObjectOfClasses are not checked.
void KeyedUnarchiver::setRequiresSecureCoding(bool required) { impl_->secure = required; }

void KeyedUnarchiver::setClassForClassName(const std::string& className, const std::string& codedName) {
  if (className.empty()) impl_->classNames.erase(codedName);
  else impl_->classNames[codedName] = className;
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const { return impl_->field(key) != nullptr; }

Value KeyedUnarchiver::decodeObjectOfClasses(const std::set<std::string>& classNames, const std::string& key) {
  if (impl_->error) return Value();
  const Value* encoded = impl_->field(key);
  if (!encoded) return Value();
  auto decoded =
      impl_->decodeNode(*encoded, impl_->secure ? &classNames : nullptr, key, impl_->frames.back().depth + 1, *this);
  // Null stands for an absent key, a nil object and a failure alike; containsValueForKey and
  // error() tell them apart.
  return decoded && !impl_->error ? std::move(*decoded) : Value();
}

Value KeyedUnarchiver::decodeObjectForKey(const std::string& key) {
  // Under secure coding the call itself is the error, whether or not the key exists, and it makes
  // the whole decoding fail.
  if (impl_->secure) {
    impl_->fail(coderError(kCoderReadCorruptError,
                           "The object for key '" + key + "' was decoded without a class list under secure coding"));
    return Value();
  }
  // The empty set is not consulted, because with secure coding off decodeNode is given no set at
  // all.
  return decodeObjectOfClasses({}, key);
}

bool KeyedUnarchiver::decodeBoolForKey(const std::string& key) {
  const Value* value = impl_->scalar(key);
  return value && value->boolValue();
}

int64_t KeyedUnarchiver::decodeIntegerForKey(const std::string& key) {
  const Value* value = impl_->scalar(key);
  if (!value) return 0;
  if (value->isReal()) {
    // The test below is written as a negated range so that NaN, which fails both comparisons, is
    // refused too. -2^63 is exact in a double and passes, while 2^63 and 1e19 do not.
    double d = value->doubleValue();
    // Range check in doubles: INT64_MAX itself rounds up to 2^63.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      impl_->corrupt("The value for key '" + key + "' is out of range");
      return 0;
    }
  } else if (value->isUnsigned()) {
    impl_->corrupt("The value for key '" + key + "' is out of range");
    return 0;
  }
  return value->integerValue();
}

int32_t KeyedUnarchiver::decodeInt32ForKey(const std::string& key) {
  int64_t value = decodeIntegerForKey(key);
  // 2147483647 passes and 2147483648 is an error rather than being cut to its low 32 bits. The 0
  // returned after an earlier failure passes through, leaving the first error in place.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    impl_->corrupt("The value for key '" + key + "' is out of range");
    return 0;
  }
  return static_cast<int32_t>(value);
}

double KeyedUnarchiver::decodeDoubleForKey(const std::string& key) {
  const Value* value = impl_->scalar(key);
  return value ? value->doubleValue() : 0.0;
}

// For decode callbacks that find their fields unusable: decodeRegistered sees the error and drops
// the object, and the objects around it fail in turn.
void KeyedUnarchiver::failWithError(const Error& error) { impl_->fail(error); }
const std::optional<Error>& KeyedUnarchiver::error() const { return impl_->error; }
