// Managed objects: attribute storage, change tracking against the saved values, validation.
#include "platform/coredata/NSManagedObject.h"

#include <map>
#include <mutex>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/NSManagedObjectContext.h"
#include "platform/foundation/Exception.h"

namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, NSManagedObject::Factory>& registry() {
  static std::map<std::string, NSManagedObject::Factory> factories;
  return factories;
}

Error validationError(int64_t code, const NSManagedObject& object, const std::string& key, const Value& value,
                      const std::string& description) {
  Error error = Error::withDescription(kCocoaErrorDomain, code, description);
  error.mutableUserInfo().set(NSValidationKeyErrorKey, key);
  error.mutableUserInfo().set(NSValidationValueErrorKey, value);
  error.mutableUserInfo().set(NSValidationObjectErrorKey, object.entity()->name());
  return error;
}

}  // namespace

NSManagedObject::NSManagedObject(std::shared_ptr<NSEntityDescription> entity) : entity_(std::move(entity)) {
  if (!entity_) Exception::raise(kInvalidArgumentException, "An NSManagedObject needs an entity");
  values_.resize(entity_->properties().size());
  committed_.resize(entity_->properties().size());
}

int NSManagedObject::attributeIndex(const std::string& key) const {
  int index = entity_->indexOfAttribute(key);
  if (index < 0)
    throw Exception("NSUnknownKeyException", "[<" + entity_->name() + "> valueForUndefinedKey:]: the entity " +
                                                 entity_->name() + " is not key value coding-compliant for the key \"" +
                                                 key + "\".");
  return index;
}

Value NSManagedObject::valueForKey(const std::string& key) const { return values_[attributeIndex(key)]; }

void NSManagedObject::setValue(Value value, const std::string& key) {
  int index = attributeIndex(key);
  values_[index] = std::move(value);
  if (inserted_) return;
  if (auto context = context_.lock()) {
    updated_ = true;
    context->objectDidChange(*this);
  }
}

Value::Dictionary NSManagedObject::changedValues() const {
  Value::Dictionary result;
  const auto& attributes = entity_->properties();
  for (size_t i = 0; i < attributes.size(); ++i)
    if (!(values_[i] == committed_[i])) result.set(attributes[i].name(), values_[i]);
  return result;
}

bool NSManagedObject::hasPersistentChangedValues() const { return !changedValues().empty(); }

Value::Dictionary NSManagedObject::committedValuesForKeys(const std::vector<std::string>& keys) const {
  Value::Dictionary result;
  if (keys.empty()) {
    const auto& attributes = entity_->properties();
    for (size_t i = 0; i < attributes.size(); ++i) result.set(attributes[i].name(), committed_[i]);
    return result;
  }
  for (const auto& key : keys) result.set(key, committed_[attributeIndex(key)]);
  return result;
}

bool NSManagedObject::validateValue(Value* value, const std::string& key, Error* error) {
  const auto& attribute = entity_->properties()[attributeIndex(key)];
  if (value->isNull()) {
    if (attribute.isOptional()) return true;
    setError(error, validationError(NSValidationMissingMandatoryPropertyError, *this, key, *value,
                                    "The attribute \"" + key + "\" is missing."));
    return false;
  }
  if (attribute.acceptsValue(*value)) return true;
  setError(error, validationError(NSManagedObjectValidationError, *this, key, *value,
                                  "The value of the attribute \"" + key + "\" is of the wrong kind (" +
                                      NSAttributeDescription::nameForAttributeType(attribute.attributeType()) +
                                      " expected)."));
  return false;
}

bool NSManagedObject::validateAll(Error* error) {
  const auto& attributes = entity_->properties();
  for (size_t i = 0; i < attributes.size(); ++i) {
    Value value = values_[i];
    if (!validateValue(&value, attributes[i].name(), error)) return false;
    // A check may coerce the value; the coerced value is what gets saved.
    if (!(value == values_[i]) || value.type() != values_[i].type()) values_[i] = std::move(value);
  }
  return true;
}

bool NSManagedObject::validateForInsert(Error* error) { return validateAll(error); }
bool NSManagedObject::validateForUpdate(Error* error) { return validateAll(error); }

void NSManagedObject::registerSubclass(const std::string& className, Factory factory) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[className] = std::move(factory);
}

std::shared_ptr<NSManagedObject>
NSManagedObject::makeObjectForEntity(const std::shared_ptr<NSEntityDescription>& entity) {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(entity->managedObjectClassName());
    if (it != registry().end()) factory = it->second;
  }
  if (factory) {
    if (auto object = factory(entity)) return object;
  }
  return std::make_shared<NSManagedObject>(entity);
}
