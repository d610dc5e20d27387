// The protocol of an SDK library class that registers components, and the class operations the
// core calls on such a class through the object runtime (class registry and method table).
//
//   // in the library's load function of the start-up load list:
//   const RuntimeClass* cls = ZDRLibrary::registerLibraryClass(registry, "ZUVOdazeruveruro",
//       [] { return std::vector{ZDRComponent::componentWithProtocol(...)}; });
//   ZDRApp::registerInternalLibrary(cls, "zod-install");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/app/ZDRComponent.h"

class ClassRegistry;
class RuntimeClass;
class ZDRApp;

inline constexpr const char* kZDRLibraryProtocol = "ZDRLibrary";
inline constexpr const char* kZDRComponentsToRegisterSelector = "componentsToRegister";
inline constexpr const char* kZDRConfigureWithAppSelector = "configureWithApp:";

class ZDRLibrary {
 public:
  using ComponentsToRegister = std::vector<std::shared_ptr<ZDRComponent>>();
  using ConfigureWithApp = void(const std::shared_ptr<ZDRApp>& app);

  // Registers (or replaces) the class in the registry as adopting ZDRLibrary, with
  // componentsToRegister and, when given, configureWithApp: as its class operations.
  static const RuntimeClass* registerLibraryClass(ClassRegistry& registry, const std::string& className,
                                                  std::function<ComponentsToRegister> componentsToRegister,
                                                  std::function<ConfigureWithApp> configureWithApp = {});

  // The class's components; none when it has no implementation.
  static std::vector<std::shared_ptr<ZDRComponent>> componentsToRegister(const std::string& className);
  static bool respondsToConfigureWithApp(const std::string& className);
  static void configureWithApp(const std::string& className, const std::shared_ptr<ZDRApp>& app);
};
