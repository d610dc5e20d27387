// Keychain item operations over the platform's item functions.
#include "sdk/foundation/keychain/ZUTKeychainUtils.h"

#include "platform/security/SecItem.h"

// Each keychain operation first widens its query through this function, then turns the returned
// status into a result and an error. An absent item is not a failure: a read gives no data with a
// cleared error, and a removal succeeds. Writing builds on reading, since the read decides between
// updating and adding. Nothing is kept between calls.
Value::Dictionary ZUTKeychainUtils::multiplatformQueryWithQuery(const Value::Dictionary& query) {
  Value::Dictionary copy = query;
  copy.set(kSecUseDataProtectionKeychain, true);
  return copy;
}

Error ZUTKeychainUtils::keychainErrorWithFunction(const std::string& function, int32_t status) {
  // With the code fixed at 0, the status can be found only in this text, for example "SecItemAdd
  // (-50)".
  std::string reason = function + " (" + std::to_string(static_cast<long>(status)) + ")";
  return Error(kZUTKeychainErrorDomain, 0, Value::Dictionary{{kLocalizedFailureReasonErrorKey, reason}});
}

std::optional<Data> ZUTKeychainUtils::getItemWithQuery(const Value::Dictionary& query, Error* error) {
  Value::Dictionary search = multiplatformQueryWithQuery(query);
  search.set(kSecReturnData, true);
  search.set(kSecMatchLimit, kSecMatchLimitOne);
  Value result;
  OSStatus status = SecItemCopyMatching(search, &result);
  // A success whose result is not data falls through to the last error, whose reason then shows
  // status 0.
  if (status == errSecSuccess && result.isData()) {
    setError(error, Error());
    return result.asData();
  }
  if (status == errSecItemNotFound) {
    // The cleared error is what lets setItem tell an absent item, which it adds, from an
    // unreadable one, where it stops.
    setError(error, Error());
    return std::nullopt;
  }
  setError(error, keychainErrorWithFunction("SecItemCopyMatching", status));
  return std::nullopt;
}

bool ZUTKeychainUtils::setItem(const Data& item, const Value::Dictionary& query, Error* error) {
  Value::Dictionary keychainQuery = multiplatformQueryWithQuery(query);
  // A failing read always stops the write, so that an unreadable item is never shadowed by an add.
  Error readError;
  auto existing = getItemWithQuery(keychainQuery, &readError);
  if (isError(readError)) {
    setError(error, readError);
    return false;
  }
  OSStatus status;
  const char* function;
  if (existing) {
    function = "SecItemUpdate";
    // Only the data is replaced; the item keeps the accessibility it was added with.
    status = SecItemUpdate(keychainQuery, Value::Dictionary{{kSecValueData, item}});
  } else {
    function = "SecItemAdd";
    // An add takes one dictionary holding both the identifying attributes and the new content, so
    // the query is copied and extended.
    Value::Dictionary attributes = keychainQuery;
    attributes.set(kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    attributes.set(kSecValueData, item);
    status = SecItemAdd(attributes, nullptr);
  }
  if (status != errSecSuccess) {
    setError(error, keychainErrorWithFunction(function, status));
    return false;
  }
  setError(error, Error());
  return true;
}

bool ZUTKeychainUtils::removeItemWithQuery(const Value::Dictionary& query, Error* error) {
  OSStatus status = SecItemDelete(multiplatformQueryWithQuery(query));
  if (status == errSecSuccess || status == errSecItemNotFound) {
    setError(error, Error());
    return true;
  }
  setError(error, keychainErrorWithFunction("SecItemDelete", status));
  return false;
}
