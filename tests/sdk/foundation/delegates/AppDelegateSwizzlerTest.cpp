// The application-delegate proxy: interceptor table, installation, and the proxied callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "sdk/foundation/delegates/ZUTAppDelegateProxy.h"
#include "sdk/foundation/delegates/ZUTAppDelegateSwizzler.h"
#include "sdk/foundation/storage/ZUTMutableDictionary.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"
#include "tests/support/TestWait.h"

namespace {

using Calls = std::vector<std::string>;

// A delegate or interceptor that records its calls and answers what it is told.
class RecordingDelegate : public UIApplicationDelegate {
 public:
  // The calls pointer is borrowed, so the list must outlive this object. The implemented set feeds
  // only respondsToSelector(): the overrides exist in C++ either way, so a recorded call for a
  // selector left out of the set shows that the caller did not ask first.
  RecordingDelegate(std::string name, Calls* calls, std::set<std::string> implemented, bool answer = false)
      : name_(std::move(name)), calls_(calls), implemented_(std::move(implemented)), answer_(answer) {}
  bool respondsToSelector(const std::string& selector) const override { return implemented_.count(selector) > 0; }
  bool applicationOpenURLOptions(UIApplication*, const std::string& url, const Value::Dictionary&) override {
    calls_->push_back(name_ + " open " + url);
    return answer_;
  }
  bool applicationContinueUserActivity(UIApplication*, const NSUserActivity& activity, RestorationHandler) override {
    calls_->push_back(name_ + " continue " + activity.activityType());
    return answer_;
  }
  void applicationHandleEventsForBackgroundURLSession(UIApplication*, const std::string& identifier,
                                                      std::function<void()>) override {
    calls_->push_back(name_ + " session " + identifier);
  }
  // Runs the completion before returning, with fetchResult as it stands at that moment, so a test
  // may change the result after the object has been installed or registered.
  void applicationDidReceiveRemoteNotificationFetchCompletionHandler(UIApplication*, const Value::Dictionary&,
                                                                     FetchCompletionHandler completion) override {
    calls_->push_back(name_ + " fetch");
    completion(fetchResult);
  }
  UIBackgroundFetchResult fetchResult = UIBackgroundFetchResultNoData;

 private:
  std::string name_;
  Calls* calls_;
  std::set<std::string> implemented_;
  bool answer_;
};

// Polymorphic through its virtual destructor but unrelated to UIApplicationDelegate, which makes
// it the object that registration has to refuse.
class NotADelegate {
 public:
  virtual ~NotADelegate() = default;
};

// The selectors whose callbacks RecordingDelegate records. The remote notification selector
// without a fetch completion is not among them, and the test of the added fetch callback relies on
// that.
const std::set<std::string> kAll = {kUIApplicationOpenURLOptionsSelector, kUIApplicationContinueUserActivitySelector,
                                    kUIApplicationHandleEventsForBackgroundURLSessionSelector,
                                    kUIApplicationDidReceiveRemoteNotificationFetchSelector};

class AppDelegateSwizzlerTest : public ::testing::Test {
 protected:
  // The swizzler and the application are shared by all tests in the process, so a proxy or
  // interceptor left by an earlier test would change what this one sees.
  void SetUp() override {
    ZUTLoggerReset();
    ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
    ZUTAppDelegateSwizzler::resetForTesting();
    UIApplication::sharedApplication()->reset();
  }
  // Runs while calls_ and bundle_ still exist, because the fixture's members are destroyed only
  // after TearDown().
  void TearDown() override {
    ZUTAppDelegateSwizzler::resetForTesting();
    UIApplication::sharedApplication()->reset();
    ZUTLoggerReset();
  }
  // Flushes first, since a message may not have reached the capture yet. The capture covers the
  // test so far, so a match does not tell which call logged the fragment.
  bool logged(const std::string& fragment) {
    ZUTLoggerFlush();
    return capture_.contains(fragment);
  }
  // The delegate has to be set before proxying, as the proxy is built around the delegate the
  // application has at that time. A test that drops the returned pointer leaves the delegate to be
  // kept alive by the application side alone.
  std::shared_ptr<RecordingDelegate> install(std::set<std::string> implemented = kAll, bool answer = false) {
    auto delegate = std::make_shared<RecordingDelegate>("real", &calls_, std::move(implemented), answer);
    app()->setDelegate(delegate);
    ZUTAppDelegateSwizzler::proxyOriginalDelegate();
    return delegate;
  }
  // The caller must hold the returned pointer for as long as the interceptor should be told:
  // registration does not keep the object alive.
  std::shared_ptr<RecordingDelegate> interceptor(const std::string& name, bool answer,
                                                 std::set<std::string> implemented = kAll) {
    auto object = std::make_shared<RecordingDelegate>(name, &calls_, std::move(implemented), answer);
    EXPECT_TRUE(ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(object));
    return object;
  }
  static UIApplication* app() { return UIApplication::sharedApplication(); }
  // Null when the application's delegate is not a proxy, so this also serves as the check that one
  // was installed.
  static std::shared_ptr<ZUTAppDelegateProxy> proxy() {
    return std::dynamic_pointer_cast<ZUTAppDelegateProxy>(app()->delegate());
  }

