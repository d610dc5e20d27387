// Tests of the component container: registration of library classes, instantiation by timing,
// lazy and cached instances, duplicate protocols, deletion and the start-up order of configuration.
#include <thread>

#include "platform/dispatch/NotificationCenter.h"
#include "sdk/core/app/ZDRComponentLifecycleMaintainer.h"
#include "sdk/core/logging/ZDRConfiguration.h"
#include "tests/sdk/core/app/AppRegistryTestSupport.h"

namespace {

// Registers fake libraries, configures apps and checks which instances each app's container makes,
// when it makes them and whether it keeps them. A library joins the list of registrants, and a
// container takes its components from that list when its app is configured, so libraries have to
// be registered before the app that should see them. Recording components append "<label>@<app
// name>" to created_ whenever their block runs, which makes the order and number of creations
// visible. Timing 1 is eager in both kinds of app, 2 in the default app alone, and 0 waits for the
// first request.
class ComponentContainerTest : public RegistryTest {
 protected:
  // Typed lookup used by most tests. All fakes share one C++ interface and are told apart by the
  // protocol name. The result is null when no component serves the name, when its block made
  // nothing, and when the instance does not adopt the interface.
  std::shared_ptr<FakeServiceProtocol> service(const std::shared_ptr<ZDRApp>& app, const std::string& protocol) {
    return ZDRComponentType::instanceForProtocol<FakeServiceProtocol>(ZDRProtocol::of<FakeServiceProtocol>(protocol),
                                                                      app->container().get());
  }
  // Three libraries, one per timing, as installations (1), crash reporting (2) and the analytics
  // connector (0) register.
  void registerOnePerTiming() {
    // The block holds this because the component writes to the fixture's created_ when it runs,
    // which can be long after registration.
    registerFakeLibrary("FakeAlwaysEager", "fake-always",
                        [this] { return std::vector{recordingComponent("Always", 1)}; });
    registerFakeLibrary("FakeDefaultEager", "fake-default",
                        [this] { return std::vector{recordingComponent("Default", 2)}; });
    registerFakeLibrary("FakeLazy", "fake-lazy", [this] { return std::vector{recordingComponent("Lazy", 0)}; });
  }
};

TEST_F(ComponentContainerTest, EagerComponentsAreMadeByTimingAndTheRestOnFirstUse) {
  registerOnePerTiming();
  ZDRApp::configureWithOptions(testOptions());
  // Configuring the default app makes timings 1 and 2. Lazy is missing because nobody has asked
  // for it.
  EXPECT_EQ(created_, (std::vector<std::string>{"Always@__ZDRAPP_DEFAULT", "Default@__ZDRAPP_DEFAULT"}));
  ZDRApp::configureWithName("other", testOptions());
  // The second app adds one creation to the two of the default app: its timing 1 component. Timing
  // 2 is not eager there.
  EXPECT_EQ(created_.size(), 3u);
  EXPECT_EQ(created_.back(), "Always@other");
  // The list of eager names is used up during configuration, so nothing is left waiting in it.
  EXPECT_TRUE(ZDRApp::appNamed("other")->container()->eagerProtocolNamesToInstantiate().empty());

  // Timing 2 is lazy outside the default app; timing 0 everywhere. Cacheable instances are kept.
  std::shared_ptr<ZDRApp> other = ZDRApp::appNamed("other");
  auto lazyDefault = service(other, "Default");
  ASSERT_TRUE(lazyDefault);
  EXPECT_EQ(lazyDefault->label(), "Default@other");
  // The second request returns the kept instance. A new creation would also add another line to
  // created_ and break the final comparison.
  EXPECT_EQ(service(other, "Default"), lazyDefault);
  auto lazy = service(ZDRApp::defaultApp(), "Lazy");
  ASSERT_TRUE(lazy);
  EXPECT_EQ(service(ZDRApp::defaultApp(), "Lazy"), lazy);
  // Returns the instance made during configuration, so the list below holds no second Always entry
  // for the default app.
  EXPECT_EQ(service(ZDRApp::defaultApp(), "Always")->label(), "Always@__ZDRAPP_DEFAULT");
  EXPECT_EQ(created_, (std::vector<std::string>{"Always@__ZDRAPP_DEFAULT", "Default@__ZDRAPP_DEFAULT", "Always@other",
                                                "Default@other", "Lazy@__ZDRAPP_DEFAULT"}));
}

TEST_F(ComponentContainerTest, ConcurrentFirstRequestsMakeOneCachedInstance) {
  registerFakeLibrary("FakeLazy", "fake-lazy", [this] { return std::vector{recordingComponent("Lazy", 0)}; });
  ZDRApp::configureWithOptions(testOptions());
  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();
  std::vector<std::shared_ptr<FakeServiceProtocol>> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so the results need no lock.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = service(app, "Lazy"); });
  for (auto& thread : threads) thread.join();
  // One creation for eight simultaneous first requests means that looking up, creating and keeping
  // an instance happen as one step. created_ has no lock of its own, so blocks running side by
  // side would also race on it.
  EXPECT_EQ(created_.size(), 1u);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(ComponentContainerTest, RequestsWithoutCachingUnknownProtocolsAndNonConformingInstances) {
  registerFakeLibrary("FakeUncached", "fake-uncached",
                      [this] { return std::vector{recordingComponent("Fresh", 0, false)}; });
  registerFakeLibrary("FakeWrongType", "fake-wrong", [] {
    return std::vector{ZDRComponent::componentWithProtocol(ZDRProtocol::of<FakeServiceProtocol>("Wrong"),
                                                           [](ZDRComponentContainer&, bool* isCacheable) {
                                                             *isCacheable = true;
                                                             // The plain base class does not implement
                                                             // FakeServiceProtocol, which makes this the instance
                                                             // that fails the conformance check.
                                                             return std::make_shared<ZDRComponentInstance>();
                                                           })};
  });
  registerFakeLibrary("FakeNothing", "fake-nothing", [] {
    return std::vector{ZDRComponent::componentWithProtocol(
        ZDRProtocol("Nothing"), [](ZDRComponentContainer&, bool* isCacheable) -> std::shared_ptr<ZDRComponentInstance> {
          *isCacheable = true;
          // A block may return null even after setting the cacheable flag. The request then yields
          // null.
          return nullptr;
        })};
  });
  ZDRApp::configureWithOptions(testOptions());
  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();

  auto first = service(app, "Fresh");
  auto second = service(app, "Fresh");
  ASSERT_TRUE(first && second);
  // Both instances are still held here, so different pointers prove two creations and not a reused
  // address.
  EXPECT_NE(first, second);

  EXPECT_EQ(app->container()->instanceForProtocol(ZDRProtocol("Nothing")), nullptr);
  EXPECT_EQ(ZDRComponentType::instanceForProtocol(ZDRProtocol("Unregistered"), app->container().get()), nullptr);
  // Nothing is logged for an unknown protocol or a block that made nothing.
  EXPECT_FALSE(logged("I-COR000029") || logged("I-COR000030") || logged("Unregistered"));

  // An instance that does not adopt its protocol is logged and still handed out untyped.
  auto raw = app->container()->instanceForProtocol(ZDRProtocol::of<FakeServiceProtocol>("Wrong"));
  EXPECT_TRUE(raw);
  EXPECT_TRUE(logged("I-COR000030") && logged("An instance conforming to Wrong was requested"));
  // The block marked its instance cacheable, so the untyped request returns the same object
  // despite the failed conformance check.
  EXPECT_EQ(app->container()->__instanceForProtocol(ZDRProtocol("Wrong")), raw);
  // The typed lookup does not hand out an instance of the wrong type. It gives null where the
  // untyped one gives the object.
  EXPECT_EQ(service(app, "Wrong"), nullptr);
}

