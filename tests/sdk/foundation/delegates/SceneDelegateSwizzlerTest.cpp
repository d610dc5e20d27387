// The scene-delegate proxy and the method swizzler.
#include <gtest/gtest.h>

#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/foundation/delegates/ZUTSceneDelegateSwizzler.h"
#include "sdk/foundation/delegates/ZUTSwizzler.h"
#include "sdk/foundation/storage/ZUTMutableDictionary.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"

namespace {

// Checks that a connecting scene has its delegate replaced by a proxy of a generated subclass, and
// that opened URLs pass through it to the interceptors and then to the delegate, all of which
// append to one call list owned by the fixture. Proxying has to be switched on before a scene
// connects, since the connection is when the proxy is put in place. A separate fixture registers
// small classes in the shared class registry and method table, then checks which class a replaced
// method lands on and which of an object's variables are reported.
class RecordingSceneDelegate : public UISceneDelegate {
 public:
  // The calls pointer is borrowed and must outlive the object. With implements false the object
  // denies the selector but would still record a call, which exposes a caller that does not ask
  // first.
  RecordingSceneDelegate(std::string name, std::vector<std::string>* calls, bool implements = true)
      : name_(std::move(name)), calls_(calls), implements_(implements) {}
  bool respondsToSelector(const std::string& selector) const override {
    return implements_ && selector == kUISceneOpenURLContextsSelector;
  }
  // Records only the first context's URL. The set must not be empty, as begin() is dereferenced
  // unchecked.
  void sceneOpenURLContexts(UIScene*, const std::set<UIOpenURLContext>& contexts) override {
    calls_->push_back(name_ + " " + contexts.begin()->URL());
  }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
  bool implements_;
};

class SceneDelegateSwizzlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZUTLoggerReset();
    ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
    ZUTSceneDelegateSwizzler::resetForTesting();
  }
  void TearDown() override {
    ZUTSceneDelegateSwizzler::resetForTesting();
    ZUTLoggerReset();
  }
  // The delegate is set before connect(), because connecting is the moment at which it can be
  // proxied. Whether it is depends on proxyOriginalSceneDelegate() having been called earlier.
  std::shared_ptr<UIScene> connectedScene(std::shared_ptr<UISceneDelegate> delegate) {
    auto scene = std::make_shared<UIScene>();
    scene->setDelegate(std::move(delegate));
    scene->connect();
    return scene;
  }
  // Returns a marker text when the delegate is not a proxy, so that a failed comparison prints
  // something readable.
  static std::string className(const std::shared_ptr<UIScene>& scene) {
    auto proxy = std::dynamic_pointer_cast<ZUTSceneDelegateProxy>(scene->delegate());
    return proxy ? proxy->className() : "<not proxied>";
  }

  TestAppBundle bundle_{Value::Dictionary{{"CFBundleIdentifier", "com.example.app"}}};
  SystemLog::Capture capture_;
  std::vector<std::string> calls_;
};

TEST_F(SceneDelegateSwizzlerTest, EachConnectingSceneGetsItsOwnSubclassOnce) {
  ZUTSceneDelegateSwizzler::proxyOriginalSceneDelegate();
  auto shared = std::make_shared<RecordingSceneDelegate>("real", &calls_);
  auto first = connectedScene(shared);
  auto second = connectedScene(std::make_shared<RecordingSceneDelegate>("real2", &calls_));
  EXPECT_EQ(className(first).rfind("ZUT_RecordingSceneDelegate-", 0), 0u) << className(first);
  EXPECT_EQ(className(second).rfind("ZUT_RecordingSceneDelegate-", 0), 0u);
  // Both delegates are of the same C++ class, so the names share their prefix and differ only
  // after the dash: a subclass belongs to one scene's delegate, not to a delegate class.
  EXPECT_NE(className(first), className(second));
  std::string before = className(first);
  first->connect();  // already proxied: left alone
  EXPECT_EQ(className(first), before);
  ZUTLoggerFlush();
  EXPECT_TRUE(capture_.contains("[I-SWZ001114] Successfully created Scene Delegate Proxy automatically."));
}

