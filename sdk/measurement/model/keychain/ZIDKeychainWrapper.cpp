// Keychain items of the measurement SDK.
#include "sdk/measurement/model/keychain/ZIDKeychainWrapper.h"

#include "platform/dispatch/DispatchOnce.h"
#include "platform/security/SecItem.h"

// Stores, reads and deletes small strings as generic-password keychain items, and rewrites items
// whose attributes are not text. Every operation starts from the query built here, with the app ID
// as service and the identifier as both account and generic attribute, so an empty one stops the
// operation before the keychain is touched. A write first reads the item to choose between update
// and add, and the first such read in the process also runs the migration.
std::optional<Value::Dictionary> ZIDKeychainWrapper::searchDirectoryForIdentifier(const std::string& identifier,
                                                                                  const std::string& appID) {
  if (identifier.empty() || appID.empty()) return std::nullopt;
  return Value::Dictionary{{kSecClass, Value(kSecClassGenericPassword)},
                           {kSecAttrService, Value(appID)},
                           {kSecAttrGeneric, Value(identifier)},
                           {kSecAttrAccount, Value(identifier)}};
}

// False covers an empty value, an empty identifier or app ID, and a keychain refusal alike; the
// status code is not passed on.
bool ZIDKeychainWrapper::upsertKeychainValue(const std::string& value, const std::string& identifier,
                                             const std::string& appID) {
  auto query = searchDirectoryForIdentifier(identifier, appID);
  if (value.empty() || !query) return false;
  Data bytes(value.begin(), value.end());
  // Reading through the string getter lets the one-time migration run before the item is written.
  auto existing = keychainValueWithIdentifier(identifier, appID);
  if (existing && !existing->empty()) {
    // Only the data is replaced here; the accessibility chosen when the item was added stays as it
    // was.
    return SecItemUpdate(*query, Value::Dictionary{{kSecValueData, Value(bytes)}}) == errSecSuccess;
  }
  query->set(kSecValueData, Value(bytes));
  // The item can be read while the device is locked and does not move to another device through a
  // backup.
  query->set(kSecAttrAccessible, Value(kSecAttrAccessibleAlwaysThisDeviceOnly));
  return SecItemAdd(*query, nullptr) == errSecSuccess;
}

std::optional<Data> ZIDKeychainWrapper::keychainDataWithIdentifier(const std::string& identifier,
                                                                   const std::string& appID) {
  auto query = searchDirectoryForIdentifier(identifier, appID);
  if (!query) return std::nullopt;
  query->set(kSecMatchLimit, Value(kSecMatchLimitOne));
  query->set(kSecReturnData, Value(true));
  Value result;
  // A missing item, a keychain error and a result that is not data all come back as nullopt.
  if (SecItemCopyMatching(*query, &result) != errSecSuccess || !result.isData()) return std::nullopt;
  return result.asData();
}

std::optional<std::string> ZIDKeychainWrapper::keychainValueWithIdentifier(const std::string& identifier,
                                                                           const std::string& appID) {
  // The first identifier read in a process brings its item to the current attribute form.
  static DispatchOnce migration;
  dispatchOnce(migration, [&] { migrateKeychainDataToStringWithIdentifier(identifier, appID); });
  auto data = keychainDataWithIdentifier(identifier, appID);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

void ZIDKeychainWrapper::deleteKeychainValueWithIdentifier(const std::string& identifier, const std::string& appID) {
  if (auto query = searchDirectoryForIdentifier(identifier, appID)) SecItemDelete(*query);
}

bool ZIDKeychainWrapper::isMigrationNeededForIdentifier(const std::string& identifier, const std::string& appID) {
  auto query = searchDirectoryForIdentifier(identifier, appID);
  if (!query) return false;
  query->set(kSecMatchLimit, Value(kSecMatchLimitOne));
  query->set(kSecReturnData, Value(true));
  // Asking for attributes as well as data makes the result a dictionary, which the type checks
  // below depend on.
  query->set(kSecReturnAttributes, Value(true));
  Value result;
  if (SecItemCopyMatching(*query, &result) != errSecSuccess || !result.isDictionary()) return false;
  return !result[kSecAttrAccount].isString() || !result[kSecAttrGeneric].isString();
}

void ZIDKeychainWrapper::migrateKeychainDataToStringWithIdentifier(const std::string& identifier,
                                                                   const std::string& appID) {
  if (!isMigrationNeededForIdentifier(identifier, appID)) return;
  auto query = searchDirectoryForIdentifier(identifier, appID);
  // Reads the raw data, not the string getter: that getter runs this method inside its once block,
  // and entering the block again would deadlock.
  if (!query || !keychainDataWithIdentifier(identifier, appID)) return;
  SecItemUpdate(*query, Value::Dictionary{{kSecAttrGeneric, Value(identifier)}, {kSecAttrAccount, Value(identifier)}});
}
