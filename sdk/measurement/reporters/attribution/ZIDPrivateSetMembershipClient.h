// The contract of the optional outside on-device conversion client: what the engine sends it and
// what it answers. The client's class is installed by name when linked; without it the feature is off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"

inline constexpr const char* kZIDPrivateSetMembershipClientClassName = "ZIDPrivateSetMembershipClient";

class ZIDPrivateSetMembershipClient {
 public:
  virtual ~ZIDPrivateSetMembershipClient() = default;
  // A complete URL, or nullopt.
  virtual std::optional<std::string> PSMRequestURLWithRetryCount(int64_t retryCount) = 0;
  // 2 phone number, 3 hashed email address, 4 hashed phone number, else email address.
  virtual int64_t inputType() = 0;
  // Empty or nullopt for no match.
  virtual std::optional<std::string> parsedPSMValueFromResponse(const Data& body) = 0;
  virtual std::optional<std::string> debugKey() { return std::nullopt; }
};

// The client class: each initializer it answers is set; the others stay empty.
struct ZIDPrivateSetMembershipClientClass {
  using Client = std::shared_ptr<ZIDPrivateSetMembershipClient>;
  std::function<Client(const std::string& identifier, const std::string& appID)> initWithEmailAddress;
  std::function<Client(const std::string& identifier, const std::string& appID, int64_t prefixBitLength)>
      initWithEmailAddressPrefixBitLength;
  std::function<Client(const std::string& identifier, const std::string& appID)> initWithPhoneNumber;
  std::function<Client(const std::string& identifier, const std::string& appID, int64_t prefixBitLength)>
      initWithPhoneNumberPrefixBitLength;
  std::function<Client(const std::string& identifier, const std::string& appID, int64_t prefixBitLength)>
      initWithHashedEmailAddress;
  std::function<Client(const std::string& identifier, const std::string& appID, int64_t prefixBitLength)>
      initWithHashedPhoneNumber;

  // The linked class, or nullptr.
  static std::shared_ptr<const ZIDPrivateSetMembershipClientClass> lookup();
  // Links (or with nullptr unlinks) the class.
  static void install(std::shared_ptr<const ZIDPrivateSetMembershipClientClass> clientClass);
};
