// One reported screen, and the parameters that name the current and the previous screen on events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZIDScreen {
 public:
  ZIDScreen() = default;
  ZIDScreen(std::optional<std::string> name, std::optional<std::string> className, int64_t instanceID)
      : name_(std::move(name)), className_(std::move(className)), instanceID_(instanceID) {}

  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  const std::optional<std::string>& className() const { return className_; }
  void setClassName(std::optional<std::string> className) { className_ = std::move(className); }
  int64_t instanceID() const { return instanceID_; }
  void setInstanceID(int64_t instanceID) { instanceID_ = instanceID; }
  bool isManuallySet() const { return manuallySet_; }
  void setManuallySet(bool set) { manuallySet_ = set; }
  bool isManuallyTracked() const { return manuallyTracked_; }
  void setManuallyTracked(bool tracked) { manuallyTracked_ = tracked; }
  double eventTimestamp() const { return eventTimestamp_; }
  void setEventTimestamp(double timestamp) { eventTimestamp_ = timestamp; }

  // Name, class name and instance ID only: both flags off, timestamp 0.
  std::shared_ptr<ZIDScreen> copy() const { return std::make_shared<ZIDScreen>(name_, className_, instanceID_); }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> className_;
  int64_t instanceID_ = 0;
  bool manuallySet_ = false;
  bool manuallyTracked_ = false;
  double eventTimestamp_ = 0;
};

// "_si", and "_sc" with a valid "_sn" when the class name is present and valid (an empty or invalid
// class name is logged and then neither is added).
Value::Dictionary ZIDCurrentScreenParameters(const ZIDScreen& screen);
// "_pi", "_pc" (non-empty and valid) and "_pn" (valid).
Value::Dictionary ZIDPreviousScreenParameters(const ZIDScreen& screen);
// The class name after its module prefix ("Module.Class" and "ns::Class" give "Class").
std::string ZIDClassNameWithoutModule(const std::string& className);
