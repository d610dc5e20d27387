// Reads and deletes the identifier left by the instance-identifier library that came before
// installations: a marker property list in Application Support and an RSA key pair in the keychain.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

inline constexpr const char* kZUVOdazeruveruroIIDPlistFlagKey = "|S|cre";
inline constexpr const char* kZUVOdazeruveruroIIDPublicKeyTagPrefix = "com.zoderi.iid.keypair.public-";
inline constexpr const char* kZUVOdazeruveruroIIDPrivateKeyTagPrefix = "com.zoderi.iid.keypair.private-";

class ZUVOdazeruveruroIIDStore {
 public:
  virtual ~ZUVOdazeruveruroIIDStore() = default;

  // Fulfilled with the legacy identifier (11 URL-safe characters); rejected when there is none.
  virtual RIDUduzuvu::Ptr existingIID();
  // Fulfilled with null once the marker entry and both key items are gone.
  virtual RIDUduzuvu::Ptr deleteExistingIID();

  static std::string plistPath();
  static bool hasPlistIIDFlag();
  // The public key's data; nothing when the key or the bundle identifier is missing.
  static std::optional<Data> IIDPublicKeyData();
  static std::string IIDWithPublicKeyData(const Data& publicKeyData);
  static Data sha1WithData(const Data& data);
  // URL-safe base64 without padding.
  static std::string base64URLEncodedStringWithData(const Data& data);
  static bool deleteIIDFlagFromPlist(Error* error);
  static bool deleteIID(Error* error);
  static bool deleteKeychainKeyWithTagPrefix(const std::string& tagPrefix, Error* error);
  static Value::Dictionary keyPairQueryWithTag(const Data& tag, bool returnData);
  // The tag prefix followed by the main bundle's identifier; nothing without an identifier.
  static std::optional<Data> keychainKeyTagWithPrefix(const std::string& prefix);
};
