// The transport's application object: relays the platform's life-cycle notifications as the
// transport's own and runs background tasks through the platform application.
#pragma once

#include <atomic>
#include <memory>

#include "sdk/transport/ZTRApplicationProtocol.h"

inline constexpr const char* kZTRApplicationDidEnterBackgroundNotification =
    "ZTRApplicationDidEnterBackgroundNotification";
inline constexpr const char* kZTRApplicationWillEnterForegroundNotification =
    "ZTRApplicationWillEnterForegroundNotification";
inline constexpr const char* kZTRApplicationWillTerminateNotification = "ZTRApplicationWillTerminateNotification";

class UIApplication;

class ZTRApplication : public ZTRApplicationProtocol, public std::enable_shared_from_this<ZTRApplication> {
 public:
  // The shared instance; made at load (ZTRApplication::load) or on first use.
  static std::shared_ptr<ZTRApplication> sharedApplication();
  // The class-load step: logs the start-up line and makes the shared instance.
  static void load();

  // Observes the platform notifications on the default centre; stops in the destructor.
  ZTRApplication();
  ~ZTRApplication() override;
  ZTRApplication(const ZTRApplication&) = delete;
  ZTRApplication& operator=(const ZTRApplication&) = delete;

  bool isRunningInBackground() const override { return isRunningInBackground_.load(); }
  void setIsRunningInBackground(bool value) { isRunningInBackground_.store(value); }

  void iOSApplicationDidEnterBackground();
  void iOSApplicationWillEnterForeground();
  void iOSApplicationWillTerminate();

  // True when the main bundle's path ends with ".appex".
  static bool isAppExtension();
  // nullptr in an application extension.
  static UIApplication* sharedApplicationForBackgroundTask();

  ZTRBackgroundIdentifier beginBackgroundTaskWithName(const std::string& name,
                                                      std::function<void()> expirationHandler) override;
  void endBackgroundTask(ZTRBackgroundIdentifier identifier) override;

 private:
  std::atomic<bool> isRunningInBackground_{false};
};
