// The reporters' host in the product: the shared engine, its remote settings and session reporter,
// and the facade's internal-event and internal user-property entries.
#pragma once

#include <functional>
#include <memory>

#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"

class ZIDEngineReporterHost : public ZIDReporterHost {
 public:
  // The session reporter of the running engine (nullptr before start-up).
  explicit ZIDEngineReporterHost(std::function<std::shared_ptr<ZIDSessionReporter>()> sessionReporter)
      : sessionReporter_(std::move(sessionReporter)) {}

  bool engineExists() override;
  bool isEngineEnabled() override;
  bool didInitializeComponents() override;
  std::shared_ptr<ZIDSessionReporter> sessionReporter() override;
  int64_t maxPublicEventParameterValueLength() override;
  bool efficientEngagementReportingEnabled() override;
  bool redundantEngagementRemovalEnabled() override;
  bool appBackgroundedEventEnabled() override;
  double sessionDefaultTimeoutInterval() override;
  double sessionEventUserEngagementInterval() override;
  void logInternalEvent(const std::string& origin, const std::string& name, const Value::Dictionary& parameters,
                        std::optional<double> timestamp) override;
  void setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin) override;

 private:
  std::function<std::shared_ptr<ZIDSessionReporter>()> sessionReporter_;
};
