// Asynchronous and compound operations.
#include "sdk/crash/network/RDZAsyncOperation.h"

#include "platform/dispatch/DispatchQueue.h"

// Runs asynchronous operations and groups several into one that finishes when they have. start()
// marks the operation as executing and calls main(); finishWithError() later reports the result
// and marks it done. A compound operation hooks into both completions of each sub-operation: the
// async one counts the result, the completion block then tries to finish the whole. State flags
// are guarded by a recursive mutex, the counts by the counting queue.
bool RDZAsyncOperationCore::isExecuting() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return executing_;
}

bool RDZAsyncOperationCore::isFinished() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return finished_;
}

void RDZAsyncOperationCore::start() {
  // An operation cancelled before it starts skips main() but is still marked done, so whoever
  // waits for it to finish is released.
  if (checkForCancellation()) return;
  markStarted();
  main();
}

bool RDZAsyncOperationCore::checkForCancellation() {
  if (isCancelled()) {
    markDone();
    return true;
  }
  return false;
}

void RDZAsyncOperationCore::markStarted() {
  lock([this] { unlockedMarkStarted(); });
}

void RDZAsyncOperationCore::markDone() {
  // Both changes happen under one hold of the lock, so another thread cannot read the state
  // between them. The mutex is recursive, so code run inside the block may call isFinished() on
  // the same thread.
  lock([this] {
    unlockedMarkComplete();
    unlockedMarkFinished();
  });
}

void RDZAsyncOperationCore::unlockedMarkStarted() {
  changeValueForKey("isExecuting", [this] { executing_ = true; });
}

void RDZAsyncOperationCore::unlockedMarkComplete() {
  changeValueForKey("isExecuting", [this] { executing_ = false; });
}

void RDZAsyncOperationCore::unlockedMarkFinished() {
  changeValueForKey("isFinished", [this] { finished_ = true; });
}

// The notifications must bracket the write, as key-value observing expects, so that observers are
// told of a change that has really taken place.
void RDZAsyncOperationCore::changeValueForKey(const std::string& key, const std::function<void()>& block) {
  willChangeValueForKey(key);
  block();
  didChangeValueForKey(key);
}

void RDZAsyncOperationCore::lock(const std::function<void()>& block) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  block();
}

void RDZBaseAsyncOperation::setAsyncCompletion(AsyncCompletion completion) {
  std::lock_guard<std::mutex> guard(completionLock_);
  asyncCompletion_ = std::move(completion);
}

RDZBaseAsyncOperation::AsyncCompletion RDZBaseAsyncOperation::asyncCompletion() const {
  std::lock_guard<std::mutex> guard(completionLock_);
  return asyncCompletion_;
}

void RDZBaseAsyncOperation::finishWithError(const std::optional<Error>& error) {
  // Works on a copy taken under the lock, so the handler can call setAsyncCompletion() without
  // deadlocking. It runs before markDone(), so a sub-operation's result is counted before the
  // operation counts as finished.
  if (auto completion = asyncCompletion()) completion(error);
  markDone();
}

RDZCompoundOperation::RDZCompoundOperation()
    : RDZBaseAsyncOperation("RDZCompoundOperation"), compoundQueue_(std::make_shared<OperationQueue>()),
      countingQueue_(
          DispatchQueue::create("com.zoderi.zodevozo.rodovadiruz.RDZCompoundOperation.dispatch-queue.counting-queue")) {
}

// Call this before main(). Operations set later are neither hooked nor queued, yet they would
// raise the total that attemptCompoundCompletion() compares against.
void RDZCompoundOperation::setOperations(std::vector<std::shared_ptr<RDZBaseAsyncOperation>> operations) {
  operations_ = std::move(operations);
}

uint64_t RDZCompoundOperation::completedOperations() const {
  uint64_t count = 0;
  countingQueue_->sync([&] { count = completedOperations_; });
  return count;
}

