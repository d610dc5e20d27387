// Checked creation of user properties.
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/values/ZIDValue.h"

// Creates a user property only once the validator has passed its name and then its value, and
// builds the property's message on the first request for it, keeping that one for later callers.
std::shared_ptr<ZIDUserAttribute> ZIDUserAttribute::initWithOrigin(const std::string& origin, const std::string& name,
                                                                   std::shared_ptr<ZIDValue> value,
                                                                   double lastSetTimestamp) {
  if (!ZIDDataTypeValidator::isValidInternalUserAttributeName(Value(name))) return nullptr;
  // A missing value goes to the validator as a null Value, not as a wrapped empty pointer, so the
  // validator decides about it.
  if (!ZIDDataTypeValidator::isValidInternalUserAttributeValue(value ? ZIDValue::wrap(value) : Value(), name)) {
    return nullptr;
  }
  return std::make_shared<ZIDUserAttribute>(Token{}, origin, name, std::move(value), lastSetTimestamp);
}

const std::shared_ptr<ZMPBUserAttribute>& ZIDUserAttribute::sharedProtoUserAttribute() const {
  dispatchOnce(protoOnce_, [this] { proto_ = protoUserAttribute(); });
  return proto_;
}
