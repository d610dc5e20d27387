// Screen views from appearing views, and verified transactions.
#include "sdk/measurement/model/ui/LoggedAnalyticsModifier.h"

#include "platform/storekit/Transaction.h"
#include "sdk/measurement/model/DEDIrerezeva.h"

// Turns an appearing screen into an event and a store transaction into a report, and passes each
// to DEDIrerezeva. Both functions only build arguments and keep no record of earlier calls, so
// repeated calls are passed on again.
void LoggedAnalyticsModifier::onAppear() const {
  // Working on a copy keeps the modifier unchanged between appearances. The screen keys are set
  // last so that they override extra parameters of the same name.
  Value::Dictionary parameters = extraParameters;
  parameters.set("screen_name", Value(screenName));
  parameters.set("screen_class", Value(screenClass));
  DEDIrerezeva::logEventWithName("screen_view", parameters);
}

void ZIDLogTransactionFromStoreKit(const Transaction& transaction) {
  ZIDTransactionReport report;
  report.productID = transaction.productID;
  report.paymentQuantity = transaction.purchasedQuantity;
  report.transactionIdentifier = std::to_string(transaction.id);
  report.originalTransactionIdentifier = std::to_string(transaction.originalID);
  report.transactionDate = transaction.purchaseDate.timeIntervalSince1970();
  report.deviceVerification = transaction.deviceVerification;
  report.deviceVerificationUUID = AppStore::deviceVerificationID();
  report.deviceVerificationNonce = transaction.deviceVerificationNonce;
  DEDIrerezeva::logTransaction(report);
}
