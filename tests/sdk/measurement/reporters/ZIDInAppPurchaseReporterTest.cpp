// Purchase reporting: parameters and classification against the receipt, event names, the
// payment-queue and direct roads, the product cache and transaction fingerprints.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/storekit/SKProductsRequest.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseProductCache.h"
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseTransactionReporter.h"
#include "tests/sdk/measurement/reporters/ReceiptTestSupport.h"
#include "tests/sdk/measurement/reporters/ReportersTestSupport.h"
#include "tests/support/TestWait.h"

namespace {

// Checks purchase reporting from the parameter builder up to the transaction reporter. Parameter
// tests pass a product, transaction details and the items of a built receipt straight to the
// builder function. Reporter tests stock the simulated store, install a receipt file, send
// transactions by the payment queue or the direct call, and then wait for the event logger to
// append to a guarded list. The waits run the main run loop, because product answers may pass
// through it. The store is global state, so the fixture resets it before and after each test.
std::shared_ptr<SKProduct> product(const std::string& identifier, const char* price, const char* locale = "en_US") {
  auto p = std::make_shared<SKProduct>();
  p->productIdentifier = identifier;
  if (price) p->price = Decimal::decimalNumberWithString(price);
  p->priceLocale = Locale(locale);
  p->localizedTitle = "Title of " + identifier;
  return p;
}

// The parsed date is taken without a check, so the text must be a valid receipt date.
Date at(const std::string& text) { return *ZIDReceiptDateFromString(text); }

// Turns a built receipt into the items that the parameter builder searches. It takes the parse for
// granted, so it suits only receipts that are meant to be readable.
ZIDInAppPurchaseItems itemsOf(const ReceiptBuilder& builder) {
  return *ZIDInAppPurchaseItemsFromReceipt(builder.data());
}

struct LoggedEvent {
  std::string origin;
  std::string name;
  Value::Dictionary parameters;
};

class ZIDInAppPurchaseReporterTest : public ::testing::Test {
 protected:
  // The store is reset before the cache and reporter exist, so they start with no products from an
  // earlier test. The reporter reaches the fixture only through the callbacks set here.
  void SetUp() override {
    SKStoreModel::reset();
    cache_ = std::make_shared<ZIDInAppPurchaseProductCache>();
    reporter_ = std::make_shared<ZIDInAppPurchaseTransactionReporter>();
    reporter_->setProductCache(cache_);
    // A callback and not a fixed value, so a test can change the answer between two reports.
    reporter_->setReceiptValidity([this] { return receiptValid_.load(); });
    // Called from the threads that do the reporting. It captures the fixture, so reports must have
    // finished before the fixture goes away.
    reporter_->setEventLogger([this](const std::string& origin, const std::string& name, const Value::Dictionary& p) {
      std::lock_guard lock(mutex_);
      events_.push_back({origin, name, p});
    });
  }
  void TearDown() override { SKStoreModel::reset(); }

  void installReceipt(const Data& bytes, const std::string& name = "receipt") { installReceiptFile(bytes, name); }
  // Returns a copy made under the lock, so the caller can examine it while further reports arrive.
  std::vector<LoggedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Stops as soon as at least this many events are there, or gives false at the time limit. It
  // does not notice surplus events; a test that needs an exact number calls drain() afterwards.
  bool waitForEvents(size_t count) {
    return RunLoop::main().runUntil([&] { return events().size() >= count; }, kTestWaitSeconds);
  }
  // Lets queued work finish, for checks that nothing was logged: the reports run on the global
  // queues and the product answers may hop through the main queue, so it is done once the pool has
  // no job and the main queue no block, seen in that order.
  void drain() {
    // The pool is asked twice because running a main queue block may submit a new job, which the
    // first look could not have seen.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [] { return WorkerPool::shared().isIdle() && RunLoop::main().runOnce() == 0 && WorkerPool::shared().isIdle(); },
        kTestWaitSeconds));
  }
  // The quantity is fixed at 2, which tells it apart from the quantity 1 that the direct road test
  // passes in.
  static std::shared_ptr<SKPaymentTransaction> transaction(const std::string& productID, const std::string& id,
                                                           SKPaymentTransactionState state, const std::string& date,
                                                           const std::string& originalID = "") {
    auto t = std::make_shared<SKPaymentTransaction>();
    t->transactionState = state;
    t->payment.productIdentifier = productID;
    t->payment.quantity = 2;
    t->transactionIdentifier = id;
    t->transactionDate = at(date);
    // Only a transaction with a distinct origin gets an original transaction; for the others the
    // pointer stays null.
    if (!originalID.empty()) {
      t->originalTransaction = std::make_shared<SKPaymentTransaction>();
      t->originalTransaction->transactionIdentifier = originalID;
    }
    return t;
  }

  ReportersTestEnvironment env_;
  std::shared_ptr<ZIDInAppPurchaseProductCache> cache_;
  std::shared_ptr<ZIDInAppPurchaseTransactionReporter> reporter_;
  // Atomic because the test thread changes it while a report may read it on another thread.
  std::atomic<bool> receiptValid_{true};
  std::mutex mutex_;
  std::vector<LoggedEvent> events_;
};