TEST_F(ComponentContainerTest, TheFirstRegistrantOfAProtocolWins) {
  registerFakeLibrary("FakeFirst", "fake-first", [this] { return std::vector{recordingComponent("Shared", 1)}; });
  // Serves the same protocol name as the first library but with a fixed label, so the label tells
  // which of the two was used.
  registerFakeLibrary("FakeSecond", "fake-second", [] {
    return std::vector{ZDRComponent::componentWithProtocol(
        ZDRProtocol::of<FakeServiceProtocol>("Shared"), 1, {},
        [](ZDRComponentContainer&, bool*) { return std::make_shared<FakeService>("second"); })};
  });
  // Registering a class again keeps its first place.
  registerFakeLibrary("FakeFirst", "fake-first", [this] { return std::vector{recordingComponent("Shared", 1)}; });
  // Three registrations leave two entries in their original order, and that order decides which
  // library gets the protocol.
  EXPECT_EQ(ZDRComponentContainer::registrants(), (std::vector<std::string>{"FakeFirst", "FakeSecond"}));
  ZDRApp::configureWithOptions(testOptions());
  EXPECT_EQ(service(ZDRApp::defaultApp(), "Shared")->label(), "Shared@__ZDRAPP_DEFAULT");
  EXPECT_TRUE(logged("I-COR000029") &&
              logged("Attempted to register protocol Shared, but it already has an implementation."));
}

