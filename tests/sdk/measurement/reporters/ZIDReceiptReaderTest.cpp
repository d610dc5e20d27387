// Receipt reading: records and fields, selection, the device and version checks, and damaged input.
#include "sdk/measurement/reporters/purchases/ZIDReceiptReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/storekit/SKAppReceipt.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/storekit/SKProductsRequest.h"
#include "tests/sdk/measurement/reporters/ReceiptTestSupport.h"
#include "tests/sdk/measurement/reporters/ReportersTestSupport.h"
#include "tests/support/TestWait.h"

namespace {

// Feeds built or damaged receipts to the reader, either directly as bytes or through an installed
// file for the device and version checks. The store model is reset on both sides of a test so that
// products and purchases do not carry over.
class ZIDReceiptReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { SKStoreModel::reset(); }
  void TearDown() override { SKStoreModel::reset(); }

  // The file name matters: the version test installs the same bytes as "sandboxReceipt" and gets a
  // different result.
  void installReceipt(const Data& bytes, const std::string& name = "receipt") { installReceiptFile(bytes, name); }
  // A receipt valid for this device and app, with one purchase record.
  static Data validReceipt(const EVP_MD* md) {
    Data opaque = {1, 2, 3, 4, 5, 6, 7, 8};
    Data bundle = ReceiptBuilder::utf8(Bundle::mainBundle()->bundleIdentifier());
    ReceiptBuilder builder;
    // The hash in attribute 5 is computed over the very opaque value and bundle bytes stored in
    // attributes 4 and 2. Change one without the other and the device check fails. The purchase
    // record is needed as well, since a receipt without one is refused.
    builder.attribute(4, opaque).attribute(2, bundle).attribute(5, ReceiptBuilder::deviceHash(md, opaque, bundle));
    builder.purchase("coins", "t1", "t1", "2024-01-02T03:04:05Z", 1);
    return builder.data();
  }

  ReportersTestEnvironment env_;
};

TEST_F(ZIDReceiptReaderTest, RecordsAndTheirFieldsAreRead) {
  ReceiptBuilder builder;
  // Bytes ahead of the first record, which the reader has to step over.
  builder.raw({0x00, 0x30, 0x31});
  builder.recordStart(0).text(0xA6, "ignored");  // version 0 is no record start: no record yet
  // The last argument has eight different bytes, so a wrong byte order or a lost byte would show
  // in the comparison below.
  builder.purchase("sub", "t2", "t1", "2024-02-01T00:00:00Z", 3, true, false, 0x0102030405060708ULL);
  // These dates follow the purchase without a new record start, so they belong to the "sub"
  // record.
  builder.date(0xAC, "2024-03-01T00:00:00Z").date(0xAA, "2024-01-01T00:00:00Z").date(0xB0, "2024-04-01T00:00:00Z");
  builder.recordStart().text(0xA7, "orphan");  // no product: dropped when another record follows
  builder.purchase("coins", "t9", "t9", "2024-01-05T00:00:00Z", 1, false, true);
  builder.integer(0xAF, {0x00, 0x00});                                   // zero leaves it unset
  // Unlike the orphan above, this record is kept without a product because no other record follows
  // it. The value 7 under 0xB1 leaves freeTrial false, so not every nonzero value counts as true.
  builder.recordStart().integer(0xB1, {7}).integer(0xB7, {0x01, 0x01});  // final record, no product

  auto items = ZIDInAppPurchaseItemsFromReceipt(builder.data());
  ASSERT_TRUE(items);
  // The three are "sub", "coins" and the final record; the version 0 start and the orphan add
  // nothing.
  ASSERT_EQ(items->size(), 3u);
  const auto& sub = *(*items)[0];
  EXPECT_EQ(sub.productID, "sub");
  EXPECT_EQ(sub.transactionID, "t2");
  EXPECT_EQ(sub.originalTransactionID, "t1");
  EXPECT_EQ(sub.purchaseDateIA5String, "2024-02-01T00:00:00Z");
  EXPECT_EQ(sub.subscriptionExpirationDateIA5String, "2024-03-01T00:00:00Z");
  EXPECT_EQ(sub.originalPurchaseDateIA5String, "2024-01-01T00:00:00Z");
  EXPECT_EQ(sub.cancellationDateIA5String, "2024-04-01T00:00:00Z");
  EXPECT_EQ(sub.purchaseType, 3);
  EXPECT_TRUE(sub.freeTrial);
  EXPECT_FALSE(sub.introductoryOffer);
  EXPECT_EQ(sub.webOrderLineItemID, 0x0102030405060708ULL);
  const auto& coins = *(*items)[1];
  EXPECT_EQ(coins.productID, "coins");
  EXPECT_TRUE(coins.introductoryOffer);
  EXPECT_FALSE(coins.webOrderLineItemID);
  const auto& last = *(*items)[2];
  EXPECT_FALSE(last.productID);
  EXPECT_FALSE(last.freeTrial);
  EXPECT_TRUE(env_.logged(39025));
  // Empty input gives no list at all, whereas nonempty input without usable records still gives a
  // list.
  EXPECT_FALSE(ZIDInAppPurchaseItemsFromReceipt(Data{}));
}

