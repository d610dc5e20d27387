// The analytics connector: the component that serves DEDIrerezevaInterop. Every request passes the
// rule tables of ZDRConnectorUtils; refusals are silent.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/interop/DEDIrerezevaInterop.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"

class ClassRegistry;
class DispatchQueue;
class ZDRComponent;
class ZIDEvent;

inline constexpr const char* kDEDIrerezevaConnectorClassName = "DEDIrerezevaConnector";
inline constexpr const char* kDEDIrerezevaConnectorLibraryName = "zod-analytics";
inline constexpr const char* kDEDIrerezevaConnectorLibraryVersion = "10.28.0";
inline constexpr const char* kDEDIrerezevaConnectorQueueLabel = "com.zoderi.analytics_connector.queue";

class DEDIrerezevaConnector : public ZDRComponentInstance,
                              public DEDIrerezevaInterop,
                              public std::enable_shared_from_this<DEDIrerezevaConnector> {
 public:
  // The class-load step: registers the library with the app registry.
  static void load(ClassRegistry& registry);
  // One lazy component for DEDIrerezevaInterop.
  static std::vector<std::shared_ptr<ZDRComponent>> componentsToRegister();
  // Shared by every connector: user-property answers arrive here.
  static std::shared_ptr<DispatchQueue> connectorQueue();

  ~DEDIrerezevaConnector() override;

  void logEventWithOrigin(const std::string& origin, const std::string& name,
                          const std::optional<Value::Dictionary>& parameters) override;
  void setUserPropertyWithOrigin(const std::string& origin, const std::string& name, const Value& value) override;
  void getUserPropertiesWithCallback(std::function<void(const Value::Dictionary&)> callback) override;
  int32_t maxUserProperties(const std::string& origin) override;
  void setConditionalUserProperty(const Value::Dictionary& property) override;
  void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                    const std::string& clearEventName,
                                    const Value::Dictionary& clearEventParameters) override;
  std::vector<Value::Dictionary> conditionalUserProperties(const std::string& origin,
                                                           const std::string& propertyNamePrefix) override;
  void registerAnalyticsListener(const std::shared_ptr<DEDIrerezevaInteropListener>& listener,
                                 const std::string& origin) override;
  void unregisterAnalyticsListenerWithOrigin(const std::string& origin) override;

  // Interop forms of events: {"origin", "name", "timestamp", "parameters"}; non-public, previous 0.
  static std::shared_ptr<ZIDEvent> eventFromDictionary(const Value::Dictionary& dictionary);
  static std::shared_ptr<ZIDEvent> eventWithOrigin(const std::string& origin, const std::string& eventName,
                                                   const Value::Dictionary& params);
  // Plain numbers and strings only.
  static Value::Dictionary simplifiedParametersFromEventParameters(const Value::Dictionary& parameters);

 private:
  using Listeners = std::map<std::string, std::shared_ptr<DEDIrerezevaInteropListener>>;
  // A hand-over's events on their way to the listeners of the main queue: each selected one goes to
  // the listener of its origin among those registered when it was handed over, or, for an
  // application event without one, to every one of them. The events are the hand-over's own, which
  // nobody changes any more: they travel without copies or a count of their own.
  struct Message {
    std::shared_ptr<const ZIDLogEventBatch> events;
    std::vector<uint32_t> selected;  // indices into events
    std::shared_ptr<const Listeners> listeners;
  };

  void relay(const std::shared_ptr<const ZIDLogEventBatch>& events);
  // Main queue: hands every waiting message to its listeners.
  void deliverMessages();

  // Registration state; the lock guards against registrations from several threads.
  std::mutex mutex_;
  std::optional<uint64_t> logEventListener_;
  // Replaced, never changed in place, so that a waiting message holds the listeners of its time
  // without a copy of its own; null while none is registered.
  std::shared_ptr<const Listeners> listeners_;
  // Messages not yet delivered; a main-queue block is on its way while there are any.
  std::mutex messagesMutex_;
  std::vector<Message> messages_;
};
