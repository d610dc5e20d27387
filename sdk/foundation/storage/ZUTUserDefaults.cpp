// User-defaults storage over the platform's per-domain preferences files.
#include "sdk/foundation/storage/ZUTUserDefaults.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/logger/ZUTLogger.h"

// Wraps one preferences domain so that a bad key or value ends in a log line instead of an
// exception. The typed setters and the removal call end in setObject, which checks the key,
// handles null, checks the value and then synchronises; the typed getters go through objectForKey.
// The application's own store is a function-local static, so concurrent first calls still build it
// once.
std::shared_ptr<ZUTUserDefaults> ZUTUserDefaults::standardUserDefaults() {
  static const auto instance = std::make_shared<ZUTUserDefaults>();
  return instance;
}

// The preferences are built from suiteName_, so that member must stay declared before
// preferences_.
ZUTUserDefaults::ZUTUserDefaults(const std::optional<std::string>& suiteName)
    : suiteName_(suiteName.value_or("")), preferences_(std::make_shared<UserDefaults>(suiteName_)) {}

ZUTUserDefaults::~ZUTUserDefaults() = default;

std::string ZUTUserDefaults::appNameRef() const { return preferences_->domainName(); }

Value ZUTUserDefaults::objectForKey(const std::string& key) const {
  if (key.empty()) {
    ZUTLogWarning(kZUTUserDefaultsReadService, false, "I-ZUT000001", "Cannot get object for invalid user default key.");
    return Value();
  }
  return preferences_->objectForKey(key);
}

void ZUTUserDefaults::setObject(const Value& value, const std::string& key) {
  if (key.empty()) {
    ZUTLogWarning(kZUTUserDefaultsService, false, "I-ZUT000002", "Cannot set object for invalid user default key.");
    return;
  }
  // Null has to be handled before the type check, which would refuse it and leave the old value in
  // place.
  if (value.isNull()) {
    preferences_->removeObjectForKey(key);
    synchronize();
    return;
  }
  // Collections are checked through and through: one object deep inside would otherwise make the
  // preferences refuse the write with an exception.
  bool accepted = (value.isString() || value.isNumber() || value.isArray() || value.isDictionary() || value.isDate() ||
                   value.isData()) &&
                  PropertyListSerialization::propertyListIsValidForFormat(value, PropertyListFormat::Binary);
  if (accepted) {
    try {
      preferences_->setObject(value, key);
    } catch (const Exception&) { accepted = false; }
  }
  // A value that failed the check and one the preferences raised on share this warning, and both
  // return before synchronising.
  if (!accepted) {
    ZUTLogWarning(kZUTUserDefaultsService, false, "I-ZUT000003",
                  "Cannot set invalid object to user defaults. Must be a string, number, array, dictionary, date, or "
                  "data. Value: %s",
                  value.description().c_str());
    return;
  }
  synchronize();
}

void ZUTUserDefaults::synchronize() {
  // A failed write to disk is logged and not returned, so callers of setObject cannot detect it.
  if (!preferences_->synchronize()) {
    ZUTLogError(kZUTUserDefaultsService, false, "I-ZUT000004", "Cannot synchronize user defaults to disk");
  }
}
