// User-defaults storage for one suite or for the application itself, over the platform's
// preferences: every write goes to disk at once; bad keys and values are refused with a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class UserDefaults;

inline constexpr const char* kZUTUserDefaultsReadService = "<ZoderiUtilities>";
inline constexpr const char* kZUTUserDefaultsService = "[ZoderiUtilities/UserDefaults]";

class ZUTUserDefaults {
 public:
  // The store of the application itself, made once.
  static std::shared_ptr<ZUTUserDefaults> standardUserDefaults();

  ZUTUserDefaults() : ZUTUserDefaults(std::nullopt) {}
  // No name, or an empty one, means the application itself.
  explicit ZUTUserDefaults(const std::optional<std::string>& suiteName);
  ~ZUTUserDefaults();

  // The suite name, or the application's own preferences identifier.
  std::string appNameRef() const;

  // The stored value, or null (an empty key is refused with I-ZUT000001).
  Value objectForKey(const std::string& key) const;
  // A null value removes the key. Only strings, numbers, arrays, dictionaries, dates and data that
  // a property list can hold are written (else I-ZUT000003); each write is synchronised.
  void setObject(const Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key) { setObject(Value(), key); }

  int64_t integerForKey(const std::string& key) const { return objectForKey(key).integerValue(); }
  float floatForKey(const std::string& key) const { return static_cast<float>(objectForKey(key).doubleValue()); }
  double doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }
  bool boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }
  // The stored value as it is, whatever its kind.
  Value stringForKey(const std::string& key) const { return objectForKey(key); }
  Value arrayForKey(const std::string& key) const { return objectForKey(key); }
  Value dictionaryForKey(const std::string& key) const { return objectForKey(key); }

  void setInteger(int64_t value, const std::string& key) { setObject(Value(static_cast<long long>(value)), key); }
  void setFloat(float value, const std::string& key) { setObject(Value(value), key); }
  void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
  void setBool(bool value, const std::string& key) { setObject(Value(value), key); }

  // Writes the preferences to disk (re-reading other processes' changes); logs I-ZUT000004 on failure.
  void synchronize();

 private:
  std::string suiteName_;  // empty for the application itself
  std::shared_ptr<UserDefaults> preferences_;
};
