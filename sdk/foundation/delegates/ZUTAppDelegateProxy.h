// The application delegate's proxy: an instance of the class made at run time. The proxied
// callbacks tell the interceptors first and then the real delegate; everything else is forwarded.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/uikit/UIApplicationDelegate.h"

class ZUTAppDelegateProxy : public UIApplicationDelegate {
 public:
  ZUTAppDelegateProxy(std::shared_ptr<UIApplicationDelegate> realDelegate, std::string className,
                      std::string realClassName);

  const std::shared_ptr<UIApplicationDelegate>& realDelegate() const { return realDelegate_; }
  const std::string& className() const { return className_; }
  const std::string& realClassName() const { return realClassName_; }
  // "<RealClass: 0x...>" with the real delegate's address (the donor description).
  std::string description() const;

  // Adds a proxied callback; false when it is already there.
  bool addProxiedSelector(const std::string& selector);
  bool isProxied(const std::string& selector) const;

  bool respondsToSelector(const std::string& selector) const override;

  // Forwarded as they are.
  bool applicationWillFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) override;
  bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) override;
  void applicationDidBecomeActive(UIApplication* app) override;
  void applicationWillResignActive(UIApplication* app) override;
  void applicationDidEnterBackground(UIApplication* app) override;
  void applicationWillEnterForeground(UIApplication* app) override;
  void applicationWillTerminate(UIApplication* app) override;
  std::shared_ptr<UIWindow> window() const override;
  UIApplicationDelegate* forwardingTarget() override { return realDelegate_->forwardingTarget(); }

  // Interceptors first, then the real implementation.
  bool applicationOpenURLOptions(UIApplication* app, const std::string& url, const Value::Dictionary& options) override;
  bool applicationOpenURLSourceApplicationAnnotation(UIApplication* app, const std::string& url,
                                                     const std::string& sourceApplication,
                                                     const Value& annotation) override;
  bool applicationContinueUserActivity(UIApplication* app, const NSUserActivity& userActivity,
                                       RestorationHandler restorationHandler) override;
  void applicationHandleEventsForBackgroundURLSession(UIApplication* app, const std::string& identifier,
                                                      std::function<void()> completionHandler) override;
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication* app,
                                                                   const Data& deviceToken) override;
  void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication* app, const Error& error) override;
  void applicationDidReceiveRemoteNotification(UIApplication* app, const Value::Dictionary& userInfo) override;
  void applicationDidReceiveRemoteNotificationFetchCompletionHandler(UIApplication* app,
                                                                     const Value::Dictionary& userInfo,
                                                                     FetchCompletionHandler completionHandler) override;

 private:
  // Whether the real class implemented the selector when it was proxied.
  bool hasRealImplementation(const std::string& selector) const;
  // Calls every interceptor through call, then the real delegate when it implements the selector;
  // the OR of the answers.
  bool tellAll(const std::string& selector, const std::function<bool(UIApplicationDelegate&)>& call);

  const std::shared_ptr<UIApplicationDelegate> realDelegate_;
  const std::string className_;
  const std::string realClassName_;
  mutable std::mutex mutex_;
  std::set<std::string> proxiedSelectors_;
};
