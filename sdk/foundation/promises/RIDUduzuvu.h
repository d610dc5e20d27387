// The SDK's dynamically typed promise: one outcome, observers on dispatch queues, combinators.
//
//   auto p = RIDUduzuvu::pendingPromise();
//   p->then([](const Value& v) { return Value(v.integerValue() + 1); })
//    ->catch_([](const RIDUduzuvu::ErrorPtr& e) { ... });
//   p->fulfill(41);                                // observers run later, on their queues
//   p->fulfill(RIDUduzuvu::errorValue(Error(...)));  // an error value rejects
//
// A value is any Value (null included); an error is a Value holding a shared Error object
// (RIDUduzuvu::errorValue); a promise travels inside a Value as Value::object(promise).
// Callbacks never run under a promise's lock nor inside the call that registers or resolves:
// they always run as tasks on their queue (the default queue, the main queue unless replaced,
// when none is given). Every pending promise and every queued callback counts in one class-wide
// dispatch group, so a test harness can wait for all promise activity to end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class DispatchGroup;
class DispatchQueue;

// Domain of the promise library's own errors (no user info).
inline constexpr const char* kRIDUduzuvuErrorDomain = "com.zoderi.ROZUvizedar.Error";
inline constexpr int64_t kRIDUduzuvuErrorCodeTimedOut = 1;
inline constexpr int64_t kRIDUduzuvuErrorCodeValidationFailure = 2;

class RIDUduzuvu final : public std::enable_shared_from_this<RIDUduzuvu> {
 public:
  enum State : unsigned { kPending = 0, kFulfilled = 1, kRejected = 2 };

  using Ptr = std::shared_ptr<RIDUduzuvu>;
  using ErrorPtr = std::shared_ptr<Error>;
  using Queue = std::shared_ptr<DispatchQueue>;
  using FulfillBlock = std::function<void(const Value& value)>;
  using RejectBlock = std::function<void(const ErrorPtr& error)>;
  using ChainedFulfill = std::function<Value(const Value& value)>;
  using ChainedReject = std::function<Value(const ErrorPtr& error)>;
  using AsyncWork = std::function<void(FulfillBlock fulfill, RejectBlock reject)>;
  using DoWork = std::function<Value()>;
  using ThenWork = std::function<Value(const Value& value)>;
  using CatchWork = std::function<void(const ErrorPtr& error)>;
  using RecoverWork = std::function<Value(const ErrorPtr& error)>;
  using AlwaysWork = std::function<void()>;
  using ValidateWork = std::function<bool(const Value& value)>;
  using ReduceWork = std::function<Value(const Value& partial, const Value& item)>;
  using RetryWork = std::function<Value()>;
  using RetryCondition = std::function<bool(int64_t remainingAttempts, const ErrorPtr& error)>;

  struct Token {};
  explicit RIDUduzuvu(Token);                  // pending; use pendingPromise()
  RIDUduzuvu(Token, const Value& resolution);  // use resolvedWith()
  ~RIDUduzuvu();
  RIDUduzuvu(const RIDUduzuvu&) = delete;
  RIDUduzuvu& operator=(const RIDUduzuvu&) = delete;

  // ---- Values, errors and promises inside a Value ----

  static Value errorValue(const Error& error);
  static Value errorValue(ErrorPtr error);
  // The error a value holds, or null when it holds none.
  static ErrorPtr asError(const Value& value);
  // The promise a value holds, or null when it holds none.
  static Ptr asPromise(const Value& value);
  // A new error of the library's domain (code 1 time-out, 2 validation failure).
  static ErrorPtr libraryError(int64_t code);

  // ---- Class-wide state ----

  static Queue defaultDispatchQueue();
  static void setDefaultDispatchQueue(Queue queue);
  // Counts every pending promise and every queued or running promise callback: waiting on it
  // returns when no promise activity is left.
  static const std::shared_ptr<DispatchGroup>& dispatchGroup();

  // ---- Core ----

  static Ptr pendingPromise();
  // Fulfilled with the value, or rejected when it is an error. Never counts in the group.
  static Ptr resolvedWith(const Value& resolution);

  // Resolves a pending promise; an error value rejects it. Later calls are ignored.
  void fulfill(const Value& value);
  // Rejects a pending promise. A value that holds no error is a contract violation: it throws
  // Exception (kInvalidArgumentException, the value under "object" in its user info) and leaves
  // the promise as it was.
  void reject(const Value& error);
  void reject(const ErrorPtr& error);
  void reject(const Error& error);

  bool isPending() const;
  bool isFulfilled() const;
  bool isRejected() const;
  Value value() const;     // null unless fulfilled
  ErrorPtr error() const;  // null unless rejected