  TestAppBundle bundle_{Value::Dictionary{{"CFBundleIdentifier", "com.example.app"}}};
  SystemLog::Capture capture_;
  // Shared by the real delegate and the interceptors, so the order of entries is the order in
  // which they were called.
  Calls calls_;
};

TEST_F(AppDelegateSwizzlerTest, RegistrationGivesOneIdentifierPerObject) {
  auto object = std::make_shared<RecordingDelegate>("i", &calls_, kAll);
  auto first = ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(object);
  // Registering the same object again returns its existing identifier and adds no second entry,
  // hence the count of 1 below.
  auto second = ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(object);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  // rfind() with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the identifier open.
  EXPECT_EQ(first->rfind("ZUT_0x", 0), 0u);
  EXPECT_EQ(ZUTAppDelegateSwizzler::interceptors().count(), 1u);

  EXPECT_FALSE(ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(std::make_shared<NotADelegate>()));
  EXPECT_TRUE(logged("[I-SWZ001001] AppDelegateProxy interceptor does not conform to UIApplicationDelegate"));
  // A typed null pointer is refused as nil, with a message of its own, and not as an object that
  // fails to conform.
  EXPECT_FALSE(ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(std::shared_ptr<UIApplicationDelegate>()));
  EXPECT_TRUE(logged("[I-SWZ001000] AppDelegateProxy cannot add nil interceptor."));
}

TEST_F(AppDelegateSwizzlerTest, UnregisteringTwiceIsRefusedTheSecondTime) {
  auto object = std::make_shared<RecordingDelegate>("i", &calls_, kAll);
  auto identifier = ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(object);
  ZUTAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(identifier);
  EXPECT_EQ(ZUTAppDelegateSwizzler::interceptors().count(), 0u);
  // The identifier string is still well formed, but its entry has gone. That gives a different
  // message from a missing identifier, which is tried next.
  ZUTAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(identifier);
  EXPECT_TRUE(logged("[I-SWZ001004] AppDelegateProxy cannot unregister interceptor that was not registered. "
                     "Interceptor ID " +
                     *identifier));
  ZUTAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(std::nullopt);
  EXPECT_TRUE(logged("[I-SWZ001003]"));
}

TEST_F(AppDelegateSwizzlerTest, BooleanFalseSwitchDisablesButTextDoesNot) {
  bundle_.setInfo({{"CFBundleIdentifier", "com.example.app"}, {"ZodevozoAppDelegateProxyEnabled", false}});
  auto real = install();
  EXPECT_EQ(app()->delegate(), real);
  EXPECT_TRUE(logged("[I-SWZ001011] App Delegate Proxy is disabled. "));

  // Forgets the first attempt, so that the second install() decides afresh from the changed bundle
  // info.
  ZUTAppDelegateSwizzler::resetForTesting();
  bundle_.setInfo({{"CFBundleIdentifier", "com.example.app"}, {"ZodevozoAppDelegateProxyEnabled", "NO"}});
  install();
  EXPECT_TRUE(proxy());
}

TEST_F(AppDelegateSwizzlerTest, ProxyIsOfAMadeSubclassAndDescribesItselfAsTheRealClass) {
  auto real = install();
  ASSERT_TRUE(proxy());
  // Only the prefix is fixed: the real class's name between "ZUT_" and a dash. What follows the
  // dash is left open.
  EXPECT_EQ(proxy()->className().rfind("ZUT_RecordingDelegate-", 0), 0u) << proxy()->className();
  const RuntimeClass* cls = ClassFromString(proxy()->className());
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->superclassName(), "RecordingDelegate");
  EXPECT_EQ(proxy()->description().rfind("<RecordingDelegate: 0x", 0), 0u);
  EXPECT_EQ(ZUTAppDelegateSwizzler::originalDelegate(), real);
  EXPECT_TRUE(logged("[I-SWZ001008] Successfully created App Delegate Proxy automatically. To disable the proxy, set "
                     "the flag ZoderiUtilitiesAppDelegateProxyEnabled to NO (Boolean) in the Info.plist"));
  // Once per process.
  auto made = proxy();
  // A second call must not wrap the proxy in another proxy, so the delegate stays the very same
  // object.
  ZUTAppDelegateSwizzler::proxyOriginalDelegate();
  EXPECT_EQ(proxy(), made);
}

