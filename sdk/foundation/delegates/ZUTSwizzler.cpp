// The swizzler's queue and method lookups.
#include "sdk/foundation/delegates/ZUTSwizzler.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/ClassRegistry.h"

void ZUTSwizzler::runOnQueue(const std::function<void()>& work) {
  static std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(kZUTSwizzlerQueueLabel);
  queue->sync(work);
}

bool ZUTSwizzler::selectorExistsInClass(const std::string& selector, const std::string& className,
                                        bool isClassSelector) {
  ClassRegistry& registry = ClassRegistry::shared();
  return isClassSelector ? registry.respondsToSelector(className, selector)
                         : registry.instancesRespondToSelector(className, selector);
}
