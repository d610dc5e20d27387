// Purchase duplicate filter: duplicates dropped, other states never passed on, fingerprint problems kept.
#include "sdk/measurement/engine/pipeline/ZIDPurchaseDuplicateFilter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "tests/support/TestWaitFor.h"

namespace {

// Feeds small hand-made transactions to the purchase duplicate filter and checks which objects
// come back. The fixture's filter() turns the asynchronous call into a blocking one with a
// promise, so a test can compare whole batches. The filter remembers identifiers through the
// context's database, which SetUp connects, so a later batch in a test is judged against the
// earlier ones. Log codes tell apart the reasons for keeping or dropping a purchase.
struct TestPayment {
  std::string productIdentifier;
};
struct TestTransaction {
  int transactionState = 1;
  TestPayment payment;
  std::optional<std::string> id;
};

class PurchaseDuplicateFilterTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    context_.database_ = database_;
  }
  std::vector<std::shared_ptr<TestTransaction>> filter(const std::vector<std::shared_ptr<TestTransaction>>& input) {
    // Shared with the completion, which may answer after the test gave up.
    auto answer = std::make_shared<std::promise<std::vector<std::shared_ptr<TestTransaction>>>>();
    auto result = answer->get_future();
    filter_->filterPurchaseTransactions<TestTransaction>(
        input, [](const TestTransaction& transaction) { return transaction.id; },
        [answer](std::vector<std::shared_ptr<TestTransaction>> kept) { answer->set_value(std::move(kept)); });
    if (auto waited = waitFor(result, "the filter's answer"); !waited) {
      // ADD_FAILURE records the timeout and still lets this value-returning helper return, which
      // ASSERT macros do not allow.
      ADD_FAILURE() << waited.message();
      return {};
    }
    return result.get();
  }
  static std::shared_ptr<TestTransaction> transaction(const std::string& product, std::optional<std::string> id,
                                                      int state = 1) {
    return std::make_shared<TestTransaction>(TestTransaction{state, {product}, std::move(id)});
  }

  FakeMeasurementContext context_;
  std::shared_ptr<ZIDPurchaseDuplicateFilter> filter_ = std::make_shared<ZIDPurchaseDuplicateFilter>(context_);
  EngineLogCapture log_;
};

TEST_F(PurchaseDuplicateFilterTest, SecondDeliveryIsDroppedAndOtherStatesNeverPass) {
  auto first = transaction("coins", "t1");
  auto restored = transaction("coins", "t2", 3);
  auto failed = transaction("coins", "t3", 2);
  // An empty identifier cannot be checked for duplicates, so the purchase is kept and code 23139
  // logged.
  auto unprintable = transaction("gems", "");
  EXPECT_EQ(filter({first, restored, failed, unprintable}),
            (std::vector<std::shared_ptr<TestTransaction>>{first, unprintable}));
  EXPECT_TRUE(log_.hasCode(23139));

  // A new object with the old identifier: t1 is dropped although the pointer differs, while t4
  // passes although the product is the same.
  auto again = transaction("coins", "t1");
  auto other = transaction("coins", "t4");
  EXPECT_EQ(filter({again, other}), (std::vector<std::shared_ptr<TestTransaction>>{other}));
  EXPECT_TRUE(log_.hasCode(23141));
  EXPECT_TRUE(filter({}).empty());
}

TEST_F(PurchaseDuplicateFilterTest, StorageFailureKeepsThePurchase) {
  context_.database_ = nullptr;
  auto purchase = transaction("coins", "t1");
  EXPECT_EQ(filter({purchase}), (std::vector<std::shared_ptr<TestTransaction>>{purchase}));
  EXPECT_TRUE(log_.hasCode(23140));
}

TEST_F(PurchaseDuplicateFilterTest, NothingIsCalledBackOnceTheFilterIsGone) {
  std::atomic<bool> called{false};
  std::promise<void> blocked;
  // Holds the worker queue so that the filter's work is still waiting when the last reference held
  // here is dropped.
  context_.scheduler_.scheduleOnWorkerQueueBlockID("test", [&] { blocked.get_future().wait(); });
  filter_->filterPurchaseTransactions<TestTransaction>(
      {transaction("coins", "t1")}, [](const TestTransaction& t) { return t.id; },
      [&](std::vector<std::shared_ptr<TestTransaction>>) { called = true; });
  filter_.reset();
  blocked.set_value();
  // Returns after the queue has worked off what was scheduled before it, so the flag is not read
  // too early.
  context_.scheduler_.dispatchSyncOnWorkerQueueBlockID("drain", [] {});
  EXPECT_FALSE(called);
}

}  // namespace
