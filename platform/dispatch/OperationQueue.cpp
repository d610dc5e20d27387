// Operations and the queue that starts them in order, within its width.
#include "platform/dispatch/OperationQueue.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"

// Runs operations first in, first out, within a width. Adding one puts it in waiting_;
// startReadyOperations() moves it to running_ and submits its start() to a dispatch queue. The
// "isFinished" notice then leads through noteFinished() to the finish observer, which calls
// operationFinished() to free the place and start the next. Each operation and each queue has its
// own mutex, and neither is held while the other class or a block is called.
void Operation::start() {
  if (!isCancelled()) {
    willChangeValueForKey("isExecuting");
    executing_.store(true);
    didChangeValueForKey("isExecuting");
    main();
    willChangeValueForKey("isExecuting");
    executing_.store(false);
    didChangeValueForKey("isExecuting");
  }
  // A cancelled operation skips main() but still announces its finish, or its waiters would block
  // on and its place in the queue would stay taken.
  willChangeValueForKey("isFinished");
  finished_.store(true);
  didChangeValueForKey("isFinished");
}

void Operation::setCompletionBlock(Block block) {
  std::lock_guard<std::mutex> lock(mutex_);
  completionBlock_ = std::move(block);
}

Operation::Block Operation::completionBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completionBlock_;
}

void Operation::setName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}

std::string Operation::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void Operation::didChangeValueForKey(const std::string& key) {
  if (key == "isFinished" && isFinished()) noteFinished();
}

void Operation::noteFinished() {
  Block completion;
  Block observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated finish notice ends here, so the completion block is submitted once and the queue
    // gives the place back once.
    if (finishNoted_) return;
    finishNoted_ = true;
    completion = completionBlock_;
    observer = std::move(finishObserver_);
    finishObserver_ = nullptr;
  }
  finishedCondition_.notify_all();
  if (completion) DispatchQueue::global()->async(completion);
  if (observer) observer();
}

void Operation::waitUntilFinished() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for finishNoted_, which is set under mutex_, so a finish between the check and the wait
  // cannot be missed.
  finishedCondition_.wait(lock, [this] { return finishNoted_; });
}

void Operation::setFinishObserver(Block observer) {
  bool already = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    already = finishNoted_;
    if (!already) finishObserver_ = observer;
  }
  // An operation that finished before it had an observer reports at once, on the calling thread;
  // otherwise it would stay in running_.
  if (already && observer) observer();
}

void OperationQueue::setName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}

std::string OperationQueue::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void OperationQueue::setMaxConcurrentOperationCount(int64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative count means no limit, and 0 holds back new starts. Lowering the count leaves
    // running operations alone.
    maxConcurrent_ = count;
  }
  startReadyOperations();
}

int64_t OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setUnderlyingQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  underlyingQueue_ = std::move(queue);
}

std::shared_ptr<DispatchQueue> OperationQueue::underlyingQueue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return underlyingQueue_;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  if (!operation) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(operation);
  }
  startReadyOperations();
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished) {
  for (const auto& operation : operations) addOperation(operation);
  if (waitUntilFinished) {
    for (const auto& operation : operations) operation->waitUntilFinished();
  }
}

void OperationQueue::addOperationWithBlock(Operation::Block block) {
  addOperation(BlockOperation::blockOperationWithBlock(std::move(block)));
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Operation>> all(running_.begin(), running_.end());
  all.insert(all.end(), waiting_.begin(), waiting_.end());
  return all;
}

size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.size() + waiting_.size();
}

void OperationQueue::cancelAllOperations() {
  // Works on a snapshot, so cancel() is called without the queue's lock. The operations stay
  // listed until they finish.
  for (const auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  for (;;) {
    // Taken afresh on each pass, as operations may be added meanwhile. Waiters are woken before
    // the finish observer runs, so a finished operation may still be listed; waiting on it then
    // returns at once.
    auto all = operations();
    if (all.empty()) return;
    for (const auto& operation : all) operation->waitUntilFinished();
  }
}

// Call with mutex_ held. The serial queue is made at first need and kept, with the name set at
// that time.
std::shared_ptr<DispatchQueue> OperationQueue::queueForStarting() {
  if (underlyingQueue_) return underlyingQueue_;
  if (maxConcurrent_ == 1) {
    if (!ownSerialQueue_) ownSerialQueue_ = DispatchQueue::create(name_.empty() ? "OperationQueue" : name_);
    return ownSerialQueue_;
  }
  return DispatchQueue::global();
}

void OperationQueue::startReadyOperations() {
  // Filled under the lock but started after it: setFinishObserver() may call operationFinished()
  // right away, which locks mutex_ again.
  std::vector<std::pair<std::shared_ptr<Operation>, std::shared_ptr<DispatchQueue>>> toStart;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With width 2, one running and three waiting, one operation moves over; running_ then holds 2
    // and the loop stops.
    while (!waiting_.empty() && (maxConcurrent_ < 0 || static_cast<int64_t>(running_.size()) < maxConcurrent_)) {
      auto operation = waiting_.front();
      waiting_.pop_front();
      running_.push_back(operation);
      toStart.emplace_back(operation, queueForStarting());
    }
  }
  // Weak references keep the observer from holding the queue, or the operation that stores it,
  // alive. The queue must be owned by a shared_ptr: otherwise weakSelf is empty and finished
  // operations stay in running_.
  std::weak_ptr<OperationQueue> weakSelf = weak_from_this();
  for (auto& [operation, queue] : toStart) {
    std::weak_ptr<Operation> weakOperation = operation;
    operation->setFinishObserver([weakSelf, weakOperation] {
      auto self = weakSelf.lock();
      auto op = weakOperation.lock();
      if (self && op) self->operationFinished(op);
    });
    queue->async([op = operation] {
      // A cancelled operation still goes through start, which marks it finished.
      if (!op->isFinished()) op->start();
    });
  }
}

void OperationQueue::operationFinished(const std::shared_ptr<Operation>& operation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), operation), running_.end());
  }
  startReadyOperations();
}
