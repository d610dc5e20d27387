// Thread facts the platform asks of NSThread.
//
//   if (Thread::isMainThread()) { ... }
#pragma once

#include "platform/dispatch/RunLoop.h"

class Thread {
 public:
  // The thread that started the process, the one the main run loop runs on.
  static bool isMainThread() { return RunLoop::isMainThread(); }
};
