// The life-cycle relay of the transport.
#include "sdk/transport/ZTRLifecycle.h"

#include <mutex>

#include "platform/dispatch/NotificationCenter.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRMetricsController.h"
#include "sdk/transport/ZTRNetUploader.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRTransformer.h"
#include "sdk/transport/ZTRUploadCoordinator.h"
#include "sdk/transport/sessions/ZDRSessions.h"

namespace {

// Picks which pair of protocol operations signal() uses: the question whether the component
// implements it, and the call itself.
enum class Phase { background, foreground, terminate };

// The component is borrowed for the length of the call and not kept. One that is null or does not
// implement the phase is passed over before the log line, so the log names only components that
// are really called.
void signal(ZTRLifecycleProtocol* component, const char* name, Phase phase,
            const std::shared_ptr<ZTRApplication>& application) {
  if (!component) return;
  switch (phase) {
    case Phase::background:
      if (!component->respondsToAppWillBackground()) return;
      ZTRLogDebug("Signaling %s that the app is backgrounding.", name);
      component->appWillBackground(application);
      break;
    case Phase::foreground:
      if (!component->respondsToAppWillForeground()) return;
      ZTRLogDebug("Signaling %s that the app is foregrounding.", name);
      component->appWillForeground(application);
      break;
    case Phase::terminate:
      if (!component->respondsToAppWillTerminate()) return;
      ZTRLogDebug("Signaling %s that the app is terminating.", name);
      component->appWillTerminate(application);
      break;
  }
}

// The calls are made one after another on the notifying thread: the transformer returns before the
// coordinator is told, and the coordinator before the registrar.
void relay(Phase phase) {
  auto application = ZTRApplication::sharedApplication();
  signal(ZTRTransformer::sharedInstance().get(), "ZTRTransformer", phase, application);
  signal(ZTRUploadCoordinator::sharedInstance().get(), "ZTRUploadCoordinator", phase, application);
  signal(ZTRRegistrar::sharedInstance().get(), "ZTRRegistrar", phase, application);
}

}  // namespace

std::shared_ptr<ZTRLifecycle> ZTRLifecycle::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRLifecycle>(std::make_shared<ZTRLifecycle>());
  return *shared;
}

// Called for its side effect: the first call constructs the relay and so registers the observers,
// and a later one adds no second set.
void ZTRLifecycle::load() { sharedInstance(); }

// The callbacks hold a bare this, which is also the key they are registered under, so they must be
// removed before the object goes away.
ZTRLifecycle::ZTRLifecycle() {
  auto center = NotificationCenter::defaultCenter();
  center->addObserver(
      this, [this](const Notification&) { applicationDidEnterBackgroundNotification(); },
      kZTRApplicationDidEnterBackgroundNotification, nullptr);
  center->addObserver(
      this, [this](const Notification&) { applicationWillEnterForegroundNotification(); },
      kZTRApplicationWillEnterForegroundNotification, nullptr);
  center->addObserver(
      this, [this](const Notification&) { applicationWillTerminateNotification(); },
      kZTRApplicationWillTerminateNotification, nullptr);
}

ZTRLifecycle::~ZTRLifecycle() { NotificationCenter::defaultCenter()->removeObserver(this); }

// Components hear appWillBackground although this notification comes once the application has
// entered the background.
void ZTRLifecycle::applicationDidEnterBackgroundNotification() { relay(Phase::background); }
void ZTRLifecycle::applicationWillEnterForegroundNotification() { relay(Phase::foreground); }
void ZTRLifecycle::applicationWillTerminateNotification() { relay(Phase::terminate); }

// The storage's hook queues the upload of leftovers on the storage queue, where it may run while
// the later hooks are still loading; the uploader's hook has returned by then.
void ZTRTransportLoad(ClassRegistry& registry) {
  ZTRNetUploader::load();
  ZTRFlatFileStorage::load();
  ZTRLifecycle::load();
  ZTRMetricsController::load();
  ZTRApplication::load();
  // The sessions class has no hook of its own: registering it by name is what lets the app
  // registry find it at the first configuration.
  ZDRSessions::load(registry);
}
