// The component container and the process-wide registrant set.
#include "sdk/core/app/ZDRComponentContainer.h"

#include <algorithm>

#include "platform/runtime/ClassRegistry.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponentLifecycleMaintainer.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/logging/ZDRLogger.h"

namespace {

// Filled on the launching thread while the load list runs and during the first configuration.
std::mutex gRegistrantsMutex;
std::vector<std::string> gRegistrants;

// Both the name and the sender ID must match; an app that merely shares the name, or has no sender
// ID, keeps its full registrant set.
bool isXRCoreApp(const std::shared_ptr<ZDRApp>& app) {
  if (!app || app->name() != ZDRComponentContainer::kXRCoreAppName) return false;
  auto senderID = app->options()->ZCMSenderID();
  return senderID && *senderID == ZDRComponentContainer::kXRCoreSenderID;
}

}  // namespace

void ZDRComponentContainer::registerAsComponentRegistrant(const std::string& className) {
  std::lock_guard lock(gRegistrantsMutex);
  // A linear search rather than a sorted set, because the order of joining decides which component
  // wins when two serve the same protocol.
  if (std::find(gRegistrants.begin(), gRegistrants.end(), className) == gRegistrants.end())
    gRegistrants.push_back(className);
}

std::vector<std::string> ZDRComponentContainer::registrants() {
  std::lock_guard lock(gRegistrantsMutex);
  // Returns a copy made under the lock, so callers can iterate while other registrants join.
  return gRegistrants;
}

void ZDRComponentContainer::resetRegistrantsForTesting() {
  std::lock_guard lock(gRegistrantsMutex);
  gRegistrants.clear();
}

ZDRComponentContainer::ZDRComponentContainer(const std::shared_ptr<ZDRApp>& app)
    : ZDRComponentContainer(app, [&] {
        // Works on a copy: dropping the app-check class here affects this container only, and
        // containers for other apps still see it in the process-wide set.
        std::vector<std::string> set = registrants();
        if (isXRCoreApp(app) && ClassFromString(kAppCheckComponentClassName))
          std::erase(set, std::string(kAppCheckComponentClassName));
        return set;
      }()) {}

ZDRComponentContainer::ZDRComponentContainer(const std::shared_ptr<ZDRApp>& app,
                                             const std::vector<std::string>& registrants)
    : app_(app) {
  // A null app counts as not the default one, so its EagerInDefaultApp components stay lazy.
  populateComponentsFromRegisteredClasses(registrants, app && app->isDefaultApp());
}

void ZDRComponentContainer::populateComponentsFromRegisteredClasses(const std::vector<std::string>& classNames,
                                                                    bool isDefaultApp) {
  std::lock_guard lock(mutex_);
  // Engages the optional with an empty list. Empty means that nothing is eager, while a disengaged
  // optional means that the eager pass has already run.
  eagerProtocolsToInstantiate_.emplace();
  for (const std::string& className : classNames) {
    for (const std::shared_ptr<ZDRComponent>& component : ZDRLibrary::componentsToRegister(className)) {
      if (!component) continue;
      const std::string& key = component->protocol().name();
      // The first component for a protocol name wins. A later one is logged and dropped whole, so
      // its eager timing does not count either.
      if (components_.count(key)) {
        ZDRLogError(kZDRLoggerServiceCore, "I-COR000029",
                    "Attempted to register protocol %s, but it already has an implementation.", key.c_str());
        continue;
      }
      components_[key] = component;
      int64_t timing = component->instantiationTiming();
      // With timing 2, a component joins the eager list in the default app's container and waits
      // for its first request in another app's.
      if (timing == ZDRInstantiationTimingAlwaysEager ||
          (timing == ZDRInstantiationTimingEagerInDefaultApp && isDefaultApp))
        eagerProtocolsToInstantiate_->push_back(component->protocol());
    }
  }
}

// Looks in the cache, then runs the component's creation block while holding the recursive lock,
// so a block may request other protocols on the same thread. The cache is written only after the
// block returns; a block must therefore not request its own protocol, directly or through another
// component, or the calls recurse without end.
std::shared_ptr<ZDRComponentInstance> ZDRComponentContainer::instanceForProtocol(const ZDRProtocol& protocol) {
  std::lock_guard lock(mutex_);
  const std::string& key = protocol.name();
  // Checked before components_, so a cached instance is still served after removeAllComponents.
  if (auto cached = cachedInstances_.find(key); cached != cachedInstances_.end()) return cached->second;
  auto found = components_.find(key);
  if (found == components_.end() || !found->second->creationBlock()) return nullptr;
  // Kept alive through the call: a creation block may ask this container for other protocols.
  std::shared_ptr<ZDRComponent> component = found->second;
  bool isCacheable = false;
  std::shared_ptr<ZDRComponentInstance> instance = component->creationBlock()(*this, &isCacheable);
  if (!instance) return nullptr;
  // A mismatch is only logged; the instance is still cached, if so marked, and returned. Callers
  // who use the typed accessor in ZDRComponentType get nullptr when the cast fails.
  if (!protocol.isAdoptedBy(*instance) || !component->protocol().isAdoptedBy(*instance))
    ZDRLogError(
        kZDRLoggerServiceCore, "I-COR000030",
        "An instance conforming to %s was requested, but the instance provided does not conform to the protocol",
        key.c_str());
  // An instance not marked cacheable is left out, and the next request runs the creation block
  // again.
  if (isCacheable) cachedInstances_[key] = instance;
  return instance;
}

void ZDRComponentContainer::instantiateEagerComponents() {
  std::lock_guard lock(mutex_);
  // Disengaged after the first full pass, which makes a second call do nothing.
  if (!eagerProtocolsToInstantiate_) return;
  // A copy: creation blocks run under the (recursive) lock and may reach back into the container.
  std::vector<ZDRProtocol> eager = *eagerProtocolsToInstantiate_;
  // The returned instance is discarded, so the container keeps only those whose block set
  // isCacheable.
  for (const ZDRProtocol& protocol : eager) instanceForProtocol(protocol);
  eagerProtocolsToInstantiate_.reset();
}

void ZDRComponentContainer::removeAllComponents() {
  std::lock_guard lock(mutex_);
  components_.clear();
}

void ZDRComponentContainer::removeAllCachedInstances() {
  std::lock_guard lock(mutex_);
  // The container holds its app weakly, so this is null once the app's last owner is gone, and
  // maintainers are then passed a null app.
  std::shared_ptr<ZDRApp> app = app_.lock();
  // Iterates over a copy because appWillBeDeleted may call back into this container on the same
  // thread and change cachedInstances_, which would disturb a walk over the map itself.
  std::map<std::string, std::shared_ptr<ZDRComponentInstance>> cached = cachedInstances_;
  for (auto& [key, instance] : cached) {
    if (auto maintainer = std::dynamic_pointer_cast<ZDRComponentLifecycleMaintainer>(instance))
      maintainer->appWillBeDeleted(app);
  }
  // Cleared only after the notifications, so a maintainer can still fetch other cached instances
  // while it shuts down.
  cachedInstances_.clear();
}

std::vector<std::string> ZDRComponentContainer::eagerProtocolNamesToInstantiate() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (eagerProtocolsToInstantiate_)
    for (const ZDRProtocol& protocol : *eagerProtocolsToInstantiate_) names.push_back(protocol.name());
  return names;
}
