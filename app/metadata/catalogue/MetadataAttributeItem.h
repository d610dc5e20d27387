// One catalogue entry: field type, dictionary key (or title), schema key and selected-flag key.
#pragma once

#include <memory>
#include <string>

#include "app/metadata/catalogue/AttributeCatalogue.h"

class MetadataAttributeItem {
 public:
  MetadataAttributeItem() = default;

  // The field type (0 text, 8 decimal number, 9 date text, 14 switch, 15 date shift).
  int fieldType() const { return fieldType_; }
  void setFieldType(int fieldType) { fieldType_ = fieldType; }
  // The image property key or movie common key; for the schema name and the asset attributes,
  // the localized title. Forms show it as the field's label.
  const std::string& dictkeyName() const { return dictkeyName_; }
  void setDictkeyName(std::string name) { dictkeyName_ = std::move(name); }
  const std::string& coreDataKey() const { return coreDataKey_; }
  void setCoreDataKey(std::string key) { coreDataKey_ = std::move(key); }
  const std::string& coreDataSelectedKey() const { return coreDataSelectedKey_; }
  void setCoreDataSelectedKey(std::string key) { coreDataSelectedKey_ = std::move(key); }

  // One factory per attribute (schemaName, assetCreationDate, ..., exifSubsecTimeOrginal, ...);
  // each call builds a new item, titles looked up anew.
#define CORV_ATTRIBUTE(factory, ...) static std::shared_ptr<MetadataAttributeItem> factory();
#include "app/metadata/catalogue/AttributeList.def"
#undef CORV_ATTRIBUTE

  static std::shared_ptr<MetadataAttributeItem> itemForEntry(const AttributeCatalogue::Entry& entry);

 private:
  int fieldType_ = 0;
  std::string dictkeyName_;
  std::string coreDataKey_;
  std::string coreDataSelectedKey_;
};
