// A promise whose value has a static type, over one dynamically typed RIDUduzuvu.
//
//   auto ready = Promise<void>::pending();
//   auto count = Promise<int>::async([](auto fulfill, auto reject) { fulfill(3); });
//   count.then([](int n) { return std::to_string(n); })        // Promise<std::string>
//        .then([](const std::string& s) { ... })               // same value passed on
//        .catch_([](const Error& e) { ... });
//   ready.fulfill();
//
// It schedules nothing of its own: every operation is the matching RIDUduzuvu operation with the
// values converted by PromiseValueTraits. Callbacks may throw an Error (or a PromiseError), which
// rejects the promise they produce, and may return a Promise, which is adopted. The library's own
// errors reach typed callers as errors equal to PromiseError::timedOut / validationFailure
// (promiseErrorFromError tells them apart); every other error comes up as itself.
// A Promise is a cheap handle: copies share the one RIDUduzuvu, which its observers keep alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "sdk/foundation/promises/PromiseError.h"
#include "sdk/foundation/promises/PromiseValueTraits.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

template <class T> class Promise;

namespace promise_detail {

template <class T> struct IsPromise : std::false_type {};
template <class T> struct IsPromise<Promise<T>> : std::true_type {};

// Calls f with the value, or with nothing when f takes nothing (promises of nothing).
template <class F, class S> decltype(auto) invokeWithValue(F& f, const S& value) {
  if constexpr (std::is_invocable_v<F&, const S&>) {
    return f(value);
  } else {
    return f();
  }
}

template <class F, class S>
using ValueCallResult = std::decay_t<decltype(invokeWithValue(std::declval<F&>(), std::declval<const S&>()))>;

// The object form of a callback's result: a promise is handed over to be adopted.
template <class R> Value resultObject(const R& result) {
  if constexpr (IsPromise<R>::value) {
    return Value::object(result.objCPromise());
  } else if constexpr (std::is_same_v<R, std::shared_ptr<RIDUduzuvu>>) {
    return Value::object(result);
  } else {
    return PromiseValueTraits<R>::toObject(result);
  }
}

// Runs body; an Error or PromiseError thrown from it becomes the error object it returns.
template <class Body> Value guarded(Body&& body) {
  try {
    return body();
  } catch (const Error& error) { return RIDUduzuvu::errorValue(error); } catch (PromiseError failure) {
    return RIDUduzuvu::errorValue(promiseErrorAsError(failure));
  }
}

// The value type of the promise a callback result gives: Promise<U> gives U, R gives R.
template <class R> struct ResultValue { using type = R; };
template <class U> struct ResultValue<Promise<U>> { using type = U; };

}  // namespace promise_detail

