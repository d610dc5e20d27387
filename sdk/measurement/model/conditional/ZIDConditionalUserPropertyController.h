// Sets, clears and lists conditional user properties, and for every event the engine writes
// activates the records it triggers and drops the timed-out and expired ones. All storage runs on
// the engine's worker queue inside database transactions.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

class ZIDConditionalUserProperty;
class ZIDEvent;
class ZIDScheduler;
class ZIDUserAttribute;

using ZIDConditionalUserProperties = std::vector<std::shared_ptr<ZIDConditionalUserProperty>>;

// What the controller needs of the measurement database (table "conditional_properties" and the
// user properties). Each operation reports a failure through the optional error.
class ZIDConditionalUserPropertyDatabase {
 public:
  virtual ~ZIDConditionalUserPropertyDatabase() = default;
  // Commits when the block answers YES, rolls back otherwise; answers whether it committed.
  virtual bool performTransaction(const std::function<bool()>& block) = 0;
  virtual std::shared_ptr<ZIDConditionalUserProperty> conditionalUserPropertyWithName(const std::string& name,
                                                                                      Error* error) = 0;
  virtual bool updateConditionalUserProperty(const ZIDConditionalUserProperty& property, Error* error) = 0;
  virtual bool deleteConditionalUserPropertyWithName(const std::string& name, Error* error) = 0;
  virtual std::optional<ZIDConditionalUserProperties>
  conditionalUserPropertiesWithPrefix(const std::optional<std::string>& prefix,
                                      const std::optional<std::string>& origin, Error* error) = 0;
  // Whether any conditional user property is stored; nullopt when that cannot be told, and a
  // database that cannot tell it cheaply answers true (the controller then looks them through).
  virtual std::optional<bool> hasConditionalUserProperties(Error*) { return true; }
  virtual std::optional<ZIDConditionalUserProperties> timedOutConditionalUserProperties(Error* error) = 0;
  virtual std::optional<ZIDConditionalUserProperties> expiredConditionalUserProperties(Error* error) = 0;
  virtual std::optional<ZIDConditionalUserProperties>
  triggeredConditionalUserPropertiesWithEventName(const std::string& eventName, Error* error) = 0;
  virtual bool updateUserAttribute(const ZIDUserAttribute& attribute, Error* error) = 0;
  virtual bool deleteUserAttributeWithName(const std::string& name, Error* error) = 0;
};

// What the controller needs of the engine.
class ZIDConditionalUserPropertyHost {
 public:
  virtual ~ZIDConditionalUserPropertyHost() = default;
  virtual bool isEnabled() = 0;
  virtual std::shared_ptr<ZIDScheduler> scheduler() = 0;
  virtual std::shared_ptr<ZIDConditionalUserPropertyDatabase> database() = 0;
  // Processes the event like any logged one (conditional user properties included).
  virtual void writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) = 0;
  // Stores the event without conditional-user-property processing.
  virtual void writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) = 0;
};

class ZIDConditionalUserPropertyController : public std::enable_shared_from_this<ZIDConditionalUserPropertyController> {
 public:
  static std::shared_ptr<ZIDConditionalUserPropertyController> sharedInstance();
  // The assembly layer installs the engine's host when the engine starts; without a host requests
  // are dropped.
  void setHost(std::weak_ptr<ZIDConditionalUserPropertyHost> host);

  void setConditionalUserPropertyForName(const std::shared_ptr<ZIDConditionalUserProperty>& property,
                                         const std::string& name);
  void clearConditionalUserPropertyWithClearEvent(const std::shared_ptr<ZIDEvent>& clearEvent, const std::string& name);
  // Blocks up to 30 seconds; never call it on the worker queue.
  std::optional<ZIDConditionalUserProperties>
  conditionalUserPropertiesWithNamePrefix(const std::optional<std::string>& prefix,
                                          const std::optional<std::string>& origin);

  // Worker queue only. nullopt when the transaction rolled back.
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event);
  void setConditionalUserPropertyOnWorkerQueue(const std::shared_ptr<ZIDConditionalUserProperty>& property);
  void removeConditionalUserPropertyOnWorkerQueue(const std::shared_ptr<ZIDConditionalUserProperty>& property);
  // Inside a transaction on the worker queue.
  bool removeTimedOutCUPWithTimedOutEvents(std::vector<std::shared_ptr<ZIDEvent>>& timedOutEvents);
  bool removeExpiredCUPWithExpiredEvents(std::vector<std::shared_ptr<ZIDEvent>>& expiredEvents);
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  updateConditionalUserPropertiesWithEventNameOnWorkerQueue(const std::string& eventName);

 private:
  std::shared_ptr<ZIDConditionalUserPropertyHost> host() const;
  // The host when the call may go on: on a background thread, measurement enabled, a record given.
  std::shared_ptr<ZIDConditionalUserPropertyHost> workerHost(const char* methodName, bool hasRecord,
                                                             int64_t disabledCode, const char* disabledMessage,
                                                             int64_t nilLevel, int64_t nilCode,
                                                             const char* nilMessage) const;
  std::weak_ptr<ZIDConditionalUserPropertyHost> host_;
  mutable std::mutex mutex_;
};
