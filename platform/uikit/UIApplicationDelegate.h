// The application delegate: launch, life-cycle callbacks and the window it keeps.
#pragma once

#include <memory>

#include "platform/foundation/Value.h"

class UIApplication;
class UIWindow;

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool applicationWillFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) {
    (void)app; (void)options;
    return true;
  }
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) {
    (void)app; (void)options;
    return true;
  }
  virtual void applicationDidBecomeActive(UIApplication* app) { (void)app; }
  virtual void applicationWillResignActive(UIApplication* app) { (void)app; }
  virtual void applicationDidEnterBackground(UIApplication* app) { (void)app; }
  virtual void applicationWillEnterForeground(UIApplication* app) { (void)app; }
  virtual void applicationWillTerminate(UIApplication* app) { (void)app; }
  virtual bool applicationOpenURLOptions(UIApplication* app, const std::string& url, const Value::Dictionary& options) {
    (void)app; (void)url; (void)options;
    return false;
  }
  virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};
