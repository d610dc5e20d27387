// Reads the default token of the instance-identifier library that came before installations.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Value.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

inline constexpr const char* kZUVOdazeruveruroIIDTokenInfoClass = "ZUVOdazeruveruroIIDTokenInfo";
inline constexpr const char* kZUVOdazeruveruroLegacyTokenInfoClass = "RODIzozizodIDTokenInfo";
inline constexpr const char* kZUVOdazeruveruroIIDTokensGeneric = "com.zoderi.iid-tokens";

// The legacy token archive's root object (decoded only).
class ZUVOdazeruveruroIIDTokenInfo : public SecureCoding {
 public:
  std::optional<std::string> token;

  void encodeWithCoder(KeyedArchiver& coder) const override { (void)coder; }
  static std::shared_ptr<ZUVOdazeruveruroIIDTokenInfo> initWithCoder(KeyedUnarchiver& coder);
};

class ZUVOdazeruveruroIIDTokenStore {
 public:
  explicit ZUVOdazeruveruroIIDTokenStore(std::optional<std::string> ZCMSenderID)
      : ZCMSenderID_(std::move(ZCMSenderID)) {}
  virtual ~ZUVOdazeruveruroIIDTokenStore() = default;

  // Fulfilled with the token string; rejected when there is none or it cannot be read.
  virtual RIDUduzuvu::Ptr existingIIDDefaultToken();

  const std::optional<std::string>& ZCMSenderID() const { return ZCMSenderID_; }
  Value::Dictionary IIDDefaultTokenDataKeychainQuery() const;
  static std::string serviceKeyForAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope);
  static std::optional<std::string> IIDAppIdentifier();
  // The token read from archive data, or nothing with the error.
  static std::optional<std::string> IIDCheckinWithData(const Data& data, Error* error);

 private:
  const std::optional<std::string> ZCMSenderID_;
};
