// Promise combinators on the pumped main queue and the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PromiseTestSupport.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace {

using Ptr = RIDUduzuvu::Ptr;
using ErrorPtr = RIDUduzuvu::ErrorPtr;

// Checks the combinators of the dynamically typed promise, where a Value may be a plain result, an
// error or another promise, and each kind is treated differently. Tests feed such Values in,
// settle pending inputs by hand, and then either pump the main queue until the result settles or
// drain it to show that nothing more happens. Time moves only when a test advances the inherited
// clock, so deadlines can be checked just before and at the moment they fall due. A few tests
// leave the main queue, to cover concurrent settling and blocking waits.
class RIDUduzuvuCombinatorsTest : public PromiseTestBase {
 protected:
  // Pumping serves the callbacks but does not move the virtual clock, so a result that depends on
  // a deadline needs an advance first.
  static bool settled(const Ptr& promise) {
    return pump([&] { return !promise->isPending(); });
  }
  // Wraps a promise as a list item, because the list combinators take Values in which promises and
  // plain items may be mixed.
  static Value promiseValue(const Ptr& promise) { return Value::object(promise); }
};

TEST_F(RIDUduzuvuCombinatorsTest, CatchPassesTheRejectionOnAndRecoverReplacesIt) {
  int caught = 0;
  // Resolving with an error Value yields a rejected promise, which the tests use as a short way to
  // get one.
  auto failed = RIDUduzuvu::resolvedWith(errorValue("d", 1));
  auto afterCatch = failed->catch_([&](const ErrorPtr& error) { caught = static_cast<int>(error->code()); });
  auto recovered = failed->recover([](const ErrorPtr&) { return Value("back"); });
  // A promise returned from the handler is adopted, so the result is 7 and not a promise holding
  // 7.
  auto recoveredLater = failed->recover([](const ErrorPtr&) { return Value::object(RIDUduzuvu::resolvedWith(7)); });
  // Recovery can fail in turn: an error Value from the handler replaces the old rejection with a
  // new one.
  auto stillFailing = failed->recover([](const ErrorPtr&) { return errorValue("again", 2); });
  int caughtOnSuccess = 0;
  auto untouched = RIDUduzuvu::resolvedWith(3)->catch_([&](const ErrorPtr&) { ++caughtOnSuccess; });
  for (const auto& p : {afterCatch, recovered, recoveredLater, stillFailing, untouched}) ASSERT_TRUE(settled(p));
  EXPECT_EQ(caught, 1);
  EXPECT_TRUE(afterCatch->isRejected());
  EXPECT_EQ(recovered->value(), Value("back"));
  EXPECT_EQ(recoveredLater->value(), Value(7));
  EXPECT_EQ(stillFailing->error()->domain(), "again");
  EXPECT_EQ(untouched->value(), Value(3));
  EXPECT_EQ(caughtOnSuccess, 0);
}

TEST_F(RIDUduzuvuCombinatorsTest, ThenTakesTheResultOfItsWorkAndPassesRejectionsOn) {
  auto doubled = RIDUduzuvu::resolvedWith(21)->then([](const Value& v) { return Value(v.integerValue() * 2); });
  int calls = 0;
  // The work is skipped on a rejected source: calls stays 0 and error code 5 arrives unchanged.
  auto skipped = RIDUduzuvu::resolvedWith(errorValue("d", 5))->then([&](const Value& v) {
    ++calls;
    return v;
  });
  auto failing = RIDUduzuvu::resolvedWith(1)->then([](const Value&) { return errorValue("then", 9); });
  for (const auto& p : {doubled, skipped, failing}) ASSERT_TRUE(settled(p));
  EXPECT_EQ(doubled->value(), Value(42));
  EXPECT_EQ(skipped->error()->code(), 5);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(failing->error()->domain(), "then");
}

TEST_F(RIDUduzuvuCombinatorsTest, AlwaysRunsForBothOutcomesAndKeepsThem) {
  int runs = 0;
  auto fine = RIDUduzuvu::resolvedWith("v")->always([&] { ++runs; });
  auto bad = RIDUduzuvu::resolvedWith(errorValue("d", 1))->always([&] { ++runs; });
  ASSERT_TRUE(settled(fine) && settled(bad));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(fine->value(), Value("v"));
  EXPECT_EQ(bad->error()->domain(), "d");
}

