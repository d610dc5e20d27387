// The promise object: states, resolution, observation, chaining and the class-wide state.
#include "sdk/foundation/promises/RIDUduzuvu.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"

namespace {

// The class-wide state is never destroyed: promises may still resolve or go away on worker
// threads while the process exits.
std::mutex& classLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

RIDUduzuvu::Queue& defaultQueueSlot() {
  // The returned reference is unguarded, so both callers hold classLock() while they copy from it
  // or assign to it. The main queue stays in place until the first replacement.
  static auto* queue = new RIDUduzuvu::Queue(DispatchQueue::main());
  return *queue;
}

// Submits one callback through the class group, so the group stays non-empty until it has run.
void submit(const RIDUduzuvu::Queue& queue, std::function<void()> task) {
  // When queue is null, the conditional yields a temporary copy whose lifetime this reference
  // extends to the end of the call. The default is looked up at submission, so a later
  // setDefaultDispatchQueue also affects observers already waiting on a pending promise.
  const auto& target = queue ? queue : RIDUduzuvu::defaultDispatchQueue();
  target->async(RIDUduzuvu::dispatchGroup(), std::move(task));
}

}  // namespace

// This enter is balanced by exactly one leave: in resolve() when the promise settles, or in the
// destructor when it never does.
RIDUduzuvu::RIDUduzuvu(Token) { dispatchGroup()->enter(); }

// A promise born settled never enters the group. Its state is never kPending after this, so
// neither resolve() nor the destructor leaves for it.
RIDUduzuvu::RIDUduzuvu(Token, const Value& resolution) {
  if (auto error = asError(resolution)) {
    state_ = kRejected;
    error_ = std::move(error);
  } else {
    state_ = kFulfilled;
    value_ = resolution;
  }
}

RIDUduzuvu::~RIDUduzuvu() {
  // An unresolved promise that nobody can resolve any more must not keep the group busy.
  if (state_ == kPending) dispatchGroup()->leave();
}

Value RIDUduzuvu::errorValue(const Error& error) { return Value::object(std::make_shared<Error>(error)); }

Value RIDUduzuvu::errorValue(ErrorPtr error) { return Value::object(std::move(error)); }

RIDUduzuvu::ErrorPtr RIDUduzuvu::asError(const Value& value) { return value.asObject<Error>(); }

RIDUduzuvu::Ptr RIDUduzuvu::asPromise(const Value& value) { return value.asObject<RIDUduzuvu>(); }

RIDUduzuvu::ErrorPtr RIDUduzuvu::libraryError(int64_t code) {
  return std::make_shared<Error>(kRIDUduzuvuErrorDomain, code);
}

RIDUduzuvu::Queue RIDUduzuvu::defaultDispatchQueue() {
  std::lock_guard lock(classLock());
  return defaultQueueSlot();
}

void RIDUduzuvu::setDefaultDispatchQueue(Queue queue) {
  std::lock_guard lock(classLock());
  defaultQueueSlot() = std::move(queue);
}

// The first promise created pending, or the first callback submitted, creates the group;
// dispatchOnce keeps concurrent first callers from creating two.
const std::shared_ptr<DispatchGroup>& RIDUduzuvu::dispatchGroup() {
  static DispatchOnce once;
  static std::shared_ptr<DispatchGroup>* group = nullptr;
  dispatchOnce(once, [] { group = new std::shared_ptr<DispatchGroup>(DispatchGroup::create()); });
  return *group;
}

RIDUduzuvu::Ptr RIDUduzuvu::pendingPromise() { return std::make_shared<RIDUduzuvu>(Token{}); }

RIDUduzuvu::Ptr RIDUduzuvu::resolvedWith(const Value& resolution) {
  return std::make_shared<RIDUduzuvu>(Token{}, resolution);
}

// Only errors get special treatment here. A value holding a promise is stored as an ordinary
// value; adoption happens in chainOnQueue.
void RIDUduzuvu::fulfill(const Value& value) {
  if (auto error = asError(value)) {
    resolve(kRejected, Value(), std::move(error));
    return;
  }
  resolve(kFulfilled, value, nullptr);
}

void RIDUduzuvu::reject(const Value& error) {
  auto object = asError(error);
  // Checked before the state is looked at, so a non-error throws even when the promise has already
  // settled.
  if (!object) {
    throw Exception(kInvalidArgumentException, "a promise can only be rejected with an error",
                    Value::Dictionary{{"object", error}});
  }
  resolve(kRejected, Value(), std::move(object));
}

void RIDUduzuvu::reject(const ErrorPtr& error) {
  if (!error) throw Exception(kInvalidArgumentException, "a promise can only be rejected with an error");
  resolve(kRejected, Value(), error);
}

void RIDUduzuvu::reject(const Error& error) { resolve(kRejected, Value(), std::make_shared<Error>(error)); }

