// Models of the metadata record's sections: each takes its strings from one section dictionary.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class RDZRecordBase {
 public:
  explicit RDZRecordBase(const Value& dictionary) { (void)dictionary; }
  virtual ~RDZRecordBase() = default;

 protected:
  static std::optional<std::string> stringFor(const Value& dictionary, const char* key) {
    const Value& value = dictionary[key];
    if (!value.isString()) return std::nullopt;
    return value.asString();
  }
};
