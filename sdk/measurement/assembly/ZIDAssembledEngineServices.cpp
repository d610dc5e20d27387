// Facade calls answered by the engine and the reporters.
#include "sdk/measurement/assembly/ZIDAssembledEngineServices.h"

#include <cstdlib>

#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/reporters/attribution/ZIDCampaignAttribution.h"
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseTransactionReporter.h"

// Forwards the facade's calls to shared objects: the measurement engine, its persisted config and
// the purchase reporter. The class adds no state of its own, so the order of calls matters only to
// those objects. On the way it translates between the facade's conventions and theirs, turning
// empty strings and zero dates into absent values.
void ZIDAssembledEngineServices::initializeSharedInstance(
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::optional<std::vector<std::string>>& safelistedEvents) {
  // An absent safelist and an empty one look the same to the engine.
  ZIDMeasurement::initializeSharedInstanceWithAppID(appID, isAnalyticsCollectionEnabled,
                                                    isAnalyticsCollectionDeactivated,
                                                    safelistedEvents.value_or(std::vector<std::string>{}));
}

std::shared_ptr<ZIDMeasurementInterface> ZIDAssembledEngineServices::sharedInstance() {
  return ZIDMeasurement::createdSharedInstance();
}

std::optional<std::string> ZIDAssembledEngineServices::deepLinkFromUserActivity(const Value& userActivity) {
  // atoll stops at the first character that is not a digit, so a system version of "17.4.1" is
  // passed as 17.
  return ZIDCampaignAttribution::deepLinkFromUserActivity(userActivity, std::atoll(ZMAEU::systemVersion().c_str()));
}

void ZIDAssembledEngineServices::setMeasurementEnabledState(int64_t state) {
  // With no persisted config the new state is dropped: nothing is kept for later and the caller is
  // not told.
  if (auto config = ZIDPersistedConfig::sharedInstance()) config->setMeasurementEnabledState(state);
}

void ZIDAssembledEngineServices::setAllowPersonalizedAds(const Value& allow) {
  if (auto config = ZIDPersistedConfig::sharedInstance()) config->setAllowPersonalizedAds(allow);
}

void ZIDAssembledEngineServices::reportTransaction(const ZIDTransactionReport& report) {
  // The report marks a missing identifier with an empty string, while the reporter takes an
  // optional. An empty originalTransactionIdentifier therefore goes on as nullopt, not as an empty
  // identifier.
  std::optional<std::string> transactionID, originalID;
  if (!report.transactionIdentifier.empty()) transactionID = report.transactionIdentifier;
  if (!report.originalTransactionIdentifier.empty()) originalID = report.originalTransactionIdentifier;
  std::optional<Date> date;
  // Zero stands for no date, so a transaction stamped exactly 0 is reported without one.
  if (report.transactionDate != 0) date = Date(report.transactionDate);
  ZIDInAppPurchaseTransactionReporter::sharedInstance()->reportTransactionWithProductID(
      report.productID, report.paymentQuantity, transactionID, originalID, date, report.deviceVerification,
      report.deviceVerificationUUID, report.deviceVerificationNonce);
}

void ZIDAssembledEngineServices::paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                                                         const ZIDPaymentTransactions& transactions) {
  ZIDInAppPurchaseTransactionReporter::sharedInstance()->paymentQueueUpdatedFilteredTransactions(queue, transactions);
}