TEST_F(RIDUduzuvuCombinatorsTest, ValidateRejectsWithTheLibraryErrorWhenThePredicateFails) {
  // 3 > 5 is false, which gives library error 2; the 8 below passes and keeps its value.
  auto failing = RIDUduzuvu::resolvedWith(3)->validate([](const Value& v) { return v.integerValue() > 5; });
  auto passing = RIDUduzuvu::resolvedWith(8)->validate([](const Value& v) { return v.integerValue() > 5; });
  ASSERT_TRUE(settled(failing) && settled(passing));
  EXPECT_EQ(failing->error()->domain(), "com.zoderi.ROZUvizedar.Error");
  EXPECT_EQ(failing->error()->code(), 2);
  EXPECT_TRUE(failing->error()->userInfo().empty());
  EXPECT_EQ(passing->value(), Value(8));
}

TEST_F(RIDUduzuvuCombinatorsTest, DelayHoldsAFulfilmentButNotARejection) {
  auto source = RIDUduzuvu::pendingPromise();
  auto delayed = source->delay(2.0);
  source->fulfill("late");
  drain();  // the fulfilment is observed now; the deadline is counted from here
  // One millisecond short of the two seconds; the next advance reaches them exactly.
  clock.advanceRunningMain(1.999);
  EXPECT_TRUE(delayed->isPending());
  clock.advanceRunningMain(0.001);
  EXPECT_EQ(delayed->value(), Value("late"));

  // The clock is not advanced for this one, so settling at all shows that a rejection skips the
  // 100 second delay.
  auto rejected = RIDUduzuvu::resolvedWith(errorValue("d", 1))->delay(100);
  EXPECT_TRUE(settled(rejected));
  EXPECT_EQ(rejected->error()->domain(), "d");
}

TEST_F(RIDUduzuvuCombinatorsTest, TimeoutRejectsASlowPromiseAndIgnoresItsLateFulfilment) {
  auto slow = RIDUduzuvu::pendingPromise();
  auto limited = slow->timeout(1.5);
  // The limit counts from the call to timeout: 1.4 is too early, and 0.1 more reaches 1.5.
  clock.advanceRunningMain(1.4);
  EXPECT_TRUE(limited->isPending());
  clock.advanceRunningMain(0.1);
  ASSERT_TRUE(limited->isRejected());
  EXPECT_EQ(limited->error()->domain(), "com.zoderi.ROZUvizedar.Error");
  EXPECT_EQ(limited->error()->code(), 1);
  // The source may still be fulfilled, but limited has settled and a promise settles once.
  slow->fulfill("too late");
  drain();
  EXPECT_TRUE(limited->isRejected());

  auto quick = RIDUduzuvu::pendingPromise();
  auto inTime = quick->timeout(1.0);
  quick->fulfill("first");
  drain();
  // Passes the one-second limit after the result is in, so a timer that still fires must change
  // nothing.
  clock.advanceRunningMain(5);
  EXPECT_EQ(inTime->value(), Value("first"));
}

TEST_F(RIDUduzuvuCombinatorsTest, AllCollectsValuesInInputOrder) {
  auto empty = RIDUduzuvu::all({});
  EXPECT_TRUE(empty->isFulfilled()) << "an empty list is fulfilled at once";
  EXPECT_EQ(empty->value(), Value(Value::Array{}));

  auto second = RIDUduzuvu::pendingPromise();
  auto third = RIDUduzuvu::pendingPromise();
  auto all = RIDUduzuvu::all({Value("a"), promiseValue(second), promiseValue(third)});
  // The last input settles first, and with null, which must count as a result and not as a missing
  // one.
  third->fulfill(Value());
  drain();
  EXPECT_TRUE(all->isPending());
  second->fulfill("b");
  ASSERT_TRUE(settled(all));
  // Values stand at the place of their input, not in the order in which they arrived.
  EXPECT_EQ(all->value(), Value(Value::Array{Value("a"), Value("b"), Value()}));
}

