// The transport's application object.
#include "sdk/transport/ZTRApplication.h"

#include <mutex>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/UIApplication.h"
#include "sdk/transport/ZTRConsoleLog.h"

namespace {
// Guards the lazy creation of the shared instance; task calls use a separate mutex, so they do not
// wait for it.
std::mutex gSharedMutex;
// Kept for the life of the process, past static destruction.
std::shared_ptr<ZTRApplication>* gShared = new std::shared_ptr<ZTRApplication>();
// The platform application's task list is not thread-safe; the transport begins and ends tasks
// from several queues.
std::mutex gTaskMutex;
}  // namespace

std::shared_ptr<ZTRApplication> ZTRApplication::sharedApplication() {
  // The lock is held while the constructor runs, so nothing in the constructor may call
  // sharedApplication: std::mutex is not recursive.
  std::lock_guard lock(gSharedMutex);
  if (!*gShared) *gShared = std::make_shared<ZTRApplication>();
  return *gShared;
}

void ZTRApplication::load() {
  ZTRLogDebug("%s", "ZTR is initializing. Please note that if you quit the app via the debugger and not through a "
                    "lifecycle event, event data will remain on disk but storage won't have a reference to them since "
                    "the singleton wasn't saved to disk.");
  // Called for its side effect: constructing the instance registers the observers, so life-cycle
  // changes are relayed from then on.
  sharedApplication();
}

// Five platform notifications feed three handlers: the application and scene forms of entering the
// foreground share one, and so do backgrounding and scene deactivation. When both forms arrive for
// one transition the handler runs twice, so listeners to the transport's own notifications must
// tolerate repeats.
ZTRApplication::ZTRApplication() {
  auto center = NotificationCenter::defaultCenter();
  center->addObserver(
      this, [this](const Notification&) { iOSApplicationDidEnterBackground(); },
      UIApplicationDidEnterBackgroundNotification, nullptr);
  center->addObserver(
      this, [this](const Notification&) { iOSApplicationWillEnterForeground(); },
      UIApplicationWillEnterForegroundNotification, nullptr);
  center->addObserver(
      this, [this](const Notification&) { iOSApplicationWillTerminate(); }, UIApplicationWillTerminateNotification,
      nullptr);
  center->addObserver(
      this, [this](const Notification&) { iOSApplicationWillEnterForeground(); },
      UISceneWillEnterForegroundNotification, nullptr);
  // A scene deactivating counts as entering the background.
  center->addObserver(
      this, [this](const Notification&) { iOSApplicationDidEnterBackground(); }, UISceneWillDeactivateNotification,
      nullptr);
}

// The observer blocks capture a raw this, so they must be removed before the object goes away.
ZTRApplication::~ZTRApplication() { NotificationCenter::defaultCenter()->removeObserver(this); }

void ZTRApplication::iOSApplicationDidEnterBackground() {
  // The flag changes before the notification is posted, so an observer that asks
  // isRunningInBackground while handling it gets the new state; the foreground handler keeps the
  // same order.
  isRunningInBackground_.store(true);
  ZTRLogDebug("%s", "ZTRPlatform is sending a notif that the app is backgrounding.");
  NotificationCenter::defaultCenter()->postNotificationName(kZTRApplicationDidEnterBackgroundNotification);
}

void ZTRApplication::iOSApplicationWillEnterForeground() {
  isRunningInBackground_.store(false);
  ZTRLogDebug("ZTRPlatform is sending a notif that the app is foregrounding.");
  NotificationCenter::defaultCenter()->postNotificationName(kZTRApplicationWillEnterForegroundNotification);
}

// Only relays the event; the background flag keeps its last value.
void ZTRApplication::iOSApplicationWillTerminate() {
  ZTRLogDebug("ZTRPlatform is sending a notif that the app is terminating.");
  NotificationCenter::defaultCenter()->postNotificationName(kZTRApplicationWillTerminateNotification);
}

// Trailing slashes are dropped before the test, so "/a/Share.appex/" counts as an extension while
// "/a/Main.app" does not. Without a main bundle the answer is false.
bool ZTRApplication::isAppExtension() {
  auto bundle = Bundle::mainBundle();
  if (!bundle) return false;
  std::string path = bundle->bundlePath();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  static const std::string suffix = ".appex";
  // The length test must come first: for a path shorter than the suffix the unsigned subtraction
  // would wrap and compare would throw std::out_of_range.
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// UIKit does not offer the shared application to extensions, so the bundle check comes before the
// call; both background-task methods rely on the null result.
UIApplication* ZTRApplication::sharedApplicationForBackgroundTask() {
  if (isAppExtension()) return nullptr;
  return UIApplication::sharedApplication();
}

ZTRBackgroundIdentifier ZTRApplication::beginBackgroundTaskWithName(const std::string& name,
                                                                    std::function<void()> expirationHandler) {
  UIApplication* application = sharedApplicationForBackgroundTask();
  // With no application no task starts and the expiration handler is dropped without being called,
  // so callers must check for the invalid identifier.
  if (!application) return ZTRBackgroundIdentifierInvalid;
  ZTRBackgroundIdentifier identifier;
  {
    std::lock_guard lock(gTaskMutex);
    identifier = static_cast<ZTRBackgroundIdentifier>(
        application->beginBackgroundTaskWithName(name, std::move(expirationHandler)));
  }
  if (identifier != ZTRBackgroundIdentifierInvalid) {
    ZTRLogDebug("Creating background task with name:%s bgID:%ld", name.c_str(), identifier);
  }
  return identifier;
}

void ZTRApplication::endBackgroundTask(ZTRBackgroundIdentifier identifier) {
  // Lets a caller pass on the result of a begin that failed without checking it first.
  if (identifier == ZTRBackgroundIdentifierInvalid) return;
  ZTRLogDebug("Ending background task with ID:%ld was successful", identifier);
  UIApplication* application = sharedApplicationForBackgroundTask();
  if (!application) return;
  std::lock_guard lock(gTaskMutex);
  application->endBackgroundTask(static_cast<UIBackgroundTaskIdentifier>(identifier));
}