TEST_F(ZIDInAppPurchaseReporterTest, ConsumableBoughtOnceCarriesItsSeriesKey) {
  ReceiptBuilder receipt;
  receipt.purchase("coins", "t1", "t1", "2024-01-01T00:00:00Z", 1);
  auto p =
      ZIDInAppPurchaseParameters(product("coins", "0.99"), 3, "t1", "t1", at("2024-01-01T00:00:00Z"), itemsOf(receipt));
  ASSERT_TRUE(p);
  // Amounts are in millionths of the currency unit: 0.99 becomes 990000, and three of them make
  // the value 2970000 below.
  EXPECT_EQ((*p)["price"], Value(int64_t{990000}));
  EXPECT_EQ((*p)["value"], Value(int64_t{2970000}));
  EXPECT_EQ((*p)["quantity"], Value(int64_t{3}));
  // The currency is not passed in; it follows from the product's price locale, en_US.
  EXPECT_EQ((*p)["currency"], Value("USD"));
  EXPECT_EQ((*p)["product_name"], Value("Title of coins"));
  EXPECT_FALSE(p->contains("subscription"));
  EXPECT_FALSE(p->contains("invalid"));
  // The series key joins the transaction ID "t1" and the product ID "coins" without a separator.
  // It is then hashed with MD5 and reduced to 64 bits, held as a signed integer because that is
  // how the parameter is stored.
  std::string key = "t1coins";
  EXPECT_EQ((*p)["_did"], Value(static_cast<int64_t>(zid_64LSBMD5(Data(key.begin(), key.end())))));
  EXPECT_TRUE(env_.logged(40021));
}

