// Lifetime value per currency: amounts in micro-units, refunds, in-app purchases, bad input and eviction.
#include "sdk/measurement/engine/pipeline/ZIDLifetimeValueRecorder.h"

#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

// Feeds purchase-like events to the recorder and reads back the running total it keeps per
// currency as a user attribute in the test database. Each test goes through `record`, which builds
// an event with a currency and a value, and `stored`, which looks up the attribute by its full
// name. The totals carry over from one call to the next, so the order of the calls within a test
// decides the expected numbers.
class LifetimeValueTest : public DatabaseTest {
 protected:
  bool record(const std::string& name, const std::string& currency, const Value& value) {
    auto purchase = event(name, now(), {{"currency", text(currency)}, {"value", value}});
    return ZIDLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, *purchase, settings);
  }
  std::optional<int64_t> stored(const std::string& name) {
    auto attribute = database_->userAttributeWithName(name, nullptr);
    if (!attribute) return std::nullopt;
    return attribute->value()->int64Value();
  }
  FakeMeasurementSettings settings;
  EngineLogCapture log;
};

TEST_F(LifetimeValueTest, PurchasesRefundsAndInAppPurchasesAddUp) {
  EXPECT_TRUE(record("purchase", "usd", real(1.5)));
  EXPECT_EQ(stored("_ltv_USD"), 1500000);
  EXPECT_TRUE(record("refund", "USD", integer(2)));
  // 1,500,000 less 2 * 1,000,000: a refund may take the total below zero.
  EXPECT_EQ(stored("_ltv_USD"), -500000);
  EXPECT_TRUE(record("_iap", "USD", integer(250)));
  // An `_iap` value counts as micro-units already, so 250 is added unscaled: -500,000 + 250.
  EXPECT_EQ(stored("_ltv_USD"), -499750);
  EXPECT_TRUE(record("ecommerce_purchase", "USD", real(0.0000005)));  // half a micro-unit rounds away from zero
  EXPECT_EQ(stored("_ltv_USD"), -499749);
  EXPECT_TRUE(log.hasCode(22006));
}

TEST_F(LifetimeValueTest, InvalidInputIsIgnoredAndOutOfRangeFails) {
  EXPECT_TRUE(record("purchase", "EURO", real(1)));
  EXPECT_TRUE(log.hasCode(22000));
  EXPECT_TRUE(record("purchase", "EUR", text("1")));
  EXPECT_TRUE(log.hasCode(22001));
  // Ignored input still returns true; false is kept for amounts that cannot be stored.
  EXPECT_TRUE(record("level_up", "EUR", real(1)));
  // 1e13 * 1,000,000 is 1e19, above the 64-bit maximum of about 9.22e18.
  EXPECT_FALSE(record("purchase", "EUR", real(1e13)));
  EXPECT_TRUE(log.hasCode(22002));
  EXPECT_EQ(stored("_ltv_EUR"), std::nullopt);

  // A total that would leave the 64-bit range is refused, not wrapped.
  EXPECT_TRUE(record("_iap", "EUR", integer(INT64_MAX)));
  EXPECT_FALSE(record("_iap", "EUR", integer(1)));
  EXPECT_EQ(stored("_ltv_EUR"), INT64_MAX);
}

TEST_F(LifetimeValueTest, NewCurrencyEvictsTheLeastRecentlySet) {
  settings.currencies = 2;
  EXPECT_TRUE(record("purchase", "USD", real(1)));
  clock_.advance(10);
  EXPECT_TRUE(record("purchase", "EUR", real(1)));
  clock_.advance(10);
  EXPECT_TRUE(record("purchase", "USD", real(1)));  // USD is now the most recent
  clock_.advance(10);
  EXPECT_TRUE(record("purchase", "JPY", real(1)));
  // EUR was last set at 10 s and USD at 20 s, so EUR makes room for JPY.
  EXPECT_EQ(stored("_ltv_EUR"), std::nullopt);
  EXPECT_EQ(stored("_ltv_USD"), 2000000);
  EXPECT_EQ(stored("_ltv_JPY"), 1000000);
}

}  // namespace