  // Keeps object alive until the promise resolves; does nothing once it has resolved.
  void addPendingObject(std::shared_ptr<void> object);

  // Calls onFulfill or onReject as a task on queue once the promise has resolved (at once when
  // it already has), never within this call. Either callback may be empty.
  void observeOnQueue(const Queue& queue, FulfillBlock onFulfill, RejectBlock onReject);
  // A new pending promise resolved from this one's outcome passed through the transforms: a
  // missing transform passes the outcome on; a result that is an error rejects, a promise is
  // adopted, anything else fulfils.
  Ptr chainOnQueue(const Queue& queue, ChainedFulfill chainedFulfill, ChainedReject chainedReject);

  // "<RIDUduzuvu 0x...> Pending", "... Fulfilled: value" or "... Rejected: error".
  std::string description() const;

  // ---- Combinators on a promise (the forms without a queue use the default queue) ----

  Ptr onQueueThen(const Queue& queue, ThenWork work);
  Ptr then(ThenWork work);
  // Runs reject on a rejection and passes the rejection on; a fulfilment passes untouched.
  Ptr onQueueCatch(const Queue& queue, CatchWork reject);
  Ptr catch_(CatchWork reject);
  Ptr onQueueRecover(const Queue& queue, RecoverWork recovery);
  Ptr recover(RecoverWork recovery);
  Ptr onQueueAlways(const Queue& queue, AlwaysWork work);
  Ptr always(AlwaysWork work);
  Ptr onQueueValidate(const Queue& queue, ValidateWork predicate);
  Ptr validate(ValidateWork predicate);
  // Fulfilment is passed on interval seconds after it was observed; rejection at once.
  Ptr onQueueDelay(const Queue& queue, double interval);
  Ptr delay(double interval);
  // Rejected with the library's time-out error unless this promise settles within interval seconds.
  Ptr onQueueTimeout(const Queue& queue, double interval);
  Ptr timeout(double interval);
  // Folds items through a chain of then steps; with no items this very promise is returned.
  Ptr onQueueReduceCombine(const Queue& queue, const std::vector<Value>& items, ReduceWork reducer);
  Ptr reduce(const std::vector<Value>& items, ReduceWork reducer);

  // ---- Class-level combinators ----

  // work runs later as a task on queue and resolves the promise through fulfill (a promise given
  // to fulfill is adopted) or reject, from any thread, at any time; the first resolution counts.
  static Ptr onQueueAsync(const Queue& queue, AsyncWork work);
  static Ptr async(AsyncWork work);
  // work runs later as a task on queue; its result resolves the promise (promises are adopted).
  static Ptr onQueueDo(const Queue& queue, DoWork work);
  static Ptr do_(DoWork work);
  // Fulfilled with every value in input order once all are fulfilled; rejected by the first
  // rejection, or at once by an error among the items. Plain values count as fulfilled promises.
  static Ptr onQueueAll(const Queue& queue, const std::vector<Value>& items);
  static Ptr all(const std::vector<Value>& items);
  // Once none is pending: fulfilled with values and errors in input order if any fulfilled,
  // else rejected.
  static Ptr onQueueAny(const Queue& queue, const std::vector<Value>& items);
  static Ptr any(const std::vector<Value>& items);
  // Settles as the first item to settle; a plain value decides at once; empty never settles.
  static Ptr onQueueRace(const Queue& queue, const std::vector<Value>& items);
  static Ptr race(const std::vector<Value>& items);
  // Runs work now, and again after delay seconds while it fails, at most count more times, as
  // long as condition (remaining count, error) agrees.
  static Ptr onQueueAttemptsDelayConditionRetry(const Queue& queue, int64_t count, double delay,
                                                RetryCondition condition, RetryWork work);
  static Ptr attemptsDelayConditionRetry(int64_t count, double delay, RetryCondition condition, RetryWork work);
  static Ptr onQueueAttemptsRetry(const Queue& queue, int64_t count, RetryWork work);
  static Ptr attemptsRetry(int64_t count, RetryWork work);
  static Ptr onQueueRetry(const Queue& queue, RetryWork work);
  static Ptr retry(RetryWork work);

  // ---- Completion-handler wrappers ----
  // Each returns a promise resolved by the first call of the handler that work receives; work
  // runs later as a task on the queue.

