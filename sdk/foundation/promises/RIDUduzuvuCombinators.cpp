// Promise combinators built from the core operations: then, catch, recover, always, validate,
// delay, timeout, reduce, async, do, all, any, race, retry and the blocking await.
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Exception.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

namespace {

using Ptr = RIDUduzuvu::Ptr;
using ErrorPtr = RIDUduzuvu::ErrorPtr;
using Queue = RIDUduzuvu::Queue;

// Now plus the interval, counted in whole nanoseconds as the dispatch clock does. Intervals that
// are not numbers or negative mean now; those beyond the nanosecond range mean the farthest
// representable deadline rather than an overflow.
DispatchTime deadlineAfter(double interval) {
  double nanoseconds = interval * 1e9;
  // The negated test also catches NaN, since a comparison with NaN is false. Writing it as
  // nanoseconds <= 0 would let NaN through to the integer conversion below.
  if (!(nanoseconds > 0)) return DispatchTime::now();
  if (nanoseconds >= 9.2233720368547758e18) nanoseconds = 9.2233720368547758e18;
  // The round trip through int64_t drops the fraction of a nanosecond: 1.5 becomes 1, and 0.4
  // becomes 0, which gives the present moment.
  auto whole = static_cast<double>(static_cast<int64_t>(nanoseconds));
  return DispatchTime::now() + whole / 1e9;
}

// Resolves promise from x: a promise is observed on queue and its outcome forwarded; any other
// value fulfils (an error rejects).
void resolveFrom(const Ptr& promise, const Queue& queue, const Value& x) {
  if (auto adopted = RIDUduzuvu::asPromise(x)) {
    // Both handlers hold promise strongly, so it stays alive for as long as the adopted promise
    // keeps them, even if the caller has let it go.
    adopted->observeOnQueue(
        queue, [promise](const Value& value) { promise->fulfill(value); },
        [promise](const ErrorPtr& error) { promise->reject(error); });
  } else {
    promise->fulfill(x);
  }
}

// A missing queue means the default queue, as in the forms that take none.
Queue orDefault(const Queue& queue) { return queue ? queue : RIDUduzuvu::defaultDispatchQueue(); }

// The queue on which awaited outcomes are delivered. It is separate from the callers' queues, so a
// caller that blocks its own queue does not block the delivery it waits for, and concurrent, so
// one delivery does not hold up another.
const Queue& awaitQueue() {
  static DispatchOnce once;
  static Queue* queue = nullptr;
  dispatchOnce(once, [] {
    // The queue object is never deleted, so the returned reference stays valid for the whole life
    // of the process, including during static destruction.
    queue = new Queue(DispatchQueue::create("com.zoderi.ROZUvizedar.Await", DispatchQueue::Attributes::concurrent));
  });
  return *queue;
}

// What the attempts of one retry operation have in common. Each pending observer or timer holds it
// through a shared_ptr, so the work, the condition and the result promise outlive the call that
// started them.
struct RetryState {
  Queue queue;
  double delay;
  RIDUduzuvu::RetryCondition condition;
  RIDUduzuvu::RetryWork work;
  Ptr promise;
};

// Runs the work once and, on an error, schedules the next run with one less in remaining, which
// counts the retries still allowed after this run. A start at 2 allows runs with 2, 1 and 0, so at
// most three; a start at zero or below allows one.
void attempt(const std::shared_ptr<RetryState>& state, int64_t remaining) {
  // Handles the outcome of one run, whether it came back directly or through a promise. It is
  // copied into the observers, so it captures the shared state rather than references to this
  // call's arguments.
  auto settle = [state, remaining](const Value& result) {
    auto error = RIDUduzuvu::asError(result);
    if (!error) {
      state->promise->fulfill(result);
      return;
    }
    // The count is tested first, so the condition is not asked once the retries are used up. It
    // receives the count before the decrement: with 2 retries it sees 2 after the first failure
    // and 1 after the second. An empty condition accepts every error.
    if (remaining >= 1 && (!state->condition || state->condition(remaining, error))) {
      // The next run starts from the queue after the delay, not from inside this call, so repeated
      // failures do not deepen the stack.
      state->queue->asyncAfter(deadlineAfter(state->delay), [state, remaining] { attempt(state, remaining - 1); });
    } else {
      state->promise->reject(error);
    }
  };
  // The work runs on whichever thread called attempt: that of the retry's caller for the first
  // run, the queue for later ones.
  Value result = state->work();
  if (auto promise = RIDUduzuvu::asPromise(result)) {
    // The rejection is turned back into an error value, so settle can tell success from failure in
    // one way for both kinds of result.
    promise->observeOnQueue(
        state->queue, [settle](const Value& value) { settle(value); },
        [settle](const ErrorPtr& error) { settle(RIDUduzuvu::errorValue(error)); });
  } else {
    settle(result);
  }
}

}  // namespace