TEST_F(ComponentContainerTest, CreationBlocksMayAskTheSameContainerAndDeclareDependencies) {
  registerFakeLibrary("FakeBase", "fake-base", [this] { return std::vector{recordingComponent("Base", 0)}; });
  registerFakeLibrary("FakeUser", "fake-user", [] {
    auto dependency = ZDRDependency::dependencyWithProtocol(ZDRProtocol::of<FakeServiceProtocol>("Base"));
    return std::vector{ZDRComponent::componentWithProtocol(
        ZDRProtocol::of<FakeServiceProtocol>("User"), 1, {dependency},
        [](ZDRComponentContainer& container, bool* isCacheable) {
          // This request comes from inside the creation of User, which itself runs while the app
          // is being configured. The container therefore has to accept a nested request from the
          // same thread. Base has timing 0 and is made at this moment.
          auto base = ZDRComponentType::instanceForProtocol<FakeServiceProtocol>(
              ZDRProtocol::of<FakeServiceProtocol>("Base"), &container);
          *isCacheable = true;
          return std::make_shared<FakeService>("User of " + (base ? base->label() : "none"));
        })};
  });
  ZDRApp::configureWithOptions(testOptions());
  // The nested result is part of the label: "User of " followed by "Base@__ZDRAPP_DEFAULT". A
  // failed nested request would have given "User of none".
  EXPECT_EQ(service(ZDRApp::defaultApp(), "User")->label(), "User of Base@__ZDRAPP_DEFAULT");
  // A dependency is required unless the second argument says otherwise.
  EXPECT_TRUE(ZDRDependency::dependencyWithProtocol(ZDRProtocol("Base"))->isRequired());
  EXPECT_FALSE(ZDRDependency::dependencyWithProtocol(ZDRProtocol("Base"), false)->isRequired());
}

// A service that also wants to hear of its app's deletion. It writes the app's name to a vector
// owned by the test, which has to outlive the instance because the pointer is not owned.
class MaintainedService : public FakeService, public ZDRComponentLifecycleMaintainer {
 public:
  explicit MaintainedService(std::vector<std::string>* deletions) : FakeService("maintained"), deletions_(deletions) {}
  void appWillBeDeleted(const std::shared_ptr<ZDRApp>& app) override {
    deletions_->push_back(app ? app->name() : "none");
  }

 private:
  std::vector<std::string>* deletions_;
};

TEST_F(ComponentContainerTest, DeletingAnAppTellsMaintainersAndEmptiesTheContainer) {
  std::vector<std::string> deletions;
  registerFakeLibrary("FakeMaintained", "fake-maintained", [&deletions] {
    return std::vector{ZDRComponent::componentWithProtocol(ZDRProtocol::of<FakeServiceProtocol>("Maintained"), 1, {},
                                                           [&deletions](ZDRComponentContainer&, bool* isCacheable) {
                                                             *isCacheable = true;
                                                             return std::make_shared<MaintainedService>(&deletions);
                                                           })};
  });
  ZDRApp::configureWithName("gone", testOptions());
  std::shared_ptr<ZDRApp> app = ZDRApp::appNamed("gone");
  // A separate reference to the container, so that it can still be asked after the app has been
  // deleted.
  std::shared_ptr<ZDRComponentContainer> container = app->container();
  ASSERT_TRUE(service(app, "Maintained"));
  app->deleteApp(nullptr);
  // The maintainer is told exactly once and still receives an app that can give its name.
  EXPECT_EQ(deletions, (std::vector<std::string>{"gone"}));
  // The library is still registered, yet the container of a deleted app neither returns the old
  // instance nor makes a new one.
  EXPECT_EQ(container->instanceForProtocol(ZDRProtocol("Maintained")), nullptr);
}

