// The door through which other SDK components of the process reach the measurement SDK, each
// naming itself by an origin; callers ask the component container for it and never see the
// measurement classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/core/app/ZDRComponentInstance.h"
#include "sdk/core/interop/DEDIrerezevaEventParameters.h"

inline constexpr const char* kDEDIrerezevaInteropProtocol = "DEDIrerezevaInterop";

// Told of each event logged in the process that its origin may see.
class DEDIrerezevaInteropListener {
 public:
  virtual ~DEDIrerezevaInteropListener() = default;
  virtual void messageTriggered(const std::string& name, const Value::Dictionary& parameters) = 0;
  // The same call with the parameters read in place, as the connector relays every event: a
  // listener that keeps nothing of them reads them here without a copy. By default they are copied
  // into a dictionary for messageTriggered.
  virtual void messageTriggeredInPlace(const std::string& name, const DEDIrerezevaEventParameters& parameters) {
    messageTriggered(name, parameters.dictionary());
  }
  // A run of events that all go to this listener, in the order logged, handed over at once: a
  // listener that writes each one out can write them together. By default one
  // messageTriggeredInPlace each.
  virtual void messagesTriggeredInPlace(const DEDIrerezevaEventMessages& messages) {
    messages.forEach([&](const std::string& name, const DEDIrerezevaEventParameters& parameters) {
      messageTriggeredInPlace(name, parameters);
    });
  }
};

class DEDIrerezevaInterop {
 public:
  virtual ~DEDIrerezevaInterop() = default;
  virtual void logEventWithOrigin(const std::string& origin, const std::string& name,
                                  const std::optional<Value::Dictionary>& parameters) = 0;
  virtual void setUserPropertyWithOrigin(const std::string& origin, const std::string& name, const Value& value) = 0;
  // Called once, on the connector's queue.
  virtual void getUserPropertiesWithCallback(std::function<void(const Value::Dictionary&)> callback) = 0;
  // Blocks up to 10 seconds; 0 when no answer came.
  virtual int32_t maxUserProperties(const std::string& origin) = 0;
  // The record's properties by name ("name", "origin", "value", "triggerEventName", ...); events are
  // dictionaries with "origin", "name", "timestamp" and "parameters".
  virtual void setConditionalUserProperty(const Value::Dictionary& property) = 0;
  virtual void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                            const std::string& clearEventName,
                                            const Value::Dictionary& clearEventParameters) = 0;
  // {"name", "value"} of each record whose value is text.
  virtual std::vector<Value::Dictionary> conditionalUserProperties(const std::string& origin,
                                                                   const std::string& propertyNamePrefix) = 0;
  virtual void registerAnalyticsListener(const std::shared_ptr<DEDIrerezevaInteropListener>& listener,
                                         const std::string& origin) = 0;
  virtual void unregisterAnalyticsListenerWithOrigin(const std::string& origin) = 0;
};
