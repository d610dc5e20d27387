// Operations and operation queues over dispatch queues: an operation runs once through start,
// a queue starts at most maxConcurrentOperationCount of them at a time on its underlying queue
// and starts the next one when a running one reports itself finished.
//
//   auto queue = std::make_shared<OperationQueue>();
//   queue->setMaxConcurrentOperationCount(1);
//   queue->addOperationWithBlock([] { ... });
//
// An asynchronous operation overrides start, isExecuting and isFinished and announces the
// changes of "isExecuting" and "isFinished" with willChangeValueForKey / didChangeValueForKey.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DispatchQueue;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  using Block = std::function<void()>;
  virtual ~Operation() = default;

  // Runs main unless cancelled, then marks the operation finished.
  virtual void start();
  virtual void main() {}
  virtual bool isAsynchronous() const { return false; }
  virtual bool isConcurrent() const { return isAsynchronous(); }
  virtual bool isExecuting() const { return executing_.load(); }
  virtual bool isFinished() const { return finished_.load(); }
  bool isCancelled() const { return cancelled_.load(); }
  virtual void cancel() { cancelled_.store(true); }

  void setCompletionBlock(Block block);
  Block completionBlock() const;
  void setName(std::string name);
  std::string name() const;

  // The change notices; a change of "isFinished" to finished runs the completion block (on a
  // global queue) and tells the queue that runs the operation, once.
  virtual void willChangeValueForKey(const std::string&) {}
  virtual void didChangeValueForKey(const std::string& key);

  // Blocks until the operation has finished (never call it from the operation's own queue).
  void waitUntilFinished();

  // ---- Internal: used by the queue ----
  void setFinishObserver(Block observer);

 private:
  void noteFinished();

  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::condition_variable finishedCondition_;
  Block completionBlock_;
  Block finishObserver_;
  bool finishNoted_ = false;
  std::string name_;
};

class BlockOperation : public Operation {
 public:
  explicit BlockOperation(Block block) : block_(std::move(block)) {}
  static std::shared_ptr<BlockOperation> blockOperationWithBlock(Block block) {
    return std::make_shared<BlockOperation>(std::move(block));
  }
  void main() override {
    if (block_) block_();
  }

 private:
  Block block_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  static constexpr int64_t kDefaultMaxConcurrentOperationCount = -1;
  OperationQueue() = default;

  void setName(std::string name);
  std::string name() const;
  void setMaxConcurrentOperationCount(int64_t count);
  int64_t maxConcurrentOperationCount() const;
  // The queue the operations start on; without one, a serial queue of its own for width 1, else
  // the global queue.
  void setUnderlyingQueue(std::shared_ptr<DispatchQueue> queue);
  std::shared_ptr<DispatchQueue> underlyingQueue() const;

  void addOperation(const std::shared_ptr<Operation>& operation);
  void addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished);
  void addOperationWithBlock(Operation::Block block);
  // Waiting and running operations, in the order they were added.
  std::vector<std::shared_ptr<Operation>> operations() const;
  size_t operationCount() const;
  void cancelAllOperations();
  void waitUntilAllOperationsAreFinished();

 private:
  void startReadyOperations();
  void operationFinished(const std::shared_ptr<Operation>& operation);
  std::shared_ptr<DispatchQueue> queueForStarting();

  mutable std::mutex mutex_;
  std::string name_;
  int64_t maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
  std::shared_ptr<DispatchQueue> underlyingQueue_;
  std::shared_ptr<DispatchQueue> ownSerialQueue_;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::vector<std::shared_ptr<Operation>> running_;
};