// ---- On a promise ----

Ptr RIDUduzuvu::onQueueThen(const Queue& queue, ThenWork work) { return chainOnQueue(queue, std::move(work), nullptr); }

Ptr RIDUduzuvu::then(ThenWork work) { return onQueueThen(defaultDispatchQueue(), std::move(work)); }

// Observes an error without consuming it: the handler hands the same error back, so the returned
// promise is rejected too and later links still see it. An empty reject block is skipped.
Ptr RIDUduzuvu::onQueueCatch(const Queue& queue, CatchWork reject) {
  return chainOnQueue(queue, nullptr, [reject = std::move(reject)](const ErrorPtr& error) {
    if (reject) reject(error);
    return errorValue(error);
  });
}

Ptr RIDUduzuvu::catch_(CatchWork reject) { return onQueueCatch(defaultDispatchQueue(), std::move(reject)); }

// Unlike catch, the result of the recovery block is itself what the handler returns, so a block
// that returns a plain value turns the failure into a success.
Ptr RIDUduzuvu::onQueueRecover(const Queue& queue, RecoverWork recovery) {
  return chainOnQueue(queue, nullptr, std::move(recovery));
}

Ptr RIDUduzuvu::recover(RecoverWork recovery) { return onQueueRecover(defaultDispatchQueue(), std::move(recovery)); }

// Runs the work on either outcome and passes that outcome on unchanged. The work is copied into
// both handlers, since it is not known beforehand which one will run; moving it into the first
// would leave the second without it.
Ptr RIDUduzuvu::onQueueAlways(const Queue& queue, AlwaysWork work) {
  return chainOnQueue(
      queue,
      [work](const Value& value) {
        if (work) work();
        return value;
      },
      [work](const ErrorPtr& error) {
        if (work) work();
        return errorValue(error);
      });
}

Ptr RIDUduzuvu::always(AlwaysWork work) { return onQueueAlways(defaultDispatchQueue(), std::move(work)); }

Ptr RIDUduzuvu::onQueueValidate(const Queue& queue, ValidateWork predicate) {
  return chainOnQueue(
      queue,
      [predicate = std::move(predicate)](const Value& value) {
        // Returning an error value from the fulfilment handler is what rejects the chained
        // promise. A value that passes goes on as it is.
        return predicate(value) ? value : errorValue(libraryError(kRIDUduzuvuErrorCodeValidationFailure));
      },
      nullptr);
}

Ptr RIDUduzuvu::validate(ValidateWork predicate) {
  return onQueueValidate(defaultDispatchQueue(), std::move(predicate));
}

// The interval counts from the fulfilment, not from this call: with an interval of 3, a promise
// fulfilled after 2 seconds yields its value after about 5. A rejection is forwarded without the
// delay.
Ptr RIDUduzuvu::onQueueDelay(const Queue& queue, double interval) {
  auto promise = pendingPromise();
  observeOnQueue(
      queue,
      [promise, queue, interval](const Value& value) {
        orDefault(queue)->asyncAfter(deadlineAfter(interval), [promise, value] { promise->fulfill(value); });
      },
      [promise](const ErrorPtr& error) { promise->reject(error); });
  return promise;
}

Ptr RIDUduzuvu::delay(double interval) { return onQueueDelay(defaultDispatchQueue(), interval); }

