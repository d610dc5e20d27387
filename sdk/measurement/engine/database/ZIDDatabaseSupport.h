// Shared helpers of the measurement database's source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

// The database inherits these privately, so that its member functions call them unqualified: a
// file-scope using-directive would reach the files compiled after its own in a unity batch.
struct ZIDDatabaseSupport {
  static constexpr int64_t kInvalid = kZIDErrorCodeInvalidArgument;
  static constexpr int64_t kFailed = kZIDErrorCodeOperationFailed;
  static constexpr int64_t kConversion = kZIDErrorCodeDatabaseFailure;

  static double now() { return Date::now().timeIntervalSince1970(); }

  // Sets the error and answers false when the condition does not hold. The description's text is
  // made only then: most checks are made for every stored event and pass.
  static bool check(bool condition, Error* error, int64_t code, std::string_view description) {
    if (!condition) ZIDSetError(error, code, std::string(description));
    return condition;
  }

  // The value of a column when it is present and not NULL.
  static const Value* column(const ZIDRecord& record, const char* name) {
    const Value* value = record.find(name);
    return value && !value->isNull() ? value : nullptr;
  }
  static int64_t integerColumn(const ZIDRecord& record, const char* name, int64_t fallback) {
    const Value* value = column(record, name);
    return value && value->isNumber() ? value->integerValue() : fallback;
  }
  static double doubleColumn(const ZIDRecord& record, const char* name, double fallback) {
    const Value* value = column(record, name);
    return value && value->isNumber() ? value->doubleValue() : fallback;
  }
  static std::string stringColumn(const ZIDRecord& record, const char* name) {
    const Value* value = column(record, name);
    return value && value->isString() ? value->asString() : std::string();
  }
  static Data dataColumn(const ZIDRecord& record, const char* name) {
    const Value* value = column(record, name);
    return value && value->isData() ? value->asData() : Data();
  }

  static Value int64Value(int64_t value) { return Value(static_cast<long long>(value)); }
};
