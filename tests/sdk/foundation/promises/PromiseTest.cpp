// The typed promise layer over the dynamically typed promise.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "PromiseTestSupport.h"
#include "sdk/foundation/promises/Promises.h"

namespace {

// Exercises typed promises: how they convert to and from the dynamic promise beneath, how chained
// calls pass on, replace or reject a result, and how groups, retries, waits and handler wrappers
// settle. The usual course of a test is to build promises, pump the main queue until they settle,
// then read value() or error(). Callbacks run on the main queue unless a test names or installs
// another. Timed steps follow the inherited virtual clock, so pumping alone does not end a delay
// or timeout.
class PromiseTest : public PromiseTestBase {
 protected:
  // Returns false if the promise is still pending when the time bound of pump runs out, so callers
  // assert on the result before they read a value or error.
  template <class T> static bool settled(const Promise<T>& promise) {
    return pump([&] { return !promise.isPending(); });
  }
};

struct Point {
  int x = 0;
  int y = 0;
};

TEST_F(PromiseTest, FulfilRejectAndConversionRoundTrips) {
  auto number = Promise<int>::pending();
  number.fulfill(5);
  EXPECT_EQ(number.value(), 5);
  // The dynamic promise beneath holds the same 5, boxed as a Value.
  EXPECT_EQ(number.objCPromise()->value(), Value(5));

  auto rejected = Promise<int>::pending();
  rejected.reject(Error("d", 3));
  EXPECT_TRUE(rejected.objCPromise()->isRejected());
  EXPECT_FALSE(rejected.value());
  EXPECT_EQ(rejected.error(), Error("d", 3));

  auto optional = Promise<std::optional<std::string>>::pending();
  optional.fulfill(std::nullopt);
  // value() wraps the result in an optional of its own: the outer one says the promise is
  // fulfilled, the inner one is the nullopt it was fulfilled with.
  ASSERT_TRUE(optional.value());
  EXPECT_FALSE(*optional.value());

  auto point = Promise<Point>::pending();
  point.fulfill(Point{1, 2});
  EXPECT_EQ(point.value()->y, 2);

  // Fulfilling a promise of errors, or of Values holding one, rejects.
  auto ofError = Promise<Error>::pending();
  ofError.fulfill(Error("e", 1));
  EXPECT_TRUE(ofError.isRejected());
  auto ofValue = Promise<Value>::pending();
  ofValue.fulfill(RIDUduzuvu::errorValue(Error("v", 1)));
  EXPECT_EQ(ofValue.error(), Error("v", 1));

  auto nothing = Promise<void>::pending();
  nothing.fulfill();
  EXPECT_TRUE(nothing.isFulfilled());
  // A typed promise must have a dynamic promise beneath it, so a null one is refused at
  // construction.
  EXPECT_THROW(Promise<int>(nullptr), Exception);
}

TEST_F(PromiseTest, LibraryErrorsComeUpAsPromiseErrors) {
  auto timedOut = Promise<int>::pending().timeout(1);
  // 1 > 1 is false, so the predicate turns a fulfilled promise into a rejected one.
  auto invalid = Promise<int>::withResolution([] { return 1; }).validate([](int n) { return n > 1; });
  // The clock has to move before settled is called, because pumping the main queue does not make
  // the one-second timeout fall due.
  clock.advanceRunningMain(1);
  ASSERT_TRUE(settled(timedOut) && settled(invalid));
  EXPECT_EQ(*timedOut.error(), PromiseError::timedOut);
  EXPECT_EQ(*invalid.error(), PromiseError::validationFailure);
  EXPECT_EQ(promiseErrorFromError(*invalid.error()), PromiseError::validationFailure);
  // Both domain and code must match: code 3 in the library domain maps to no case, and code 1 in
  // another domain is not a time-out.
  EXPECT_EQ(promiseErrorFromError(Error(kRIDUduzuvuErrorDomain, 3)), std::nullopt);
  EXPECT_EQ(promiseErrorFromError(Error("other", 1)), std::nullopt);
  // The domain and code are spelled out so that a change to either constant fails here.
  EXPECT_EQ(promiseErrorAsError(PromiseError::timedOut), Error("com.zoderi.ROZUvizedar.Error", 1));
  EXPECT_TRUE(promiseErrorAsError(PromiseError::validationFailure).userInfo().empty());

  std::optional<Error> caught;
  // catch_ only observes: the handler sees the error, and the promise it returns is rejected with
  // it still.
  auto other = Promise<int>::withError(Error("other", 1)).catch_([&](const Error& e) { caught = e; });
  ASSERT_TRUE(settled(other));
  EXPECT_EQ(caught, Error("other", 1));
  EXPECT_TRUE(other.isRejected());
}

TEST_F(PromiseTest, DescriptionShowsStateAndValue) {
  EXPECT_EQ(Promise<int>::pending().description(), "Pending: int");
  EXPECT_EQ(Promise<std::string>::pending().description(), "Pending: string");
  EXPECT_EQ(Promise<int>::withResolution([] { return 7; }).description(), "Fulfilled: 7");
  EXPECT_EQ(Promise<std::optional<int>>::withResolution([] { return std::optional<int>(); }).description(),
            "Fulfilled: nil");
  // rfind with position 0 is a prefix test, so text after the code may vary.
  EXPECT_EQ(Promise<int>::withError(Error("d", 2)).description().rfind("Rejected: Error Domain=d Code=2", 0), 0u);
}

TEST_F(PromiseTest, ThenPassesConvertsAdoptsAndRejects) {
  auto start = Promise<int>::withResolution([] { return 4; });
  int seen = 0;
  // A callback that returns nothing passes its input on, so same is fulfilled with 4 as well.
  auto same = start.then([&](int n) { seen = n; });
  auto text = start.then([](int n) { return std::to_string(n * 2); });
  // The returned promise is adopted, not nested: the result is a Promise<double> that ends at 4 /
  // 8.0 = 0.5.
  auto adopted = start.then([](int n) { return Promise<double>::withResolution([n] { return n / 8.0; }); });
  // An Error that is returned rejects just as a thrown one does.
  auto returnsError = start.then([](int) { return Error("returned", 1); });
  // The explicit int return type is needed because a body that only throws would be deduced as
  // void.
  auto throws = start.then([](int) -> int { throw Error("thrown", 2); });
  auto throwsLibrary = start.then([](int) -> int { throw PromiseError::timedOut; });
  ASSERT_TRUE(settled(same) && settled(text) && settled(adopted) && settled(returnsError) && settled(throws) &&
              settled(throwsLibrary));
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(same.value(), 4);
  EXPECT_EQ(text.value(), "8");
  EXPECT_EQ(adopted.value(), 0.5);
  EXPECT_EQ(returnsError.error(), Error("returned", 1));
  EXPECT_EQ(throws.error(), Error("thrown", 2));
  EXPECT_EQ(*throwsLibrary.error(), PromiseError::timedOut);
}

TEST_F(PromiseTest, ResolutionRecoverAlwaysDelayAndReduce) {
  auto thrown = Promise<int>::withResolution([]() -> int { throw Error("init", 1); });
  EXPECT_EQ(thrown.error(), Error("init", 1));
  auto wrapped = RIDUduzuvu::pendingPromise();
  // Handing back a dynamic promise wraps that very object, as the pointer comparison shows, and it
  // may still be pending.
  EXPECT_EQ(Promise<int>::withResolution([&] { return wrapped; }).objCPromise(), wrapped);

  // The error code 1 plus 10 gives 11, which fulfils the recovered promise.
  auto recovered =
      Promise<int>::withError(Error("d", 1)).recover([](const Error& e) { return static_cast<int>(e.code()) + 10; });
  auto recoveredLater = Promise<int>::withError(Error("d", 1)).recover([](const Error&) {
    return Promise<int>::withResolution([] { return 3; });
  });
  int always = 0;
  auto kept = Promise<int>::withResolution([] { return 9; }).always([&] { ++always; });
  // The partial result goes 1, 3, 6, 10; each step returns a promise whose value feeds the next
  // step.
  auto sum =
      Promise<int>::withResolution([] { return 1; }).reduce(std::vector<int>{2, 3, 4}, [](int partial, int item) {
        return Promise<int>::withResolution([=] { return partial + item; });
      });
  ASSERT_TRUE(settled(recovered) && settled(recoveredLater) && settled(kept) && settled(sum));
  EXPECT_EQ(recovered.value(), 11);
  EXPECT_EQ(recoveredLater.value(), 3);
  EXPECT_EQ(kept.value(), 9);
  EXPECT_EQ(always, 1);
  EXPECT_EQ(sum.value(), 10);

  auto delayed = Promise<std::string>::withResolution([] { return std::string("d"); }).delay(0.5);
  // Lets delay observe the fulfilment first, since its half second is counted from there. After
  // 0.49 it is still pending, and 0.01 more completes it.
  drain();
  clock.advanceRunningMain(0.49);
  EXPECT_TRUE(delayed.isPending());
  clock.advanceRunningMain(0.01);
  EXPECT_EQ(delayed.value(), "d");
}

TEST_F(PromiseTest, AsyncAndDoRejectWhenTheirWorkThrows) {
  auto fulfilled = Promise<int>::async([](auto fulfill, auto) { fulfill(1); });
  auto rejected = Promise<int>::async([](auto, auto reject) { reject(Error("r", 1)); });
  // An exception that leaves the work is turned into a rejection, so it does not escape into the
  // queue that runs it.
  auto thrown = Promise<int>::async([](auto, auto) { throw Error("t", 1); });
  auto nothing = Promise<void>::async([](auto fulfill, auto) { fulfill(); });
  auto done = Promise<int>::do_([] { return Promise<int>::withResolution([] { return 2; }); });
  auto doneThrowing = Promise<int>::do_([]() -> int { throw Error("do", 1); });
  ASSERT_TRUE(settled(fulfilled) && settled(rejected) && settled(thrown) && settled(nothing) && settled(done) &&
              settled(doneThrowing));
  EXPECT_EQ(fulfilled.value(), 1);
  EXPECT_EQ(rejected.error(), Error("r", 1));
  EXPECT_EQ(thrown.error(), Error("t", 1));
  EXPECT_TRUE(nothing.isFulfilled());
  EXPECT_EQ(done.value(), 2);
  EXPECT_EQ(doneThrowing.error(), Error("do", 1));
}

TEST_F(PromiseTest, AllOfSubscribersThenContinuesOnABackgroundQueue) {
  // No pumping is needed here: all of an empty list is fulfilled before the call returns.
  EXPECT_EQ(Promises::all(std::vector<Promise<int>>{}).value(), std::vector<int>{});

  // The sessions flow: one pending promise per subscriber, fulfilled as each registers.
  std::vector<Promise<void>> subscribers{Promise<void>::pending(), Promise<void>::pending()};
  // Atomic because the background queue writes it while the main thread reads it.
  std::atomic<bool> continued{false};
  auto background = DispatchQueue::global(DispatchQoS::background);
  // A void promise contributes a std::monostate, so the callback gets a vector with one
  // placeholder per subscriber, here two.
  Promises::all(subscribers).then(background, [&](const std::vector<std::monostate>& all) {
    continued = all.size() == 2;
  });
  // Settling the second subscriber first shows that all waits for the whole list, whatever the
  // order of arrival.
  subscribers[1].fulfill();
  drain();
  EXPECT_FALSE(continued);
  subscribers[0].fulfill();
  // Pumping keeps the main queue, the default for promise callbacks, served while the continuation
  // runs elsewhere.
  EXPECT_TRUE(pump([&] { return continued.load(); }));

  auto pair =
      Promises::all(Promise<int>::withResolution([] { return 1; }),
                    Promise<std::optional<std::string>>::withResolution([] { return std::optional<std::string>(); }),
                    Promise<std::string>::withResolution([] { return std::string("three"); }));
  ASSERT_TRUE(settled(pair));
  // Inputs of different types come back as a tuple in argument order, and the empty optional in
  // the middle counts as a value, not as a failure.
  EXPECT_EQ(pair.value(), std::make_tuple(1, std::optional<std::string>(), std::string("three")));

  // One rejection settles the whole group even though the first input stays pending.
  auto failing =
      Promises::all(std::vector<Promise<int>>{Promise<int>::pending(), Promise<int>::withError(Error("f", 1))});
  ASSERT_TRUE(settled(failing));
  EXPECT_EQ(failing.error(), Error("f", 1));
}

TEST_F(PromiseTest, AnyGivesMaybesAndRaceTheFirst) {
  auto outcomes = Promises::any(std::vector<Promise<int>>{Promise<int>::withError(Error("a", 1)),
                                                          Promise<int>::withResolution([] { return 2; })});
  auto tuple =
      Promises::any(Promise<int>::withResolution([] { return 1; }), Promise<std::string>::withError(Error("b", 2)));
  // With no fulfilled input there is nothing to report as a Maybe list, so any itself rejects,
  // here with the first error.
  auto allFailed = Promises::any(std::vector<Promise<int>>{Promise<int>::withError(Error("first", 1)),
                                                           Promise<int>::withError(Error("second", 2))});
  auto race = Promises::race(
      std::vector<Promise<int>>{Promise<int>::pending(), Promise<int>::withResolution([] { return 5; })});
  ASSERT_TRUE(settled(outcomes) && settled(tuple) && settled(allFailed) && settled(race));
  ASSERT_EQ(outcomes.value()->size(), 2u);
  EXPECT_EQ((*outcomes.value())[0], Maybe<int>::fromError(Error("a", 1)));
  EXPECT_EQ((*outcomes.value())[1], Maybe<int>::fromValue(2));
  // The tuple form also yields one Maybe per input, so the failed string does not hide the
  // fulfilled int.
  EXPECT_EQ(std::get<0>(*tuple.value()).value(), 1);
  EXPECT_EQ(std::get<1>(*tuple.value()).error(), Error("b", 2));
  EXPECT_EQ(allFailed.error(), Error("first", 1));
  EXPECT_EQ(race.value(), 5);
}

TEST_F(PromiseTest, MaybeEquality) {
  EXPECT_EQ(Maybe<int>::fromValue(1), Maybe<int>::fromValue(1));
  EXPECT_NE(Maybe<int>::fromValue(1), Maybe<int>::fromValue(2));
  EXPECT_EQ(Maybe<int>::fromError(Error("d", 1)), Maybe<int>::fromError(Error("d", 1)));
  // Differs in code only; the next comparison differs in domain only, so equality must look at
  // both.
  EXPECT_NE(Maybe<int>::fromError(Error("d", 1)), Maybe<int>::fromError(Error("d", 2)));
  EXPECT_NE(Maybe<int>::fromError(Error("d", 1)), Maybe<int>::fromError(Error("e", 1)));
  EXPECT_NE(Maybe<int>::fromValue(1), Maybe<int>::fromError(Error("d", 1)));
  EXPECT_FALSE(Maybe<int>::fromValue(1).error());
  EXPECT_FALSE(Maybe<int>::fromError(Error("d", 1)).value());
}

TEST_F(PromiseTest, RetryHandsTheConditionTheErrorAsIs) {
  int calls = 0;
  std::vector<Error> errors;
  // Holds the first attempt's source promise, which is left pending so that only its timeout can
  // end that attempt.
  std::vector<Promise<int>> neverSettling;
  auto retried = Promises::retry(
      2, 0.5,
      [&](int64_t, const Error& e) {
        errors.push_back(e);
        return true;
      },
      [&] {
        ++calls;
        if (calls == 1) {
          neverSettling.push_back(Promise<int>::pending());
          return neverSettling.back().timeout(0.1);  // fails with the library's time-out error
        }
        return Promise<int>::withResolution([&] { return calls; });
      });
  // Ends the first attempt at its 0.1 second timeout. The 0.5 second retry delay starts only after
  // that failure, hence two separate advances.
  clock.advanceRunningMain(0.1);
  clock.advanceRunningMain(0.5);
  ASSERT_TRUE(settled(retried));
  // The second call returns the counter, which is 2 by then.
  EXPECT_EQ(retried.value(), 2);
  ASSERT_EQ(errors.size(), 1u);
  // The condition gets the plain library error, domain and code 1, with no translation to
  // PromiseError.
  EXPECT_EQ(errors[0], Error(kRIDUduzuvuErrorDomain, 1));

  int thrownCalls = 0;
  // With no count or delay given, one retry follows after a second. The code carries the attempt
  // number, so error 2 shows that the last failure is the one reported.
  auto thrown = Promises::retry([&]() -> Promise<int> {
    ++thrownCalls;
    throw Error("thrown", thrownCalls);
  });
  clock.advanceRunningMain(1);
  ASSERT_TRUE(settled(thrown));
  EXPECT_EQ(thrownCalls, 2);
  EXPECT_EQ(thrown.error(), Error("thrown", 2));
}

TEST_F(PromiseTest, AwaitFromABackgroundQueue) {
  auto number = Promise<int>::pending();
  auto failing = Promise<std::string>::pending();
  std::atomic<bool> done{false};
  // value and thrown are plain variables: the background block writes them before it sets done,
  // and the main thread reads them only after it has seen done.
  int value = 0;
  std::optional<Error> thrown;
  DispatchQueue::global()->async([&] {
    value = Promises::await(number);
    try {
      // Awaiting a rejected promise throws its error, and the result is of no use here.
      Promises::await(failing);
    } catch (const Error& e) { thrown = e; }
    done = true;
  });
  number.fulfill(12);
  failing.reject(PromiseError::validationFailure);
  ASSERT_TRUE(pump([&] { return done.load(); }));
  EXPECT_EQ(value, 12);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(*thrown, PromiseError::validationFailure);
}

TEST_F(PromiseTest, WrappersSettleFromTheirHandler) {
  auto value = Promises::wrap<int>([](auto handler) { handler(3); });
  // For an optional type an absent value is a proper result, so this fulfils.
  auto absent = Promises::wrap<std::optional<int>>([](auto handler) { handler(std::nullopt); });
  // When both are present the error wins and the 1 is dropped.
  auto valueOrError = Promises::wrapValueOrError<int>([](auto handler) { handler(1, Error("voe", 1)); });
  // The error comes first in this handler; nullopt there means success, and "x" is the value.
  auto errorOrValue = Promises::wrapErrorOrValue<std::optional<std::string>>(
      [](auto handler) { handler(std::nullopt, std::string("x")); });
  // Only the third argument decides the outcome. A missing half of the pair is kept as an empty
  // optional in the tuple.
  auto pair = Promises::wrapPairOrError<int, std::string>(
      [](auto handler) { handler(std::nullopt, std::string("b"), std::nullopt); });
  auto pairFailing = Promises::wrapPairOrError<int, int>([](auto handler) { handler(1, 2, Error("pair", 1)); });
  auto thrown = Promises::wrap<int>([](auto) { throw Error("work", 1); });
  ASSERT_TRUE(settled(value) && settled(absent) && settled(valueOrError) && settled(errorOrValue) && settled(pair) &&
              settled(pairFailing) && settled(thrown));
  EXPECT_EQ(value.value(), 3);
  ASSERT_TRUE(absent.isFulfilled());
  EXPECT_EQ(*absent.value(), std::optional<int>());
  EXPECT_EQ(valueOrError.error(), Error("voe", 1));
  EXPECT_EQ(errorOrValue.value(), std::optional<std::string>("x"));
  EXPECT_EQ(pair.value(), std::make_tuple(std::optional<int>(), std::optional<std::string>("b")));
  EXPECT_EQ(pairFailing.error(), Error("pair", 1));
  EXPECT_EQ(thrown.error(), Error("work", 1));
}

TEST_F(PromiseTest, DefaultQueueIsSharedWithTheObjectLayer) {
  auto serial = DispatchQueue::create("typed.default");
  // Set through the typed class and read back through the object layer, which shows that both use
  // one setting.
  Promise<int>::setDefaultDispatchQueue(serial);
  EXPECT_EQ(RIDUduzuvu::defaultDispatchQueue(), serial);
  std::atomic<bool> onSerial{false};
  // The callback is expected on serial even if the default is main again by the time it runs, so
  // then has to settle on its queue when it is called.
  auto done = Promise<int>::withResolution([] { return 1; }).then([&](int) { onSerial = serial->isCurrent(); });
  Promise<int>::setDefaultDispatchQueue(DispatchQueue::main());
  ASSERT_TRUE(settled(done));
  EXPECT_TRUE(onSerial);
}

}  // namespace