TEST_F(RIDUduzuvuCombinatorsTest, AllAndAnyKeepInputOrderWhenInputsSettleOnManyThreads) {
  auto concurrent = DispatchQueue::create("promise.concurrent", DispatchQueue::Attributes::concurrent);
  std::vector<Ptr> inputs;
  std::vector<Value> items;
  for (int i = 0; i < 64; ++i) {
    inputs.push_back(RIDUduzuvu::pendingPromise());
    items.push_back(promiseValue(inputs.back()));
  }
  // Both combinators watch the same inputs with their callbacks on a concurrent queue, so several
  // results may be recorded at once.
  auto all = RIDUduzuvu::onQueueAll(concurrent, items);
  auto any = RIDUduzuvu::onQueueAny(concurrent, items);
  // Returns once every iteration has run, so each input has been settled by then, though callbacks
  // may still be on their way.
  DispatchQueue::concurrentPerform(inputs.size(), [&](size_t i) {
    // Picks indexes 3, 10, 17 and so on up to 59: nine rejections among 64 inputs. The index
    // doubles as error code or value, so a misplaced result shows.
    if (i % 7 == 3) {
      inputs[i]->reject(Error("odd", static_cast<int64_t>(i)));
    } else {
      inputs[i]->fulfill(static_cast<int>(i));
    }
  });
  ASSERT_TRUE(settled(all) && settled(any));
  // Only the domain is checked, since the scheduling decides which of the nine rejections comes
  // first.
  EXPECT_EQ(all->error()->domain(), "odd");
  Value outcome = any->value();
  ASSERT_EQ(outcome.asArray().size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i % 7 == 3) {
      ASSERT_TRUE(RIDUduzuvu::asError(outcome[i])) << i;
      EXPECT_EQ(RIDUduzuvu::asError(outcome[i])->code(), static_cast<int64_t>(i));
    } else {
      EXPECT_EQ(outcome[i], Value(static_cast<int>(i)));
    }
  }
}

TEST_F(RIDUduzuvuCombinatorsTest, AllRejectsOnAnErrorItemOrTheFirstRejection) {
  auto pending = RIDUduzuvu::pendingPromise();
  // The error item rejects the result although the input before it is still pending.
  auto withError = RIDUduzuvu::all({promiseValue(pending), errorValue("item", 1), Value(3)});
  ASSERT_TRUE(settled(withError));
  EXPECT_EQ(withError->error()->domain(), "item");

  auto first = RIDUduzuvu::pendingPromise();
  auto second = RIDUduzuvu::pendingPromise();
  auto all = RIDUduzuvu::all({promiseValue(first), promiseValue(second)});
  drain();
  second->reject(Error("second", 2));
  ASSERT_TRUE(settled(all));
  // Comes after the result has settled, so the error of the second input must stay.
  first->reject(Error("first", 1));
  drain();
  EXPECT_EQ(all->error()->domain(), "second");
  // Settles the leftover input, as TearDown waits for a group that counts pending promises.
  pending->fulfill(Value());
}

// An input that never settles and that its owner drops is freed: the combinator's observers do not
// keep it alive through a cycle.
TEST_F(RIDUduzuvuCombinatorsTest, AnyLetsGoOfAnInputThatNeverSettles) {
  // Weak pointers watch both promises without keeping them alive, so expiry shows that nothing
  // else owns them.
  std::weak_ptr<RIDUduzuvu> watched;
  std::weak_ptr<RIDUduzuvu> result;
  {
    auto never = RIDUduzuvu::pendingPromise();
    watched = never;
    auto combined = RIDUduzuvu::any({promiseValue(never), Value(int64_t{1})});
    result = combined;
    drain();
    // The plain 1 alone does not settle the result: any waits until none of its inputs is pending.
    EXPECT_TRUE(combined->isPending());
  }
  // Runs blocks that may still be queued, and with them goes whatever they hold on to.
  drain();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(result.expired());
}

TEST_F(RIDUduzuvuCombinatorsTest, AnyWaitsForAllAndFulfilsIfOneFulfilled) {
  auto empty = RIDUduzuvu::any({});
  EXPECT_EQ(empty->value(), Value(Value::Array{}));

  auto bothFailed =
      RIDUduzuvu::any({errorValue("one", 1), promiseValue(RIDUduzuvu::resolvedWith(errorValue("two", 2)))});
  ASSERT_TRUE(settled(bothFailed));
  EXPECT_EQ(bothFailed->error()->domain(), "one") << "the first rejection observed once none is pending";

  auto failing = RIDUduzuvu::pendingPromise();
  auto fulfilling = RIDUduzuvu::pendingPromise();
  // One input fails and the other is fulfilled with null. Null is still a success, so the result
  // is a list with the error first and null second.
  auto mixed = RIDUduzuvu::any({promiseValue(failing), promiseValue(fulfilling)});
  failing->reject(Error("bad", 3));
  drain();
  EXPECT_TRUE(mixed->isPending());
  fulfilling->fulfill(Value());
  ASSERT_TRUE(settled(mixed));
  // Kept in a named variable so that the array stays valid while combined refers to it.
  Value outcome = mixed->value();
  const auto& combined = outcome.asArray();
  ASSERT_EQ(combined.size(), 2u);
  ASSERT_TRUE(RIDUduzuvu::asError(combined[0]));
  EXPECT_EQ(RIDUduzuvu::asError(combined[0])->domain(), "bad");
  EXPECT_TRUE(combined[1].isNull());
}