TEST_F(AppDelegateSwizzlerTest, OpenURLTellsInterceptorsFirstAndOrsTheAnswers) {
  install(kAll, false);
  auto first = interceptor("first", true);
  // The interceptor answers true and the delegate false, which joins to true. Both entries in
  // calls_ show that an early true does not cut the round short: the delegate is still told.
  EXPECT_TRUE(app()->delegate()->applicationOpenURLOptions(app(), "app://x", {}));
  EXPECT_EQ(calls_, (Calls{"first open app://x", "real open app://x"}));
}

TEST_F(AppDelegateSwizzlerTest, CallbacksWithoutARealImplementationTellOnlyInterceptors) {
  install({}, true);  // the delegate implements none of them
  // Opening a URL is offered only if the real delegate implements it, while continuing an activity
  // and background sessions are offered regardless, for the sake of interceptors.
  EXPECT_FALSE(proxy()->respondsToSelector(kUIApplicationOpenURLOptionsSelector));
  EXPECT_TRUE(proxy()->respondsToSelector(kUIApplicationContinueUserActivitySelector));
  EXPECT_TRUE(proxy()->respondsToSelector(kUIApplicationHandleEventsForBackgroundURLSessionSelector));
  // The delegate was built to answer true, so false proves it was not asked. It is also the answer
  // when there is no interceptor to tell.
  EXPECT_FALSE(proxy()->applicationContinueUserActivity(app(), NSUserActivity("browse"), nullptr));
  auto kept = interceptor("i", true);
  EXPECT_TRUE(proxy()->applicationContinueUserActivity(app(), NSUserActivity("browse"), nullptr));
  proxy()->applicationHandleEventsForBackgroundURLSession(app(), "bg", nullptr);
  EXPECT_EQ(calls_, (Calls{"i continue browse", "i session bg"}));
}

TEST_F(AppDelegateSwizzlerTest, FreedInterceptorIsDroppedAndNotCalled) {
  install();
  std::string identifier;
  {
    auto gone = std::make_shared<RecordingDelegate>("gone", &calls_, kAll, true);
    identifier = *ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(gone);
  }
  // The freed interceptor would have answered true, so false shows it had no say. This dispatch is
  // also what finds the dead entry, logs it and removes it, which brings the count to 0.
  EXPECT_FALSE(app()->delegate()->applicationOpenURLOptions(app(), "u", {}));
  EXPECT_EQ(calls_, (Calls{"real open u"}));
  EXPECT_TRUE(logged("[I-SWZ001010] AppDelegateProxy cannot find interceptor with ID " + identifier +
                     ". Removing the interceptor."));
  EXPECT_EQ(ZUTAppDelegateSwizzler::interceptors().count(), 0u);
}

