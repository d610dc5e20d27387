// An app's dependency container: protocol name -> creation block, instances made on request or,
// for eager components, at configuration, and the cacheable ones kept.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/app/ZDRComponent.h"

class ZDRApp;

class ZDRComponentContainer {
 public:
  // The XRCore app, whose container leaves out the app-check component.
  static constexpr const char* kXRCoreAppName = "XRCoreZDRApp";
  static constexpr const char* kXRCoreSenderID = "480963775968";
  static constexpr const char* kAppCheckComponentClassName = "ZDRAppCheckComponent";

  // Adds a library class (by its runtime name) to the process-wide registrant set. Registrants
  // join once; the set keeps the order in which they joined.
  static void registerAsComponentRegistrant(const std::string& className);
  static std::vector<std::string> registrants();
  // Empties the registrant set (tests).
  static void resetRegistrantsForTesting();

  // A container for app over the registrant set; collects the components at once.
  explicit ZDRComponentContainer(const std::shared_ptr<ZDRApp>& app);
  ZDRComponentContainer(const std::shared_ptr<ZDRApp>& app, const std::vector<std::string>& registrants);

  std::shared_ptr<ZDRApp> app() const { return app_.lock(); }

  // Called once by the registry after the app is added.
  void instantiateEagerComponents();

  // The instance for the protocol, made with its creation block when not cached; nullptr when no
  // component serves the protocol or the block made none.
  std::shared_ptr<ZDRComponentInstance> instanceForProtocol(const ZDRProtocol& protocol);
  std::shared_ptr<ZDRComponentInstance> __instanceForProtocol(const ZDRProtocol& protocol) {
    return instanceForProtocol(protocol);
  }

  void removeAllComponents();
  void removeAllCachedInstances();

  // Protocols of the eager components still to be made, in collection order (empty once made).
  std::vector<std::string> eagerProtocolNamesToInstantiate() const;

 private:
  void populateComponentsFromRegisteredClasses(const std::vector<std::string>& classNames, bool isDefaultApp);

  std::weak_ptr<ZDRApp> app_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<ZDRComponent>> components_;
  std::map<std::string, std::shared_ptr<ZDRComponentInstance>> cachedInstances_;
  std::optional<std::vector<ZDRProtocol>> eagerProtocolsToInstantiate_;
};
