// The engine's intake of user properties and default event parameters on the worker queue:
// per-origin limits, the "_id" and "_npa" side effects, removal, and the checked, trimmed and
// persisted default event parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"

class ZIDEventRoadContext;
class ZIDUserAttribute;

class ZIDUserPropertyIntake {
 public:
  // User properties per non-public origin.
  static constexpr int64_t kMaxUserPropertiesPerOrigin = 25;

  // The context is not owned and must outlive the intake.
  explicit ZIDUserPropertyIntake(ZIDEventRoadContext& context) : context_(context) {}

  void setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute);
  // YES when stored.
  bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute);
  void removeUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute);
  // nullopt clears every default.
  void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<Value::Dictionary>& parameters);

 private:
  ZIDEventRoadContext& context_;  // unretained: the engine owns the intake
};
