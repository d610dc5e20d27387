// Registrant classes through the object runtime.
#include "sdk/core/app/ZDRLibrary.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"

// Ties a library class name to its two class operations and calls them back by that name.
// Registration declares the protocol and selectors in the class registry and stores the functions
// in the method table; the other methods look the functions up there. A class must be registered
// before its components are asked for, or the result is an empty list.
const RuntimeClass* ZDRLibrary::registerLibraryClass(ClassRegistry& registry, const std::string& className,
                                                     std::function<ComponentsToRegister> componentsToRegister,
                                                     std::function<ConfigureWithApp> configureWithApp) {
  RuntimeClass::Description description;
  description.name = className;
  description.protocols = {kZDRLibraryProtocol};
  description.classSelectors = {kZDRComponentsToRegisterSelector};
  // Declared only when a function was given, so that respondsToConfigureWithApp does not report an
  // operation the class was registered without.
  if (configureWithApp) description.classSelectors.push_back(kZDRConfigureWithAppSelector);
  const RuntimeClass* cls = registry.registerClass(std::move(description));
  MethodTable::shared().setImplementation<ComponentsToRegister>(className, kZDRComponentsToRegisterSelector, true,
                                                                std::move(componentsToRegister));
  if (configureWithApp)
    MethodTable::shared().setImplementation<ConfigureWithApp>(className, kZDRConfigureWithAppSelector, true,
                                                              std::move(configureWithApp));
  return cls;
}

std::vector<std::shared_ptr<ZDRComponent>> ZDRLibrary::componentsToRegister(const std::string& className) {
  auto implementation =
      MethodTable::shared().implementation<ComponentsToRegister>(className, kZDRComponentsToRegisterSelector, true);
  // A name with no implementation yields no components, so a container can walk its registrant
  // names without checking them first.
  if (!implementation) return {};
  return implementation();
}

bool ZDRLibrary::respondsToConfigureWithApp(const std::string& className) {
  // Both halves must hold: the selector is declared in the shared registry, and the method table
  // has a function to run for it.
  return ClassRegistry::shared().respondsToSelector(className, kZDRConfigureWithAppSelector) &&
         MethodTable::shared().hasImplementation(className, kZDRConfigureWithAppSelector, true);
}

void ZDRLibrary::configureWithApp(const std::string& className, const std::shared_ptr<ZDRApp>& app) {
  auto implementation =
      MethodTable::shared().implementation<ConfigureWithApp>(className, kZDRConfigureWithAppSelector, true);
  // Does nothing for a class without the operation, so calling this without asking
  // respondsToConfigureWithApp first is harmless.
  if (implementation) implementation(app);
}
