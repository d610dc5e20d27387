// Completion-handler wrappers: a promise resolved by the handler that an operation calls back.
#include <atomic>
#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

namespace {

using Ptr = RIDUduzuvu::Ptr;
using ErrorPtr = RIDUduzuvu::ErrorPtr;
using Queue = RIDUduzuvu::Queue;
using FulfillBlock = RIDUduzuvu::FulfillBlock;
using RejectBlock = RIDUduzuvu::RejectBlock;

// Runs work with the handler that makeHandler builds from the async work's fulfill and reject.
// Only the handler's first call counts, also when it hands over a promise that settles later.
template <class Handler, class MakeHandler>
Ptr wrap(const Queue& queue, std::function<void(Handler)> work, MakeHandler makeHandler) {
  // The work starts on the queue through the async form, so its fulfill block also adopts a
  // promise handed to the handler. If the operation never calls its handler, the result stays
  // pending.
  return RIDUduzuvu::onQueueAsync(queue,
                                  [work = std::move(work), makeHandler](FulfillBlock fulfill, RejectBlock reject) {
                                    // The flag is shared because the handler may be copied, and
                                    // all copies must count as one.
                                    auto called = std::make_shared<std::atomic<bool>>(false);
                                    auto handler = makeHandler(std::move(fulfill), std::move(reject));
                                    work(Handler([called, handler](auto&&... arguments) {
                                      // The exchange lets one call through even when two threads
                                      // call at once. The promise's own first outcome would not be
                                      // enough: if the first call hands over a pending promise,
                                      // the result is still pending, and a second call with 3
                                      // would otherwise settle it.
                                      if (!called->exchange(true)) handler(arguments...);
                                    }));
                                  });
}

// Rejects with error when there is one, else fulfils with value.
void settle(const FulfillBlock& fulfill, const RejectBlock& reject, const ErrorPtr& error, const Value& value) {
  // The error is looked at first, so a value delivered along with an error is dropped.
  if (error) {
    reject(error);
  } else {
    fulfill(value);
  }
}

}  // namespace

// For operations that report only that they are done. The promise is fulfilled with an empty
// value, and the handler has no way to reject it.
Ptr RIDUduzuvu::onQueueWrapCompletion(const Queue& queue, std::function<void(Completion)> work) {
  return wrap(queue, std::move(work),
              [](FulfillBlock fulfill, RejectBlock) { return [fulfill] { fulfill(Value()); }; });
}

// The forms without a queue differ from their counterparts only in passing the default queue.
Ptr RIDUduzuvu::wrapCompletion(std::function<void(Completion)> work) {
  return onQueueWrapCompletion(defaultDispatchQueue(), std::move(work));
}

// There is no error argument, but the object goes through the async fulfill block: an error passed
// as the object rejects, and a promise passed as the object is followed to its outcome.
Ptr RIDUduzuvu::onQueueWrapObjectCompletion(const Queue& queue, std::function<void(ObjectCompletion)> work) {
  return wrap(queue, std::move(work),
              [](FulfillBlock fulfill, RejectBlock) { return [fulfill](const Value& object) { fulfill(object); }; });
}

Ptr RIDUduzuvu::wrapObjectCompletion(std::function<void(ObjectCompletion)> work) {
  return onQueueWrapObjectCompletion(defaultDispatchQueue(), std::move(work));
}

// A null error means success, and as there is no result to deliver, the promise is fulfilled with
// an empty value.
Ptr RIDUduzuvu::onQueueWrapErrorCompletion(const Queue& queue, std::function<void(ErrorCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    return [fulfill, reject](const ErrorPtr& error) { settle(fulfill, reject, error, Value()); };
  });
}

Ptr RIDUduzuvu::wrapErrorCompletion(std::function<void(ErrorCompletion)> work) {
  return onQueueWrapErrorCompletion(defaultDispatchQueue(), std::move(work));
}

// A null error means success even when the object is null too; the promise is then fulfilled with
// that null.
Ptr RIDUduzuvu::onQueueWrapObjectOrErrorCompletion(const Queue& queue,
                                                   std::function<void(ObjectOrErrorCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    return [fulfill, reject](const Value& object, const ErrorPtr& error) { settle(fulfill, reject, error, object); };
  });
}

Ptr RIDUduzuvu::wrapObjectOrErrorCompletion(std::function<void(ObjectOrErrorCompletion)> work) {
  return onQueueWrapObjectOrErrorCompletion(defaultDispatchQueue(), std::move(work));
}

// Takes its arguments in the opposite order to the object-or-error form and swaps them back for
// settle, so the two resolve alike.
Ptr RIDUduzuvu::onQueueWrapErrorOrObjectCompletion(const Queue& queue,
                                                   std::function<void(ErrorOrObjectCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    return [fulfill, reject](const ErrorPtr& error, const Value& object) { settle(fulfill, reject, error, object); };
  });
}

