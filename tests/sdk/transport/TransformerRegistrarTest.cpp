// The send path through the transformer and the registrar's maps, delegates and life-cycle relay.
#include <gtest/gtest.h>

#include "TransportTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREventTransformer.h"
#include "sdk/transport/ZTRMetricsControllerProtocol.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRTransformer.h"
#include "sdk/transport/ZTRUploader.h"

namespace {

// Sends events through the real transformer into an in-memory storage and checks what arrives,
// what the producer is told and that no background task is left open. The transport hands each
// event to the transformer, which works on its own queue, applies the event transformers in turn
// and passes the result to the storage registered for the target. Tests therefore drain that queue
// before they look at results. The registrar tests need no transformer: they register doubles
// directly and check replacement, delegate wiring and the background relay.
class Stamp : public ZTREventTransformer {
 public:
  std::shared_ptr<ZTREvent> transformZTREvent(std::shared_ptr<ZTREvent> event) override {
    // Adding rather than setting makes the number of passes visible: the default tier 3 becomes 13
    // after one stamp and 23 after two.
    event->setQosTier(event->qosTier() + 10);
    return event;
  }
};
class Drop : public ZTREventTransformer {
 public:
  // A null result stands for an event the transformer has discarded, and the completion then
  // reports false.
  std::shared_ptr<ZTREvent> transformZTREvent(std::shared_ptr<ZTREvent>) override { return nullptr; }
};
class NotATransformer : public ZTREventTransformer {
 public:
  // Declares that it does not implement the transform. The send is expected to end unwritten even
  // though a valid Stamp follows it in the list.
  bool respondsToTransformZTREvent() const override { return false; }
};

class NullUploader : public ZTRUploader {
 public:
  void uploadTarget(ZTRTarget, ZTRUploadConditions) override {}
  bool respondsToAppWillBackground() const override { return true; }
  // Counting the calls shows whether an uploader that was replaced in the registrar still hears
  // life-cycle events.
  void appWillBackground(const std::shared_ptr<ZTRApplication>&) override { ++backgroundCalls; }
  int backgroundCalls = 0;
};

// Serves as an identity to compare delegates against. Its null promises mean it suits only tests
// that do not wait for metrics.
class NullMetrics : public ZTRMetricsControllerProtocol {
 public:
  void storageDidRemoveExpiredEvents(ZTRStorageProtocol&, const ZTREventList&) override {}
  void storageDidDropEvent(ZTRStorageProtocol&, const std::shared_ptr<ZTREvent>&) override {}
  RIDUduzuvu::Ptr logEventsDroppedForReason(ZTREventDropReason, const ZTREventList&) override { return nullptr; }
  RIDUduzuvu::Ptr getAndResetMetrics() override { return nullptr; }
  RIDUduzuvu::Ptr offerMetrics(const std::shared_ptr<ZTRMetrics>&) override { return nullptr; }
};

class TransformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registrar->registerStorage(storage, 1002);
    // Points the transport at this fixture's transformer, and so at the fixture's own registrar
    // and storage.
    transport->setTransformerInstance(transformer);
  }
  // Waits for the transformer's queued work (the recording storage completes synchronously).
  void drain() {
    transformer->eventWritingQueue()->sync([] {});
  }

  VirtualClock clock;
  std::shared_ptr<ZTRRegistrar> registrar = std::make_shared<ZTRRegistrar>();
  std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
  std::shared_ptr<ZTRTransformer> transformer = std::make_shared<ZTRTransformer>(application, registrar);
  std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();
  std::shared_ptr<RAVAZIRodozuvez> transport = RAVAZIRodozuvez::initWithMappingID("1206", {}, 1002);
};

