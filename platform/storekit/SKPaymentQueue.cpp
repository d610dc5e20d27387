// The payment queue over the store model: purchases, the receipt and the observers.
#include <algorithm>
#include <atomic>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/storekit/SKAppReceipt.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/storekit/SKProductsRequest.h"

namespace {
// Transaction identifiers as the store gives them: decimal, unique across launches on one device.
std::string nextTransactionIdentifier(const Date& date) {
  // Shared by the whole process and atomic, so that concurrent calls draw different values.
  static std::atomic<int64_t> counter{0};
  int64_t millis = static_cast<int64_t>(date.timeIntervalSince1970() * 1000);
  // The factor 100 leaves two low digits for the counter: at 1700000000000 ms and counter 7 the
  // result is 100170000000000007. Up to 100 calls within one millisecond get different
  // identifiers.
  return std::to_string(100000000000000000 + millis * 100 + counter++ % 100);
}
}  // namespace

std::shared_ptr<SKPaymentQueue> SKPaymentQueue::defaultQueue() {
  // The pointer is never deleted, so the queue survives static destruction at exit. It is owned by
  // a shared_ptr because addPayment and announce call shared_from_this.
  static auto* queue = new std::shared_ptr<SKPaymentQueue>(std::make_shared<SKPaymentQueue>());
  return *queue;
}

void SKPaymentQueue::addTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_)
    if (weak.lock() == observer) return;
  observers_.push_back(observer);
}

void SKPaymentQueue::removeTransactionObserver(const SKPaymentTransactionObserver* observer) {
  std::lock_guard lock(mutex_);
  // Matches by address and sweeps out expired entries too. An observer that calls this from its
  // own destructor can no longer be locked, so its entry goes as expired.
  std::erase_if(observers_, [observer](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == observer;
  });
}

void SKPaymentQueue::addPayment(const SKPayment& payment) {
  auto transaction = std::make_shared<SKPaymentTransaction>();
  transaction->transactionState = SKPaymentTransactionState::Purchasing;
  transaction->payment = payment;
  {
    std::lock_guard lock(mutex_);
    transactions_.push_back(transaction);
  }
  // Queued ahead of the block below, whose own announcement is queued later still, so observers
  // hear of the purchase in progress before its outcome.
  announce({transaction});
  // The store answers once the user confirmed; the receipt holds the purchase before the app hears of it.
  auto self = shared_from_this();
  DispatchQueue::main()->async([self, payment] {
    // The outcome is a new object, so a transaction already handed to observers keeps its
    // Purchasing state.
    auto done = std::make_shared<SKPaymentTransaction>();
    done->payment = payment;
    if (!SKStoreModel::productWithIdentifier(payment.productIdentifier)) {
      done->transactionState = SKPaymentTransactionState::Failed;
      done->error = Error("SKErrorDomain", 0, {});
    } else {
      // Receipts keep whole seconds.
      Date date(static_cast<double>(static_cast<int64_t>(Date::now().timeIntervalSince1970())));
      done->transactionState = SKPaymentTransactionState::Purchased;
      // Takes the untruncated time, because the identifier uses the milliseconds that the receipt
      // date drops.
      done->transactionIdentifier = nextTransactionIdentifier(Date::now());
      done->transactionDate = date;
      SKAppReceipt::recordPurchase(payment.productIdentifier, *done->transactionIdentifier,
                                   *done->transactionIdentifier, date,
                                   static_cast<uint8_t>(SKStoreModel::purchaseType(payment.productIdentifier)));
    }
    {
      std::lock_guard lock(self->mutex_);
      // The oldest pending entry for this product gives up its place to the outcome, and the break
      // leaves further pending payments for the same product alone. If the entry was finished or
      // the queue reset meanwhile, nothing is replaced, yet the outcome is still announced.
      for (auto& held : self->transactions_)
        if (held->payment.productIdentifier == payment.productIdentifier &&
            held->transactionState == SKPaymentTransactionState::Purchasing) {
          held = done;
          break;
        }
    }
    self->announce({done});
  });
}

void SKPaymentQueue::finishTransaction(const std::shared_ptr<SKPaymentTransaction>& transaction) {
  std::lock_guard lock(mutex_);
  // Compares pointers, not contents: the caller must pass the object the queue holds now, not the
  // purchasing one it replaced.
  std::erase(transactions_, transaction);
}

std::vector<std::shared_ptr<SKPaymentTransaction>> SKPaymentQueue::transactions() {
  std::lock_guard lock(mutex_);
  return transactions_;
}

void SKPaymentQueue::reset() {
  std::lock_guard lock(mutex_);
  observers_.clear();
  transactions_.clear();
}

void SKPaymentQueue::announce(const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) {
  auto self = shared_from_this();
  DispatchQueue::main()->async([self, transactions] {
    // Observers are collected at delivery, not when the announcement is queued, so one added in
    // between is told and one removed in between is not.
    std::vector<std::shared_ptr<SKPaymentTransactionObserver>> observers;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& weak : self->observers_)
        if (auto strong = weak.lock()) observers.push_back(strong);
    }
    // Called without the lock: an observer may well call finishTransaction here, which takes the
    // same non-recursive mutex.
    for (const auto& observer : observers) observer->paymentQueueUpdatedTransactions(self, transactions);
  });
}
