// Purchase reporting: the two roads in, the parameters of one transaction and its event.
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseTransactionReporter.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/security/CommonDigest.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseProductCache.h"

namespace {
// Turns store transactions into analytics events, judging each against the purchase items of the
// app receipt. The entry points find the product, from the cache or by a request, and meet in
// `report`. There one dictionary passes through three steps whose order matters: the product's
// values, the flags drawn from the receipt, and the price correction that reads those flags. The
// flags then help choose the event name. The parsed receipt items are shared state under `mutex_`;
// the list is replaced, not edited, so a report can work on the snapshot it took.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An absent or empty ID is no evidence of a difference: "1001" against "1000" gives true, "1001"
// against nothing gives false. The caller uses the result as the repurchase flag.
bool differ(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && !a->empty() && !b->empty() && *a != *b;
}

// The purchase series key; -1 without an original transaction ID or a product ID.
int64_t purchaseSeriesKey(const ZIDInAppPurchaseItem* item, const std::string& productID, bool withWebOrder) {
  if (!item || !item->originalTransactionID || item->originalTransactionID->empty() || productID.empty()) return -1;
  std::string text = *item->originalTransactionID;
  // The web order number sets the billing periods of one series apart. Original ID "1000", web
  // order 7 and product "gold" hash as "10007gold", and without the web order as "1000gold".
  if (withWebOrder && item->webOrderLineItemID) text += std::to_string(*item->webOrderLineItemID);
  text += productID;
  return static_cast<int64_t>(zid_64LSBMD5(Data(text.begin(), text.end())));
}

const std::shared_ptr<DispatchQueue>& reportQueue() {
  static const auto queue = DispatchQueue::global(DispatchQoS::defaultQoS);
  return queue;
}
}  // namespace

// Multiplies as decimals and converts only at the end, so binary rounding does not build up. A
// price of 4.99 with quantity 3 gives 14.97, then 14970000; a fraction of a micro is cut off
// toward zero.
int64_t ZIDPriceMicros(const Decimal& price, int64_t quantity) {
  Decimal amount = price.decimalNumberByMultiplyingBy(Decimal::fromInteger(quantity))
                       .decimalNumberByMultiplyingBy(Decimal::fromInteger(1000000));
  return static_cast<int64_t>(amount.doubleValue());
}

// Recomputes the SHA-384 digest over nonce and UUID and compares it with the one given. A missing
// UUID fails at once, while a missing nonce counts as empty text.
bool ZIDIsDeviceVerificationValid(const Data& verification, const std::optional<std::string>& uuid,
                                  const std::optional<std::string>& nonce) {
  if (!uuid) return false;
  // Both the nonce-first order and the lower case are part of the hashed text: nonce "9F" and UUID
  // "AB-1" are hashed as "9fab-1".
  std::string text = lower(nonce.value_or("")) + lower(*uuid);
  return Digest::sha384(Data(text.begin(), text.end())) == verification;
}

