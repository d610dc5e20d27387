// The duplicate decision for in-app purchase transactions.
#include "sdk/measurement/engine/pipeline/ZIDPurchaseDuplicateFilter.h"

#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"

// Decides which purchased transactions to report, using the insertion of the fingerprint as the
// duplicate test. Candidates in other states are skipped before the database is asked. The
// insertion answers true for a new fingerprint and false for a known one, so of two equal
// fingerprints in one call only the first is kept. A missing fingerprint, a closed database or a
// failed insertion keeps the purchase: it may be reported twice but is not lost.
std::vector<size_t>
ZIDPurchaseDuplicateFilter::keptPurchasesOnWorkerQueue(const std::vector<ZIDPurchaseCandidate>& candidates) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("filterPurchaseTransactions");
  auto database = context_.database();
  std::vector<size_t> kept;
  for (size_t index = 0; index < candidates.size(); ++index) {
    const ZIDPurchaseCandidate& candidate = candidates[index];
    // The template caller makes fingerprints only for this state, and null transactions arrive
    // with state 0 and end here.
    if (candidate.transactionState != kPurchasedState) continue;
    if (!candidate.fingerprint || candidate.fingerprint->empty()) {
      ZIDMonitorLog(2, 23139,
                    "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. Product ID",
                    {candidate.productIdentifier});
      kept.push_back(index);
      continue;
    }
    Error error;
    std::optional<bool> inserted =
        database ? database->insertIfNotDuplicatePurchaseFingerprint(*candidate.fingerprint, &error) : std::nullopt;
    if (!database) error = ZIDErrorWithCode(kZIDErrorCodeOperationFailed, "Database is not open");
    if (!inserted) {
      ZIDMonitorLog(
          1, 23140,
          "Failed to save purchase fingerprint. Purchase will not be checked for duplicates. Product ID, error",
          {candidate.productIdentifier, error.description()});
      kept.push_back(index);
    } else if (*inserted) {
      kept.push_back(index);
    } else {
      ZIDMonitorLog(4, 23141, "Purchase is a duplicate and will not be reported. Product ID",
                    {candidate.productIdentifier});
    }
  }
  return kept;
}