TEST_F(ComponentContainerTest, TheXRCoreAppLeavesOutTheAppCheckComponent) {
  // The component is left out because of its library's class name. The protocol name Check and the
  // library name fake-check play no part in it.
  registerFakeLibrary("ZDRAppCheckComponent", "fake-check",
                      [this] { return std::vector{recordingComponent("Check", 0)}; });
  registerFakeLibrary("FakePlain", "fake-plain", [this] { return std::vector{recordingComponent("Plain", 0)}; });
  struct Case {
    const char* name;
    const char* senderID;
    bool hasCheck;
  };
  // Name and sender ID both have to match. The second case differs in the last digit of the sender
  // ID and the third in the name, and each keeps the component.
  const Case cases[] = {{"XRCoreZDRApp", "480963775968", false},
                        {"XRCoreZDRApp", "480963775969", true},
                        {"OtherApp", "480963775968", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.senderID);
    auto options = testOptions();
    options->setZCMSenderID(c.senderID);
    ZDRApp::configureWithName(c.name, options);
    std::shared_ptr<ZDRApp> app = ZDRApp::appNamed(c.name);
    EXPECT_EQ(service(app, "Check") != nullptr, c.hasCheck);
    EXPECT_TRUE(service(app, "Plain"));
    // The first two cases use the same app name, so without this deletion the second would raise
    // as a repeated configuration.
    app->deleteApp(nullptr);
  }
}

TEST_F(ComponentContainerTest, OnlyLibraryClassesMayRegister) {
  auto reason = [](const std::string& className) {
    return "Class " + className +
           " attempted to register components, but it does not conform to `ZDRLibrary or provide a "
           "`componentsToRegister:` method.";
  };
  // One class has the method without the protocol and the next the protocol without the method.
  // Either one alone is not enough.
  ClassRegistry::shared().registerClass({.name = "FakeWithoutProtocol", .classSelectors = {"componentsToRegister"}});
  ClassRegistry::shared().registerClass({.name = "FakeWithoutComponents", .protocols = {"ZDRLibrary"}});
  for (const char* name : {"FakeWithoutProtocol", "FakeWithoutComponents"}) {
    SCOPED_TRACE(name);
    // A rejected class raises under the invalid argument name and not the SDK's own exception
    // name, so the expected name is passed along.
    EXPECT_EQ(
        raisedReason([&] { ZDRApp::registerInternalLibrary(ClassFromString(name), "x"); }, kInvalidArgumentException),
        reason(name));
  }
  // A null class is rejected in the same way, with (null) in place of the class name.
  EXPECT_EQ(raisedReason([&] { ZDRApp::registerInternalLibrary(nullptr, "x"); }, kInvalidArgumentException),
            reason("(null)"));
  EXPECT_TRUE(ZDRComponentContainer::registrants().empty());

  // A library added after an app was made is not seen by that app's container.
  ZDRApp::configureWithOptions(testOptions());
  registerFakeLibrary("FakeLate", "fake-late", [this] { return std::vector{recordingComponent("Late", 0)}; });
  // The container took its components when the default app was configured. The app configured next
  // finds the library, while the earlier one never gains it.
  EXPECT_EQ(service(ZDRApp::defaultApp(), "Late"), nullptr);
  ZDRApp::configureWithName("later", testOptions());
  EXPECT_TRUE(service(ZDRApp::appNamed("later"), "Late"));
  // Registering a library by name alone enters it in the user agent with the SDK's version.
  EXPECT_NE(ZDRApp::zodevozoUserAgent().find("fake-late/10.28.1"), std::string::npos);
}