template <class T> class Promise {
 public:
  using ValueType = T;
  using Stored = PromiseStorage<T>;
  using Queue = RIDUduzuvu::Queue;

  // Resolves the promise of Promise::async with a value (a promise of nothing takes none).
  class Fulfill {
   public:
    explicit Fulfill(RIDUduzuvu::FulfillBlock block) : block_(std::move(block)) {}
    void operator()(const Stored& value) const { block_(PromiseValueTraits<Stored>::toObject(value)); }
    void operator()() const requires std::is_void_v<T> { block_(Value()); }

   private:
    RIDUduzuvu::FulfillBlock block_;
  };

  // Rejects the promise of Promise::async.
  class Reject {
   public:
    explicit Reject(RIDUduzuvu::RejectBlock block) : block_(std::move(block)) {}
    void operator()(const Error& error) const { block_(std::make_shared<Error>(error)); }
    void operator()(PromiseError failure) const { (*this)(promiseErrorAsError(failure)); }

   private:
    RIDUduzuvu::RejectBlock block_;
  };

  // Wraps objCPromise, which must not be null.
  explicit Promise(RIDUduzuvu::Ptr objCPromise) : objCPromise_(std::move(objCPromise)) {
    if (!objCPromise_) throw Exception(kInvalidArgumentException, "a Promise needs an RIDUduzuvu");
  }

  static Promise pending() { return Promise(RIDUduzuvu::pendingPromise()); }

  // Runs work now, on the calling thread: its result (a value, an Error, a Promise or an
  // RIDUduzuvu) or the error it throws settles the promise.
  template <class F> static Promise withResolution(F work) {
    Value result = promise_detail::guarded([&] {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        return Value();
      } else {
        return promise_detail::resultObject(work());
      }
    });
    if (auto existing = RIDUduzuvu::asPromise(result)) return Promise(existing);
    return Promise(RIDUduzuvu::resolvedWith(result));
  }

  static Promise withError(const Error& error) {
    return Promise(RIDUduzuvu::resolvedWith(RIDUduzuvu::errorValue(error)));
  }

  // work(Fulfill, Reject) runs later as a task on queue; throwing an Error rejects.
  template <class F> static Promise async(const Queue& queue, F work) {
    return Promise(RIDUduzuvu::onQueueAsync(
        queue, [work = std::move(work)](RIDUduzuvu::FulfillBlock fulfill, RIDUduzuvu::RejectBlock reject) mutable {
          Value thrown = promise_detail::guarded([&] {
            work(Fulfill(fulfill), Reject(reject));
            return Value();
          });
          if (auto error = RIDUduzuvu::asError(thrown)) reject(error);
        }));
  }
  template <class F> static Promise async(F work) { return async(defaultDispatchQueue(), std::move(work)); }

  // work runs later as a task on queue and returns the value or a Promise, or throws.
  template <class F> static Promise do_(const Queue& queue, F work) {
    return Promise(RIDUduzuvu::onQueueDo(queue, [work = std::move(work)]() mutable {
      return promise_detail::guarded([&] {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          work();
          return Value();
        } else {
          return promise_detail::resultObject(work());
        }
      });
    }));
  }
  template <class F> static Promise do_(F work) { return do_(defaultDispatchQueue(), std::move(work)); }

  void fulfill(const Stored& value) const { objCPromise_->fulfill(PromiseValueTraits<Stored>::toObject(value)); }
  void fulfill() const requires std::is_void_v<T> { objCPromise_->fulfill(Value()); }
  // Goes through fulfill of the promise underneath, which rejects on an error.
  void reject(const Error& error) const { objCPromise_->fulfill(RIDUduzuvu::errorValue(error)); }
  void reject(PromiseError failure) const { reject(promiseErrorAsError(failure)); }

  bool isPending() const { return objCPromise_->isPending(); }
  bool isFulfilled() const { return objCPromise_->isFulfilled(); }
  bool isRejected() const { return objCPromise_->isRejected(); }
  // Absent unless fulfilled.
  std::optional<Stored> value() const {
    if (!objCPromise_->isFulfilled()) return std::nullopt;
    return PromiseValueTraits<Stored>::fromObject(objCPromise_->value());
  }
  // Absent unless rejected.
  std::optional<Error> error() const {
    auto error = objCPromise_->error();
    if (!error) return std::nullopt;
    return *error;
  }

  const RIDUduzuvu::Ptr& objCPromise() const { return objCPromise_; }
  const RIDUduzuvu::Ptr& asObjCPromise() const { return objCPromise_; }

  // "Fulfilled: <value>" ("nil" for nothing), "Rejected: <error>" or "Pending: <type name>".
  std::string description() const {
    if (auto failure = objCPromise_->error()) return "Rejected: " + failure->description();
    if (objCPromise_->isFulfilled()) {
      Value object = objCPromise_->value();
      return "Fulfilled: " + (object.isNull() ? std::string("nil") : object.description());
    }
    return "Pending: " + PromiseValueTraits<Stored>::typeName();
  }

  static Queue defaultDispatchQueue() { return RIDUduzuvu::defaultDispatchQueue(); }
  static void setDefaultDispatchQueue(Queue queue) { RIDUduzuvu::setDefaultDispatchQueue(std::move(queue)); }

  // work(value) returns a new value (Promise<R>), a Promise to adopt (that Promise's type), or
  // nothing (the same value passed on, Promise<T>).
  template <class F> auto then(const Queue& queue, F work) const {
    using R = promise_detail::ValueCallResult<F, Stored>;
    auto object = objCPromise_->onQueueThen(queue, [work = std::move(work)](const Value& value) mutable {
      return promise_detail::guarded([&] {
        Stored typed = PromiseValueTraits<Stored>::fromObject(value);
        if constexpr (std::is_void_v<R>) {
          promise_detail::invokeWithValue(work, typed);
          return value;
        } else {
          return promise_detail::resultObject(promise_detail::invokeWithValue(work, typed));
        }
      });
    });
    if constexpr (std::is_void_v<R>) {
      return Promise<T>(object);
    } else {
      return Promise<typename promise_detail::ResultValue<R>::type>(object);
    }
  }
  template <class F> auto then(F work) const { return then(defaultDispatchQueue(), std::move(work)); }

  // reject(error) runs on a rejection, which is passed on.
  template <class F> Promise catch_(const Queue& queue, F reject) const {
    return Promise(
        objCPromise_->onQueueCatch(queue, [reject = std::move(reject)](const RIDUduzuvu::ErrorPtr& error) mutable {
          reject(static_cast<const Error&>(*error));
        }));
  }
  template <class F> Promise catch_(F reject) const { return catch_(defaultDispatchQueue(), std::move(reject)); }

  // recovery(error) replaces a rejection with a value or a Promise (or throws).
  template <class F> Promise recover(const Queue& queue, F recovery) const {
    return Promise(objCPromise_->onQueueRecover(
        queue, [recovery = std::move(recovery)](const RIDUduzuvu::ErrorPtr& error) mutable {
          return promise_detail::guarded([&] {
            const Error& failure = *error;
            if constexpr (std::is_void_v<std::invoke_result_t<F&, const Error&>>) {
              recovery(failure);
              return Value();
            } else {
              return promise_detail::resultObject(recovery(failure));
            }
          });
        }));
  }
  template <class F> Promise recover(F recovery) const { return recover(defaultDispatchQueue(), std::move(recovery)); }

  template <class F> Promise always(const Queue& queue, F work) const {
    return Promise(objCPromise_->onQueueAlways(queue, std::move(work)));
  }
  template <class F> Promise always(F work) const { return always(defaultDispatchQueue(), std::move(work)); }

  // Rejects with PromiseError::validationFailure unless predicate(value) holds.
  template <class F> Promise validate(const Queue& queue, F predicate) const {
    return Promise(objCPromise_->onQueueValidate(queue, [predicate = std::move(predicate)](const Value& value) mutable {
      return static_cast<bool>(
          promise_detail::invokeWithValue(predicate, PromiseValueTraits<Stored>::fromObject(value)));
    }));
  }
  template <class F> Promise validate(F predicate) const {
    return validate(defaultDispatchQueue(), std::move(predicate));
  }

  Promise delay(const Queue& queue, double interval) const {
    return Promise(objCPromise_->onQueueDelay(queue, interval));
  }
  Promise delay(double interval) const { return delay(defaultDispatchQueue(), interval); }

  // Rejects with PromiseError::timedOut unless settled within interval seconds.
  Promise timeout(const Queue& queue, double interval) const {
    return Promise(objCPromise_->onQueueTimeout(queue, interval));
  }
  Promise timeout(double interval) const { return timeout(defaultDispatchQueue(), interval); }

  // Starting from this promise, each item adds a then step (on the default queue) returning the
  // Promise that combine(current value, item) gives.
  template <class Items, class F> Promise reduce(const Items& items, F combine) const {
    Promise current = *this;
    for (const auto& item : items) {
      current =
          current.then([combine, item](const Stored& partial) mutable { return Promise(combine(partial, item)); });
    }
    return current;
  }

 private:
  RIDUduzuvu::Ptr objCPromise_;
};
