// Drops in-app purchase transactions that were reported once already: each purchased transaction's
// fingerprint goes into the database's purchase-fingerprint table, and one found there is a duplicate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

// What the filter reads of one transaction.
struct ZIDPurchaseCandidate {
  int64_t transactionState = 0;  // 1: purchased
  std::string productIdentifier;
  std::optional<std::string> fingerprint;  // empty or missing when it cannot be made
};

class ZIDPurchaseDuplicateFilter : public std::enable_shared_from_this<ZIDPurchaseDuplicateFilter> {
 public:
  static constexpr int64_t kPurchasedState = 1;

  // The context is not owned and must outlive the filter.
  explicit ZIDPurchaseDuplicateFilter(ZIDMeasurementContext& context) : context_(context) {}

  // The indices of the candidates to report, in input order. Worker queue only.
  std::vector<size_t> keptPurchasesOnWorkerQueue(const std::vector<ZIDPurchaseCandidate>& candidates);

  // Runs the filter on the worker queue ("ZIDMeasurement:4063") and calls back with the transactions
  // to report on the global queue of default priority; nothing is called back once the filter is
  // gone. A transaction type answers `transactionState` and `payment.productIdentifier`; the
  // fingerprint function makes a transaction's fingerprint.
  template <class Transaction>
  void filterPurchaseTransactions(std::vector<std::shared_ptr<Transaction>> transactions,
                                  std::function<std::optional<std::string>(const Transaction&)> fingerprint,
                                  std::function<void(std::vector<std::shared_ptr<Transaction>>)> callback) {
    std::weak_ptr<ZIDPurchaseDuplicateFilter> weakSelf = weak_from_this();
    context_.scheduler().scheduleOnWorkerQueueBlockID(
        "ZIDMeasurement:4063", [weakSelf, transactions = std::move(transactions), fingerprint = std::move(fingerprint),
                                callback = std::move(callback)] {
          auto self = weakSelf.lock();
          if (!self) return;
          std::vector<ZIDPurchaseCandidate> candidates;
          candidates.reserve(transactions.size());
          for (const auto& transaction : transactions) {
            ZIDPurchaseCandidate candidate;
            if (transaction) {
              candidate.transactionState = static_cast<int64_t>(transaction->transactionState);
              candidate.productIdentifier = transaction->payment.productIdentifier;
              if (candidate.transactionState == kPurchasedState && fingerprint)
                candidate.fingerprint = fingerprint(*transaction);
            }
            candidates.push_back(std::move(candidate));
          }
          std::vector<std::shared_ptr<Transaction>> kept;
          for (size_t index : self->keptPurchasesOnWorkerQueue(candidates)) kept.push_back(transactions[index]);
          if (!callback) return;
          DispatchQueue::global()->async([callback, kept = std::move(kept)] { callback(kept); });
        });
  }

 private:
  ZIDMeasurementContext& context_;  // unretained: the engine owns the filter
};