TEST_F(TransformerTest, SentEventIsAStampedCopyStoredUnchanged) {
  auto event = transport->eventForTransport();
  event->setDataObject(payload("report"));
  std::optional<bool> written;
  // The callback writes to a local by reference, so the queue must be drained before the test
  // returns.
  transport->sendDataEvent(event, [&](bool w, const std::optional<Error>& e) {
    written = w;
    EXPECT_FALSE(e);
  });
  event->setQosTier(0);  // a change after sending does not reach the stored copy
  drain();
  // Comparing an optional with true fails both for false and for a completion that was never
  // called.
  ASSERT_EQ(written, true);
  ASSERT_EQ(storage->events.size(), 1u);
  auto stored = storage->events[0];
  // Another object with the same event ID: the storage received a copy, which is why tier 3
  // survives the producer's later change to 0.
  EXPECT_NE(stored, event);
  EXPECT_EQ(stored->eventID(), event->eventID());
  EXPECT_EQ(stored->qosTier(), 3);
  ASSERT_NE(stored->clockSnapshot(), nullptr);
  // The clock counts seconds and the snapshot milliseconds, hence the factor of 1000.
  EXPECT_EQ(stored->clockSnapshot()->timeMillis(), static_cast<int64_t>(VirtualClock::kDefaultNow * 1000));
  EXPECT_EQ(application->runningCount(), 0u);  // the background task ended with the store
}

TEST_F(TransformerTest, TelemetryChangesTheProducersEvent) {
  auto event = transport->eventForTransport();
  event->setDataObject(payload("x"));
  transport->sendTelemetryEvent(event);
  drain();
  // Unlike a data event, the telemetry event is not copied first: the tier goes from the default 3
  // to 1 on the producer's own object.
  EXPECT_EQ(event->qosTier(), 1);
  ASSERT_EQ(storage->events.size(), 1u);
  EXPECT_EQ(storage->events[0]->qosTier(), 1);
}

TEST_F(TransformerTest, TransformersApplyInOrderAndCanDropTheEvent) {
  struct Case {
    std::vector<std::shared_ptr<ZTREventTransformer>> transformers;
    bool written;
    // Checked only when the event was written; the zeros in the other cases are fillers.
    ZTREventQoS storedTier;
  };
  // The first case gives 3 + 10 + 10 = 23. The second is stamped and then dropped, and the third
  // stops at a transformer that does not respond.
  std::vector<Case> cases = {
      {{std::make_shared<Stamp>(), std::make_shared<Stamp>()}, true, 23},
      {{std::make_shared<Stamp>(), std::make_shared<Drop>()}, false, 0},
      {{std::make_shared<NotATransformer>(), std::make_shared<Stamp>()}, false, 0},
  };
  for (auto& c : cases) {
    // The cases share one storage, so events of the previous case must go before the count is
    // checked.
    storage->events.clear();
    auto t = RAVAZIRodozuvez::initWithMappingID("1206", c.transformers, 1002);
    t->setTransformerInstance(transformer);
    auto event = t->eventForTransport();
    event->setDataObject(payload("x"));
    std::optional<bool> written;
    t->sendDataEvent(event, [&](bool w, const std::optional<Error>&) { written = w; });
    drain();
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(storage->events.size(), c.written ? 1u : 0u);
    if (c.written) { EXPECT_EQ(storage->events[0]->qosTier(), c.storedTier); }
    // A dropped event must end its background task just as a stored one does.
    EXPECT_EQ(application->runningCount(), 0u);
  }
}

TEST_F(TransformerTest, TargetWithoutStorageCompletesOnceWithAnError) {
  // SetUp registers storage for 1002 alone, so 4242 passes the transport's creation check and
  // fails later, in the transformer.
  auto t = RAVAZIRodozuvez::initWithMappingID("1206", {}, 4242);
  t->setTransformerInstance(transformer);
  auto event = t->eventForTransport();
  event->setDataObject(payload("x"));
  // A counter beside the flag, since a second call with the same values would otherwise go
  // unnoticed.
  int calls = 0;
  std::optional<bool> written;
  std::optional<Error> error;
  t->sendDataEvent(event, [&](bool w, const std::optional<Error>& e) {
    ++calls;
    written = w;
    error = e;
  });
  drain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(written, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kZTRTransformerErrorDomain);
  EXPECT_EQ(error->code(), kZTRTransformerErrorNoStorage);
  EXPECT_EQ(application->runningCount(), 0u);  // the background task ended with the answer
}

