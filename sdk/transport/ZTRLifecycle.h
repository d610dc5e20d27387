// The life-cycle relay: hands the transport's application notifications to the transformer, the
// upload coordinator and the registrar.
#pragma once

#include <memory>

class ZTRLifecycle {
 public:
  // The class-load step: makes the shared relay, which observes from then on.
  static void load();
  static std::shared_ptr<ZTRLifecycle> sharedInstance();

  // Observes the three transport notifications on the default centre; stops in the destructor.
  ZTRLifecycle();
  ~ZTRLifecycle();
  ZTRLifecycle(const ZTRLifecycle&) = delete;
  ZTRLifecycle& operator=(const ZTRLifecycle&) = delete;

  void applicationDidEnterBackgroundNotification();
  void applicationWillEnterForegroundNotification();
  void applicationWillTerminateNotification();
};

// The transport's class-load hooks in their order: uploader, storage, life-cycle relay, metrics
// controller, application object. A loader of the runtime's start-up load list.
class ClassRegistry;
void ZTRTransportLoad(ClassRegistry& registry);