namespace {

void monitorLog(int64_t code, const char* message) { ZIDMonitor::sharedMonitor()->logWithLevel(8, code, message); }

// What the product says: its ID, price, the value and quantity bought, currency and name.
std::optional<Value::Dictionary> productParameters(const std::shared_ptr<SKProduct>& product, int64_t quantity) {
  if (!product) {
    monitorLog(40026, "IAP Transaction cannot be created from nil product");
    return std::nullopt;
  }
  const std::string& productID = product->productIdentifier;
  if (productID.empty()) {
    monitorLog(40027, "IAP Transaction cannot be created from empty or nil product ID");
    return std::nullopt;
  }
  Value::Dictionary parameters;
  parameters.set("product_id", productID);
  // Without a price neither `price` nor `value` is set here, and the check for required keys at
  // the end of `ZIDInAppPurchaseParameters` then drops the report unless a free trial fills both
  // in.
  if (product->price) {
    parameters.set("price", ZIDPriceMicros(*product->price));
    // At 2.50 each, quantity 2 gives a `price` of 2500000 and a `value` of 5000000. Quantity 0
    // leaves `value` out, so only a free trial, which sets it to 0 later, can still be reported.
    if (quantity != 0) {
      parameters.set("value", ZIDPriceMicros(*product->price, quantity));
      parameters.set("quantity", quantity);
    }
  }
  std::string currency = product->priceLocale.currencyCode();
  if (!currency.empty()) parameters.set("currency", currency);
  if (product->localizedTitle) parameters.set("product_name", *product->localizedTitle);
  return parameters;
}

// A subscription transaction that is not its series' first: a conversion when the one before it in
// the receipt was a free trial, else a renewal.
void markRenewal(Value::Dictionary& out, const ZIDInAppPurchaseItems& productItems,
                 const std::shared_ptr<ZIDInAppPurchaseItem>& item) {
  if (productItems.empty()) return;
  // Equal IDs mark the first transaction of a series, which is neither a conversion nor a renewal.
  // Two absent IDs also compare equal.
  if (item && item->originalTransactionID == item->transactionID) return;
  std::shared_ptr<ZIDInAppPurchaseItem> predecessor;
  // The search compares pointers, so `item` must be one of the objects in `productItems`. The
  // predecessor is simply the entry before it, which makes the list order decide. For a trial A
  // followed by B and C, B is a conversion and C a renewal.
  auto it = std::find(productItems.begin(), productItems.end(), item);
  if (item && it != productItems.end() && it != productItems.begin()) predecessor = *(it - 1);
  out.set(predecessor && predecessor->freeTrial ? "sub_convert" : "sub_renew", int64_t{1});
}

// An auto-renewable subscription's transaction, the receipt's item of its date: a free trial (a
// repurchase of one is invalid), an introductory offer, or a plain purchase or renewal.
void autoRenewableParameters(Value::Dictionary& out, const ZIDInAppPurchaseItems& productItems,
                             const std::shared_ptr<ZIDInAppPurchaseItem>& item, const std::string& productID,
                             bool repurchase) {
  if (item && item->transactionID == item->originalTransactionID) out.set("subscription", int64_t{1});
  // The web order number goes into the key here, unlike for one-off purchases and non-renewing
  // subscriptions. Without an item the key is -1.
  out.set("_did", purchaseSeriesKey(item.get(), productID, true));
  bool freeTrial = item && item->freeTrial;
  bool introductory = item && item->introductoryOffer;
  // Stays true only for a free trial that is not a repurchase or for an introductory offer, and so
  // guards the last block. Clearing it also keeps `markRenewal` from running twice for one
  // transaction.
  bool discounted = true;
  if (!freeTrial && !introductory) {
    monitorLog(40008, "Transaction of auto-renewable subscription will be reported");
    markRenewal(out, productItems, item);
    discounted = false;
  }
  if (freeTrial) {
    out.set("free_trial", int64_t{1});
    if (repurchase) {
      monitorLog(40011, "Repurchase of free-trial auto-renewable subscription will be reported as invalid");
      out.set("invalid", int64_t{1});
      // Skips the introductory and renewal marks for the invalid trial. `free_trial` stays set, so
      // `discountParameters` still brings its price to 0.
      discounted = false;
    } else {
      monitorLog(40009, "Transaction of free-trial auto-renewable subscription will be reported");
    }
  }
  if (discounted) {
    if (introductory) {
      out.set("price_is_discounted", int64_t{1});
      // An introductory offer can also follow a trial. Its transaction then carries both the
      // discount flag and `sub_convert`.
      markRenewal(out, productItems, item);
      monitorLog(40018, "Transaction of introductory offer will be reported");
    }
    monitorLog(40010, "Transaction of auto-renewable subscription renewal will be reported");
  }
}

// A subscription's transaction (or one the receipt has several of), found in the receipt by its
// date: invalid when no item or more than one has that date.
void subscriptionParameters(Value::Dictionary& out, const ZIDInAppPurchaseItems& productItems, uint8_t latestType,
                            bool subscription, const std::optional<Date>& transactionDate, const std::string& productID,
                            bool repurchase) {
  ZIDInAppPurchaseItems onDate;
  // Without a transaction date nothing can match, so a subscription ends as missing from the
  // receipt.
  if (transactionDate) {
    for (const auto& item : productItems) {
      auto purchased = ZIDReceiptDateFromString(item->purchaseDateIA5String);
      // The dates must be exactly equal, and an item whose date cannot be read is passed over.
      if (purchased && *purchased == *transactionDate) onDate.push_back(item);
    }
  }
  if (onDate.empty() && subscription) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        8, 40023, "Subscription transaction missing in receipt will be reported as invalid", Value(productID));
    out.set("invalid", int64_t{1});
    out.set("subscription", int64_t{1});
    return;
  }
  // With two items on the same date there is no telling which one this transaction is, so neither
  // its series key nor its trial flags are taken from the receipt.
  if (onDate.size() > 1) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        8, 40024, "Subscription transaction with duplicate transaction date will be reported as invalid",
        Value(productID), Value(static_cast<int64_t>(onDate.size())));
    out.set("invalid", int64_t{1});
    out.set("subscription", int64_t{1});
    return;
  }
  std::shared_ptr<ZIDInAppPurchaseItem> item = onDate.empty() ? nullptr : onDate.front();
  // Type 2 already counts as a subscription, so the missing case has returned above and `item` is
  // set here.
  if (latestType == 2) {
    out.set("subscription", int64_t{1});
    out.set("_did", purchaseSeriesKey(item.get(), productID, false));
    monitorLog(40025, "Transaction of non-renewing subscription will be reported");
    return;
  }
  autoRenewableParameters(out, productItems, item, productID, repurchase);
}

