// The swizzler's queue and method lookups.
#include "sdk/foundation/delegates/ZUTSwizzler.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/ClassRegistry.h"

// Serialises method replacements and reads on one lazily created queue, and answers lookups from
// the class registry without using that queue. The work runs synchronously, which lets callers
// capture locals by reference and read results on return.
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

std::vector<Value> ZUTSwizzler::ivarObjectsForObject(const Value& object) {
  std::vector<Value> objects;
  const Value::ObjectRef* ref = object.objectRef();
  if (ref == nullptr || ref->type == nullptr) return objects;
  const RuntimeClass* objectClass = ClassRegistry::shared().classForType(*ref->type);
  if (objectClass == nullptr) return objects;
  for (const auto& variable : objectClass->instanceVariables()) {
    // An encoding that starts with '@' marks an object reference; scalars and variables without a
    // reader are passed over. For example, "@\"NSString\"" qualifies and "i" does not.
    if (variable.typeEncoding.empty() || variable.typeEncoding.front() != '@' || !variable.read) continue;
    Value value = variable.read(object);
    if (!value.isNull()) objects.push_back(std::move(value));
  }
  return objects;
}