TEST_F(ZIDInAppPurchaseReporterTest, SubscriptionsAreClassifiedAgainstTheReceipt) {
  // One transaction checked against one receipt. The absent list matters as much as the expected
  // values, because the kinds of purchase are told apart by which flags are present.
  struct Case {
    const char* name;
    ReceiptBuilder receipt;
    std::string transactionID, originalID, date;
    std::vector<std::pair<std::string, int64_t>> expected;  // parameter, value
    std::vector<std::string> absent;
  };
  std::vector<Case> cases;
  {
    // The only item, whose transaction ID equals its original ID, so it opens the subscription and
    // is no renewal.
    Case c{"first auto-renewable purchase", {}, "s1", "s1", "2024-01-01T00:00:00Z", {{"subscription", 1}},
           {"sub_renew", "invalid"}};
    c.receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3, false, false, 11);
    cases.push_back(c);
  }
  {
    // The transaction has an ID of its own but points back to s1, and the receipt holds that
    // earlier paid item, so it counts as a renewal.
    Case c{"renewal", {}, "s2", "s1", "2024-02-01T00:00:00Z", {{"sub_renew", 1}}, {"subscription", "sub_convert"}};
    c.receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3, false, false, 11);
    c.receipt.purchase("sub", "s2", "s1", "2024-02-01T00:00:00Z", 3, false, false, 12);
    cases.push_back(c);
  }
  {
    // Differs from the plain renewal only in the trial flag of the first item. Paying for the
    // first time after a trial is a conversion, and sub_renew must not be set as well.
    Case c{"renewal after a free trial", {}, "s2", "s1", "2024-02-01T00:00:00Z", {{"sub_convert", 1}}, {"sub_renew"}};
    c.receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3, true, false, 11);
    c.receipt.purchase("sub", "s2", "s1", "2024-02-01T00:00:00Z", 3, false, false, 12);
    cases.push_back(c);
  }
  {
    // During a trial the price and value are 0, while original_price keeps the normal 4.99 as
    // 4990000, so the discount stays visible.
    Case c{"free trial",
           {},
           "s1",
           "s1",
           "2024-01-01T00:00:00Z",
           {{"free_trial", 1}, {"price_is_discounted", 1}, {"price", 0}, {"value", 0}, {"original_price", 4990000}},
           {"invalid"}};
    c.receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3, true, false, 11);
    cases.push_back(c);
  }
  {
    // Both items carry the transaction's date, so the date cannot single one out. The purchase is
    // marked invalid but still keeps its subscription flag.
    Case c{"two items on one date", {}, "s2", "s1", "2024-01-01T00:00:00Z", {{"invalid", 1}, {"subscription", 1}}, {}};
    c.receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3);
    c.receipt.purchase("sub", "s2", "s1", "2024-01-01T00:00:00Z", 3);
    cases.push_back(c);
  }
  {
    // Two items share the product, but only c2 has the transaction's date of 2 January, so it is
    // picked and counts as a fresh purchase.
    Case c{"several items of a consumable, one on the date",
           {},
           "c2",
           "c2",
           "2024-01-02T00:00:00Z",
           {{"subscription", 1}},
           {"invalid", "sub_renew"}};
    c.receipt.purchase("sub", "c1", "c1", "2024-01-01T00:00:00Z", 1);
    c.receipt.purchase("sub", "c2", "c2", "2024-01-02T00:00:00Z", 1);
    cases.push_back(c);
  }
  {
    // The date, 9 January, fits neither item. With nothing to pick, the series key is expected to
    // be -1 in place of a hash, and the purchase is classed as a renewal.
    Case c{"several items of a consumable, none on the date",
           {},
           "c3",
           "c3",
           "2024-01-09T00:00:00Z",
           {{"_did", -1}, {"sub_renew", 1}},
           {"subscription"}};
    c.receipt.purchase("sub", "c1", "c1", "2024-01-01T00:00:00Z", 1);
    c.receipt.purchase("sub", "c2", "c2", "2024-01-02T00:00:00Z", 1);
    cases.push_back(c);
  }
  {
    // The receipt is readable but lists only another product, so parameters are still returned,
    // marked invalid and without a subscription class.
    Case c{"missing from the receipt", {}, "x", "x", "2024-01-01T00:00:00Z", {{"invalid", 1}}, {"subscription"}};
    c.receipt.purchase("other", "o", "o", "2024-01-01T00:00:00Z", 1);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    // The product, price and quantity are the same for every row; only the receipt and the
    // transaction details decide the outcome.
    auto p = ZIDInAppPurchaseParameters(product("sub", "4.99"), 1, c.transactionID, c.originalID, at(c.date),
                                        itemsOf(c.receipt));
    ASSERT_TRUE(p) << c.name;
    for (const auto& [key, value] : c.expected) EXPECT_EQ((*p)[key], Value(value)) << c.name << " " << key;
    for (const auto& key : c.absent) EXPECT_FALSE(p->contains(key)) << c.name << " " << key;
  }
}

TEST_F(ZIDInAppPurchaseReporterTest, IntroductoryOfferTakesTheDiscountPrice) {
  // The receipt item is flagged as an introductory offer and not as a trial, so the price to
  // report is the discounted one and not 0.
  ReceiptBuilder receipt;
  receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3, false, true, 11);
  auto offer = product("sub", "4.99");
  offer->introductoryPrice = std::make_shared<SKProductDiscount>();
  offer->introductoryPrice->price = Decimal::decimalNumberWithString("1.99");
  auto p = ZIDInAppPurchaseParameters(offer, 2, "s1", "s1", at("2024-01-01T00:00:00Z"), itemsOf(receipt));
  ASSERT_TRUE(p);
  // 1.99 becomes 1990000, and two of them give the value 3980000. The normal 4.99 moves to
  // original_price.
  EXPECT_EQ((*p)["price"], Value(int64_t{1990000}));
  EXPECT_EQ((*p)["value"], Value(int64_t{3980000}));
  EXPECT_EQ((*p)["original_price"], Value(int64_t{4990000}));
  EXPECT_EQ((*p)["price_is_discounted"], Value(int64_t{1}));
}