TEST_F(ZIDReceiptReaderTest, PatternValuesStayInsideTheData) {
  // The wildcard stands where the length byte is. In the first case below the length is 2, so the
  // value is the two bytes after it, AA BB.
  ZIDReceiptPattern pattern = {0x04, kZIDReceiptWildcard};
  EXPECT_EQ(ZIDReceiptPatternValue(pattern, Data{0x04, 0x02, 0xAA, 0xBB}, 0), (Data{0xAA, 0xBB}));
  EXPECT_FALSE(ZIDReceiptPatternValue(pattern, Data{0x04, 0x03, 0xAA, 0xBB}, 0));  // runs past the end
  EXPECT_FALSE(ZIDReceiptPatternValue(pattern, Data{0x04, 0x00, 0xAA}, 0));        // empty value
  EXPECT_FALSE(ZIDReceiptPatternValue(pattern, Data{0x04, 0x01}, 0));              // nothing after it
  // Offsets outside the data are refused on both sides: -1 lies before it, and 5 lies beyond its
  // three bytes.
  EXPECT_FALSE(ZIDReceiptPatternValue(pattern, Data{0x04, 0x01, 0xAA}, -1));
  EXPECT_FALSE(ZIDReceiptPatternValue(pattern, Data{0x04, 0x01, 0xAA}, 5));
  EXPECT_FALSE(ZIDReceiptPatternValue({0x04}, Data{0x04, 0x01, 0xAA}, 0));  // no wildcard

  // A length byte above 127 is still taken as a plain count, not as a DER long form: 202 bytes
  // less the two in front leave a value of 200. The case is also logged.
  Data longValue = {0x04, 200};
  longValue.resize(202, 0x41);
  auto value = ZIDReceiptPatternValue(pattern, longValue, 0);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 200u);
  EXPECT_TRUE(env_.logged(39027));
}

TEST_F(ZIDReceiptReaderTest, SelectionFiltersByProductAndDateAndSortsByDate) {
  ReceiptBuilder builder;
  // Added out of date order, so the sorting check cannot pass merely by keeping the receipt's
  // order.
  builder.purchase("a", "3", "1", "2024-03-01T00:00:00Z", 3);
  builder.purchase("a", "1", "1", "2024-01-01T00:00:00Z", 3);
  builder.purchase("b", "2", "2", "2024-03-01T00:00:00Z", 1);
  auto items = *ZIDInAppPurchaseItemsFromReceipt(builder.data());
  Date march = *ZIDReceiptDateFromString(std::string("2024-03-01T00:00:00Z"));

  auto byProduct = ZIDInAppPurchaseItemsSelect(items, "a", std::nullopt);
  ASSERT_TRUE(byProduct);
  ASSERT_EQ(byProduct->size(), 2u);
  // January comes first although it was added after March.
  EXPECT_EQ((*byProduct)[0]->transactionID, "1");
  // An empty product means no product filter. The March purchases of "a" and "b" remain and the
  // January one drops out.
  auto byDate = ZIDInAppPurchaseItemsSelect(items, "", march);
  ASSERT_TRUE(byDate);
  EXPECT_EQ(byDate->size(), 2u);
  auto both = ZIDInAppPurchaseItemsSelect(items, "a", march);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 1u);
  EXPECT_EQ((*both)[0]->transactionID, "3");
  // With neither filter set the result is nullopt rather than the full list; an empty input list
  // gives nullopt too.
  EXPECT_FALSE(ZIDInAppPurchaseItemsSelect(items, "", std::nullopt));
  EXPECT_FALSE(ZIDInAppPurchaseItemsSelect({}, "a", march));
  // One o'clock at +01:00 is midnight UTC, so dates compare as instants and not as text.
  EXPECT_EQ(ZIDReceiptDateFromString(std::string("2024-03-01T01:00:00+01:00")), march);
}

TEST_F(ZIDReceiptReaderTest, DeviceCheckAcceptsEitherDigest) {
  // The check is not told which digest was used: a 20-byte SHA-1 hash and a 32-byte SHA-256 hash
  // must both pass.
  installReceipt(validReceipt(EVP_sha1()));
  EXPECT_TRUE(ZIDComputeReceiptValidForDevice());
  installReceipt(validReceipt(EVP_sha256()));
  EXPECT_TRUE(ZIDComputeReceiptValidForDevice());

  DeviceSettings other = DeviceSettings::current();
  // The installed receipt was hashed with the earlier vendor identifier, so a hash recomputed with
  // this one cannot match.
  other.identifierForVendor = "00000000-0000-0000-0000-000000000001";
  DeviceSettings::setCurrent(other);
  EXPECT_FALSE(ZIDComputeReceiptValidForDevice());
  EXPECT_TRUE(env_.logged(39018));
  // The settings are shared, so they must be put back before another test builds a receipt hash
  // from them.
  DeviceSettings::resetToDefaults();
}