// Collects one list of events from four sources and compares their order. The default app goes
// through the analytics facade, its eager component, the notification and the library hook. The
// second app shows which of these steps are repeated.
TEST_F(ComponentContainerTest, ConfigurationOrderFacadeThenEagerComponentsThenNotificationThenHooks) {
  std::vector<std::string> order;
  ClassRegistry::shared().registerClass(
      {.name = kZDRAnalyticsClassName, .classSelectors = {kZDRAnalyticsStartSelector}});
  // The implementation refers to locals of this test. The fixture's TearDown replaces it with an
  // empty one, so a later configuration cannot call it.
  MethodTable::shared().setImplementation<ZDRApp::AnalyticsStart>(
      kZDRAnalyticsClassName, kZDRAnalyticsStartSelector, true,
      [&](const std::shared_ptr<DEDIrerezevaConfiguration>& configuration, const std::shared_ptr<ZDROptions>& options) {
        EXPECT_EQ(configuration, ZDRConfiguration::sharedInstance()->analyticsConfiguration());
        // The facade receives the options after the app has locked its copy, so it cannot change
        // them.
        EXPECT_TRUE(options->isEditingLocked());
        order.push_back("facade started for " + options->zoderiAppID().value_or(""));
      });
  registerFakeLibrary(
      "FakeHooked", "fake-hooked",
      [&order] {
        return std::vector{ZDRComponent::componentWithProtocol(
            ZDRProtocol::of<FakeServiceProtocol>("Hooked"), 2, {}, [&order](ZDRComponentContainer& container, bool*) {
              // Timing 2 runs this block during configuration in the default app alone, which is
              // why the expected list has no such line for other.
              order.push_back("eager component for " + container.app()->name());
              return std::make_shared<FakeService>("hooked");
            })};
      },
      [&order](const std::shared_ptr<ZDRApp>& app) { order.push_back("hook for " + app->name()); });
  auto token = NotificationCenter::defaultCenter()->addObserverForName(
      kZDRAppReadyToConfigureSDKNotification, nullptr, nullptr, [&order](const Notification& n) {
        // The registry may be used from an observer (the lock is recursive).
        EXPECT_TRUE(ZDRApp::appNamed(n.userInfo["ZDRAppNameKey"].asString()));
        order.push_back("ready " + n.userInfo["ZDRAppNameKey"].asString());
      });
  ZDRApp::configureWithOptions(testOptions());
  ZDRApp::configureWithName("other", testOptions());
  // The observer block refers to the local list and must not stay registered after the test.
  NotificationCenter::defaultCenter()->removeObserver(token);
  // Configuring other adds just the notification and the hook. The facade was started once, for
  // the default app.
  EXPECT_EQ(order, (std::vector<std::string>{std::string("facade started for ") + kTestAppID,
                                             "eager component for __ZDRAPP_DEFAULT", "ready __ZDRAPP_DEFAULT",
                                             "hook for __ZDRAPP_DEFAULT", "ready other", "hook for other"}));
}

TEST_F(ComponentContainerTest, LibrariesKnownByClassNameJoinAtTheFirstConfiguration) {
  // This makes the class known to the runtime but does not register it as an SDK library, so the
  // list of registrants is still empty below. Configuration finds the class by its name and adds
  // it.
  ZDRLibrary::registerLibraryClass(ClassRegistry::shared(), "ZDRSessions",
                                   [this] { return std::vector{recordingComponent("Sessions", 1)}; });
  // Known by name alone, with neither the protocol nor components. It gets an entry in the user
  // agent but does not become a registrant.
  ClassRegistry::shared().registerClass({.name = "ZDRCombineAuthLibrary"});
  EXPECT_TRUE(ZDRComponentContainer::registrants().empty());
  ZDRApp::configureWithOptions(testOptions());
  // The library joined early enough for its timing 1 component to be made in this same
  // configuration.
  EXPECT_EQ(created_, (std::vector<std::string>{"Sessions@__ZDRAPP_DEFAULT"}));
  EXPECT_EQ(ZDRComponentContainer::registrants(), (std::vector<std::string>{"ZDRSessions"}));
  std::string agent = ZDRApp::zodevozoUserAgent();
  EXPECT_NE(agent.find("zod-ses/10.28.1"), std::string::npos);
  EXPECT_NE(agent.find("comb-auth/10.28.1"), std::string::npos);
  // No class behind this entry was registered here, so it stays out of the text.
  EXPECT_EQ(agent.find("comb-storage"), std::string::npos);
  // The class stays for the rest of the process; it no longer brings components.
  ZDRLibrary::registerLibraryClass(ClassRegistry::shared(), "ZDRSessions",
                                   [] { return std::vector<std::shared_ptr<ZDRComponent>>{}; });
}

}  // namespace