TEST_F(ZIDInAppPurchaseReporterTest, UnreportableTransactionsGiveNothing) {
  // The item list is empty, but that alone would only mark a purchase invalid, as the "missing
  // from the receipt" case shows. The empty results below must come from the one faulty input in
  // each call.
  ZIDInAppPurchaseItems none;
  Date d = at("2024-01-01T00:00:00Z");
  // The faults in turn are: no product, an empty product ID, no price, a quantity of zero and a
  // locale that yields no currency.
  EXPECT_FALSE(ZIDInAppPurchaseParameters(nullptr, 1, "t", "t", d, none));
  EXPECT_FALSE(ZIDInAppPurchaseParameters(product("", "1"), 1, "t", "t", d, none));
  EXPECT_FALSE(ZIDInAppPurchaseParameters(product("p", nullptr), 1, "t", "t", d, none));  // no price
  EXPECT_FALSE(ZIDInAppPurchaseParameters(product("p", "1"), 0, "t", "t", d, none));      // no quantity
  EXPECT_FALSE(ZIDInAppPurchaseParameters(product("p", "1", ""), 1, "t", "t", d, none));  // no currency
  EXPECT_TRUE(env_.logged(40026));
  EXPECT_TRUE(env_.logged(40027));
}

TEST_F(ZIDInAppPurchaseReporterTest, PaymentQueueRoadFetchesMissingProductsAndNamesTheEvents) {
  // The products are put in the store and not in the cache, so the reporter has to request them
  // before it can report.
  SKStoreModel::addProduct(product("coins", "0.99"));
  SKStoreModel::addProduct(product("sub", "4.99"));
  ReceiptBuilder receipt;
  // Both subscription items are needed: s2 can be recognised as a renewal only if the earlier paid
  // item s1 is in the receipt.
  receipt.purchase("coins", "t1", "t1", "2024-01-01T00:00:00Z", 1);
  receipt.purchase("sub", "s1", "s1", "2024-01-01T00:00:00Z", 3, false, false, 11);
  receipt.purchase("sub", "s2", "s1", "2024-02-01T00:00:00Z", 3, false, false, 12);
  installReceipt(receipt.data());

  // Of these five only the first and last may be reported. The others are restored, failed or
  // without a product ID, and must be dropped without an event.
  reporter_->paymentQueueUpdatedFilteredTransactions(
      SKPaymentQueue::defaultQueue(),
      {transaction("coins", "t1", SKPaymentTransactionState::Purchased, "2024-01-01T00:00:00Z"),
       transaction("coins", "r1", SKPaymentTransactionState::Restored, "2024-01-01T00:00:00Z"),
       transaction("coins", "f1", SKPaymentTransactionState::Failed, "2024-01-01T00:00:00Z"),
       transaction("", "e1", SKPaymentTransactionState::Purchased, "2024-01-01T00:00:00Z"),
       transaction("sub", "s2", SKPaymentTransactionState::Purchased, "2024-02-01T00:00:00Z", "s1")});
  ASSERT_TRUE(waitForEvents(2));
  // Waiting for two events does not rule out a third. Letting the queued work finish first makes
  // the exact count below meaningful.
  drain();
  auto logged = events();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].origin, "auto");
  EXPECT_EQ(logged[0].name, "_iap");
  EXPECT_EQ(logged[0].parameters["quantity"], Value(int64_t{2}));
  // The renewal is told by the event name, so the sub_renew flag that the parameter builder set is
  // taken out of the logged parameters.
  EXPECT_EQ(logged[1].name, "_assr");
  EXPECT_FALSE(logged[1].parameters.contains("sub_renew"));
  // The two missing products are fetched together in one request, not one by one.
  EXPECT_EQ(SKStoreModel::requestCount(), 1);
  EXPECT_TRUE(reporter_->receiptItems().empty());  // cleared after the list

  // Products now cached: no second request.
  reporter_->paymentQueueUpdatedFilteredTransactions(
      nullptr, {transaction("coins", "t1", SKPaymentTransactionState::Purchased, "2024-01-01T00:00:00Z")});
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(SKStoreModel::requestCount(), 1);
}