TEST_F(SceneDelegateSwizzlerTest, DisabledProxyLeavesScenesAlone) {
  // The switch named for the application delegate governs scene delegates too.
  bundle_.setInfo({{"CFBundleIdentifier", "com.example.app"}, {"ZoderiUtilitiesAppDelegateProxyEnabled", false}});
  ZUTSceneDelegateSwizzler::proxyOriginalSceneDelegate();
  EXPECT_EQ(className(connectedScene(std::make_shared<RecordingSceneDelegate>("real", &calls_))), "<not proxied>");
}

TEST_F(SceneDelegateSwizzlerTest, URLsReachInterceptorsThenTheDelegate) {
  ZUTSceneDelegateSwizzler::proxyOriginalSceneDelegate();
  auto scene = connectedScene(std::make_shared<RecordingSceneDelegate>("real", &calls_));
  // Registered after the scene has connected and still told of the URL, so interceptors are looked
  // up on delivery and not fixed when the proxy is made.
  auto interceptor = std::make_shared<RecordingSceneDelegate>("interceptor", &calls_);
  // Registration accepts an interceptor that does not implement the callback. It is passed over on
  // delivery, which is why "silent" is missing from the expected calls.
  auto silent = std::make_shared<RecordingSceneDelegate>("silent", &calls_, false);
  ASSERT_TRUE(ZUTSceneDelegateSwizzler::registerSceneDelegateInterceptor(interceptor));
  ASSERT_TRUE(ZUTSceneDelegateSwizzler::registerSceneDelegateInterceptor(silent));
  scene->openURLContexts({UIOpenURLContext("app://open")});
  EXPECT_EQ(calls_, (std::vector<std::string>{"interceptor app://open", "real app://open"}));

  // A delegate without its own implementation: only the interceptors hear of the URL.
  calls_.clear();
  // The interceptors from above are still registered and serve this later scene as well.
  auto bare = connectedScene(std::make_shared<RecordingSceneDelegate>("bare", &calls_, false));
  bare->openURLContexts({UIOpenURLContext("app://two")});
  EXPECT_EQ(calls_, (std::vector<std::string>{"interceptor app://two"}));
}

TEST_F(SceneDelegateSwizzlerTest, InterceptorRegistrationErrors) {
  // Polymorphic but no scene delegate, so registration returns no identifier.
  class Other {
   public:
    virtual ~Other() = default;
  };
  EXPECT_FALSE(ZUTSceneDelegateSwizzler::registerSceneDelegateInterceptor(std::make_shared<Other>()));
  auto interceptor = std::make_shared<RecordingSceneDelegate>("i", &calls_);
  auto identifier = ZUTSceneDelegateSwizzler::registerSceneDelegateInterceptor(interceptor);
  ZUTSceneDelegateSwizzler::unregisterSceneDelegateInterceptorWithID(identifier);
  // The entry went with the first call, so this one is refused and logs the message checked last.
  ZUTSceneDelegateSwizzler::unregisterSceneDelegateInterceptorWithID(identifier);
  ZUTLoggerFlush();
  EXPECT_TRUE(
      capture_.contains("[I-SWZ001101] SceneDelegateProxy interceptor does not conform to UIApplicationDelegate"));
  EXPECT_TRUE(capture_.contains("[I-SWZ001104]"));
}

class ZUTSwizzlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SwzBase declares greet and SwzDerived declares nothing, so a lookup on SwzDerived has to
    // climb to its superclass. Both registrations go to a shared registry and are repeated before
    // each test.
    ClassRegistry::shared().registerClass({.name = "SwzBase", .instanceSelectors = {"greet"}});
    ClassRegistry::shared().registerClass({.name = "SwzDerived", .superclassName = "SwzBase"});
    MethodTable::shared().setImplementation<std::string()>("SwzBase", "greet", false,
                                                           [] { return std::string("base"); });
  }
  // Calls whatever the lookup returns without checking it, so the class must have or inherit
  // greet. The signature given here has to match the one the implementation was stored with.
  static std::string greet(const std::string& cls) {
    return MethodTable::shared().implementation<std::string()>(cls, "greet")();
  }
};