Ptr RIDUduzuvu::wrapErrorOrObjectCompletion(std::function<void(ErrorOrObjectCompletion)> work) {
  return onQueueWrapErrorOrObjectCompletion(defaultDispatchQueue(), std::move(work));
}

// Delivers both objects as one array, the first at index 0 and the second at index 1.
Ptr RIDUduzuvu::onQueueWrap2ObjectsOrErrorCompletion(const Queue& queue,
                                                     std::function<void(TwoObjectsOrErrorCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    // A null value stays null in the array: Value arrays hold null elements, so null is the
    // placeholder object here.
    return [fulfill, reject](const Value& first, const Value& second, const ErrorPtr& error) {
      // The array is built before settle looks at the error, and is discarded when there is one.
      settle(fulfill, reject, error, Value(Value::Array{first, second}));
    };
  });
}

Ptr RIDUduzuvu::wrap2ObjectsOrErrorCompletion(std::function<void(TwoObjectsOrErrorCompletion)> work) {
  return onQueueWrap2ObjectsOrErrorCompletion(defaultDispatchQueue(), std::move(work));
}

// False is an ordinary result here: it fulfils the promise with false and does not reject it.
Ptr RIDUduzuvu::onQueueWrapBoolCompletion(const Queue& queue, std::function<void(BoolCompletion)> work) {
  return wrap(queue, std::move(work),
              [](FulfillBlock fulfill, RejectBlock) { return [fulfill](bool value) { fulfill(Value(value)); }; });
}

Ptr RIDUduzuvu::wrapBoolCompletion(std::function<void(BoolCompletion)> work) {
  return onQueueWrapBoolCompletion(defaultDispatchQueue(), std::move(work));
}

// The error alone decides, not the flag: false with a null error fulfils with false, while true
// with an error rejects.
Ptr RIDUduzuvu::onQueueWrapBoolOrErrorCompletion(const Queue& queue, std::function<void(BoolOrErrorCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    return [fulfill, reject](bool value, const ErrorPtr& error) { settle(fulfill, reject, error, Value(value)); };
  });
}

Ptr RIDUduzuvu::wrapBoolOrErrorCompletion(std::function<void(BoolOrErrorCompletion)> work) {
  return onQueueWrapBoolOrErrorCompletion(defaultDispatchQueue(), std::move(work));
}

// Zero and negative numbers are ordinary results and fulfil the promise.
Ptr RIDUduzuvu::onQueueWrapIntegerCompletion(const Queue& queue, std::function<void(IntegerCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock) {
    // On some platforms int64_t is long and on others long long. The cast gives Value the same
    // argument type on all of them.
    return [fulfill](int64_t value) { fulfill(Value(static_cast<long long>(value))); };
  });
}

Ptr RIDUduzuvu::wrapIntegerCompletion(std::function<void(IntegerCompletion)> work) {
  return onQueueWrapIntegerCompletion(defaultDispatchQueue(), std::move(work));
}

// The number is passed on only when the error is null, so a 0 that accompanies an error is not
// mistaken for a result.
Ptr RIDUduzuvu::onQueueWrapIntegerOrErrorCompletion(const Queue& queue,
                                                    std::function<void(IntegerOrErrorCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    return [fulfill, reject](int64_t value, const ErrorPtr& error) {
      // The same cast as in the form without an error, so both deliver the number as the same kind
      // of value.
      settle(fulfill, reject, error, Value(static_cast<long long>(value)));
    };
  });
}

Ptr RIDUduzuvu::wrapIntegerOrErrorCompletion(std::function<void(IntegerOrErrorCompletion)> work) {
  return onQueueWrapIntegerOrErrorCompletion(defaultDispatchQueue(), std::move(work));
}

// The number is passed on unchecked, so a NaN or an infinity also fulfils the promise.
Ptr RIDUduzuvu::onQueueWrapDoubleCompletion(const Queue& queue, std::function<void(DoubleCompletion)> work) {
  return wrap(queue, std::move(work),
              [](FulfillBlock fulfill, RejectBlock) { return [fulfill](double value) { fulfill(Value(value)); }; });
}

Ptr RIDUduzuvu::wrapDoubleCompletion(std::function<void(DoubleCompletion)> work) {
  return onQueueWrapDoubleCompletion(defaultDispatchQueue(), std::move(work));
}

// As in the integer form, the number does not signal failure: 0.0 with a null error fulfils with
// 0.0, and any number with an error is dropped.
Ptr RIDUduzuvu::onQueueWrapDoubleOrErrorCompletion(const Queue& queue,
                                                   std::function<void(DoubleOrErrorCompletion)> work) {
  return wrap(queue, std::move(work), [](FulfillBlock fulfill, RejectBlock reject) {
    return [fulfill, reject](double value, const ErrorPtr& error) { settle(fulfill, reject, error, Value(value)); };
  });
}

Ptr RIDUduzuvu::wrapDoubleOrErrorCompletion(std::function<void(DoubleOrErrorCompletion)> work) {
  return onQueueWrapDoubleOrErrorCompletion(defaultDispatchQueue(), std::move(work));
}