// A storage that answers twice (a fault of its own) still reaches the producer once.
TEST_F(TransformerTest, AStorageAnsweringTwiceCompletesOnce) {
  // Reports success through the base class and then failure through the same completion, so the
  // producer's callback would run twice if nothing filtered the second answer.
  class TwiceStorage : public RecordingStorage {
   public:
    void storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) override {
      RecordingStorage::storeEvent(event, completion);
      if (completion) completion(false, std::nullopt);
    }
  };
  auto twice = std::make_shared<TwiceStorage>();
  // A target of its own leaves the fixture's storage for 1002 in place.
  registrar->registerStorage(twice, 1003);
  auto t = RAVAZIRodozuvez::initWithMappingID("1206", {}, 1003);
  t->setTransformerInstance(transformer);
  auto event = t->eventForTransport();
  event->setDataObject(payload("x"));
  int calls = 0;
  t->sendDataEvent(event, [&](bool, const std::optional<Error>&) { ++calls; });
  drain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(application->runningCount(), 0u);
}

TEST(RegistrarTest, RegistrationsReplaceAndWireMetricsDelegatesInEitherOrder) {
  auto registrar = std::make_shared<ZTRRegistrar>();
  auto first = std::make_shared<NullUploader>();
  auto second = std::make_shared<NullUploader>();
  registrar->registerUploader(first, 1000);
  // The same target again: the later registration takes the place of the earlier one.
  registrar->registerUploader(second, 1000);
  EXPECT_EQ(registrar->targetToUploader().at(1000), second);

  auto storageA = std::make_shared<RecordingStorage>();
  auto storageB = std::make_shared<RecordingStorage>();
  auto metrics = std::make_shared<NullMetrics>();
  // Target 1002 gets its storage first and its controller second, target 1001 the other way round.
  // Storage B is then registered once more, for 999, which has no controller, and that resets its
  // delegate to null.
  registrar->registerStorage(storageA, 1002);
  registrar->registerMetricsController(metrics, 1002);
  registrar->registerMetricsController(metrics, 1001);
  registrar->registerStorage(storageB, 1001);
  registrar->registerStorage(storageB, 999);
  // The map counts targets, not controllers: one controller object appears under both 1002 and
  // 1001.
  EXPECT_EQ(registrar->targetToMetricsController().size(), 2u);
  EXPECT_EQ(storageA->delegate(), metrics);
  EXPECT_EQ(storageB->delegate(), nullptr);  // the last registration (999) has no controller

  registrar->appWillBackground(nullptr);
  EXPECT_EQ(second->backgroundCalls, 1);
  // The replaced uploader is no longer in the map, so the relay does not reach it.
  EXPECT_EQ(first->backgroundCalls, 0);
  EXPECT_EQ(storageA->backgroundCalls, 1);
  EXPECT_EQ(storageB->backgroundCalls, 2);  // once per target it is registered for
}

TEST(RegistrarTest, PromiseStorageLookupNeedsThePromiseInterface) {
  auto storage = std::make_shared<RecordingStorage>();
  // The lookup functions take no registrar and consult the shared one. This registration outlasts
  // the test, so the target number is one the other tests here do not use.
  ZTRRegistrar::sharedInstance()->registerStorage(storage, 77001);
  // A storage is registered for this target, but RecordingStorage does not implement the promise
  // interface, so the lookup gives null just as it does for an unregistered target.
  EXPECT_EQ(ZTRStoragePromiseForTarget(77001), nullptr);
  EXPECT_EQ(ZTRStoragePromiseForTarget(5), nullptr);
  EXPECT_EQ(ZTRMetricsControllerForTarget(5), nullptr);
}

}  // namespace
