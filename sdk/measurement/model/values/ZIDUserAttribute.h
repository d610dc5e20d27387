// One user property: origin, internal name, value and the time it was last set.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/DispatchOnce.h"

class ZIDValue;
class ZMPBUserAttribute;

class ZIDUserAttribute {
 public:
  // nullptr unless the name and the value pass the internal user-property rules; the origin is
  // not checked (removals use "").
  static std::shared_ptr<ZIDUserAttribute> initWithOrigin(const std::string& origin, const std::string& name,
                                                          std::shared_ptr<ZIDValue> value, double lastSetTimestamp);

  const std::string& origin() const { return origin_; }
  const std::string& name() const { return name_; }
  const std::shared_ptr<ZIDValue>& value() const { return value_; }
  double lastSetTimestamp() const { return lastSetTimestamp_; }
  // A non-empty name whose first character is not "_".
  bool isPublic() const { return !name_.empty() && name_[0] != '_'; }
  std::shared_ptr<ZMPBUserAttribute> protoUserAttribute() const;
  // The same message, made once for this property and shared by every caller: only read it
  // (storing it in a message copies it), never change it.
  const std::shared_ptr<ZMPBUserAttribute>& sharedProtoUserAttribute() const;

  struct Token {};
  ZIDUserAttribute(Token, std::string origin, std::string name, std::shared_ptr<ZIDValue> value, double lastSet)
      : origin_(std::move(origin)), name_(std::move(name)), value_(std::move(value)), lastSetTimestamp_(lastSet) {}

 private:
  std::string origin_;
  std::string name_;
  std::shared_ptr<ZIDValue> value_;
  double lastSetTimestamp_;
  mutable DispatchOnce protoOnce_;
  mutable std::shared_ptr<ZMPBUserAttribute> proto_;
};