TEST_F(ZIDReceiptReaderTest, DeviceCheckFailsOnMissingParts) {
  EXPECT_FALSE(ZIDComputeReceiptValidForDevice());
  EXPECT_TRUE(env_.logged(39009));
  // An empty file is told apart from an absent one by its own log code.
  installReceipt({});
  EXPECT_FALSE(ZIDComputeReceiptValidForDevice());
  EXPECT_TRUE(env_.logged(39011));

  Data opaque = {9, 9};
  // The hash is computed with this same foreign identifier and therefore fits; what fails the
  // check is the missing purchase record.
  Data bundle = ReceiptBuilder::utf8("other.bundle");
  ReceiptBuilder noRecord;
  noRecord.attribute(4, opaque).attribute(2, bundle).attribute(5,
                                                               ReceiptBuilder::deviceHash(EVP_sha1(), opaque, bundle));
  installReceipt(noRecord.data());
  EXPECT_FALSE(ZIDComputeReceiptValidForDevice());
  EXPECT_TRUE(env_.logged(39014));
  EXPECT_TRUE(env_.logged(39022));  // a foreign bundle identifier is only logged

  ReceiptBuilder noHash;
  // The bare record start gets the check past the missing-record failure, so that it reaches the
  // absent attribute 5.
  noHash.attribute(4, opaque).attribute(2, bundle).recordStart();
  installReceipt(noHash.data());
  EXPECT_FALSE(ZIDComputeReceiptValidForDevice());
  EXPECT_TRUE(env_.logged(39017));
}

// The store's payment queue writes the receipt the way the reader reads it.
TEST_F(ZIDReceiptReaderTest, PurchasesThroughThePaymentQueueLandInAReceiptOfThisDevice) {
  // Collects transactions in the order they are delivered. The lock lets the test poll the count
  // while callbacks may still be adding entries.
  struct Observer : SKPaymentTransactionObserver {
    std::mutex mutex;
    std::vector<std::shared_ptr<SKPaymentTransaction>> seen;
    void
    paymentQueueUpdatedTransactions(const std::shared_ptr<SKPaymentQueue>&,
                                    const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) override {
      std::lock_guard lock(mutex);
      seen.insert(seen.end(), transactions.begin(), transactions.end());
    }
    size_t count() {
      std::lock_guard lock(mutex);
      return seen.size();
    }
  };
  auto observer = std::make_shared<Observer>();
  auto queue = SKPaymentQueue::defaultQueue();
  // The default queue is shared, so observers or payments left by an earlier test are cleared
  // first.
  queue->reset();
  queue->addTransactionObserver(observer);
  // Registered twice on purpose: each update must still arrive once, giving four entries and not
  // eight.
  queue->addTransactionObserver(observer);
  auto product = std::make_shared<SKProduct>();
  product->productIdentifier = "coins";
  // Only "coins" is known to the store, which makes the payment for "unknown" fail.
  SKStoreModel::addProduct(product);
  queue->addPayment(SKPayment{"coins", 2});
  queue->addPayment(SKPayment{"unknown", 1});
  // Two payments with two updates each: Purchasing, then Purchased or Failed.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return observer->count() == 4; }, kTestWaitSeconds));
  queue->reset();

  std::vector<SKPaymentTransactionState> states;
  for (const auto& transaction : observer->seen) states.push_back(transaction->transactionState);
  // Both payments report Purchasing before either one ends, and the endings follow in the order of
  // payment. Index 2 is therefore the successful purchase.
  EXPECT_EQ(states, (std::vector<SKPaymentTransactionState>{
                        SKPaymentTransactionState::Purchasing, SKPaymentTransactionState::Purchasing,
                        SKPaymentTransactionState::Purchased, SKPaymentTransactionState::Failed}));
  const auto& bought = observer->seen[2];
  ASSERT_TRUE(bought->transactionIdentifier && bought->transactionDate);
  EXPECT_EQ(bought->payment.quantity, 2);

  // This test installs no receipt itself, so both checks run on the file that the payment queue
  // wrote.
  EXPECT_TRUE(ZIDComputeReceiptValidForDevice());
  EXPECT_TRUE(ZIDComputeOriginalAppVersionSameAsCurrent());
  // Binary mode keeps the bytes unchanged on platforms that translate line endings.
  std::ifstream in(SKAppReceipt::path(), std::ios::binary);
  Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto items = ZIDInAppPurchaseItemsFromReceipt(bytes);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u) << "the failed payment is not recorded";
  const auto& item = *items->front();
  EXPECT_EQ(item.productID, "coins");
  EXPECT_EQ(item.transactionID, bought->transactionIdentifier);
  // A first purchase is its own original, so both identifiers are equal.
  EXPECT_EQ(item.originalTransactionID, bought->transactionIdentifier);
  EXPECT_EQ(item.purchaseType, 1) << "consumable";
  // Equality needs a transaction date no finer than the receipt's date text, because a lost
  // fraction of a second would make the two differ.
  EXPECT_EQ(ZIDReceiptDateFromString(item.purchaseDateIA5String), bought->transactionDate);
}