// The timer starts with this call and runs against the source promise. Both try to settle the same
// result, and this relies on a promise keeping its first outcome. The timer is not cancelled when
// the source wins.
Ptr RIDUduzuvu::onQueueTimeout(const Queue& queue, double interval) {
  auto promise = pendingPromise();
  observeOnQueue(
      queue, [promise](const Value& value) { promise->fulfill(value); },
      [promise](const ErrorPtr& error) { promise->reject(error); });
  // The timer holds the result weakly, so a long interval does not keep a settled and abandoned
  // promise in memory until the deadline.
  std::weak_ptr<RIDUduzuvu> weak = promise;
  orDefault(queue)->asyncAfter(deadlineAfter(interval), [weak] {
    if (auto target = weak.lock()) target->reject(libraryError(kRIDUduzuvuErrorCodeTimedOut));
  });
  return promise;
}

Ptr RIDUduzuvu::timeout(double interval) { return onQueueTimeout(defaultDispatchQueue(), interval); }

// Builds the whole chain at once, one link for each item, each feeding its result to the next.
// Starting from 0 and adding 1, 2 and 3, the links yield 1, 3 and 6. With no items this promise
// itself is returned. Items and reducer are copied into the links, so the caller's list may go
// away.
Ptr RIDUduzuvu::onQueueReduceCombine(const Queue& queue, const std::vector<Value>& items, ReduceWork reducer) {
  Ptr current = shared_from_this();
  for (const auto& item : items) {
    current = current->chainOnQueue(
        queue, [reducer, item](const Value& partial) { return reducer(partial, item); }, nullptr);
  }
  return current;
}

Ptr RIDUduzuvu::reduce(const std::vector<Value>& items, ReduceWork reducer) {
  return onQueueReduceCombine(defaultDispatchQueue(), items, std::move(reducer));
}

// ---- Class level ----

Ptr RIDUduzuvu::onQueueAsync(const Queue& queue, AsyncWork work) {
  // Returns a pending promise at once and runs the work later on the queue. The fulfill block goes
  // through resolveFrom, so the work may hand over another promise, whose outcome is then adopted.
  auto promise = pendingPromise();
  orDefault(queue)->async(dispatchGroup(), [promise, queue, work = std::move(work)] {
    FulfillBlock fulfill = [promise, queue](const Value& value) { resolveFrom(promise, queue, value); };
    RejectBlock reject = [promise](const ErrorPtr& error) { promise->reject(error); };
    work(std::move(fulfill), std::move(reject));
  });
  return promise;
}

Ptr RIDUduzuvu::async(AsyncWork work) { return onQueueAsync(defaultDispatchQueue(), std::move(work)); }

// Like the async form, but the work's return value settles the promise, so there are no blocks to
// call.
Ptr RIDUduzuvu::onQueueDo(const Queue& queue, DoWork work) {
  auto promise = pendingPromise();
  orDefault(queue)->async(dispatchGroup(),
                          [promise, queue, work = std::move(work)] { resolveFrom(promise, queue, work()); });
  return promise;
}

Ptr RIDUduzuvu::do_(DoWork work) { return onQueueDo(defaultDispatchQueue(), std::move(work)); }

Ptr RIDUduzuvu::onQueueAll(const Queue& queue, const std::vector<Value>& items) {
  // With no inputs there would be no observer to bring the count to zero, and the result would
  // stay pending.
  if (items.empty()) return resolvedWith(Value(Value::Array{}));
  return onQueueAsync(queue, [items, queue](FulfillBlock fulfill, RejectBlock reject) {
    std::vector<Ptr> promises;
    promises.reserve(items.size());
    for (const auto& item : items) {
      if (auto promise = asPromise(item)) {
        promises.push_back(std::move(promise));
      } else if (auto error = asError(item)) {
        // An error among the items rejects before any observer is attached, so the remaining items
        // are not looked at.
        reject(error);
        return;
      } else {
        promises.push_back(resolvedWith(item));
      }
    }
    // The values are collected as their fulfilments are observed rather than read back from the
    // inputs, so an input that never settles is not kept alive by the others' observers.
    struct Collected {
      std::mutex mutex;
      Value::Array values;
      size_t remaining;
    };
    auto collected = std::make_shared<Collected>();
    // Sizing the array beforehand lets each observer write to its own index, so the values keep
    // the input order whatever order they arrive in. A promise listed twice fills two slots.
    collected->values.resize(promises.size());
    collected->remaining = promises.size();
    for (size_t index = 0; index < promises.size(); ++index) {
      promises[index]->observeOnQueue(
          queue,
          [collected, index, fulfill](const Value& value) {
            Value::Array values;
            {
              std::lock_guard lock(collected->mutex);
              collected->values[index] = value;
              // Only the last fulfilment gets past this line: with three inputs the count goes 2,
              // 1, 0. A rejected input never lowers it, so the values are not delivered after a
              // rejection.
              if (--collected->remaining > 0) return;
              values = collected->values;
            }
            // The result is settled after the lock is released, so nothing that fulfill sets off
            // runs while the mutex is held.
            fulfill(Value(std::move(values)));
          },
          reject);
    }
  });
}