// The transaction classified against the product's items in the receipt: missing (invalid), a
// restored non-consumable (invalid), a one-off purchase, or a subscription's.
void receiptParameters(Value::Dictionary& out, const ZIDInAppPurchaseItems& productItems, const std::string& productID,
                       const std::optional<Date>& transactionDate, bool repurchase) {
  // The items are already narrowed to this product, so a receipt full of other products also lands
  // here.
  if (productItems.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(8, 40020, "Transaction missing in receipt will be reported as invalid",
                                              Value(productID));
    out.set("invalid", int64_t{1});
    return;
  }
  const auto& latest = productItems.back();
  // 0xFF stands for an absent type and matches none of the types tested below.
  uint8_t latestType = latest->purchaseType.value_or(0xFF);
  // A web order number is enough to count as a subscription, even when the type is absent.
  bool subscription = latestType == 3 || latestType == 2 || latest->webOrderLineItemID.has_value();
  bool same = latest->transactionID == latest->originalTransactionID;
  // Comes before the other branches, so a restored non-consumable is invalid however many items
  // the receipt has for it. An absent type does not equal 0 and goes on to the next tests.
  if (latest->purchaseType == 0 && repurchase) {
    monitorLog(40005, "Restore/repurchase of non-consumable item will be reported as invalid");
    out.set("invalid", int64_t{1});
  } else if (productItems.size() == 1 && same && !subscription) {
    if (latestType == 1) monitorLog(40021, "Transaction of consumable item will be reported");
    if (latestType == 0) monitorLog(40022, "Transaction of non-consumable item will be reported");
    out.set("_did", purchaseSeriesKey(latest.get(), productID, false));
  } else if (productItems.size() == 1 && !same && !subscription) {
    // This branch sets no `_did`, and the transaction is not marked invalid.
    monitorLog(40007,
               "Transaction with mismatched transaction ID and original transaction ID will be reported as consumable");
  } else {
    // Takes subscriptions and also any product with several items. Two consumable purchases of one
    // product come here, because only the date can tell which item belongs to the transaction.
    subscriptionParameters(out, productItems, latestType, subscription, transactionDate, productID, repurchase);
  }
}

// The price actually paid: nothing for a free trial, the introductory price for an offer.
void discountParameters(Value::Dictionary& out, const SKProduct& product, int64_t quantity) {
  auto applyFreeTrial = [&] {
    // The full price has to be saved before `price` is overwritten with 0.
    out.set("original_price", out["price"]);
    out.set("price_is_discounted", int64_t{1});
    out.set("price", int64_t{0});
    out.set("value", int64_t{0});
  };
  // The trial flag wins over the introductory price. Both flags come from `receiptParameters`, so
  // this step has to run after it.
  if (out["free_trial"].integerValue() == 1) {
    applyFreeTrial();
  } else if (out["price_is_discounted"].integerValue() == 1 && product.introductoryPrice) {
    const auto& discount = *product.introductoryPrice;
    // An introductory offer may itself be a free period, which is then priced like a trial,
    // although `free_trial` is not set.
    if (discount.paymentMode == SKProductDiscountPaymentMode::FreeTrial) {
      applyFreeTrial();
    } else if (discount.price) {
      // With a full price of 9.99, an introductory price of 4.99 and quantity 2, `original_price`
      // is 9990000, `price` 4990000 and `value` 9980000.
      out.set("original_price", out["price"]);
      out.set("price", ZIDPriceMicros(*discount.price));
      if (quantity != 0) out.set("value", ZIDPriceMicros(*discount.price, quantity));
    }
  }
}

}  // namespace

