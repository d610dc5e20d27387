// The form's field model.
#include "app/metadata/form/FMFormField.h"

// Goes through the setters, so each member's default is replaced. The strings are taken by value
// and moved on, which spares a second copy.
std::shared_ptr<FMFormField> FMFormField::fieldWithKey(std::string key, unsigned long type, std::string stringValue,
                                                       bool boolValue, std::string placeholder, bool required) {
  auto field = std::make_shared<FMFormField>();
  field->setKey(std::move(key));
  field->setFieldType(type);
  field->setStringValue(std::move(stringValue));
  field->setBoolValue(boolValue);
  field->setPlaceholder(std::move(placeholder));
  field->setRequired(required);
  return field;
}