std::vector<Error> RDZCompoundOperation::errors() const {
  std::vector<Error> copy;
  countingQueue_->sync([&] { copy = errors_; });
  return copy;
}

void RDZCompoundOperation::main() {
  for (const auto& operation : operations_) {
    // Both hooks go in before the operation is queued, since it may start and finish at once.
    injectCompoundAsyncCompletionInOperation(operation);
    injectCompoundSyncCompletionInOperation(operation);
    compoundQueue_->addOperation(operation);
  }
}

void RDZCompoundOperation::injectCompoundAsyncCompletionInOperation(
    const std::shared_ptr<RDZBaseAsyncOperation>& operation) {
  // The weak reference avoids a cycle, as this object owns the operations and they own their
  // handlers. The queue is captured separately, so an earlier handler still runs if the compound
  // operation is gone.
  std::weak_ptr<RDZCompoundOperation> weakSelf = std::static_pointer_cast<RDZCompoundOperation>(shared_from_this());
  auto previous = operation->asyncCompletion();
  auto queue = countingQueue_;
  operation->setAsyncCompletion([weakSelf, previous, queue](const std::optional<Error>& error) {
    if (previous) queue->sync([&] { previous(error); });
    if (auto self = weakSelf.lock()) self->updateCompletionCountsWithError(error);
  });
}

void RDZCompoundOperation::injectCompoundSyncCompletionInOperation(
    const std::shared_ptr<RDZBaseAsyncOperation>& operation) {
  std::weak_ptr<RDZCompoundOperation> weakSelf = std::static_pointer_cast<RDZCompoundOperation>(shared_from_this());
  auto previous = operation->completionBlock();
  auto queue = countingQueue_;
  operation->setCompletionBlock([weakSelf, previous, queue] {
    if (previous) queue->sync(previous);
    auto self = weakSelf.lock();
    if (self) queue->sync([&] { self->attemptCompoundCompletion(); });
  });
}

void RDZCompoundOperation::updateCompletionCountsWithError(const std::optional<Error>& error) {
  countingQueue_->sync([&] {
    if (!error) {
      ++completedOperations_;
    } else {
      errors_.push_back(*error);
    }
  });
}

// Runs on the counting queue, so it reads the counts directly instead of through the accessors.
void RDZCompoundOperation::attemptCompoundCompletion() {
  // Each sub-operation's completion block attempts the finish; the counts may already be complete
  // when an earlier block runs late, so only the first successful attempt finishes.
  if (isFinished()) return;
  // Tested before the counts, because a sub-operation cancelled before starting does not call its
  // async completion and the total might not be reached.
  if (isCancelled()) {
    finishWithError(Error::withDescription(kRDZCompoundOperationErrorDomain, kRDZCompoundOperationErrorCodeCancelled,
                                           name() + " cancelled"));
    setAsyncCompletion(nullptr);
    return;
  }
  // With three operations, two successes and no error give 2, so it waits. One more error makes 2
  // + 1 = 3, and the whole finishes as failed with that error attached.
  if (completedOperations_ + errors_.size() != operations_.size()) return;
  if (errors_.empty()) {
    finishWithError(std::nullopt);
    return;
  }
  Value::Array underlying;
  for (const auto& error : errors_) underlying.push_back(Value::object(std::make_shared<Error>(error)));
  finishWithError(Error(kRDZCompoundOperationErrorDomain, kRDZCompoundOperationErrorCodeSuboperationFailed,
                        {{kRDZCompoundOperationUnderlyingErrorsKey, Value(underlying)}}));
}

void RDZCompoundOperation::cancel() {
  if (compoundQueue_->operationCount() == 0) {
    std::vector<std::shared_ptr<Operation>> all;
    for (const auto& operation : operations_) {
      operation->cancel();
      all.push_back(operation);
    }
    compoundQueue_->addOperations(all, false);
  } else {
    compoundQueue_->cancelAllOperations();
    countingQueue_->sync([this] { attemptCompoundCompletion(); });
  }
  RDZBaseAsyncOperation::cancel();
}
