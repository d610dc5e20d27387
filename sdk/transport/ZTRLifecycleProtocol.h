// The application life-cycle operations the transport forwards to its components.
#pragma once

#include <memory>

class ZTRApplication;

class ZTRLifecycleProtocol {
 public:
  virtual ~ZTRLifecycleProtocol() = default;
  // Each operation is optional: a component says which it implements.
  virtual bool respondsToAppWillTerminate() const { return false; }
  virtual bool respondsToAppWillBackground() const { return false; }
  virtual bool respondsToAppWillForeground() const { return false; }
  virtual void appWillTerminate(const std::shared_ptr<ZTRApplication>&) {}
  virtual void appWillBackground(const std::shared_ptr<ZTRApplication>&) {}
  virtual void appWillForeground(const std::shared_ptr<ZTRApplication>&) {}
};
