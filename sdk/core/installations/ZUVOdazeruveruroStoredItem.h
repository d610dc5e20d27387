// The archived form of one installation record in the keychain; the app ID and app name are the
// keychain key, not part of the archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "sdk/core/installations/ZUVOdazeruveruroStoredAuthToken.h"

inline constexpr const char* kZUVOdazeruveruroStoredItemClass = "ZUVOdazeruveruroStoredItem";

class ZUVOdazeruveruroStoredItem : public SecureCoding {
 public:
  static constexpr int64_t kStorageVersion = 1;

  std::optional<std::string> zodevozoInstallationID;
  std::optional<std::string> refreshToken;
  std::shared_ptr<ZUVOdazeruveruroStoredAuthToken> authToken;
  int64_t registrationStatus = 0;
  std::optional<std::string> IIDDefaultToken;

  int64_t storageVersion() const { return kStorageVersion; }

  void encodeWithCoder(KeyedArchiver& coder) const override;
  // Decodes the fields this version knows; a newer stored version is logged (I-ZIS003000).
  static std::shared_ptr<ZUVOdazeruveruroStoredItem> initWithCoder(KeyedUnarchiver& coder);

  // Registers both archived classes with the keyed archiver (once per process).
  static void registerArchivedClasses();
};
