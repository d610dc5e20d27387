// Turns completed App Store purchases into the internal events "_iap", "_iapx", "_assr" and
// "_assc": products from the product cache, each transaction classified against the purchase
// records of the App Store receipt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/storekit/SKProduct.h"
#include "sdk/measurement/reporters/purchases/ZIDReceiptReader.h"

class ZIDInAppPurchaseProductCache;

// The event parameters of one transaction, or nullopt when it cannot be reported (no product, no
// price, no currency, a quantity of 0). Internal markers ("invalid", "sub_renew", "sub_convert")
// are still in place.
std::optional<Value::Dictionary>
ZIDInAppPurchaseParameters(const std::shared_ptr<SKProduct>& product, int64_t quantity,
                           const std::optional<std::string>& transactionIdentifier,
                           const std::optional<std::string>& originalTransactionIdentifier,
                           const std::optional<Date>& transactionDate, const ZIDInAppPurchaseItems& receiptItems);

// The nonce and UUID texts, lower-cased, hash (SHA-384) to the verification bytes.
bool ZIDIsDeviceVerificationValid(const Data& verification, const std::optional<std::string>& uuid,
                                  const std::optional<std::string>& nonce);

// Amount x 1 000 000, truncated toward zero.
int64_t ZIDPriceMicros(const Decimal& price, int64_t quantity = 1);

class ZIDInAppPurchaseTransactionReporter : public std::enable_shared_from_this<ZIDInAppPurchaseTransactionReporter> {
 public:
  using EventLogger =
      std::function<void(const std::string& origin, const std::string& name, const Value::Dictionary& parameters)>;
  using Transactions = std::vector<std::shared_ptr<SKPaymentTransaction>>;

  static std::shared_ptr<ZIDInAppPurchaseTransactionReporter> sharedInstance();
  ZIDInAppPurchaseTransactionReporter();

  // The payment-queue road: transactions that passed the duplicate filter.
  void paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                               const Transactions& transactions);
  // The direct road: one transaction the application obtained itself.
  void reportTransactionWithProductID(const std::string& productID, int64_t quantity,
                                      const std::optional<std::string>& transactionIdentifier,
                                      const std::optional<std::string>& originalTransactionIdentifier,
                                      const std::optional<Date>& transactionDate, const Data& deviceVerification,
                                      const std::optional<std::string>& deviceVerificationUUID,
                                      const std::optional<std::string>& deviceVerificationNonce);
  void reportTransactionsFromArray(const Transactions& transactions);
  void reportTransactionWithProduct(const std::shared_ptr<SKProduct>& product, int64_t quantity,
                                    const std::optional<std::string>& transactionIdentifier,
                                    const std::optional<std::string>& originalTransactionIdentifier,
                                    const std::optional<Date>& transactionDate);
  void parsePurchasedItemsFromReceipt();
  // The current receipt items (tests and diagnostics).
  ZIDInAppPurchaseItems receiptItems() const;

  // The duplicate-suppression key of a purchased transaction: the MD5 hex of its identifier.
  static std::optional<std::string> transactionFingerprint(const SKPaymentTransaction* transaction);

  // Where events go (the facade's internal-event entry unless replaced), where products come
  // from, and the receipt-validity answer (the once-computed flag unless replaced).
  void setEventLogger(EventLogger logger);
  void setProductCache(std::shared_ptr<ZIDInAppPurchaseProductCache> cache);
  void setReceiptValidity(std::function<bool()> validity);

 private:
  void report(const std::shared_ptr<SKProduct>& product, int64_t quantity,
              const std::optional<std::string>& transactionIdentifier,
              const std::optional<std::string>& originalTransactionIdentifier,
              const std::optional<Date>& transactionDate, const ZIDInAppPurchaseItems& items);
  std::shared_ptr<ZIDInAppPurchaseProductCache> cache() const;

  mutable std::mutex mutex_;
  // Replaced whole by a parse; readers take the list they need, so a parse or a clear running
  // beside a report never changes what that report reads.
  std::shared_ptr<const ZIDInAppPurchaseItems> items_;
  EventLogger logger_;
  std::shared_ptr<ZIDInAppPurchaseProductCache> cache_;
  std::function<bool()> validity_;
};