void RIDUduzuvu::resolve(State state, const Value& value, ErrorPtr error) {
  std::unique_ptr<std::vector<std::shared_ptr<void>>> pendingObjects;
  std::unique_ptr<std::vector<Observer>> observers;
  {
    std::lock_guard lock(mutex_);
    // The first resolution wins. Returning here also skips the leave() below, which must run only
    // once per pending promise.
    if (state_ != kPending) return;
    state_ = state;
    Value resolution;
    if (state == kFulfilled) {
      value_ = value;
      resolution = value;
    } else {
      error_ = std::move(error);
      // Wrapping the error lets observers take a single Value for both outcomes; the task unwraps
      // it again with asError.
      resolution = Value::object(error_);
    }
    pendingObjects = std::move(pendingObjects_);
    observers = std::move(observers_);
    // Each observer only submits a task, so no caller code runs under the lock.
    if (observers) {
      // Submitting under the lock keeps order: an observer registered later finds the settled
      // state only after these tasks are queued.
      for (auto& observer : *observers) observer(state, resolution);
    }
  }
  // Released outside the lock: their destructors may reach back into promises.
  pendingObjects.reset();
  observers.reset();
  // Must come after the observers have submitted their tasks, or the group could look empty
  // between settling and the callbacks. With one observer and nothing else active, the count goes
  // 1, 2 on submit, 1 here, and 0 once the callback has run.
  dispatchGroup()->leave();
}

bool RIDUduzuvu::isPending() const {
  std::lock_guard lock(mutex_);
  return state_ == kPending;
}

bool RIDUduzuvu::isFulfilled() const {
  std::lock_guard lock(mutex_);
  return state_ == kFulfilled;
}

bool RIDUduzuvu::isRejected() const {
  std::lock_guard lock(mutex_);
  return state_ == kRejected;
}

Value RIDUduzuvu::value() const {
  std::lock_guard lock(mutex_);
  // Null is also a legal fulfilled value, so a null result alone does not tell the states apart;
  // isFulfilled() does.
  return state_ == kFulfilled ? value_ : Value();
}

RIDUduzuvu::ErrorPtr RIDUduzuvu::error() const {
  std::lock_guard lock(mutex_);
  return state_ == kRejected ? error_ : nullptr;
}

void RIDUduzuvu::addPendingObject(std::shared_ptr<void> object) {
  std::lock_guard lock(mutex_);
  if (state_ != kPending || !object) return;
  if (!pendingObjects_) pendingObjects_ = std::make_unique<std::vector<std::shared_ptr<void>>>();
  // Compares by pointer, so adding the same object twice keeps one reference.
  if (std::find(pendingObjects_->begin(), pendingObjects_->end(), object) == pendingObjects_->end()) {
    pendingObjects_->push_back(std::move(object));
  }
}

void RIDUduzuvu::observeOnQueue(const Queue& queue, FulfillBlock onFulfill, RejectBlock onReject) {
  // Held across both the state check and the registration, so a resolution on another thread
  // cannot slip between them and leave the observer uncalled.
  std::lock_guard lock(mutex_);
  switch (state_) {
    case kPending: {
      if (!observers_) observers_ = std::make_unique<std::vector<Observer>>();
      observers_->push_back([queue, onFulfill = std::move(onFulfill),
                             onReject = std::move(onReject)](State state, const Value& resolution) {
        submit(queue, [state, resolution, onFulfill, onReject] {
          if (state == kFulfilled) {
            if (onFulfill) onFulfill(resolution);
          } else if (state == kRejected) {
            if (onReject) onReject(asError(resolution));
          }
        });
      });
      break;
    }
    case kFulfilled:
      // The task carries its own copy of the value, so it does not need this promise to stay
      // alive.
      submit(queue, [value = value_, onFulfill = std::move(onFulfill)] {
        if (onFulfill) onFulfill(value);
      });
      break;
    case kRejected:
      submit(queue, [error = error_, onReject = std::move(onReject)] {
        if (onReject) onReject(error);
      });
      break;
  }
}

RIDUduzuvu::Ptr RIDUduzuvu::chainOnQueue(const Queue& queue, ChainedFulfill chainedFulfill,
                                         ChainedReject chainedReject) {
  // This promise's observers own the new one, not the reverse. If the source is destroyed
  // unresolved, its hold on the chained promise goes with it.
  auto promise = pendingPromise();
  auto resolver = [promise, queue](const Value& result) {
    // Applies to passed-on values as well as transform results. The new promise stays pending
    // until the adopted one settles, and that outcome arrives through a further task on queue.
    if (auto adopted = asPromise(result)) {
      adopted->observeOnQueue(
          queue, [promise](const Value& value) { promise->fulfill(value); },
          [promise](const ErrorPtr& error) { promise->reject(error); });
    } else {
      promise->fulfill(result);  // an error rejects
    }
  };
  observeOnQueue(
      queue,
      [resolver, chainedFulfill = std::move(chainedFulfill)](const Value& value) {
        resolver(chainedFulfill ? chainedFulfill(value) : value);
      },
      [resolver, chainedReject = std::move(chainedReject)](const ErrorPtr& error) {
        // A plain result turns the rejection into a fulfilment: if chainedReject returns 5, the
        // new promise is fulfilled with 5. Without a transform, the wrapped error reaches
        // fulfill(), which rejects with the same error object.
        resolver(chainedReject ? chainedReject(error) : errorValue(error));
      });
  return promise;
}

std::string RIDUduzuvu::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string head = std::string("<RIDUduzuvu ") + address + "> ";
  // Keeps state, value and error consistent while the text is built; the value's own description
  // also runs under this lock.
  std::lock_guard lock(mutex_);
  switch (state_) {
    case kFulfilled: return head + "Fulfilled: " + value_.description();
    case kRejected: return head + "Rejected: " + (error_ ? error_->description() : "(null)");
    default: return head + "Pending";
  }
}