TEST_F(RIDUduzuvuCombinatorsTest, RaceSettlesAsTheFirstToSettle) {
  auto never = RIDUduzuvu::pendingPromise();
  // A plain item counts as already settled and beats the pending promise.
  auto plain = RIDUduzuvu::race({promiseValue(never), Value("v")});
  ASSERT_TRUE(settled(plain));
  EXPECT_EQ(plain->value(), Value("v"));

  auto slow = RIDUduzuvu::pendingPromise();
  auto fast = RIDUduzuvu::pendingPromise();
  auto race = RIDUduzuvu::race({promiseValue(slow), promiseValue(fast)});
  drain();
  fast->reject(Error("fast", 1));
  ASSERT_TRUE(settled(race));
  // The loser settles after the race is decided and must not change the outcome.
  slow->fulfill(1);
  drain();
  EXPECT_EQ(race->error()->domain(), "fast");

  // With no inputs nothing can win, so the result stays pending; the long advance shows that no
  // timer ends it either.
  auto empty = RIDUduzuvu::race({});
  drain();
  clock.advanceRunningMain(1000);
  EXPECT_TRUE(empty->isPending());
  never->fulfill(Value());
}

TEST_F(RIDUduzuvuCombinatorsTest, ReduceFoldsItemsAndStopsAtARejection) {
  auto start = RIDUduzuvu::resolvedWith(1);
  // With no items the very same promise comes back, as the pointer comparison shows.
  EXPECT_EQ(start->reduce({}, [](const Value& v, const Value&) { return v; }), start);

  // The partial result goes 1, 3, 6; each step returns a promise whose value is handed to the
  // next.
  auto sum = start->reduce({Value(2), Value(3)}, [](const Value& partial, const Value& item) {
    return Value::object(RIDUduzuvu::resolvedWith(partial.integerValue() + item.integerValue()));
  });
  int later = 0;
  // The first item gives an error, so the reducer is not called for the second and later stays 0.
  auto stopped = start->reduce({Value(1), Value(2)}, [&](const Value&, const Value& item) {
    if (item == Value(1)) return errorValue("stop", 1);
    ++later;
    return item;
  });
  ASSERT_TRUE(settled(sum) && settled(stopped));
  EXPECT_EQ(sum->value(), Value(6));
  EXPECT_EQ(stopped->error()->domain(), "stop");
  EXPECT_EQ(later, 0);
}

TEST_F(RIDUduzuvuCombinatorsTest, AsyncAndDoRunLaterOnTheQueueAndAdoptPromises) {
  bool ran = false;
  auto inner = RIDUduzuvu::pendingPromise();
  auto async = RIDUduzuvu::async([&](RIDUduzuvu::FulfillBlock fulfill, RIDUduzuvu::RejectBlock) {
    ran = true;
    // Fulfilling with a promise ties async to it: async stays pending after the work has run,
    // until inner settles.
    fulfill(Value::object(inner));
  });
  // The work is queued and not run inside the call, so ran is still false before the drain.
  EXPECT_FALSE(ran);
  drain();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(async->isPending());
  inner->fulfill("adopted");
  ASSERT_TRUE(settled(async));
  EXPECT_EQ(async->value(), Value("adopted"));

  // At this layer the reject block takes a shared error pointer, not an Error by value.
  auto rejected =
      RIDUduzuvu::async([](auto, RIDUduzuvu::RejectBlock reject) { reject(std::make_shared<Error>("r", 1)); });
  auto done = RIDUduzuvu::do_([] { return Value(5); });
  auto doneWithError = RIDUduzuvu::do_([] { return errorValue("do", 1); });
  auto doneLater = RIDUduzuvu::do_([] { return Value::object(RIDUduzuvu::resolvedWith("p")); });
  for (const auto& p : {rejected, done, doneWithError, doneLater}) ASSERT_TRUE(settled(p));
  EXPECT_EQ(rejected->error()->domain(), "r");
  EXPECT_EQ(done->value(), Value(5));
  EXPECT_EQ(doneWithError->error()->domain(), "do");
  EXPECT_EQ(doneLater->value(), Value("p"));
}

TEST_F(RIDUduzuvuCombinatorsTest, RetryWithDefaultsRunsTwiceOneSecondApart) {
  std::vector<double> calls;
  auto retried = RIDUduzuvu::retry([&] {
    calls.push_back(Clock::uptime());
    // Each failure carries its attempt number as the code, which tells the last error from the
    // first.
    return errorValue("fail", static_cast<int64_t>(calls.size()));
  });
  EXPECT_EQ(calls.size(), 1u) << "the first attempt runs before retry returns";
  clock.advanceRunningMain(0.999);
  EXPECT_EQ(calls.size(), 1u);
  clock.advanceRunningMain(0.001);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_DOUBLE_EQ(calls[1] - calls[0], 1.0);
  // Ten more seconds bring no third attempt: the default is a single retry.
  clock.advanceRunningMain(10);
  EXPECT_EQ(calls.size(), 2u);
  ASSERT_TRUE(retried->isRejected());
  EXPECT_EQ(retried->error()->code(), 2) << "rejected with the last error";
}

