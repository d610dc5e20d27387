// The typed reads and writes every config store derives from its objects.
#include "sdk/measurement/engine/storage/ZIDConfigStore.h"

// Builds typed access on objectForKey and setObject, which the concrete store supplies. Reads
// fetch the object once and check its type before converting it, so a value of another type counts
// as a missing key. Writes wrap the value and leave checks and persistence to setObject.
std::optional<Value::Array> ZIDConfigStore::arrayForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (!value.isArray()) return std::nullopt;
  return value.asArray();
}

std::optional<Value::Dictionary> ZIDConfigStore::dictionaryForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (!value.isDictionary()) return std::nullopt;
  return value.asDictionary();
}

std::optional<std::string> ZIDConfigStore::stringForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

// Unlike the plain numeric reads below, this tells a stored 0 from a missing number.
std::optional<Value> ZIDConfigStore::numberForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (!value.isNumber()) return std::nullopt;
  return value;
}

int64_t ZIDConfigStore::integerForKey(const std::string& key) const {
  Value value = objectForKey(key);
  return value.isNumber() ? value.integerValue() : 0;
}

// Narrowing can round: a stored 16777217 comes back as 16777216.
float ZIDConfigStore::floatForKey(const std::string& key) const {
  Value value = objectForKey(key);
  return value.isNumber() ? static_cast<float>(value.doubleValue()) : 0.0f;
}

double ZIDConfigStore::doubleForKey(const std::string& key) const {
  Value value = objectForKey(key);
  return value.isNumber() ? value.doubleValue() : 0.0;
}

bool ZIDConfigStore::boolForKey(const std::string& key) const {
  Value value = objectForKey(key);
  // isNumber has to accept the boolean Value that setBool stores, or a saved true would read back
  // as false.
  return value.isNumber() && value.boolValue();
}

void ZIDConfigStore::setFloat(float value, const std::string& key) { setObject(Value(value), key); }
void ZIDConfigStore::setDouble(double value, const std::string& key) { setObject(Value(value), key); }
void ZIDConfigStore::setInteger(int64_t value, const std::string& key) {
  // int64_t is long on some platforms, so the cast fixes which Value constructor is chosen.
  setObject(Value(static_cast<long long>(value)), key);
}
void ZIDConfigStore::setBool(bool value, const std::string& key) { setObject(Value(value), key); }
// A null Value means removal, so setObject implementations must erase the key for it.
void ZIDConfigStore::removeObjectForKey(const std::string& key) { setObject(Value(), key); }
