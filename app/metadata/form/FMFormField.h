// One row of the metadata form: the schema key it edits, its field type, its text and switch state.
#pragma once

#include <memory>
#include <string>

// Field types shared by the catalogue, the form and its cells.
enum FMFieldType : unsigned long {
  FMFieldTypeText = 0,
  FMFieldTypeWords = 1,
  FMFieldTypePhone = 2,
  FMFieldTypeEmail = 3,
  FMFieldTypeCorrectedWords = 4,
  FMFieldTypeShortCode = 5,
  FMFieldTypeShortNumber = 6,
  FMFieldTypeInteger = 7,
  FMFieldTypeDecimal = 8,
  FMFieldTypeDate = 9,
  FMFieldTypeSecret = 10,
  FMFieldTypeURL = 11,
  FMFieldTypeReadOnly = 12,
  FMFieldTypeButton = 13,
  FMFieldTypeSwitch = 14,
  FMFieldTypeDateShift = 15,
};

class FMFormField {
 public:
  FMFormField() = default;

  static std::shared_ptr<FMFormField> fieldWithKey(std::string key, unsigned long type, std::string stringValue,
                                                   bool boolValue, std::string placeholder, bool required);

  // The schema key whose value the field edits; empty for a button row.
  const std::string& key() const { return key_; }
  void setKey(std::string key) { key_ = std::move(key); }
  unsigned long fieldType() const { return fieldType_; }
  void setFieldType(unsigned long type) { fieldType_ = type; }
  // The text shown in the row (a button row's title).
  const std::string& stringValue() const { return stringValue_; }
  void setStringValue(std::string value) { stringValue_ = std::move(value); }
  // The state of a switch row.
  bool boolValue() const { return boolValue_; }
  void setBoolValue(bool value) { boolValue_ = value; }
  // The field's label: the catalogue entry's dictionary key or title.
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  // YES for attribute fields, NO for button rows; informative only.
  bool required() const { return required_; }
  void setRequired(bool required) { required_ = required; }

 private:
  std::string key_;
  unsigned long fieldType_ = FMFieldTypeText;
  std::string stringValue_;
  bool boolValue_ = false;
  std::string placeholder_;
  bool required_ = false;
};
