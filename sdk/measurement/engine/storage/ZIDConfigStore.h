// The SDK's typed key-value store interface, shared by the persisted-state file and the user defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZIDConfigStore {
 public:
  virtual ~ZIDConfigStore() = default;

  // A null Value stands for "no value".
  virtual Value objectForKey(const std::string& key) const = 0;
  // A null Value removes the key.
  virtual void setObject(const Value& object, const std::string& key) = 0;
  virtual void clearAllData() = 0;
  virtual void synchronize() = 0;
  // Puts what the store holds on disk before it returns, for a value that must survive even a kill
  // that follows at once (a new app instance ID, a reset).
  virtual void writeNow() { synchronize(); }

  // Typed reads and writes over objectForKey and setObject: a key holding another kind reads as
  // nullopt, or as 0 and NO.
  std::optional<Value::Array> arrayForKey(const std::string& key) const;
  std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  // The stored number (bool, integer or real), or nullopt when the key holds none.
  std::optional<Value> numberForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  float floatForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  void setFloat(float value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void setInteger(int64_t value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void removeObjectForKey(const std::string& key);
};

// The value kinds both stores accept: string, number, array, dictionary, date or data.
inline bool ZIDIsStorableConfigValue(const Value& value) {
  return value.isString() || value.isNumber() || value.isArray() || value.isDictionary() || value.isDate() ||
         value.isData();
}