TEST_F(ZIDInAppPurchaseReporterTest, InvalidPurchasesAreReportedAsIapxWithTheSandboxMark) {
  SKStoreModel::addProduct(product("coins", "0.99"));
  // The receipt lists only another product, which makes the purchase invalid. The file name
  // "sandboxReceipt" is what brings the sandbox mark.
  installReceipt(ReceiptBuilder().purchase("other", "o", "o", "2024-01-01T00:00:00Z", 1).data(), "sandboxReceipt");
  reporter_->paymentQueueUpdatedFilteredTransactions(
      nullptr, {transaction("coins", "t1", SKPaymentTransactionState::Purchased, "2024-01-01T00:00:00Z")});
  ASSERT_TRUE(waitForEvents(1));
  auto event = events().front();
  EXPECT_EQ(event.name, "_iapx");
  EXPECT_EQ(event.parameters["sandbox"], Value(int64_t{1}));
  // The flag has done its work in choosing the name "_iapx" and must not be logged as a parameter
  // too.
  EXPECT_FALSE(event.parameters.contains("invalid"));

  // A valid record on a receipt that is not valid for this device is also "_iapx".
  receiptValid_ = false;
  // Installed under the usual name "receipt", and this time it does list the purchase, so the
  // validity callback is the only reason left for "_iapx".
  installReceipt(ReceiptBuilder().purchase("coins", "t1", "t1", "2024-01-01T00:00:00Z", 1).data());
  reporter_->paymentQueueUpdatedFilteredTransactions(
      nullptr, {transaction("coins", "t1", SKPaymentTransactionState::Purchased, "2024-01-01T00:00:00Z")});
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(events()[1].name, "_iapx");
  EXPECT_FALSE(events()[1].parameters.contains("sandbox"));
}

TEST_F(ZIDInAppPurchaseReporterTest, FailedProductRequestReportsNothing) {
  // The store now answers product requests with an error. Without a product there is no price, so
  // the transaction cannot be reported.
  SKStoreModel::setRequestFailure(Error("SKErrorDomain", 2));
  reporter_->paymentQueueUpdatedFilteredTransactions(
      nullptr, {transaction("coins", "t1", SKPaymentTransactionState::Purchased, "2024-01-01T00:00:00Z")});
  // No event will come to wait for, so the log entry marks the moment when the failure was
  // handled. Draining afterwards catches an event that came late.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return env_.logged(21027); }, kTestWaitSeconds));
  drain();
  EXPECT_TRUE(events().empty());
}