TEST_F(ZUTSwizzlerTest, InheritedMethodIsAddedToTheSubclassOnly) {
  // An inherited method counts as existing, which is what lets the swizzle below go ahead on
  // SwzDerived.
  EXPECT_TRUE(ZUTSwizzler::selectorExistsInClass("greet", "SwzDerived", false));
  EXPECT_FALSE(ZUTSwizzler::selectorExistsInClass("wave", "SwzDerived", false));
  ZUTSwizzler::swizzleClass<std::string()>("SwzDerived", "greet", false, [] { return std::string("block"); });
  EXPECT_EQ(greet("SwzDerived"), "block");
  // The replacement was added to SwzDerived and not written over the inherited entry, so the base
  // class still answers with its own.
  EXPECT_EQ(greet("SwzBase"), "base");
  auto current = ZUTSwizzler::currentImplementationForClass<std::string()>("SwzDerived", "greet", false);
  // Stops the test if nothing was found, because the next check calls the result.
  ASSERT_TRUE(current);
  EXPECT_EQ(current(), "block");
  EXPECT_FALSE(ZUTSwizzler::currentImplementationForClass<std::string()>("SwzDerived", "wave", false));
  // A method the class lacks is not made up.
  ZUTSwizzler::swizzleClass<std::string()>("SwzDerived", "wave", false, [] { return std::string("x"); });
  EXPECT_FALSE(MethodTable::shared().hasImplementation("SwzDerived", "wave"));
}

// A class that declares one object variable holding a value, one holding none and an integer, and
// a subclass that adds one more object variable.
struct IvarHolder {
  virtual ~IvarHolder() = default;
  std::shared_ptr<std::string> held = std::make_shared<std::string>("held");
  std::shared_ptr<std::string> empty;
  int64_t count = 3;
};
struct IvarHolderChild : IvarHolder {
  std::shared_ptr<std::string> own = std::make_shared<std::string>("own");
};

TEST_F(ZUTSwizzlerTest, IvarObjectsAreTheSetObjectVariablesOfTheObjectsOwnClass) {
  // Turns a null pointer into an empty Value, so an unset variable reads as having no object at
  // all.
  auto objectOf = [](const std::shared_ptr<std::string>& text) { return text ? Value::object(text) : Value(); };
  // The type encodings follow Objective-C: "@", with or without a quoted class name, marks an
  // object and "q" a 64-bit integer. Each getter reads its variable from the object passed in.
  ClassRegistry::shared().registerClass<IvarHolder>(
      {.name = "SwzIvarHolder",
       .instanceVariables = {
           {"_held", "@\"NSString\"", [=](const Value& o) { return objectOf(o.asObject<IvarHolder>()->held); }},
           {"_empty", "@", [=](const Value& o) { return objectOf(o.asObject<IvarHolder>()->empty); }},
           {"_count", "q", [](const Value& o) { return Value(o.asObject<IvarHolder>()->count); }},
       }});
  ClassRegistry::shared().registerClass<IvarHolderChild>(
      {.name = "SwzIvarHolderChild",
       .superclassName = "SwzIvarHolder",
       .instanceVariables = {
           {"_own", "@", [=](const Value& o) { return objectOf(o.asObject<IvarHolderChild>()->own); }},
       }});
  auto holder = std::make_shared<IvarHolder>();
  auto objects = ZUTSwizzler::ivarObjectsForObject(Value::object(holder));
  // Of three declared variables, _empty holds nothing and _count is no object, which leaves _held.
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(*objects[0].asObject<std::string>(), "held");
  // Only the variables the object's own class declares.
  auto child = ZUTSwizzler::ivarObjectsForObject(Value::object(std::make_shared<IvarHolderChild>()));
  // The child also carries the inherited held string, yet just _own is reported: the superclass's
  // variables are not walked.
  ASSERT_EQ(child.size(), 1u);
  EXPECT_EQ(*child[0].asObject<std::string>(), "own");
  // A value that is no object gives an empty list, not an error.
  EXPECT_TRUE(ZUTSwizzler::ivarObjectsForObject(Value("not an object")).empty());
}

}  // namespace
