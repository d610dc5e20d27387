// The limits of the remote measurement configuration that the naming and value rules read at
// every check, so that a downloaded configuration takes effect for the next one.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.h"

class ZIDRemoteConfigLimits {
 public:
  virtual ~ZIDRemoteConfigLimits() = default;
  virtual int64_t maxPublicEventParams() const { return 25; }
  virtual int64_t maxPublicEventParameterValueLength() const { return 100; }
  virtual int64_t maxInternalEventParameterValueLength() const { return 256; }
  virtual bool itemScopedCustomParameterEnabled() const { return true; }
  virtual int64_t maxItemScopedCustomParameters() const { return 27; }

  // Feature switches and settings the facade and identity read.
  virtual bool isSessionIDEnabled() const { return true; }
  virtual bool dcuEventFeatureEnabled() const { return false; }
  virtual bool DMAConsentEnabled() const { return false; }
  virtual Value::Dictionary consentDefaults() const { return {}; }
  virtual bool gateIDFAOnATTMASEnabled() const { return false; }
  virtual double adIDCacheTime() const { return 0; }
  virtual double attributionCacheTTLInterval() const { return 0; }
};

// The engine installs its remote configuration here at start-up and after every configuration load;
// nullptr restores the defaults above.
void ZIDSetRemoteConfigLimits(std::shared_ptr<const ZIDRemoteConfigLimits> limits);
// Read on every check without a lock: the reference lasts until this thread's next read after an
// install (copy it to keep the limits longer).
const std::shared_ptr<const ZIDRemoteConfigLimits>& ZIDCurrentRemoteConfigLimits();