TEST_F(ZIDInAppPurchaseReporterTest, DirectRoadChecksTheDeviceVerification) {
  SKStoreModel::addProduct(product("coins", "0.99"));
  installReceipt(ReceiptBuilder().purchase("coins", "t1", "t1", "2024-01-01T00:00:00Z", 1).data());
  std::string uuid = "AB-CD", nonce = "NONCE";
  // The nonce in lower case followed by the device ID in lower case, although both are given in
  // capitals. The SHA-384 digest of this text is what the verification data must equal.
  std::string text = "nonceab-cd";
  Data verification = ReceiptBuilder::digest(EVP_sha384(), Data(text.begin(), text.end()));
  EXPECT_TRUE(ZIDIsDeviceVerificationValid(verification, uuid, nonce));
  // Without a device ID the digest cannot be rebuilt, so even the right bytes do not pass.
  EXPECT_FALSE(ZIDIsDeviceVerificationValid(verification, std::nullopt, nonce));

  // Three arbitrary bytes cannot equal a digest of 48. The refusal is expected in the log as soon
  // as the call returns, so there is no wait here.
  reporter_->reportTransactionWithProductID("coins", 1, "t1", "t1", at("2024-01-01T00:00:00Z"), Data{1, 2, 3}, uuid,
                                            nonce);
  EXPECT_TRUE(env_.logged(21029));
  reporter_->reportTransactionWithProductID("coins", 1, "t1", "t1", at("2024-01-01T00:00:00Z"), verification, uuid,
                                            nonce);
  ASSERT_TRUE(waitForEvents(1));
  // If the refused call had been reported as well, the last count in this test would find two
  // events instead of one.
  EXPECT_EQ(events().front().name, "_iap");
  EXPECT_EQ(events().front().parameters["quantity"], Value(int64_t{1}));
  EXPECT_FALSE(reporter_->receiptItems().empty());  // the direct road keeps the items

  // The verification is right, but the store has no such product, so the failure lies in the
  // product request and the event count stays at 1.
  reporter_->reportTransactionWithProductID("unknown", 1, "t9", "t9", at("2024-01-01T00:00:00Z"), verification, uuid,
                                            nonce);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return env_.logged(21027); }, kTestWaitSeconds));
  drain();
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ZIDInAppPurchaseReporterTest, CacheStartsAfreshWhenItWouldHoldTooMuch) {
  // A hundred products fit the cache exactly, which sets up the next request to go beyond what it
  // holds.
  std::set<std::string> first;
  for (int i = 0; i < 100; ++i) {
    std::string id = "p" + std::to_string(i);
    SKStoreModel::addProduct(product(id, "1"));
    first.insert(id);
  }
  std::atomic<int> answers{0};
  auto queue = DispatchQueue::create("answers");
  // The answer arrives on the given queue and increments a local counter by reference, so the test
  // must wait for it before leaving the scope.
  cache_->requestProductsWithProductIdentifiers(first, queue, [&](auto&, auto&, auto&) { answers++; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return answers == 1; }, kTestWaitSeconds));
  EXPECT_EQ(cache_->productCount(), 100u);

  SKStoreModel::addProduct(product("new", "1"));
  std::optional<std::set<std::string>> refused;
  // The refused set is stored before the counter goes up. The waiting thread looks at the atomic
  // counter first, so once it sees 2 it can read the set without a lock.
  cache_->requestProductsWithProductIdentifiers({"new", "gone"}, queue, [&](auto&, auto& invalid, auto&) {
    refused = invalid;
    answers++;
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return answers == 2; }, kTestWaitSeconds));
  // The cache was emptied and not trimmed: of 101 possible products only "new" is left, and "p0"
  // from the first request is gone.
  EXPECT_EQ(cache_->productCount(), 1u);
  // An ID the store does not know is remembered apart from the products, so it does not add to the
  // product count.
  EXPECT_EQ(cache_->invalidIdentifierCount(), 1u);
  EXPECT_TRUE(cache_->cachedProductForProductIdentifier("new"));
  EXPECT_FALSE(cache_->cachedProductForProductIdentifier("p0"));
  ASSERT_TRUE(refused);
  // Only the unknown ID is handed to the callback as invalid; "new" must not be among them.
  EXPECT_EQ(*refused, std::set<std::string>{"gone"});
}

TEST_F(ZIDInAppPurchaseReporterTest, FingerprintsOfPurchasedTransactions) {
  SKPaymentTransaction t;
  t.transactionIdentifier = "1000000123";
  // No state is set on this transaction, so its default has to count as purchased for a
  // fingerprint to be given. The fingerprint is the MD5 of the transaction ID as text, 16 bytes
  // written as 32 hexadecimal digits.
  EXPECT_EQ(ZIDInAppPurchaseTransactionReporter::transactionFingerprint(&t), zid_MD5String("1000000123"));
  EXPECT_EQ(ZIDInAppPurchaseTransactionReporter::transactionFingerprint(&t)->size(), 32u);
  struct Case {
    std::optional<std::string> identifier;
    SKPaymentTransactionState state;
    int64_t code;  // 0: silent
  };
  // An ID made up only of zeros and dashes identifies nothing, and it is refused under another
  // code than an empty or an absent one. The last row has a good ID but is restored, so the state
  // alone rules it out.
  for (const Case& c : {Case{"0-000-0", SKPaymentTransactionState::Purchased, 21017},
                        Case{"", SKPaymentTransactionState::Purchased, 21016},
                        Case{std::nullopt, SKPaymentTransactionState::Purchased, 21015},
                        Case{"123", SKPaymentTransactionState::Restored, 0}}) {
    t.transactionIdentifier = c.identifier;
    t.transactionState = c.state;
    // Empties the log so that a code from the previous row cannot satisfy this one.
    env_.clearCalls();
    EXPECT_FALSE(ZIDInAppPurchaseTransactionReporter::transactionFingerprint(&t));
    if (c.code != 0) { EXPECT_TRUE(env_.logged(c.code)) << c.code; }
  }
  // A null transaction is accepted as an argument: it gives no fingerprint and is logged under its
  // own code.
  EXPECT_FALSE(ZIDInAppPurchaseTransactionReporter::transactionFingerprint(nullptr));
  EXPECT_TRUE(env_.logged(21014));
}

}  // namespace
