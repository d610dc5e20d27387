// Typed operations on several promises, retry, await and the completion-handler wrappers.
//
//   Promises::all(std::vector<Promise<void>>{a, b}).then([] { ... });
//   Promises::all(count, name)                  // Promise<std::tuple<int, std::string>>
//   Promises::any(first, second)                // Promise<std::tuple<Maybe<A>, Maybe<B>>>
//   Promises::retry(2, 0.5, nullptr, [] { return fetch(); });
//   int n = Promises::await(count);             // blocks; throws the Error of a rejection
//   Promises::wrapValueOrError<Data>([](auto handler) { read(path, handler); });
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/foundation/promises/Maybe.h"
#include "sdk/foundation/promises/Promise.h"

class Promises {
 public:
  using Queue = RIDUduzuvu::Queue;
  using RetryCondition = std::function<bool(int64_t remainingAttempts, const Error& error)>;

  // Fulfilled with every value in input order once all are fulfilled; rejected by the first
  // rejection. An empty list is fulfilled at once with an empty list.
  template <class T>
  static Promise<std::vector<PromiseStorage<T>>> all(const Queue& queue, const std::vector<Promise<T>>& promises) {
    return Promise<std::vector<PromiseStorage<T>>>(RIDUduzuvu::onQueueAll(queue, objects(promises)));
  }
  template <class T> static Promise<std::vector<PromiseStorage<T>>> all(const std::vector<Promise<T>>& promises) {
    return all(RIDUduzuvu::defaultDispatchQueue(), promises);
  }
  // Promises of different types give a promise of a tuple of their values.
  template <class A, class B, class... Rest>
  static auto all(const Queue& queue, const Promise<A>& first, const Promise<B>& second, const Promise<Rest>&... rest) {
    using Tuple = std::tuple<PromiseStorage<A>, PromiseStorage<B>, PromiseStorage<Rest>...>;
    return Promise<Tuple>(
        RIDUduzuvu::onQueueAll(queue, {Value::object(first.objCPromise()), Value::object(second.objCPromise()),
                                       Value::object(rest.objCPromise())...}));
  }
  template <class A, class B, class... Rest>
  static auto all(const Promise<A>& first, const Promise<B>& second, const Promise<Rest>&... rest) {
    return all(RIDUduzuvu::defaultDispatchQueue(), first, second, rest...);
  }

