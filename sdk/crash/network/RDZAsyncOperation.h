// Asynchronous operations: main only starts the work, which later declares the operation finished
// (with an error, for the base that reports one). The flags change under a recursive lock, with the
// "isExecuting" and "isFinished" notices sent while it is held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Error.h"

class RDZAsyncOperationCore : public Operation {
 public:
  bool isConcurrent() const override { return true; }
  bool isAsynchronous() const override { return true; }
  bool isExecuting() const override;
  bool isFinished() const override;
  void start() override;

  bool checkForCancellation();
  void markStarted();
  void markDone();
  void changeValueForKey(const std::string& key, const std::function<void()>& block);
  void lock(const std::function<void()>& block);
  const std::string& lockName() const { return lockName_; }

 protected:
  explicit RDZAsyncOperationCore(std::string lockName) : lockName_(std::move(lockName)) {}

 private:
  void unlockedMarkStarted();
  void unlockedMarkComplete();
  void unlockedMarkFinished();

  std::string lockName_;
  mutable std::recursive_mutex lock_;
  bool executing_ = false;
  bool finished_ = false;
};

// The plain asynchronous operation.
class RDZAsyncOperation : public RDZAsyncOperationCore {
 public:
  RDZAsyncOperation() : RDZAsyncOperationCore("com.rodovadiruz.async-operation-lock") {}
};

// The asynchronous operation that finishes with an error or none.
class RDZBaseAsyncOperation : public RDZAsyncOperationCore {
 public:
  using AsyncCompletion = std::function<void(const std::optional<Error>& error)>;
  // className names the lock ("com.zoderi.zodevozo.rodovadiruz.<class>-lock").
  explicit RDZBaseAsyncOperation(const std::string& className = "RDZBaseAsyncOperation")
      : RDZAsyncOperationCore("com.zoderi.zodevozo.rodovadiruz." + className + "-lock") {}

  void setAsyncCompletion(AsyncCompletion completion);
  AsyncCompletion asyncCompletion() const;
  void finishWithError(const std::optional<Error>& error);

 private:
  mutable std::mutex completionLock_;
  AsyncCompletion asyncCompletion_;
};

inline constexpr const char* kRDZCompoundOperationErrorDomain =
    "com.zoderi.zodevozo.rodovadiruz.RDZCompoundOperation.error";
inline constexpr const char* kRDZCompoundOperationUnderlyingErrorsKey =
    "com.zoderi.zodevozo.rodovadiruz.RDZCompoundOperation.error.user-info-key.underlying-errors";
// The 32-bit patterns of -2 and -3 read as unsigned values.
inline constexpr int64_t kRDZCompoundOperationErrorCodeCancelled = 4294967294LL;
inline constexpr int64_t kRDZCompoundOperationErrorCodeSuboperationFailed = 4294967293LL;

class DispatchQueue;

// Runs its operations on an inner queue and finishes once all have, with one aggregated error.
class RDZCompoundOperation : public RDZBaseAsyncOperation {
 public:
  RDZCompoundOperation();
  static std::shared_ptr<RDZCompoundOperation> create() { return std::make_shared<RDZCompoundOperation>(); }

  void setOperations(std::vector<std::shared_ptr<RDZBaseAsyncOperation>> operations);
  const std::vector<std::shared_ptr<RDZBaseAsyncOperation>>& operations() const { return operations_; }
  const std::shared_ptr<OperationQueue>& compoundQueue() const { return compoundQueue_; }
  uint64_t completedOperations() const;
  std::vector<Error> errors() const;

  void main() override;
  void cancel() override;

 private:
  void injectCompoundAsyncCompletionInOperation(const std::shared_ptr<RDZBaseAsyncOperation>& operation);
  void injectCompoundSyncCompletionInOperation(const std::shared_ptr<RDZBaseAsyncOperation>& operation);
  void updateCompletionCountsWithError(const std::optional<Error>& error);
  void attemptCompoundCompletion();

  std::vector<std::shared_ptr<RDZBaseAsyncOperation>> operations_;
  std::shared_ptr<OperationQueue> compoundQueue_;
  uint64_t completedOperations_ = 0;
  std::vector<Error> errors_;
  std::shared_ptr<DispatchQueue> countingQueue_;
};
