// Finds out once per installation whether the app came from a search ad of the App Store, from the
// AdServices attribution token and the platform's attribution service, and reports an attributed
// install as "_cmp" with source "Apple" and medium "search". At most one look-up a day, ten in all.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class DispatchQueue;
class ZIDAlarm;
class ZIDPersistedConfig;

inline constexpr const char* kZIDSearchAdAlarmName = "Search Ad campaign report alarm";
inline constexpr const char* kZIDSearchAdTestID = "1234567890";

class ZIDSearchAdReporter : public std::enable_shared_from_this<ZIDSearchAdReporter> {
 public:
  static constexpr int64_t kMaxRetries = 10;
  static constexpr double kLookUpInterval = 86400;

  // nullptr without a queue or state, after ten look-ups, or once an answer is stored.
  static std::shared_ptr<ZIDSearchAdReporter> initWithWorkerQueue(std::shared_ptr<DispatchQueue> workerQueue,
                                                                  std::shared_ptr<ZIDPersistedConfig> persistedConfig);
  ~ZIDSearchAdReporter();

  // Scheme and host of the platform's attribution service; empty leaves the reporter disabled.
  static void setAttributionServiceBaseURL(const std::string& baseURL);
  static std::string attributionServiceBaseURL();

  // On the worker queue.
  void start();
  void setSearchAdReporterEnabled(bool enabled) { enabled_.store(enabled); }
  bool isSearchAdReporterEnabled() const { return enabled_.load(); }
  void scheduleSearchAdReport();
  void cancelScheduling();
  void maybeLogIAdCampaignEvent();
  void fetchAttributionDetails();
  void requestAttributionPayloadWithToken(const std::string& token);
  void logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, const std::string& campaign,
                                            const std::string& term);
  // Whether the attribution class and its service can be used.
  static bool adClientInstance();

  // When the alarm fires next (nullopt when none is pending or it was dropped).
  std::optional<double> scheduledFireTime() const;
  bool isSchedulingCanceled() const { return !alarm_; }

  struct Token {};
  ZIDSearchAdReporter(Token, std::shared_ptr<DispatchQueue> workerQueue,
                      std::shared_ptr<ZIDPersistedConfig> persistedConfig);

 private:
  void handleAnswer(const std::optional<std::string>& body, bool transportFailed, const std::string& errorText);

  std::shared_ptr<DispatchQueue> workerQueue_;
  std::shared_ptr<ZIDPersistedConfig> persistedConfig_;
  std::unique_ptr<ZIDAlarm> alarm_;
  std::atomic<bool> enabled_{false};
  std::mutex recordMutex_;
};