TEST_F(RIDUduzuvuCombinatorsTest, RetryCountsConditionAndPromiseAttempts) {
  struct Case {
    // Counts retries after the first attempt, so 3 allows up to four calls, while 0 and -3 still
    // allow one.
    int64_t count;
    bool allow;
    int succeedOn;  // 0: never
    size_t expectedCalls;
    bool fulfilled;
  };
  // The rows cover, in order, no retries, a negative count, a condition that refuses, all retries
  // used up, and success on the third call.
  for (const Case& c : {Case{0, true, 0, 1, false}, Case{-3, true, 0, 1, false}, Case{3, false, 0, 1, false},
                        Case{3, true, 0, 4, false}, Case{3, true, 3, 3, true}}) {
    std::vector<int64_t> remaining;
    int calls = 0;
    auto retried = RIDUduzuvu::attemptsDelayConditionRetry(
        c.count, 0.25,
        [&](int64_t left, const ErrorPtr& error) {
          EXPECT_EQ(error->domain(), "try");
          // Records how many retries are left, the coming one included: 3, 2, 1. After the fourth
          // failure none is left and the condition is not asked.
          remaining.push_back(left);
          return c.allow;
        },
        [&] {
          ++calls;
          // Attempts hand back promises that settle later, as real work does.
          auto attempt = RIDUduzuvu::pendingPromise();
          // An error Value passed to fulfill rejects the attempt, and that sends retry on to its
          // condition.
          attempt->fulfill(calls == c.succeedOn ? Value(calls) : errorValue("try", calls));
          return Value::object(attempt);
        });
    // Covers the longest case with room to spare: three delays of 0.25 make 0.75 seconds.
    clock.advanceRunningMain(5);
    ASSERT_TRUE(settled(retried));
    EXPECT_EQ(static_cast<size_t>(calls), c.expectedCalls) << "count " << c.count;
    EXPECT_EQ(retried->isFulfilled(), c.fulfilled);
    if (c.allow && c.count == 3 && !c.fulfilled) { EXPECT_EQ(remaining, (std::vector<int64_t>{3, 2, 1})); }
  }
}

TEST_F(RIDUduzuvuCombinatorsTest, AwaitFromABackgroundQueueReturnsValueOrError) {
  auto promise = RIDUduzuvu::pendingPromise();
  auto failing = RIDUduzuvu::pendingPromise();
  std::atomic<bool> done{false};
  Value value;
  // Starts non-null to show that a successful wait clears the caller's error; rejectedValue
  // likewise starts non-null to show that a failed wait returns null.
  ErrorPtr noError = std::make_shared<Error>("sentinel", 0);
  ErrorPtr error;
  Value rejectedValue = Value("sentinel");
  DispatchQueue::global()->async([&] {
    value = RIDUduzuvuAwait(promise, &noError);
    rejectedValue = RIDUduzuvuAwait(failing, &error);
    // Set last, so that the main thread reads the plain variables above only after they have been
    // written.
    done = true;
  });
  // The main queue stays free: the waits are woken from the library's own queue.
  promise->fulfill(11);
  failing->reject(Error("awaited", 4));
  ASSERT_TRUE(pump([&] { return done.load(); }));
  EXPECT_EQ(value, Value(11));
  EXPECT_FALSE(noError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "awaited");
  EXPECT_TRUE(rejectedValue.isNull());
}

TEST_F(RIDUduzuvuCombinatorsTest, AwaitOnTheMainThreadIsNotBlockedByTheDefaultQueue) {
  // The promise settles on another thread while the main thread, which serves the default
  // queue, waits.
  auto promise = RIDUduzuvu::pendingPromise();
  // The thread captures its own shared pointer, so the promise lives as long as the thread may use
  // it.
  std::thread resolver([promise] { promise->fulfill("from elsewhere"); });
  // Blocks the main thread, so a wake-up sent through the main queue could not arrive and the wait
  // would hang.
  EXPECT_EQ(RIDUduzuvuAwait(promise), Value("from elsewhere"));
  // A std::thread that is destroyed while still joinable ends the process, so it is joined first.
  resolver.join();
}

}  // namespace
