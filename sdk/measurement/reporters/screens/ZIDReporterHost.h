// What the screen, session and ad-exposure reporters need of the measurement engine and the
// facade: whether the engine runs, its remote settings, its session reporter, and the entries
// that log internal events and set internal user properties. The engine installs its own host;
// until then the defaults of the remote settings apply and events go to the facade.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZIDSessionReporter;

class ZIDReporterHost {
 public:
  virtual ~ZIDReporterHost() = default;

  // The engine.
  virtual bool engineExists();
  virtual bool isEngineEnabled();
  virtual bool didInitializeComponents();
  virtual std::shared_ptr<ZIDSessionReporter> sessionReporter() { return nullptr; }

  // Remote settings (their defaults until the engine says otherwise).
  virtual int64_t maxPublicEventParameterValueLength();
  virtual bool efficientEngagementReportingEnabled() { return false; }
  virtual bool redundantEngagementRemovalEnabled() { return false; }
  virtual bool appBackgroundedEventEnabled() { return false; }
  virtual double sessionDefaultTimeoutInterval() { return 1800; }
  virtual double sessionEventUserEngagementInterval() { return 3600; }

  // The facade. Without a timestamp the event takes the current time.
  virtual void logInternalEvent(const std::string& origin, const std::string& name, const Value::Dictionary& parameters,
                                std::optional<double> timestamp);
  virtual void setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin);

  static std::shared_ptr<ZIDReporterHost> shared();
  // nullptr restores the default host.
  static void setShared(std::shared_ptr<ZIDReporterHost> host);
};