std::optional<Value::Dictionary>
ZIDInAppPurchaseParameters(const std::shared_ptr<SKProduct>& product, int64_t quantity,
                           const std::optional<std::string>& transactionIdentifier,
                           const std::optional<std::string>& originalTransactionIdentifier,
                           const std::optional<Date>& transactionDate, const ZIDInAppPurchaseItems& receiptItems) {
  // Has to come first: a null product or an empty ID returns here, which is why `product` can be
  // dereferenced below.
  std::optional<Value::Dictionary> out = productParameters(product, quantity);
  if (!out) return std::nullopt;
  const std::string& productID = product->productIdentifier;
  // This only logs. A transaction without an ID is still classified and can be reported.
  if (transactionIdentifier.value_or("").empty()) monitorLog(40003, "Transaction ID cannot be nil or empty.");
  ZIDInAppPurchaseItems productItems =
      ZIDInAppPurchaseItemsSelect(receiptItems, productID, std::nullopt).value_or(ZIDInAppPurchaseItems{});
  receiptParameters(*out, productItems, productID, transactionDate,
                    differ(transactionIdentifier, originalTransactionIdentifier));
  discountParameters(*out, *product, quantity);
  // Checked last because the discount step may still supply `price` and `value`. An event without
  // a currency is not reported at all.
  for (const char* required : {"price", "value", "currency", "product_id"}) {
    if (!out->contains(required)) return std::nullopt;
  }
  return out;
}

std::shared_ptr<ZIDInAppPurchaseTransactionReporter> ZIDInAppPurchaseTransactionReporter::sharedInstance() {
  static DispatchOnce once;
  static std::shared_ptr<ZIDInAppPurchaseTransactionReporter> shared;
  dispatchOnce(once, [] { shared = std::make_shared<ZIDInAppPurchaseTransactionReporter>(); });
  return shared;
}

ZIDInAppPurchaseTransactionReporter::ZIDInAppPurchaseTransactionReporter()
    : items_(std::make_shared<const ZIDInAppPurchaseItems>()) {}