  // Once none is pending: the outcome of each in input order if any fulfilled, else rejected.
  template <class T>
  static Promise<std::vector<Maybe<T>>> any(const Queue& queue, const std::vector<Promise<T>>& promises) {
    auto combined = RIDUduzuvu::onQueueAny(queue, objects(promises))->onQueueThen(queue, [](const Value& array) {
      std::vector<Maybe<T>> outcomes;
      outcomes.reserve(array.asArray().size());
      for (const auto& element : array.asArray()) outcomes.push_back(maybe<T>(element));
      return PromiseValueTraits<std::vector<Maybe<T>>>::toObject(outcomes);
    });
    return Promise<std::vector<Maybe<T>>>(combined);
  }
  template <class T> static Promise<std::vector<Maybe<T>>> any(const std::vector<Promise<T>>& promises) {
    return any(RIDUduzuvu::defaultDispatchQueue(), promises);
  }
  template <class A, class B, class... Rest>
  static auto any(const Queue& queue, const Promise<A>& first, const Promise<B>& second, const Promise<Rest>&... rest) {
    using Tuple = std::tuple<Maybe<A>, Maybe<B>, Maybe<Rest>...>;
    auto combined =
        RIDUduzuvu::onQueueAny(queue, {Value::object(first.objCPromise()), Value::object(second.objCPromise()),
                                       Value::object(rest.objCPromise())...})
            ->onQueueThen(queue, [](const Value& array) {
              auto outcomes = [&]<size_t... I>(std::index_sequence<I...>) {
                return Tuple{maybe<typename std::tuple_element_t<I, Tuple>::ValueType>(array.asArray()[I])...};
              }
              (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
              return PromiseValueTraits<Tuple>::toObject(outcomes);
            });
    return Promise<Tuple>(combined);
  }
  template <class A, class B, class... Rest>
  static auto any(const Promise<A>& first, const Promise<B>& second, const Promise<Rest>&... rest) {
    return any(RIDUduzuvu::defaultDispatchQueue(), first, second, rest...);
  }

  // Settles as the first of them to settle; an empty list never settles.
  template <class T> static Promise<T> race(const Queue& queue, const std::vector<Promise<T>>& promises) {
    return Promise<T>(RIDUduzuvu::onQueueRace(queue, objects(promises)));
  }
  template <class T> static Promise<T> race(const std::vector<Promise<T>>& promises) {
    return race(RIDUduzuvu::defaultDispatchQueue(), promises);
  }

  // work() returns a Promise; while it fails, it runs again delay seconds later, at most
  // attempts more times, as long as condition(remaining attempts, error) agrees.
  template <class F>
  static auto retry(const Queue& queue, int64_t attempts, double delay, RetryCondition condition, F work) {
    using P = std::invoke_result_t<F&>;
    RIDUduzuvu::RetryCondition objectCondition;
    if (condition) {
      objectCondition = [condition = std::move(condition)](int64_t remaining, const RIDUduzuvu::ErrorPtr& error) {
        return condition(remaining, *error);
      };
    }
    return P(RIDUduzuvu::onQueueAttemptsDelayConditionRetry(
        queue, attempts, delay, std::move(objectCondition), [work = std::move(work)]() mutable {
          return promise_detail::guarded([&] { return Value::object(work().objCPromise()); });
        }));
  }
  template <class F> static auto retry(int64_t attempts, double delay, RetryCondition condition, F work) {
    return retry(RIDUduzuvu::defaultDispatchQueue(), attempts, delay, std::move(condition), std::move(work));
  }
  // One retry, one second after the first failure.
  template <class F> static auto retry(F work) { return retry(1, 1.0, nullptr, std::move(work)); }

  // Blocks the calling thread until promise settles; returns its value or throws its Error.
  template <class T> static T await(const Promise<T>& promise) {
    RIDUduzuvu::ErrorPtr error;
    Value value = RIDUduzuvuAwait(promise.objCPromise(), &error);
    if (error) throw Error(*error);
    if constexpr (!std::is_void_v<T>) return PromiseValueTraits<T>::fromObject(value);
  }

  // Completion-handler wrappers: work receives a handler whose first call settles the promise;
  // work runs later as a task on the queue and may throw an Error, which rejects.

  // handler(value): fulfilled with the value (an optional T may be empty).
  template <class T, class W> static Promise<T> wrap(const Queue& queue, W work) {
    return Promise<T>::async(queue, [work = std::move(work)](auto fulfill, auto) mutable {
      work(std::function<void(T)>([fulfill](T value) { fulfill(value); }));
    });
  }
  template <class T, class W> static Promise<T> wrap(W work) {
    return wrap<T>(RIDUduzuvu::defaultDispatchQueue(), std::move(work));
  }

  // handler(value, error): rejected when the error is present, else fulfilled with the value.
  template <class T, class W> static Promise<T> wrapValueOrError(const Queue& queue, W work) {
    return Promise<T>::async(queue, [work = std::move(work)](auto fulfill, auto reject) mutable {
      work(std::function<void(T, std::optional<Error>)>([fulfill, reject](T value, std::optional<Error> error) {
        if (error) {
          reject(*error);
        } else {
          fulfill(value);
        }
      }));
    });
  }
  template <class T, class W> static Promise<T> wrapValueOrError(W work) {
    return wrapValueOrError<T>(RIDUduzuvu::defaultDispatchQueue(), std::move(work));
  }

  // handler(error, value): rejected when the error is present, else fulfilled with the value.
  template <class T, class W> static Promise<T> wrapErrorOrValue(const Queue& queue, W work) {
    return Promise<T>::async(queue, [work = std::move(work)](auto fulfill, auto reject) mutable {
      work(std::function<void(std::optional<Error>, T)>([fulfill, reject](std::optional<Error> error, T value) {
        if (error) {
          reject(*error);
        } else {
          fulfill(value);
        }
      }));
    });
  }
  template <class T, class W> static Promise<T> wrapErrorOrValue(W work) {
    return wrapErrorOrValue<T>(RIDUduzuvu::defaultDispatchQueue(), std::move(work));
  }

  // handler(first, second, error): rejected when the error is present, else fulfilled with the pair.
  template <class A, class B, class W>
  static Promise<std::tuple<std::optional<A>, std::optional<B>>> wrapPairOrError(const Queue& queue, W work) {
    using Pair = std::tuple<std::optional<A>, std::optional<B>>;
    return Promise<Pair>::async(queue, [work = std::move(work)](auto fulfill, auto reject) mutable {
      work(std::function<void(std::optional<A>, std::optional<B>, std::optional<Error>)>(
          [fulfill, reject](std::optional<A> first, std::optional<B> second, std::optional<Error> error) {
            if (error) {
              reject(*error);
            } else {
              fulfill(Pair(std::move(first), std::move(second)));
            }
          }));
    });
  }
  template <class A, class B, class W>
  static Promise<std::tuple<std::optional<A>, std::optional<B>>> wrapPairOrError(W work) {
    return wrapPairOrError<A, B>(RIDUduzuvu::defaultDispatchQueue(), std::move(work));
  }

 private:
  template <class T> static std::vector<Value> objects(const std::vector<Promise<T>>& promises) {
    std::vector<Value> result;
    result.reserve(promises.size());
    for (const auto& promise : promises) result.push_back(Value::object(promise.objCPromise()));
    return result;
  }

  // An element of the combined array of any: the error object itself, or the converted value.
  template <class T> static Maybe<T> maybe(const Value& element) {
    if (auto error = RIDUduzuvu::asError(element)) return Maybe<T>::fromError(*error);
    return Maybe<T>::fromValue(PromiseValueTraits<PromiseStorage<T>>::fromObject(element));
  }
};
