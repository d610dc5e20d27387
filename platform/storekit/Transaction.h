// A verified purchase of the store's newer in-app purchase interface (StoreKit 2 Transaction), as
// data that tests feed, and the App Store's device-verification identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

struct Transaction {
  uint64_t id = 0;
  uint64_t originalID = 0;
  std::string productID;
  int64_t purchasedQuantity = 1;
  Date purchaseDate;
  Data deviceVerification;
  std::string deviceVerificationNonce;  // UUID string
};

struct AppStore {
  // The device-verification identifier as a UUID string; none when the platform gives none.
  static std::optional<std::string>& deviceVerificationID() {
    static std::optional<std::string> id;
    return id;
  }
};