  using Completion = std::function<void()>;
  using ObjectCompletion = std::function<void(const Value& object)>;
  using ErrorCompletion = std::function<void(const ErrorPtr& error)>;
  using ObjectOrErrorCompletion = std::function<void(const Value& object, const ErrorPtr& error)>;
  using ErrorOrObjectCompletion = std::function<void(const ErrorPtr& error, const Value& object)>;
  using TwoObjectsOrErrorCompletion =
      std::function<void(const Value& first, const Value& second, const ErrorPtr& error)>;
  using BoolCompletion = std::function<void(bool value)>;
  using BoolOrErrorCompletion = std::function<void(bool value, const ErrorPtr& error)>;
  using IntegerCompletion = std::function<void(int64_t value)>;
  using IntegerOrErrorCompletion = std::function<void(int64_t value, const ErrorPtr& error)>;
  using DoubleCompletion = std::function<void(double value)>;
  using DoubleOrErrorCompletion = std::function<void(double value, const ErrorPtr& error)>;

  // Fulfilled with null.
  static Ptr onQueueWrapCompletion(const Queue& queue, std::function<void(Completion)> work);
  static Ptr wrapCompletion(std::function<void(Completion)> work);
  // Given to fulfill: an error rejects, a promise is adopted.
  static Ptr onQueueWrapObjectCompletion(const Queue& queue, std::function<void(ObjectCompletion)> work);
  static Ptr wrapObjectCompletion(std::function<void(ObjectCompletion)> work);
  // Rejected with a non-null error, else fulfilled with null.
  static Ptr onQueueWrapErrorCompletion(const Queue& queue, std::function<void(ErrorCompletion)> work);
  static Ptr wrapErrorCompletion(std::function<void(ErrorCompletion)> work);
  // The shapes below: rejected with a non-null error (the values are then ignored), else
  // fulfilled with the value(s).
  static Ptr onQueueWrapObjectOrErrorCompletion(const Queue& queue, std::function<void(ObjectOrErrorCompletion)> work);
  static Ptr wrapObjectOrErrorCompletion(std::function<void(ObjectOrErrorCompletion)> work);
  static Ptr onQueueWrapErrorOrObjectCompletion(const Queue& queue, std::function<void(ErrorOrObjectCompletion)> work);
  static Ptr wrapErrorOrObjectCompletion(std::function<void(ErrorOrObjectCompletion)> work);
  // Fulfilled with the two-element array [first, second] (null elements stay null).
  static Ptr onQueueWrap2ObjectsOrErrorCompletion(const Queue& queue,
                                                  std::function<void(TwoObjectsOrErrorCompletion)> work);
  static Ptr wrap2ObjectsOrErrorCompletion(std::function<void(TwoObjectsOrErrorCompletion)> work);
  static Ptr onQueueWrapBoolCompletion(const Queue& queue, std::function<void(BoolCompletion)> work);
  static Ptr wrapBoolCompletion(std::function<void(BoolCompletion)> work);
  static Ptr onQueueWrapBoolOrErrorCompletion(const Queue& queue, std::function<void(BoolOrErrorCompletion)> work);
  static Ptr wrapBoolOrErrorCompletion(std::function<void(BoolOrErrorCompletion)> work);
  static Ptr onQueueWrapIntegerCompletion(const Queue& queue, std::function<void(IntegerCompletion)> work);
  static Ptr wrapIntegerCompletion(std::function<void(IntegerCompletion)> work);
  static Ptr onQueueWrapIntegerOrErrorCompletion(const Queue& queue,
                                                 std::function<void(IntegerOrErrorCompletion)> work);
  static Ptr wrapIntegerOrErrorCompletion(std::function<void(IntegerOrErrorCompletion)> work);
  static Ptr onQueueWrapDoubleCompletion(const Queue& queue, std::function<void(DoubleCompletion)> work);
  static Ptr wrapDoubleCompletion(std::function<void(DoubleCompletion)> work);
  static Ptr onQueueWrapDoubleOrErrorCompletion(const Queue& queue, std::function<void(DoubleOrErrorCompletion)> work);
  static Ptr wrapDoubleOrErrorCompletion(std::function<void(DoubleOrErrorCompletion)> work);

 private:
  using Observer = std::function<void(State state, const Value& resolution)>;

  void resolve(State state, const Value& value, ErrorPtr error);

  mutable std::recursive_mutex mutex_;
  State state_ = kPending;
  std::unique_ptr<std::vector<std::shared_ptr<void>>> pendingObjects_;
  Value value_;
  ErrorPtr error_;
  std::unique_ptr<std::vector<Observer>> observers_;
};

// Blocks the calling thread until promise settles. Returns the value (null when rejected) and
// stores the error, or null when fulfilled, through error when given. The observation runs on
// the library's own concurrent queue, so a caller blocking the main or default queue is still
// woken. A null promise is a contract violation (Exception).
Value RIDUduzuvuAwait(const RIDUduzuvu::Ptr& promise, RIDUduzuvu::ErrorPtr* error = nullptr);
