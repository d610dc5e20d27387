// The archived form of an installation's auth token in the keychain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchiver.h"

// Holds an auth token's status, text and expiry as a value that can be copied, compared and
// archived under the class name below. Token and date are optional, so a fresh object means no
// token yet.
inline constexpr const char* kZUVOdazeruveruroStoredAuthTokenClass = "ZUVOdazeruveruroStoredAuthToken";

// These numbers go into the archive as they are, so renumbering them would change the meaning of
// tokens already stored.
enum ZUVOdazeruveruroAuthTokenStatus : int64_t {
  ZUVOdazeruveruroAuthTokenStatusUnknown = 0,
  ZUVOdazeruveruroAuthTokenStatusTokenReceived = 1,
};

class ZUVOdazeruveruroStoredAuthToken : public SecureCoding {
 public:
  static constexpr int64_t kStorageVersion = 1;

  int64_t status() const { return status_; }
  void setStatus(int64_t status) { status_ = status; }
  const std::optional<std::string>& token() const { return token_; }
  void setToken(std::optional<std::string> token) { token_ = std::move(token); }
  const std::optional<Date>& expirationDate() const { return expirationDate_; }
  void setExpirationDate(std::optional<Date> date) { expirationDate_ = date; }
  // Gives the version this code writes, not the one a decoded archive carried.
  int64_t storageVersion() const { return kStorageVersion; }

  // The copy shares no state with the original, so changing one leaves the other as it was.
  std::shared_ptr<ZUVOdazeruveruroStoredAuthToken> copy() const {
    return std::make_shared<ZUVOdazeruveruroStoredAuthToken>(*this);
  }
  bool operator==(const ZUVOdazeruveruroStoredAuthToken& other) const {
    return status_ == other.status_ && token_ == other.token_ && expirationDate_ == other.expirationDate_;
  }

  void encodeWithCoder(KeyedArchiver& coder) const override;
  // Decodes the fields this version knows; a newer stored version is logged (I-ZIS004000).
  static std::shared_ptr<ZUVOdazeruveruroStoredAuthToken> initWithCoder(KeyedUnarchiver& coder);

 private:
  // Kept as a plain integer, so a decoded value outside the enum is held unchanged.
  int64_t status_ = ZUVOdazeruveruroAuthTokenStatusUnknown;
  std::optional<std::string> token_;
  std::optional<Date> expirationDate_;
};
