// Payments and payment transactions of the store's payment queue (the platform's SKPayment,
// SKPaymentTransaction and SKPaymentQueue), as data that tests feed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

enum class SKPaymentTransactionState : long { Purchasing = 0, Purchased = 1, Failed = 2, Restored = 3, Deferred = 4 };

struct SKPayment {
  std::string productIdentifier;
  int64_t quantity = 1;
};

struct SKPaymentTransaction {
  SKPaymentTransactionState transactionState = SKPaymentTransactionState::Purchased;
  SKPayment payment;
  std::optional<std::string> transactionIdentifier;
  std::shared_ptr<SKPaymentTransaction> originalTransaction;
  std::optional<Date> transactionDate;
  std::optional<Error> error;
};

// The payment queue only identifies where transactions came from.
class SKPaymentQueue {
 public:
  static std::shared_ptr<SKPaymentQueue> defaultQueue();
};
