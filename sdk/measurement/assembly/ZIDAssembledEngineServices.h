// The facade's engine services in the product: the shared engine, its persisted state, the screen
// reporter (through the screen services it derives from) and the purchase reporter.
#pragma once

#include "sdk/measurement/reporters/screens/ZIDScreenEngineServices.h"

class ZIDAssembledEngineServices : public ZIDScreenEngineServices {
 public:
  void initializeSharedInstance(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                bool isAnalyticsCollectionDeactivated,
                                const std::optional<std::vector<std::string>>& safelistedEvents) override;
  std::shared_ptr<ZIDMeasurementInterface> sharedInstance() override;
  std::optional<std::string> deepLinkFromUserActivity(const Value& userActivity) override;
  void setMeasurementEnabledState(int64_t state) override;
  void setAllowPersonalizedAds(const Value& allow) override;
  void reportTransaction(const ZIDTransactionReport& report) override;
  void paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                               const ZIDPaymentTransactions& transactions) override;
};
