// The measurement engine's serial worker queue: blocks run one at a time under a block identifier,
// and an exception thrown inside one is logged instead of escaping the queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class DispatchQueue;

class ZIDScheduler {
 public:
  using Block = std::function<void()>;

  // A serial queue labelled with the text, at background priority.
  explicit ZIDScheduler(const std::string& workerQueueLabel);

  // Asynchronous; an empty block is refused (logged).
  void scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block);
  // Returns when the block has run. Never call it from a block on the worker queue.
  void dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const Block& block);
  // Runs the block here as a worker block of that identifier runs: an exception it throws is
  // logged, not passed on. Answers whether the block finished.
  static bool runGuardedBlockID(const std::string& blockID, const Block& block);

  // NO (logged) on the main thread.
  // The name is a text only when it is logged: workers check it for every event.
  static bool checkOnBackgroundThreadWithMethodName(std::string_view methodName);

  const std::shared_ptr<DispatchQueue>& workerQueue() const { return workerQueue_; }

 private:
  std::shared_ptr<DispatchQueue> workerQueue_;
};
