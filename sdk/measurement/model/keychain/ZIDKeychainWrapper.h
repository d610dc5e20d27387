// Small string values of the measurement SDK kept in the device keychain, where they survive
// removal of the application's data: one generic-password item per identifier and app ID.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class ZIDKeychainWrapper {
 public:
  ZIDKeychainWrapper() = delete;

  // YES when the item was added or updated; an empty value is refused.
  static bool upsertKeychainValue(const std::string& value, const std::string& identifier, const std::string& appID);
  static std::optional<std::string> keychainValueWithIdentifier(const std::string& identifier,
                                                                const std::string& appID);
  static void deleteKeychainValueWithIdentifier(const std::string& identifier, const std::string& appID);
  // nullopt unless both the identifier and the app ID are non-empty.
  static std::optional<Value::Dictionary> searchDirectoryForIdentifier(const std::string& identifier,
                                                                       const std::string& appID);
  static std::optional<Data> keychainDataWithIdentifier(const std::string& identifier, const std::string& appID);
  // An item whose account or generic attribute is not text is in the old form.
  static bool isMigrationNeededForIdentifier(const std::string& identifier, const std::string& appID);
  static void migrateKeychainDataToStringWithIdentifier(const std::string& identifier, const std::string& appID);
};
