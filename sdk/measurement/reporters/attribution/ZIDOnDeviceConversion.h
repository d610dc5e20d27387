// On-device conversion measurement: with the outside private-set-membership client, a user's email
// address or phone number (plain or hashed) is checked against a conversion data set; answers are
// counted in internal user properties, a match is stored as "_psmvalue" with a realtime "_fx" event
// and expires after 90 days.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/reporters/attribution/ZIDPrivateSetMembershipClient.h"

class DispatchQueue;
class HTTPURLResponse;
class ZIDAlarm;
class ZIDEvent;

inline constexpr const char* kZIDPSMRetryAlarmName = "On-device conversion measurement timer";

// What on-device conversion measurement needs of the measurement engine.
class ZIDPSMEngine {
 public:
  using GetCompletion = std::function<void(const std::shared_ptr<HTTPURLResponse>& response,
                                           const std::optional<Data>& data, const std::optional<Error>& error)>;
  virtual ~ZIDPSMEngine() = default;
  virtual std::shared_ptr<DispatchQueue> workerQueue() = 0;

  // Internal user properties (origin "auto"): the stored value and its set time, or nullopt.
  struct StoredProperty {
    Value value;
    double setTimestamp = 0;
  };
  virtual std::optional<StoredProperty> userProperty(const std::string& name) = 0;
  virtual void setUserProperty(const std::string& name, const Value& value, double timestamp) = 0;
  virtual void removeUserProperty(const std::string& name) = 0;
  // Writes a realtime internal event.
  virtual void writeRealtimeEvent(const std::shared_ptr<ZIDEvent>& event) = 0;

  virtual int64_t firstOpenTimestampMilliseconds() = 0;
  virtual double initTimestamp() = 0;

  // Remote settings.
  virtual bool PSMFeatureEnabled() = 0;
  virtual int64_t maxSignInDelayInDays() = 0;
  virtual int64_t maxPSMStartCount() = 0;
  virtual int64_t maxPSMRetryCount() = 0;
  virtual double PSMRetryInterval() = 0;
  virtual int64_t hashPrefixBitLengthEmail() = 0;
  virtual int64_t hashPrefixBitLengthPhone() = 0;
  virtual double networkTimeout() = 0;

  virtual std::string appID() = 0;
  virtual bool isInstalledFromAppStore() = 0;
  virtual bool isDebugOrVerboseLogging() = 0;

  virtual bool isNetworkReadyForRequest() = 0;
  virtual void setNetworkRequestPending(bool pending) = 0;
  virtual void setNetworkTimeout(double seconds) = 0;
  virtual void getURL(const std::string& url, GetCompletion completion) = 0;
  virtual void updateSchedule() = 0;
};

class ZIDOnDeviceConversion : public std::enable_shared_from_this<ZIDOnDeviceConversion> {
 public:
  explicit ZIDOnDeviceConversion(std::shared_ptr<ZIDPSMEngine> engine);
  ~ZIDOnDeviceConversion();

  // All below run on the engine's worker queue.
  static std::shared_ptr<const ZIDPrivateSetMembershipClientClass> PSMClientClass();
  void checkPSMDependencyOnWorkerQueue();
  bool shouldRetrievePSMResponse();
  bool shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress);
  bool shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber);
  bool shouldRetrievePSMResponseWithHashedIdentifier(const std::string& hashedIdentifier);
  ZIDPrivateSetMembershipClientClass::Client PSMClientWithEmailAddress(const std::string& emailAddress);
  ZIDPrivateSetMembershipClientClass::Client PSMClientWithPhoneNumber(const std::string& phoneNumber);
  ZIDPrivateSetMembershipClientClass::Client PSMClientWithHashedEmailAddress(const std::string& hashed);
  ZIDPrivateSetMembershipClientClass::Client PSMClientWithHashedPhoneNumber(const std::string& hashed);
  // The engine's user-data entry: "email_address", "phone_number", "hashed_email_address",
  // "hashed_phone_number".
  void setUserData(const Value::Dictionary& userData);
  void retrievePSMResponse();
  void maybeSchedulePSMRetry();
  void handlePSMValueOnWorkerQueue(const std::string& value);
  void incrementPSMCountOnWorkerQueueWithName(const std::string& name);
  void maybeDeleteExpiredPSMValueOnWorkerQueue();
  void resetPSMCounts();

  bool isPSMRequestInProgress() const { return inProgress_; }
  bool isPSMRequestPostponed() const { return postponed_; }
  void setPSMRequestPostponed(bool postponed) { postponed_ = postponed; }
  int32_t PSMStartCount() const { return startCount_; }
  int32_t PSMRetryCount() const { return retryCount_; }
  const ZIDPrivateSetMembershipClientClass::Client& privateSetMembershipClient() const { return client_; }
  ZIDAlarm* retryAlarm() const { return retryAlarm_.get(); }

 private:
  std::shared_ptr<ZIDPSMEngine> engine_;
  ZIDPrivateSetMembershipClientClass::Client client_;
  bool inProgress_ = false;
  bool postponed_ = false;
  int32_t startCount_ = 0;
  int32_t retryCount_ = 0;
  std::unique_ptr<ZIDAlarm> retryAlarm_;
};