void ZIDInAppPurchaseTransactionReporter::setEventLogger(EventLogger logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

void ZIDInAppPurchaseTransactionReporter::setProductCache(std::shared_ptr<ZIDInAppPurchaseProductCache> cache) {
  std::lock_guard lock(mutex_);
  cache_ = std::move(cache);
}

// An empty function restores the default: `report` then asks `ZIDIsReceiptValidForDevice`.
void ZIDInAppPurchaseTransactionReporter::setReceiptValidity(std::function<bool()> validity) {
  std::lock_guard lock(mutex_);
  validity_ = std::move(validity);
}

std::shared_ptr<ZIDInAppPurchaseProductCache> ZIDInAppPurchaseTransactionReporter::cache() const {
  std::lock_guard lock(mutex_);
  return cache_ ? cache_ : ZIDInAppPurchaseProductCache::sharedInstance();
}

// Returns a copy taken under the lock. It is empty before the first parse and again after a list
// report has finished.
ZIDInAppPurchaseItems ZIDInAppPurchaseTransactionReporter::receiptItems() const {
  std::lock_guard lock(mutex_);
  return *items_;
}

void ZIDInAppPurchaseTransactionReporter::parsePurchasedItemsFromReceipt() {
  auto data = ZIDReceiptData();
  // Without receipt data the earlier items stay in place. Data that cannot be parsed replaces them
  // with an empty list, and transactions then count as missing from the receipt.
  if (!data || data->empty()) return;
  auto items = ZIDInAppPurchaseItemsFromReceipt(*data);
  {
    std::lock_guard lock(mutex_);
    items_ = std::make_shared<const ZIDInAppPurchaseItems>(items.value_or(ZIDInAppPurchaseItems{}));
  }
  ZIDMonitor::sharedMonitor()->logWithLevel(7, 21028, "Parsed purchase items from receipt");
}

void ZIDInAppPurchaseTransactionReporter::paymentQueueUpdatedFilteredTransactions(
    const std::shared_ptr<SKPaymentQueue>& /*queue*/, const Transactions& transactions) {
  Transactions kept;
  // A set, so several transactions of one product ask for it once.
  std::set<std::string> missing;
  auto products = cache();
  for (const auto& transaction : transactions) {
    if (!transaction || transaction->transactionState != SKPaymentTransactionState::Purchased) continue;
    const std::string& identifier = transaction->payment.productIdentifier;
    if (identifier.empty()) continue;
    kept.push_back(transaction);
    if (!products->cachedProductForProductIdentifier(identifier)) missing.insert(identifier);
  }
  if (kept.empty()) return;
  std::weak_ptr<ZIDInAppPurchaseTransactionReporter> weakSelf = weak_from_this();
  // One uncached product makes the whole batch wait for the answer, so its transactions are
  // reported together from one parse of the receipt.
  if (!missing.empty()) {
    products->requestProductsWithProductIdentifiers(
        missing, reportQueue(),
        [weakSelf, kept](const std::optional<ZIDProductsByIdentifier>& answered,
                         const std::optional<std::set<std::string>>&, const std::optional<Error>& error) {
          // An error that still brought products does not stop the batch. A transaction whose
          // product remains unknown is dropped later, when `productParameters` gets a null
          // product.
          if (error && (!answered || answered->empty())) {
            ZIDMonitor::sharedMonitor()->logWithLevel(1, 21027, "Cannot request product information. Error",
                                                      Value(error->description()));
            return;
          }
          // The cache has merged the answer before calling this handler, so the lookups in
          // `reportTransactionsFromArray` can find the new products.
          if (auto self = weakSelf.lock()) self->reportTransactionsFromArray(kept);
        });
    return;
  }
  // Even with everything cached the work leaves the caller's thread, since it reads and parses the
  // receipt.
  reportQueue()->async([weakSelf, kept] {
    if (auto self = weakSelf.lock()) self->reportTransactionsFromArray(kept);
  });
}

void ZIDInAppPurchaseTransactionReporter::reportTransactionsFromArray(const Transactions& transactions) {
  // Parsed once for the whole list; the snapshot below then serves each transaction in it.
  parsePurchasedItemsFromReceipt();
  std::shared_ptr<const ZIDInAppPurchaseItems> items;
  {
    std::lock_guard lock(mutex_);
    items = items_;
  }
  auto products = cache();
  for (const auto& transaction : transactions) {
    if (!transaction) continue;
    auto product = products->cachedProductForProductIdentifier(transaction->payment.productIdentifier);
    std::optional<std::string> original;
    // An original transaction with a different ID is what later makes this one a repurchase.
    if (transaction->originalTransaction) original = transaction->originalTransaction->transactionIdentifier;
    report(product, transaction->payment.quantity, transaction->transactionIdentifier, original,
           transaction->transactionDate, *items);
  }
  std::lock_guard lock(mutex_);
  // Drops the parsed items after the batch. Reports that took their snapshot earlier keep their
  // own list alive.
  items_ = std::make_shared<const ZIDInAppPurchaseItems>();
}

void ZIDInAppPurchaseTransactionReporter::reportTransactionWithProductID(
    const std::string& productID, int64_t quantity, const std::optional<std::string>& transactionIdentifier,
    const std::optional<std::string>& originalTransactionIdentifier, const std::optional<Date>& transactionDate,
    const Data& deviceVerification, const std::optional<std::string>& deviceVerificationUUID,
    const std::optional<std::string>& deviceVerificationNonce) {
  // Checked before the receipt is read or a product requested, so a failed verification leaves the
  // shared items untouched.
  if (!ZIDIsDeviceVerificationValid(deviceVerification, deviceVerificationUUID, deviceVerificationNonce)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 21029, "Transaction device verification failed");
    return;
  }
  parsePurchasedItemsFromReceipt();
  // The items as parsed now: a list report clearing them meanwhile does not reach this report.
  std::shared_ptr<const ZIDInAppPurchaseItems> items;
  {
    std::lock_guard lock(mutex_);
    items = items_;
  }
  std::weak_ptr<ZIDInAppPurchaseTransactionReporter> weakSelf = weak_from_this();
  // Holds the items by shared pointer and the reporter weakly: a reporter destroyed in the
  // meantime means no report, while the list lasts as long as the block.
  auto run = [weakSelf, quantity, transactionIdentifier, originalTransactionIdentifier, transactionDate,
              items](const std::shared_ptr<SKProduct>& product) {
    reportQueue()->async([=] {
      if (auto self = weakSelf.lock()) {
        self->report(product, quantity, transactionIdentifier, originalTransactionIdentifier, transactionDate, *items);
      }
    });
  };
  auto products = cache();
  if (auto product = products->cachedProductForProductIdentifier(productID)) {
    run(product);
    return;
  }
  products->requestProductsWithProductIdentifiers(
      {productID}, reportQueue(),
      [run](const std::optional<ZIDProductsByIdentifier>& answered, const std::optional<std::set<std::string>>&,
            const std::optional<Error>& error) {
        if (answered && !answered->empty()) {
          // Only one identifier was asked for, so the first entry is taken as its product.
          run(answered->begin()->second);
          return;
        }
        // Also reached when the store refuses the identifier without an error; the logged text is
        // then empty.
        ZIDMonitor::sharedMonitor()->logWithLevel(1, 21027, "Cannot request product information. Error",
                                                  Value(error ? error->description() : std::string()));
      });
}