Ptr RIDUduzuvu::all(const std::vector<Value>& items) { return onQueueAll(defaultDispatchQueue(), items); }

// Waits for the inputs to settle, then fulfils with an array of values and errors if at least one
// fulfilled. If none did, it rejects with the error of the observer that decided, which need not
// be the last in input order.
Ptr RIDUduzuvu::onQueueAny(const Queue& queue, const std::vector<Value>& items) {
  if (items.empty()) return resolvedWith(Value(Value::Array{}));
  return onQueueAsync(queue, [items, queue](FulfillBlock fulfill, RejectBlock reject) {
    // The observers share what they saw; the inputs are held weakly, so that an input that never
    // settles (and that its owner lets go) is freed with its observer instead of being kept alive
    // by a cycle through this state.
    struct Outcome {
      bool known = false;
      bool fulfilled = false;
      Value value;
      ErrorPtr error;
    };
    struct State {
      std::mutex mutex;
      std::vector<std::weak_ptr<RIDUduzuvu>> inputs;
      std::vector<Ptr> settled;  // inputs settled from the start: they hold no observer, so no cycle
      std::vector<Outcome> seen;
    };
    auto state = std::make_shared<State>();
    std::vector<Ptr> promises;
    promises.reserve(items.size());
    for (const auto& item : items) {
      auto promise = asPromise(item);
      promises.push_back(promise ? promise : resolvedWith(item));
      state->inputs.push_back(promises.back());
      if (!promises.back()->isPending()) state->settled.push_back(promises.back());
    }
    // The slots must exist before the first observer is attached, because an observer may run on
    // another thread while the loop below is still attaching the rest.
    state->seen.resize(promises.size());
    // Decides from the inputs' states, so the first observer to run once none is pending
    // decides; combined holds values and errors in input order. An input whose observer has not
    // run yet and that is gone counts as pending: its observer is still to come.
    auto decide = [state, fulfill, reject](size_t index, bool fulfilment, const Value& value, const ErrorPtr& error) {
      Value::Array combined;
      bool anyFulfilled = fulfilment;
      {
        std::lock_guard lock(state->mutex);
        state->seen[index] = Outcome{true, fulfilment, value, error};
        combined.reserve(state->seen.size());
        for (size_t i = 0; i < state->seen.size(); ++i) {
          Outcome outcome = state->seen[i];
          if (!outcome.known) {
            auto promise = state->inputs[i].lock();
            // One input still pending ends this call without a result; its own observer will come
            // here again later.
            if (!promise || promise->isPending()) return;
            // An input can be settled while its observer is still queued. If the first holds 1 and
            // the second is rejected, the first observer reads the second's error here and fulfils
            // with both. The second observer then repeats the call on a settled promise.
            outcome = Outcome{true, promise->isFulfilled(), promise->value(), promise->error()};
          }
          if (outcome.fulfilled) {
            anyFulfilled = true;
            combined.push_back(outcome.value);
          } else {
            combined.push_back(errorValue(outcome.error));
          }
        }
      }
      if (anyFulfilled) {
        fulfill(Value(std::move(combined)));
      } else {
        // Reached only when no input fulfilled, so this observer was itself called with a
        // rejection and error is its error.
        reject(error);
      }
    };
    for (size_t i = 0; i < promises.size(); ++i) {
      promises[i]->observeOnQueue(
          queue, [decide, i](const Value& value) { decide(i, true, value, nullptr); },
          [decide, i](const ErrorPtr& error) { decide(i, false, Value(), error); });
    }
  });
}

