// The schema store's entity "MetadataObject" as the catalogue defines it (153 attributes).
#pragma once

#include <memory>

#include "platform/coredata/NSAttributeDescription.h"
#include "platform/coredata/NSEntityDescription.h"
#include "platform/coredata/NSManagedObjectModel.h"

class MetadataObjectModel {
 public:
  // schema_name, schema_modify_date, then for each catalogue attribute its value (except the
  // schema name, already first) and its "_selected" flag. All optional, without defaults.
  static std::shared_ptr<NSEntityDescription> entity();
  static std::shared_ptr<NSManagedObjectModel> model();
  // The value type of a catalogue field type: 8 Decimal, 14 Boolean, 15 Integer 64, else String.
  static NSAttributeType valueTypeForFieldType(int fieldType);
};