TEST_F(AppDelegateSwizzlerTest, BackgroundFetchResultsAreJoined) {
  // The last result belongs to the delegate, so a single entry means no interceptors. NoData
  // joined with Failed gives NoData, and Failed joined with NewData gives NewData: a failure shows
  // only when nothing better was reported.
  struct Case {
    std::vector<UIBackgroundFetchResult> results;  // interceptors', then the delegate's
    UIBackgroundFetchResult expected;
  } cases[] = {
      {{UIBackgroundFetchResultFailed}, UIBackgroundFetchResultFailed},
      {{UIBackgroundFetchResultNoData, UIBackgroundFetchResultFailed}, UIBackgroundFetchResultNoData},
      {{UIBackgroundFetchResultFailed, UIBackgroundFetchResultNewData}, UIBackgroundFetchResultNewData},
  };
  for (const Case& c : cases) {
    // Each case needs its own installation, and interceptors of the previous case must not add
    // their results to this one.
    ZUTAppDelegateSwizzler::resetForTesting();
    auto real = install(kAll);
    ZUTAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    // Keeps the interceptors alive until the round is over; without it they would be freed at once
    // and skipped.
    std::vector<std::shared_ptr<RecordingDelegate>> interceptors;
    // The delegate's result is not counted. Each list needs at least one entry, as an empty one
    // would wrap this unsigned subtraction to a huge number.
    size_t interceptorCount = c.results.size() - 1;
    for (size_t i = 0; i < interceptorCount; ++i) {
      interceptors.push_back(interceptor("i" + std::to_string(i), false));
      interceptors.back()->fetchResult = c.results[i];
    }
    real->fetchResult = c.results.back();
    std::optional<UIBackgroundFetchResult> got;
    proxy()->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        app(), {}, [&](UIBackgroundFetchResult result) { got = result; });
    // The joined result may arrive later through the main run loop, so the loop is run until it
    // does or the time is up. An empty optional means the completion has not been called.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return got.has_value(); }, kTestWaitSeconds));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(AppDelegateSwizzlerTest, FetchCallbackIsAddedOnlyWhenTheDelegateHasOne) {
  std::set<std::string> implemented = kAll;
  implemented.erase(kUIApplicationDidReceiveRemoteNotificationFetchSelector);
  install(implemented);
  ZUTAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
  EXPECT_FALSE(proxy()->respondsToSelector(kUIApplicationDidReceiveRemoteNotificationFetchSelector));
  // The plain notification callback is added although the delegate lacks it, in contrast to the
  // fetch variant above.
  EXPECT_TRUE(proxy()->respondsToSelector(kUIApplicationDidReceiveRemoteNotificationSelector));
}

TEST_F(AppDelegateSwizzlerTest, NothingIsInstalledInAnExtension) {
  // Takes over from bundle_ as the current bundle while it is in scope; the .appex name is what
  // makes the process count as an extension.
  TestAppBundle extension(Value::Dictionary{{"CFBundleIdentifier", "com.example.app.share"}}, "Share.appex");
  auto real = install();
  EXPECT_EQ(app()->delegate(), real);
  EXPECT_EQ(ZUTAppDelegateSwizzler::sharedApplication(), nullptr);
}

TEST_F(AppDelegateSwizzlerTest, ResponderChainStillReachesTheRealDelegate) {
  class ResponderDelegate : public UIResponder, public UIApplicationDelegate {};
  auto real = std::make_shared<ResponderDelegate>();
  app()->setDelegate(real);
  ZUTAppDelegateSwizzler::proxyOriginalDelegate();
  ASSERT_TRUE(proxy());
  // The chain must lead to the real object and not to the proxy standing in front of it.
  EXPECT_EQ(app()->nextResponder(), real.get());
}

TEST_F(AppDelegateSwizzlerTest, ReplacedDelegateIsNoLongerHeld) {
  std::weak_ptr<UIApplicationDelegate> weak;
  {
    auto real = install();
    // Only a weak reference leaves the block, so the delegate being alive below is due to the
    // application and the proxy, not to this test.
    weak = real;
  }
  EXPECT_FALSE(weak.expired());
  // Replacing the delegate has to release both the proxy and the delegate behind it; a reference
  // left anywhere would keep the weak pointer from expiring.
  app()->setDelegate(std::make_shared<RecordingDelegate>("other", &calls_, kAll));
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(ZUTAppDelegateSwizzler::originalDelegate());
}

}  // namespace