Ptr RIDUduzuvu::any(const std::vector<Value>& items) { return onQueueAny(defaultDispatchQueue(), items); }

// The first outcome among the inputs wins. A plain value or an error in the list wins over the
// promises, even those before it that have already settled, because the list is scanned before
// anything is observed. An empty list attaches no observer and leaves the result pending.
Ptr RIDUduzuvu::onQueueRace(const Queue& queue, const std::vector<Value>& items) {
  return onQueueAsync(queue, [items, queue](FulfillBlock fulfill, RejectBlock reject) {
    std::vector<Ptr> promises;
    promises.reserve(items.size());
    for (const auto& item : items) {
      auto promise = asPromise(item);
      if (!promise) {
        fulfill(item);  // a plain value fulfils, an error rejects
        return;
      }
      promises.push_back(std::move(promise));
    }
    for (const auto& promise : promises) promise->observeOnQueue(queue, fulfill, reject);
  });
}

Ptr RIDUduzuvu::race(const std::vector<Value>& items) { return onQueueRace(defaultDispatchQueue(), items); }

Ptr RIDUduzuvu::onQueueAttemptsDelayConditionRetry(const Queue& queue, int64_t count, double delay,
                                                   RetryCondition condition, RetryWork work) {
  // The queue is replaced by the default here because attempt calls asyncAfter on it directly.
  auto state = std::make_shared<RetryState>(
      RetryState{orDefault(queue), delay, std::move(condition), std::move(work), pendingPromise()});
  auto promise = state->promise;
  attempt(state, count);
  return promise;
}

Ptr RIDUduzuvu::attemptsDelayConditionRetry(int64_t count, double delay, RetryCondition condition, RetryWork work) {
  return onQueueAttemptsDelayConditionRetry(defaultDispatchQueue(), count, delay, std::move(condition),
                                            std::move(work));
}

// Waits one second between runs and, having no condition, retries after any error.
Ptr RIDUduzuvu::onQueueAttemptsRetry(const Queue& queue, int64_t count, RetryWork work) {
  return onQueueAttemptsDelayConditionRetry(queue, count, 1.0, nullptr, std::move(work));
}

Ptr RIDUduzuvu::attemptsRetry(int64_t count, RetryWork work) {
  return onQueueAttemptsRetry(defaultDispatchQueue(), count, std::move(work));
}

// One retry means the work runs at most twice.
Ptr RIDUduzuvu::onQueueRetry(const Queue& queue, RetryWork work) {
  return onQueueAttemptsRetry(queue, 1, std::move(work));
}

Ptr RIDUduzuvu::retry(RetryWork work) { return onQueueRetry(defaultDispatchQueue(), std::move(work)); }

// ---- Await ----

Value RIDUduzuvuAwait(const RIDUduzuvu::Ptr& promise, RIDUduzuvu::ErrorPtr* error) {
  // A null promise is refused before anything waits.
  if (!promise) throw Exception(kInvalidArgumentException, "RIDUduzuvuAwait needs a promise");
  struct Outcome {
    DispatchSemaphore settled{0};
    Value value;
    ErrorPtr error;
  };
  // Shared rather than kept on the stack: the waiting thread can wake and return while the handler
  // is still inside signal, and the handler's own reference keeps the semaphore alive until then.
  auto outcome = std::make_shared<Outcome>();
  promise->chainOnQueue(
      awaitQueue(),
      [outcome](const Value& value) {
        // The outcome is stored before the signal, so the woken thread reads it complete.
        outcome->value = value;
        outcome->settled.signal();
        return value;
      },
      [outcome](const ErrorPtr& failure) {
        outcome->error = failure;
        outcome->settled.signal();
        return RIDUduzuvu::errorValue(failure);
      });
  // Waits without a limit. The promise must be able to settle without the blocked thread or its
  // serial queue, or this never returns.
  outcome->settled.wait();
  // On success this writes a null error over whatever the caller had there. On rejection the
  // returned value is a default one, so the error is what tells the two apart.
  if (error) *error = outcome->error;
  return outcome->value;
}
