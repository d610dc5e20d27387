// The promise object: resolution, observation order and timing, chaining, the class group.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PromiseTestSupport.h"
#include "platform/foundation/Exception.h"

namespace {

// Exercises a promise from creation to settlement: first resolution wins, observers, chains,
// description, kept objects and group counting. Callbacks run as later tasks on a queue, so tests
// record into locals, settle the promise and then wait with pump or drain before checking. The
// callbacks capture those locals by reference, so a test has to let them run before it returns.
// The default queue and the group are shared state, which is why one test puts the queue back and
// another asserts idle first.
class RIDUduzuvuTest : public PromiseTestBase {};

TEST_F(RIDUduzuvuTest, FulfillWithAnErrorRejects) {
  auto promise = RIDUduzuvu::pendingPromise();
  std::vector<std::string> seen;
  promise->observeOnQueue(
      DispatchQueue::main(), [&](const Value&) { seen.push_back("fulfilled"); },
      [&](const RIDUduzuvu::ErrorPtr& error) { seen.push_back("rejected " + error->domain()); });
  // An error handed over as a value takes the rejection path: code 7 ends up in error(), value()
  // stays null, and only the second callback runs.
  promise->fulfill(errorValue("d", 7));
  EXPECT_TRUE(promise->isRejected());
  EXPECT_FALSE(promise->isFulfilled());
  ASSERT_TRUE(promise->error());
  EXPECT_EQ(promise->error()->code(), 7);
  EXPECT_TRUE(promise->value().isNull());
  EXPECT_TRUE(pump([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<std::string>{"rejected d"});
}

TEST_F(RIDUduzuvuTest, ResolvedWithNullFulfilsAndWithAnErrorRejects) {
  // Null is a legitimate result. value() is null for a rejected promise too, so isFulfilled is
  // what tells the two apart.
  auto fulfilled = RIDUduzuvu::resolvedWith(Value());
  EXPECT_TRUE(fulfilled->isFulfilled());
  EXPECT_TRUE(fulfilled->value().isNull());
  auto rejected = RIDUduzuvu::resolvedWith(errorValue("d", 1));
  EXPECT_TRUE(rejected->isRejected());
  EXPECT_EQ(rejected->error()->domain(), "d");
  EXPECT_TRUE(idle()) << "resolved promises never count in the group";
}

TEST_F(RIDUduzuvuTest, OnlyTheFirstResolutionCounts) {
  auto promise = RIDUduzuvu::pendingPromise();
  promise->fulfill(1);
  // Later calls are dropped without an exception: 2 does not replace 1, and the error leaves
  // error() empty.
  promise->fulfill(2);
  promise->reject(Error("d", 1));
  EXPECT_EQ(promise->value(), Value(1));
  EXPECT_FALSE(promise->error());

  auto rejected = RIDUduzuvu::pendingPromise();
  rejected->reject(Error("first", 1));
  rejected->fulfill(3);
  EXPECT_EQ(rejected->error()->domain(), "first");
  EXPECT_TRUE(rejected->value().isNull());
}

TEST_F(RIDUduzuvuTest, RejectingWithANonErrorThrowsAndChangesNothing) {
  auto promise = RIDUduzuvu::pendingPromise();
  try {
    // The refused object travels in the exception's user info under "object", which lets the
    // handler compare it.
    promise->reject(Value("not an error"));
    // FAIL returns from the test, so the checks below run only after the exception was caught.
    FAIL() << "expected an exception";
  } catch (const Exception& e) { EXPECT_EQ(e.userInfo()["object"], Value("not an error")); }
  EXPECT_THROW(promise->reject(RIDUduzuvu::ErrorPtr()), Exception);
  // The two refused calls must leave the promise usable, so it can still be fulfilled with 1
  // afterwards.
  EXPECT_TRUE(promise->isPending());
  promise->fulfill(1);
  EXPECT_TRUE(promise->isFulfilled());
}

TEST_F(RIDUduzuvuTest, ObserversNeverRunInsideTheRegisteringOrResolvingCall) {
  auto promise = RIDUduzuvu::pendingPromise();
  int before = 0;
  promise->observeOnQueue(
      DispatchQueue::main(), [&](const Value&) { ++before; }, nullptr);
  // fulfill only queues the observer. Nothing may pump between this call and the check, or before
  // would already be 1.
  promise->fulfill(5);
  EXPECT_EQ(before, 0);

  int after = 0;
  // Registering on a settled promise takes the same queued route: after stays 0 until the pump
  // below delivers the 5.
  promise->observeOnQueue(
      DispatchQueue::main(), [&](const Value& v) { after = static_cast<int>(v.integerValue()); }, nullptr);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(pump([&] { return before == 1 && after == 5; }));
}

TEST_F(RIDUduzuvuTest, ObserversOnOneSerialQueueRunInRegistrationOrder) {
  auto serial = DispatchQueue::create("promise.order");
  for (const auto& queue : {DispatchQueue::main(), serial}) {
    auto promise = RIDUduzuvu::pendingPromise();
    // Tasks of the created queue may run on a thread other than the test's, so the vector is
    // shared under a lock.
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
      // i is copied so that each observer keeps its own index; a reference would dangle once the
      // loop has ended.
      promise->observeOnQueue(
          queue,
          [&, i](const Value&) {
            std::lock_guard lock(mutex);
            order.push_back(i);
          },
          nullptr);
    }
    promise->fulfill(Value());
    // The predicate reads the vector while tasks may still be appending, so it takes the same
    // mutex. With five observers registered, size 5 means no append is left, and the comparison
    // below needs no lock.
    EXPECT_TRUE(pump([&] {
      std::lock_guard lock(mutex);
      return order.size() == 5;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4})) << queue->label();
  }
}

TEST_F(RIDUduzuvuTest, ChainAdoptsAPendingPromiseReturnedByItsTransform) {
  for (bool fulfil : {true, false}) {
    auto source = RIDUduzuvu::pendingPromise();
    auto inner = RIDUduzuvu::pendingPromise();
    // The transform returns a promise boxed in a Value. The chained promise must follow that inner
    // promise instead of being fulfilled with the box.
    auto chained = source->chainOnQueue(
        DispatchQueue::main(), [inner](const Value&) { return Value::object(inner); }, nullptr);
    source->fulfill(1);
    // Lets the transform run first; without this the pending check would hold trivially and prove
    // nothing about adoption.
    drain();
    EXPECT_TRUE(chained->isPending());
    if (fulfil) {
      inner->fulfill("inner");
    } else {
      inner->reject(Error("inner", 3));
    }
    EXPECT_TRUE(pump([&] { return !chained->isPending(); }));
    if (fulfil) {
      EXPECT_EQ(chained->value(), Value("inner"));
    } else {
      EXPECT_EQ(chained->error()->domain(), "inner");
    }
  }
}

TEST_F(RIDUduzuvuTest, ChainTransformsDecideTheOutcome) {
  auto queue = DispatchQueue::main();
  // A fulfil transform returning an error rejects; a reject transform returning a value fulfils;
  // without transforms a rejection passes through.
  auto toError = RIDUduzuvu::resolvedWith(1)->chainOnQueue(
      queue, [](const Value&) { return errorValue("t", 1); }, nullptr);
  // The plain value returned here ends the rejection: error "e" goes in and recovered is fulfilled
  // with "fine".
  auto recovered =
      RIDUduzuvu::resolvedWith(errorValue("e", 1))->chainOnQueue(queue, nullptr, [](const RIDUduzuvu::ErrorPtr&) {
        return Value("fine");
      });
  auto passed = RIDUduzuvu::resolvedWith(errorValue("e", 2))->chainOnQueue(queue, nullptr, nullptr);
  EXPECT_TRUE(pump([&] { return !toError->isPending() && !recovered->isPending() && !passed->isPending(); }));
  EXPECT_EQ(toError->error()->domain(), "t");
  EXPECT_EQ(recovered->value(), Value("fine"));
  EXPECT_EQ(passed->error()->code(), 2);
}

TEST_F(RIDUduzuvuTest, DescriptionNamesClassAddressAndState) {
  auto promise = RIDUduzuvu::pendingPromise();
  // Room for a 64-bit pointer in hexadecimal with its prefix and terminator; snprintf is given the
  // size, so it cannot write past the end.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(promise.get()));
  EXPECT_EQ(promise->description(), std::string("<RIDUduzuvu ") + address + "> Pending");
  promise->fulfill(42);
  EXPECT_EQ(promise->description(), std::string("<RIDUduzuvu ") + address + "> Fulfilled: 42");
  auto rejected = RIDUduzuvu::resolvedWith(errorValue("d", 4));
  // Only the part after the address is searched, and whatever follows the code is left open.
  EXPECT_NE(rejected->description().find("> Rejected: Error Domain=d Code=4"), std::string::npos)
      << rejected->description();
}

TEST_F(RIDUduzuvuTest, PendingObjectsLiveUntilResolution) {
  auto promise = RIDUduzuvu::pendingPromise();
  auto kept = std::make_shared<int>(1);
  std::weak_ptr<int> watch = kept;
  promise->addPendingObject(kept);
  // Added twice on purpose: resolution has to drop both references, or watch would not expire.
  // After the reset below, the promise alone keeps the int alive.
  promise->addPendingObject(kept);
  kept.reset();
  EXPECT_FALSE(watch.expired());
  promise->fulfill(Value());
  // There is no pump before this check, so the objects must be released inside fulfill itself.
  EXPECT_TRUE(watch.expired());

  auto late = std::make_shared<int>(2);
  promise->addPendingObject(late);
  EXPECT_EQ(late.use_count(), 1) << "a resolved promise keeps nothing";
}

TEST_F(RIDUduzuvuTest, DefaultQueueIsMainUntilReplaced) {
  EXPECT_EQ(RIDUduzuvu::defaultDispatchQueue(), DispatchQueue::main());
  auto serial = DispatchQueue::create("promise.default");
  RIDUduzuvu::setDefaultDispatchQueue(serial);
  // Written on the serial queue and read by the test, hence atomic.
  std::atomic<bool> onSerial{false};
  auto done = RIDUduzuvu::resolvedWith(1)->then([&](const Value& v) {
    onSerial = serial->isCurrent();
    return v;
  });
  // Restored before waiting, so that the new default does not leak into later tests. onSerial can
  // then be true only if then had already fixed its queue.
  RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::main());
  // The queue was read when then was called.
  EXPECT_TRUE(pump([&] { return done->isFulfilled(); }));
  EXPECT_TRUE(onSerial);
}

TEST_F(RIDUduzuvuTest, GroupEmptiesOnlyWhenNothingIsPendingOrQueued) {
  // The group also counts promises made elsewhere, so the checks below mean something only from an
  // idle start.
  ASSERT_TRUE(idle());
  auto promise = RIDUduzuvu::pendingPromise();
  bool observed = false;
  promise->observeOnQueue(
      DispatchQueue::main(), [&](const Value&) { observed = true; }, nullptr);
  EXPECT_FALSE(idle());
  promise->fulfill(1);
  EXPECT_FALSE(idle()) << "the observer task is still queued";
  drain();
  EXPECT_TRUE(observed);
  EXPECT_TRUE(idle());

  // A pending promise that nobody can resolve any more stops counting when it goes away.
  auto abandoned = RIDUduzuvu::pendingPromise();
  EXPECT_FALSE(idle());
  abandoned.reset();
  EXPECT_TRUE(idle());
}

}  // namespace
