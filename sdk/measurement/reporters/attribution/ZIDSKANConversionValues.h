// SKAdNetwork conversion values: after uploads the engine asks the measurement service which value
// the install should report, hands it to SKAdNetwork and logs "_skan"; failures are retried on an
// alarm within limits that are tighter in the first 48 hours after first open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Declares the conversion value fetcher and the interface through which it reaches the measurement
// engine. The engine supplies the queue, stored timestamps, remote settings, identity and network;
// the fetcher keeps only its flags, retry count and two alarms. Control enters after an upload,
// from an alarm or on a connection change, and results go back through the engine's setters and
// handleInternalEvent. Forward declarations suffice because these types appear here only as
// pointers, references or template arguments.
class DispatchQueue;
class HTTPURLResponse;
class ZIDAlarm;
class ZIDEvent;
class ZMPBSkAdNetworkConversionValueResponse;

inline constexpr const char* kZIDSKANDelayAlarmName = "SKAN conversion value delay fetch";
inline constexpr const char* kZIDSKANRetryAlarmName = "SKAN conversion value fetch timer";

// What the conversion-value fetch needs of the measurement engine.
class ZIDSKANEngine {
 public:
  using PostCompletion = std::function<void(const std::shared_ptr<HTTPURLResponse>& response,
                                            const std::optional<Data>& data, const std::optional<Error>& error)>;
  // Implementations are held through pointers to this base.
  virtual ~ZIDSKANEngine() = default;
  virtual std::shared_ptr<DispatchQueue> workerQueue() = 0;
  virtual void handleInternalEvent(const std::shared_ptr<ZIDEvent>& event) = 0;

  // Persisted state.
  virtual int64_t firstOpenTimestampMilliseconds() = 0;
  // Event time of the last accepted answer; a value below 1 means none to SKANFetchRetryLimit.
  virtual int64_t SKANEvaluationEventTimeMillis() = 0;
  virtual void setSKANEvaluationEventTimeMillis(int64_t millis) = 0;
  virtual int64_t SKANEvaluationUpdateBackoffMillis() = 0;
  // Receives 0 when an accepted answer names no backoff, which turns the single-retry rule off.
  virtual void setSKANEvaluationUpdateBackoffMillis(int64_t millis) = 0;
  // Answers with an event time below this are refused as outdated.
  virtual int64_t lastUploadedEventTimestampMillis() = 0;

  // Remote settings.
  virtual bool SKANUpdateConversionValueEnabled() = 0;
  // Delays and intervals are in seconds, as the alarms take them; limits count the retries after a
  // first failure.
  virtual double SKANInitialCVFetchDelay() = 0;
  virtual double SKANFirstWindowCVFetchDelay() = 0;
  virtual double SKANCVFetchRetryInterval() = 0;
  virtual double SKANFirstWindowCVFetchRetryInterval() = 0;
  virtual int64_t SKANCVFetchRetryLimit() = 0;
  virtual int64_t SKANFirstWindowCVFetchRetryLimit() = 0;
  virtual double networkTimeout() = 0;
  // Scheme, host and path prefix of the measurement service; "/skan" is appended.
  virtual std::string measurementServiceBaseURL() = 0;

  // Identity.
  virtual int64_t libraryVersion() = 0;
  virtual std::string appID() = 0;
  // Neither nullopt nor an empty ID allows a fetch.
  virtual std::optional<std::string> appInstanceID() = 0;

  // Network, shared with the upload.
  virtual bool isNetworkReadyForRequest() = 0;
  virtual bool isNetworkConnected() = 0;
  // Set to true just before postURL and to false in its completion.
  virtual void setNetworkRequestPending(bool pending) = 0;
  virtual void setNetworkTimeout(double seconds) = 0;
  // The completion changes unlocked members of the fetcher, so implementations have to call it on
  // the worker queue.
  virtual void postURL(const std::string& url, const Value::Dictionary& headers, const Data& payload,
                       PostCompletion completion) = 0;
};

// Instances must be owned by a shared_ptr: without one weak_from_this is empty, and alarms and
// network callbacks would do nothing.
class ZIDSKANConversionValues : public std::enable_shared_from_this<ZIDSKANConversionValues> {
 public:
  // The engine must not be null, as it is used without a check.
  explicit ZIDSKANConversionValues(std::shared_ptr<ZIDSKANEngine> engine);
  ~ZIDSKANConversionValues();

  // All below run on the engine's worker queue.
  static std::string SKANVersion();
  bool isInFirstSKANPostbackWindow();
  bool isPastAllSKANPostbackWindows();
  static bool isValidFineConversionValue(int64_t value);
  static std::string convertCoarseConversionValueFromProtoValue(int64_t value);
  int64_t SKANFetchRetryLimit();
  bool shouldFetchSKANConversionValue();
  void scheduleSKANCVFetchAfterDataUpload();
  void fetchSKANCV();
  void handleSKANFetchResponse(const std::shared_ptr<HTTPURLResponse>& response, const std::optional<Data>& data,
                               const std::optional<Error>& error);
  void updateSKANPostbackConversionValueFromResponse(const ZMPBSkAdNetworkConversionValueResponse& response);
  void handleSKANUpdatePostbackCompletion(const ZMPBSkAdNetworkConversionValueResponse& response,
                                          const std::optional<Error>& error);
  void maybeScheduleSKANCVFetchRetry();
  // Ends a round for good: no retry is armed, and the next failure counts as the first.
  void stopProcessingSKANResponseAndResetRetryCount() { retryCount_ = 0; }
  void maybeFetchSKANCVAfterReachabilityChange();

  bool isSKANRequestInProgress() const { return requestInProgress_; }
  bool fetchSKANWhenNetworkConnected() const { return fetchWhenConnected_; }
  int32_t SKANRetryCount() const { return retryCount_; }
  ZIDAlarm* delayAlarm() const { return delayAlarm_.get(); }
  ZIDAlarm* retryAlarm() const { return retryAlarm_.get(); }

 private:
  static bool isAtLeast16_1();
  int64_t nowMillis() const;

  // Held strongly, so the engine lives at least as long as this object.
  std::shared_ptr<ZIDSKANEngine> engine_;
  bool requestInProgress_ = false;
  // Set when a fetch found no connection, cleared when a request starts or completes.
  bool fetchWhenConnected_ = false;
  int32_t retryCount_ = 0;
  // Both alarms stay null until first armed, so the accessors above can return null.
  std::unique_ptr<ZIDAlarm> delayAlarm_;
  std::unique_ptr<ZIDAlarm> retryAlarm_;
};
