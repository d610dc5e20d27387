// The application delegate: launch, life-cycle callbacks and the window it keeps.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/NSUserActivity.h"

// Defines the interface through which the application tells its delegate about launch, state
// changes, URLs, user activities, background sessions and remote notifications. Each callback has
// a default body that ignores its arguments, so a subclass overrides just what it needs. The
// launch, life-cycle and URL-with-options callbacks can be called directly, while the optional
// group further down is gated by respondsToSelector, which answers false by default. An optional
// callback therefore takes two overrides that must agree: the method itself and the answer for its
// selector constant.
class UIApplication;
class UIWindow;

// Names of the optional callbacks, as respondsToSelector is asked about them.
inline constexpr const char* kUIApplicationOpenURLOptionsSelector = "application:openURL:options:";
// The strings keep the Objective-C spelling, colons included, while the C++ methods join the same
// words into one name. Comparing against these constants avoids a mistyped literal, which would
// leave a callback unannounced.
inline constexpr const char* kUIApplicationOpenURLSourceApplicationAnnotationSelector =
    "application:openURL:sourceApplication:annotation:";
inline constexpr const char* kUIApplicationContinueUserActivitySelector =
    "application:continueUserActivity:restorationHandler:";
inline constexpr const char* kUIApplicationHandleEventsForBackgroundURLSessionSelector =
    "application:handleEventsForBackgroundURLSession:completionHandler:";
inline constexpr const char* kUIApplicationDidRegisterForRemoteNotificationsSelector =
    "application:didRegisterForRemoteNotificationsWithDeviceToken:";
inline constexpr const char* kUIApplicationDidFailToRegisterForRemoteNotificationsSelector =
    "application:didFailToRegisterForRemoteNotificationsWithError:";
inline constexpr const char* kUIApplicationDidReceiveRemoteNotificationSelector =
    "application:didReceiveRemoteNotification:";
// Differs from the selector above just in its last part, so a delegate can announce the plain
// form, the fetch form or both.
inline constexpr const char* kUIApplicationDidReceiveRemoteNotificationFetchSelector =
    "application:didReceiveRemoteNotification:fetchCompletionHandler:";

// The outcome an app reports through FetchCompletionHandler. The numbers match UIKit's own, so
// they must not be reordered.
enum UIBackgroundFetchResult : unsigned long {
  UIBackgroundFetchResultNewData = 0,
  UIBackgroundFetchResultNoData = 1,
  UIBackgroundFetchResultFailed = 2,
};

class UIApplicationDelegate {
 public:
  // Virtual because subclasses may be destroyed through a pointer to this base.
  virtual ~UIApplicationDelegate() = default;
  virtual bool applicationWillFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) {
    (void)app;
    (void)options;
    // True is UIKit's normal answer at launch; false says that the URL or activity the app was
    // launched with could not be handled.
    return true;
  }
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) {
    (void)app;
    (void)options;
    return true;
  }
  virtual void applicationDidBecomeActive(UIApplication* app) { (void)app; }
  virtual void applicationWillResignActive(UIApplication* app) { (void)app; }
  virtual void applicationDidEnterBackground(UIApplication* app) { (void)app; }
  virtual void applicationWillEnterForeground(UIApplication* app) { (void)app; }
  virtual void applicationWillTerminate(UIApplication* app) { (void)app; }
  virtual bool applicationOpenURLOptions(UIApplication* app, const std::string& url, const Value::Dictionary& options) {
    (void)app;
    (void)url;
    (void)options;
    // False means the URL was not handled, so an override returns true just for URLs it takes.
    return false;
  }
  virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
  // The object behind a forwarding delegate (the delegate itself otherwise): the application's
  // responder chain continues with it.
  virtual UIApplicationDelegate* forwardingTarget() { return this; }

  // The optional callbacks below are called only when respondsToSelector answers true for their
  // selector: a delegate that implements one says so there.
  virtual bool respondsToSelector(const std::string& selector) const {
    (void)selector;
    // A forwarding delegate that overrides this has to answer for the object behind it as well.
    return false;
  }
  virtual bool applicationOpenURLSourceApplicationAnnotation(UIApplication* app, const std::string& url,
                                                             const std::string& sourceApplication,
                                                             const Value& annotation) {
    (void)app;
    (void)url;
    (void)sourceApplication;
    (void)annotation;
    return false;
  }
  using RestorationHandler = std::function<void(const Value::Array& restorableObjects)>;
  // The activity comes by const reference, so an override that finishes later should copy what it
  // needs. The handler comes by value and can be moved away and kept. The default drops it
  // uncalled and returns false.
  virtual bool applicationContinueUserActivity(UIApplication* app, const NSUserActivity& userActivity,
                                               RestorationHandler restorationHandler) {
    (void)app;
    (void)userActivity;
    (void)restorationHandler;
    return false;
  }
  // The default drops completionHandler without calling it. An override that announces this
  // selector takes over the duty of calling it once the session's events are handled.
  virtual void applicationHandleEventsForBackgroundURLSession(UIApplication* app, const std::string& identifier,
                                                              std::function<void()> completionHandler) {
    (void)app;
    (void)identifier;
    (void)completionHandler;
  }
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication* app,
                                                                           const Data& deviceToken) {
    (void)app;
    (void)deviceToken;
  }
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication* app, const Error& error) {
    (void)app;
    (void)error;
  }
  virtual void applicationDidReceiveRemoteNotification(UIApplication* app, const Value::Dictionary& userInfo) {
    (void)app;
    (void)userInfo;
  }
  using FetchCompletionHandler = std::function<void(UIBackgroundFetchResult result)>;
  // As with background sessions, the default does not call the handler, so an announcing override
  // must report one UIBackgroundFetchResult itself.
  virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(UIApplication* app,
                                                                             const Value::Dictionary& userInfo,
                                                                             FetchCompletionHandler completionHandler) {
    (void)app;
    (void)userInfo;
    (void)completionHandler;
  }
};
