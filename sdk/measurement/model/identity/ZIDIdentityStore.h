// Where the identity keeps what must survive a launch. The product installs the store over the
// engine's persisted configuration at load (ZIDIdentity::installStore); without one the values live
// in memory.
#pragma once

#include <optional>
#include <string>

class ZIDIdentityStore {
 public:
  virtual ~ZIDIdentityStore() = default;
  virtual std::optional<std::string> appInstanceID() = 0;
  virtual void setAppInstanceID(const std::optional<std::string>& value) = 0;
  virtual std::optional<std::string> hashedResettableDeviceID() = 0;
  virtual void setHashedResettableDeviceID(const std::optional<std::string>& value) = 0;
  virtual std::optional<std::string> diversionKey() = 0;
  virtual void setDiversionKey(const std::optional<std::string>& value) = 0;
  virtual bool shouldSetLastAdvertisingIDResetUserProperty() = 0;
  virtual void setShouldSetLastAdvertisingIDResetUserProperty(bool value) = 0;
};

// Values kept for the life of the process only.
class ZIDMemoryIdentityStore : public ZIDIdentityStore {
 public:
  std::optional<std::string> appInstanceID() override { return appInstanceID_; }
  void setAppInstanceID(const std::optional<std::string>& value) override { appInstanceID_ = value; }
  std::optional<std::string> hashedResettableDeviceID() override { return hash_; }
  void setHashedResettableDeviceID(const std::optional<std::string>& value) override { hash_ = value; }
  std::optional<std::string> diversionKey() override { return diversionKey_; }
  void setDiversionKey(const std::optional<std::string>& value) override { diversionKey_ = value; }
  bool shouldSetLastAdvertisingIDResetUserProperty() override { return reset_; }
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value) override { reset_ = value; }

 private:
  std::optional<std::string> appInstanceID_;
  std::optional<std::string> hash_;
  std::optional<std::string> diversionKey_;
  bool reset_ = false;
};
