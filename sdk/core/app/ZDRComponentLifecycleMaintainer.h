// Adopted by component instances that want to hear that their app is being deleted.
#pragma once

#include <memory>

class ZDRApp;

class ZDRComponentLifecycleMaintainer {
 public:
  virtual ~ZDRComponentLifecycleMaintainer() = default;
  virtual void appWillBeDeleted(const std::shared_ptr<ZDRApp>& app) = 0;
};
