// Payments and payment transactions of the store's payment queue (the platform's SKPayment,
// SKPaymentTransaction and SKPaymentQueue), as data that tests feed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

class SKPaymentQueue;

// Told of every change of a transaction's state, on the main queue.
class SKPaymentTransactionObserver {
 public:
  virtual ~SKPaymentTransactionObserver() = default;
  virtual void
  paymentQueueUpdatedTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                  const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) = 0;
};

// The store's payment queue: a payment added here is bought from the store model (the user always
// confirms), recorded in the app's receipt and announced to the observers on the main queue, first
// as purchasing, then as purchased, or as failed when the store does not sell the product. The
// transactions stay in the queue until they are finished.
class SKPaymentQueue : public std::enable_shared_from_this<SKPaymentQueue> {
 public:
  static std::shared_ptr<SKPaymentQueue> defaultQueue();

  // Observers are not retained; adding one twice has no further effect.
  void addTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer);
  void removeTransactionObserver(const SKPaymentTransactionObserver* observer);
  void addPayment(const SKPayment& payment);
  void finishTransaction(const std::shared_ptr<SKPaymentTransaction>& transaction);
  // The unfinished transactions, oldest first.
  std::vector<std::shared_ptr<SKPaymentTransaction>> transactions();
  // Forgets observers and transactions.
  void reset();

 private:
  void announce(const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions);

  std::mutex mutex_;
  std::vector<std::weak_ptr<SKPaymentTransactionObserver>> observers_;
  std::vector<std::shared_ptr<SKPaymentTransaction>> transactions_;
};