// Does not parse the receipt but uses the items as they stand. Call
// `parsePurchasedItemsFromReceipt` first: with an empty list the transaction counts as missing and
// is invalid.
void ZIDInAppPurchaseTransactionReporter::reportTransactionWithProduct(
    const std::shared_ptr<SKProduct>& product, int64_t quantity,
    const std::optional<std::string>& transactionIdentifier,
    const std::optional<std::string>& originalTransactionIdentifier, const std::optional<Date>& transactionDate) {
  std::shared_ptr<const ZIDInAppPurchaseItems> items;
  {
    std::lock_guard lock(mutex_);
    items = items_;
  }
  report(product, quantity, transactionIdentifier, originalTransactionIdentifier, transactionDate, *items);
}

void ZIDInAppPurchaseTransactionReporter::report(const std::shared_ptr<SKProduct>& product, int64_t quantity,
                                                 const std::optional<std::string>& transactionIdentifier,
                                                 const std::optional<std::string>& originalTransactionIdentifier,
                                                 const std::optional<Date>& transactionDate,
                                                 const ZIDInAppPurchaseItems& items) {
  auto parameters = ZIDInAppPurchaseParameters(product, quantity, transactionIdentifier, originalTransactionIdentifier,
                                               transactionDate, items);
  if (!parameters || parameters->empty()) return;
  Value::Dictionary event = *parameters;
  EventLogger logger;
  std::function<bool()> validity;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it is released, so either function may call back into
    // the setters without deadlocking.
    logger = logger_;
    validity = validity_;
  }
  bool valid = validity ? validity() : ZIDIsReceiptValidForDevice();
  std::string name = "_iap";
  // An invalid receipt and an invalid transaction lead to the same event name. The flag itself is
  // removed, as the name now carries it.
  if (!valid || event["invalid"].integerValue() == 1) {
    if (ZMAEU::isASRS()) event.set("sandbox", int64_t{1});
    event.remove("invalid");
    name = "_iapx";
  }
  // Runs after the validity test and replaces its name, so a renewal under an invalid receipt is
  // sent as `_assr`, not `_iapx`. `markRenewal` sets only one of the two marks, so this and the
  // next block do not both apply.
  if (event["sub_renew"].integerValue() == 1) {
    event.remove("sub_renew");
    name = "_assr";
  }
  if (event["sub_convert"].integerValue() == 1) {
    event.remove("sub_convert");
    name = "_assc";
  }
  if (logger) {
    logger("auto", name, event);
  } else {
    ZIDAnalytics::logInternalEventWithOriginNameParameters("auto", name, event);
  }
}

// The fingerprint is the MD5 of the transaction ID, so the same ID gives the same value each time.
// Transactions in any state but purchased give nothing, without a log entry.
std::optional<std::string>
ZIDInAppPurchaseTransactionReporter::transactionFingerprint(const SKPaymentTransaction* transaction) {
  if (!transaction) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 21014, "Transaction is nil");
    return std::nullopt;
  }
  if (transaction->transactionState != SKPaymentTransactionState::Purchased) return std::nullopt;
  Value code(transaction->error ? transaction->error->code() : int64_t{0});
  if (!transaction->transactionIdentifier) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 21015, "Transaction identifier is nil. Code", code);
    return std::nullopt;
  }
  const std::string& identifier = *transaction->transactionIdentifier;
  if (identifier.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 21016, "Transaction identifier is empty. Code", code);
    return std::nullopt;
  }
  // Refuses placeholder IDs such as "0000-0000", while "1000" passes. An empty ID would match this
  // test too, so it is handled above with its own message.
  if (identifier.find_first_not_of("0-") == std::string::npos) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 21017, "Transaction identifier is only zeroes. Code", code);
    return std::nullopt;
  }
  return zid_MD5String(identifier);
}
