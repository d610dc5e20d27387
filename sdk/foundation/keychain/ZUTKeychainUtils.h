// Stateless keychain access: generic-password reads, writes and removals by query, with the
// data-protection attribute added to every query and failing statuses turned into errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr const char* kZUTKeychainErrorDomain = "com.zut.keychain.ErrorDomain";

class ZUTKeychainUtils {
 public:
  // Out-parameters: on success the error is cleared (an Error with an empty domain); on failure it
  // holds the keychain error.
  static std::optional<Data> getItemWithQuery(const Value::Dictionary& query, Error* error = nullptr);
  static bool setItem(const Data& item, const Value::Dictionary& query, Error* error = nullptr);
  static bool removeItemWithQuery(const Value::Dictionary& query, Error* error = nullptr);

  static Value::Dictionary multiplatformQueryWithQuery(const Value::Dictionary& query);
  // Code 0, failure reason "<function> (<status>)".
  static Error keychainErrorWithFunction(const std::string& function, int32_t status);
  // Whether an out-parameter filled by these functions holds an error.
  static bool isError(const Error& error) { return !error.domain().empty(); }
};
