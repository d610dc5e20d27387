// Completion-handler wrappers and the group that tells when promise work has ended.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PromiseTestSupport.h"

namespace {

using Ptr = RIDUduzuvu::Ptr;
using ErrorPtr = RIDUduzuvu::ErrorPtr;

// Checks how callback-style work becomes a promise: a wrap function passes a handler to the work,
// and the arguments given to that handler settle the promise. One test drives a table of handler
// shapes through the same checks; the others save the handler to call it late, twice or from
// another thread. The work runs as a queued task, so a test has to drain or pump before it looks
// at a saved handler or a result.
class RIDUduzuvuWrappersTest : public PromiseTestBase {};

// The code is always 1, so the cases tell errors apart by domain alone. The pointer goes straight
// into a handler's error argument, where null means that there was no error.
ErrorPtr makeError(const char* domain) { return std::make_shared<Error>(domain, 1); }

TEST_F(RIDUduzuvuWrappersTest, EachShapeTurnsItsHandlerArgumentsIntoTheOutcome) {
  // errorDomain picks the branch in the loop below: when it is null, value is compared; otherwise
  // value is not looked at and is left as Value().
  struct Case {
    std::string name;
    // A function rather than a finished promise, so the work is queued only when the loop reaches
    // its case.
    std::function<Ptr()> make;
    Value value;              // expected value when fulfilled
    const char* errorDomain;  // expected rejection, or null
  };
  auto serial = DispatchQueue::create("promise.wrap");
  std::vector<Case> cases = {
      {"plain", [] { return RIDUduzuvu::wrapCompletion([](auto handler) { handler(); }); }, Value(), nullptr},
      {"object", [] { return RIDUduzuvu::wrapObjectCompletion([](auto handler) { handler(Value("o")); }); }, Value("o"),
       nullptr},
      {"object that is an error",
       [] {
         // An error in the object slot rejects, even though this handler shape has no error
         // argument.
         return RIDUduzuvu::wrapObjectCompletion(
             [](auto handler) { handler(RIDUduzuvu::errorValue(makeError("obj"))); });
       },
       Value(), "obj"},
      {"null error", [] { return RIDUduzuvu::wrapErrorCompletion([](auto handler) { handler(nullptr); }); }, Value(),
       nullptr},
      {"error", [] { return RIDUduzuvu::wrapErrorCompletion([](auto handler) { handler(makeError("e")); }); }, Value(),
       "e"},
      {"object and error",
       [] {
         // When both arguments are set the error wins and the object is discarded.
         return RIDUduzuvu::wrapObjectOrErrorCompletion(
             [](auto handler) { handler(Value("ignored"), makeError("oe")); });
       },
       Value(), "oe"},
      {"null object without error",
       [] { return RIDUduzuvu::wrapObjectOrErrorCompletion([](auto handler) { handler(Value(), nullptr); }); }, Value(),
       nullptr},
      {"error first",
       [] { return RIDUduzuvu::wrapErrorOrObjectCompletion([](auto handler) { handler(nullptr, Value(3)); }); },
       Value(3), nullptr},
      {"error first failing",
       [] { return RIDUduzuvu::wrapErrorOrObjectCompletion([](auto handler) { handler(makeError("eo"), Value(3)); }); },
       Value(), "eo"},
      {"two objects with a null",
       [] {
         // Both objects arrive as one array in argument order. A null keeps its place, so the
         // result is [null, "b"] and not just ["b"].
         return RIDUduzuvu::wrap2ObjectsOrErrorCompletion([](auto handler) { handler(Value(), Value("b"), nullptr); });
       },
       Value(Value::Array{Value(), Value("b")}), nullptr},
      {"two objects failing",
       [] {
         return RIDUduzuvu::wrap2ObjectsOrErrorCompletion(
             [](auto handler) { handler(Value(1), Value(2), makeError("two")); });
       },
       Value(), "two"},
      {"false", [] { return RIDUduzuvu::wrapBoolCompletion([](auto handler) { handler(false); }); }, Value(false),
       nullptr},
      {"bool or error",
       [] { return RIDUduzuvu::wrapBoolOrErrorCompletion([](auto handler) { handler(true, nullptr); }); }, Value(true),
       nullptr},
      {"bool failing",
       [] { return RIDUduzuvu::wrapBoolOrErrorCompletion([](auto handler) { handler(true, makeError("b")); }); },
       Value(), "b"},
      {"integer", [] { return RIDUduzuvu::wrapIntegerCompletion([](auto handler) { handler(-7); }); }, Value(-7),
       nullptr},
      {"integer or error",
       [] { return RIDUduzuvu::wrapIntegerOrErrorCompletion([](auto handler) { handler(INT64_MAX, nullptr); }); },
       Value(static_cast<long long>(INT64_MAX)), nullptr},
      {"double", [] { return RIDUduzuvu::wrapDoubleCompletion([](auto handler) { handler(0.5); }); }, Value(0.5),
       nullptr},
      {"double failing",
       [] { return RIDUduzuvu::wrapDoubleOrErrorCompletion([](auto handler) { handler(0.5, makeError("dbl")); }); },
       Value(), "dbl"},
      {"queue form",
       [serial] {
         // The handler reports 1 only if the work runs on the given queue, so the value check also
         // proves where it ran.
         return RIDUduzuvu::onQueueWrapIntegerCompletion(
             serial, [serial](auto handler) { handler(serial->isCurrent() ? 1 : 0); });
       },
       Value(1), nullptr},
  };
  for (const auto& c : cases) {
    auto promise = c.make();
    ASSERT_TRUE(pump([&] { return !promise->isPending(); })) << c.name;
    if (c.errorDomain) {
      ASSERT_TRUE(promise->isRejected()) << c.name;
      EXPECT_EQ(promise->error()->domain(), c.errorDomain) << c.name;
    } else {
      ASSERT_TRUE(promise->isFulfilled()) << c.name;
      EXPECT_EQ(promise->value(), c.value) << c.name;
      // Comparing types as well catches a result boxed as another kind, such as false delivered as
      // a number, whatever == makes of mixed types.
      EXPECT_EQ(promise->value().type(), c.value.type()) << c.name << ": boxed, not null";
    }
  }
}

TEST_F(RIDUduzuvuWrappersTest, WorkRunsLaterAndOnlyTheFirstHandlerCallCounts) {
  RIDUduzuvu::ObjectOrErrorCompletion saved;
  // The work only stores its handler, so the promise outlasts the work and is settled later
  // through saved.
  auto promise = RIDUduzuvu::wrapObjectOrErrorCompletion([&](auto handler) { saved = handler; });
  EXPECT_FALSE(saved) << "work runs as a task on the queue";
  drain();
  ASSERT_TRUE(saved);
  // A first call that hands over a promise still wins over a later plain value.
  auto adopted = RIDUduzuvu::pendingPromise();
  auto objects = RIDUduzuvu::wrapObjectCompletion([&](auto handler) {
    handler(Value::object(adopted));
    handler(Value("second"));
  });
  // This call fixes the outcome; the error passed next arrives too late and is dropped.
  saved(Value("first"), nullptr);
  saved(Value(), makeError("late"));
  // The work behind objects runs here for the first time, so its two handler calls are over before
  // the pending check.
  drain();
  EXPECT_EQ(promise->value(), Value("first"));
  // Already bound to adopted, although that has no value yet; "second" must not fill the gap.
  EXPECT_TRUE(objects->isPending());
  adopted->fulfill("adopted");
  ASSERT_TRUE(pump([&] { return !objects->isPending(); }));
  EXPECT_EQ(objects->value(), Value("adopted"));
}

TEST_F(RIDUduzuvuWrappersTest, AHandlerNeverCalledKeepsThePromisePendingAndCounted) {
  ASSERT_TRUE(idle());
  RIDUduzuvu::BoolCompletion kept;
  auto promise = RIDUduzuvu::wrapBoolCompletion([&](auto handler) { kept = handler; });
  drain();
  // Lets the test clock move on by 60 while the main queue runs, to show that time passing does
  // not settle the promise.
  clock.advanceRunningMain(60);
  EXPECT_TRUE(promise->isPending());
  EXPECT_FALSE(idle());
  // A handler called from another thread settles it; the group empties once its observers ran.
  bool observed = false;
  // then delivers on the default queue, which is main here, so observed can be a plain bool
  // although another thread calls the handler.
  promise->then([&](const Value& v) {
    observed = v.boolValue();
    return v;
  });
  // kept is copied into the task, so the other thread does not touch the local variable.
  DispatchQueue::global()->async([kept] { kept(true); });
  ASSERT_TRUE(pump([&] { return observed; }));
  // observed turns true inside the callback, and the group may empty only after that callback has
  // returned, so idle is waited for separately.
  EXPECT_TRUE(pump([] { return idle(); }));
}

}  // namespace