TEST_F(ZIDReceiptReaderTest, OriginalVersionComparesWithTheBundleVersion) {
  std::string current = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion").stringValue();
  ReceiptBuilder same;
  same.attribute(0x13, ReceiptBuilder::utf8(current));
  installReceipt(same.data());
  // A bundle without a version must not count as a match, even though the receipt then holds the
  // same empty text.
  EXPECT_EQ(ZIDComputeOriginalAppVersionSameAsCurrent(), !current.empty());

  ReceiptBuilder other;
  // The bundle version is a prefix of this one, for example "1.0" and "1.0.9", so comparing only
  // the beginning would wrongly pass.
  other.attribute(0x13, ReceiptBuilder::utf8(current + ".9"));
  installReceipt(other.data());
  EXPECT_FALSE(ZIDComputeOriginalAppVersionSameAsCurrent());

  ReceiptBuilder tooShort;
  // Two bytes of header with no text behind them.
  tooShort.attribute(0x13, {0x0C, 0x00});
  installReceipt(tooShort.data());
  EXPECT_FALSE(ZIDComputeOriginalAppVersionSameAsCurrent());
  EXPECT_TRUE(env_.logged(39006));

  // A sandbox receipt counts as the same version.
  installReceipt(other.data(), "sandboxReceipt");
  // The same bytes were refused a moment ago; only the file name has changed.
  EXPECT_TRUE(ZIDComputeOriginalAppVersionSameAsCurrent());
}

TEST_F(ZIDReceiptReaderTest, DamagedReceiptsNeverReadOutside) {
  ReceiptBuilder builder;
  // The base combines a valid receipt, a purchase with its optional fields set and a version
  // attribute, so that damage can reach the item parsing as well as both checks.
  builder.raw(validReceipt(EVP_sha256()));
  builder.purchase("sub", "t2", "t1", "2024-02-01T00:00:00Z", 3, true, true, 42);
  builder.attribute(0x13, ReceiptBuilder::utf8("1.0"));
  const Data original = builder.data();
  // The fixed seed repeats the same edits on each run, so a failing round can be reproduced.
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    Data damaged = original;
    // One to eight edits per round, each applied to the result of the one before.
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (random() % 4) {
        case 0:  // flip a byte
          damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
          break;
        case 1:  // make a length byte large
          damaged[random() % damaged.size()] = static_cast<uint8_t>(0x80 | random());
          break;
        case 2:  // cut the tail
          // The new size runs from 1 to the current size, so a cut leaves at least one byte.
          damaged.resize(1 + random() % damaged.size());
          break;
        default:  // drop a byte
          damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(random() % damaged.size()));
          break;
      }
      // Dropping the only byte leaves nothing, and the next edit would then take a remainder by
      // zero.
      if (damaged.empty()) damaged.push_back(0);
    }
    // A copy of exactly the right size, so that the sanitizer sees any read past it.
    Data exact(damaged.begin(), damaged.end());
    exact.shrink_to_fit();
    auto items = ZIDInAppPurchaseItemsFromReceipt(exact);
    // Damage may cost items but must not cost the list, because only empty input gives none.
    ASSERT_TRUE(items);
    // The date text may be damaged or absent and the result is ignored; parsing it just has to
    // stay within bounds.
    for (const auto& item : *items) ZIDReceiptDateFromString(item->purchaseDateIA5String);
    // The checks that read a file run on 30 of the 3000 rounds, which keeps disk writes few. Their
    // results are ignored, since damage may or may not invalidate the receipt.
    if (round % 100 == 0) {
      installReceipt(exact);
      ZIDComputeReceiptValidForDevice();
      ZIDComputeOriginalAppVersionSameAsCurrent();
    }
  }
  // Pure noise.
  for (int round = 0; round < 200; ++round) {
    // Sizes run from 1 to 512; zero is left out because empty input gives no list and would fail
    // the assertion.
    Data noise(1 + random() % 512);
    // The generator continues from the loop above, so changing the number of rounds or edits there
    // also changes this noise.
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    ASSERT_TRUE(ZIDInAppPurchaseItemsFromReceipt(noise));
  }
}

}  // namespace
