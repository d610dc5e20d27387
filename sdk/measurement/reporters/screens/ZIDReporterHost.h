// What the screen, session, search-ad and ad-exposure reporters need of the measurement engine and
// the facade: whether the engine runs, its remote settings, its session reporter, and the entries
// that log internal events and set internal user properties. The assembly layer installs the
// engine's host at load; until one is installed the reporters see no engine and their events are
// dropped.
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
  virtual bool engineExists() = 0;
  virtual bool isEngineEnabled() = 0;
  virtual bool didInitializeComponents() = 0;
  virtual std::shared_ptr<ZIDSessionReporter> sessionReporter() = 0;

  // Remote settings.
  virtual int64_t maxPublicEventParameterValueLength() = 0;
  virtual bool efficientEngagementReportingEnabled() = 0;
  virtual bool redundantEngagementRemovalEnabled() = 0;
  virtual bool appBackgroundedEventEnabled() = 0;
  virtual double sessionDefaultTimeoutInterval() = 0;
  virtual double sessionEventUserEngagementInterval() = 0;

  // The facade. Without a timestamp the event takes the current time.
  virtual void logInternalEvent(const std::string& origin, const std::string& name, const Value::Dictionary& parameters,
                                std::optional<double> timestamp) = 0;
  virtual void setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin) = 0;

  // The installed host; without one, a host that answers "no engine" and drops what it is given.
  static std::shared_ptr<ZIDReporterHost> shared();
  // nullptr removes the installed host.
  static void setShared(std::shared_ptr<ZIDReporterHost> host);
};
