// Screen-view reporting: screens from view-controller appearance, manual screens, "_vs" events.
#include "ScreenReportingTestSupport.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/reporters/screens/ZIDScreenEngineServices.h"

namespace {

// Exercises screen-view reporting with empty controllers whose class names become the reported
// screen classes. Showing, pushing or popping a controller, or selecting a tab, reaches the
// reporter through the swizzled appearance methods, while other tests call the reporter's manual
// tracking functions directly. Both paths end as "_vs" events that the recording host collects,
// each carrying the new screen and, where there is one, the screen before it. Events are read
// after drain(), and a screen change made while the app is inactive is reported only at the next
// activation.
class HomeController : public UIViewController {};
class DetailController : public UIViewController {};
class AVeryLongScreenControllerNameThatGoesOnAndOn : public UIViewController {};

class ScreenViewReporterTest : public ScreenReportingTest {
 protected:
  void SetUp() override {
    ScreenReportingTest::SetUp();
    // Appearance reaches the reporter through this hook, so it has to be installed before show()
    // puts a controller in the window.
    ZIDSwizzleViewControllerAppearance();
  }
  void show(const std::shared_ptr<UIViewController>& root) {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Reporting is finished on queued work; without the drain a test could read the host's events
    // too early.
    drain();
  }
  // Returns -1 for a controller that has no screen yet. The check for consecutive numbers still
  // fails if both screens are absent, since -1 is not -1 + 1.
  int64_t instanceOf(const UIViewController& vc) {
    auto screen = ZIDViewControllerScreen(vc);
    return screen ? screen->instanceID() : -1;
  }
};

TEST_F(ScreenViewReporterTest, AppearanceLogsEachNewScreenWithThePreviousOne) {
  becomeActive();
  auto home = std::make_shared<HomeController>();
  auto navigation = std::make_shared<UINavigationController>(home);
  show(navigation);
  auto vs = host->events("_vs");
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].origin, "auto");
  // Automatic events carry no timestamp of their own, unlike screens tracked by the app, which
  // pass one in.
  EXPECT_FALSE(vs[0].timestamp.has_value());
  EXPECT_EQ(stringParam(vs[0].parameters, "_sc"), "HomeController");
  EXPECT_EQ(intParam(vs[0].parameters, "_si"), instanceOf(*home));
  // There is no earlier screen at this point, so the previous-screen id is left out rather than
  // sent as zero.
  EXPECT_FALSE(vs[0].parameters.contains("_pi"));

  auto detail = std::make_shared<DetailController>();
  navigation->pushViewController(detail, false);
  drain();
  vs = host->events("_vs");
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(stringParam(vs[1].parameters, "_sc"), "DetailController");
  EXPECT_EQ(intParam(vs[1].parameters, "_si"), instanceOf(*detail));
  EXPECT_EQ(intParam(vs[1].parameters, "_pi"), instanceOf(*home));
  EXPECT_EQ(stringParam(vs[1].parameters, "_pc"), "HomeController");
  // Instance numbers are handed out in sequence, one for each new screen.
  EXPECT_EQ(instanceOf(*detail), instanceOf(*home) + 1);

  // Back to the first screen: it keeps its instance number.
  navigation->popViewControllerAnimated(false);
  drain();
  vs = host->events("_vs");
  // Going back logs a third event, although no new screen is created for it.
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(intParam(vs[2].parameters, "_si"), instanceOf(*home));
  // The entries are weak references, hence the lock() below. The navigation controller is the
  // front entry and has to outlast the pop of its child.
  auto stack = ZIDKeyWindowScreenStack();
  ASSERT_TRUE(stack);
  ASSERT_FALSE(stack->empty());
  EXPECT_EQ(stack->front().lock(), navigation) << "the bottom entry stays on disappearance";
}

TEST_F(ScreenViewReporterTest, SecondAppearanceOfTheCurrentControllerIsIgnored) {
  becomeActive();
  auto home = std::make_shared<HomeController>();
  show(home);
  // Announces the controller that is already current. The reporter answers with log 31006 and the
  // event count stays at the one from show().
  screens->setCurrentViewController(home.get());
  EXPECT_TRUE(env.logged(31006));
  EXPECT_EQ(host->events("_vs").size(), 1u);
}

TEST_F(ScreenViewReporterTest, LongDefaultClassIsCutAndStillReported) {
  // Set before the controller appears, because the class name is cut while the screen is being
  // made.
  host->maxValueLength = 12;
  becomeActive();
  show(std::make_shared<AVeryLongScreenControllerNameThatGoesOnAndOn>());
  EXPECT_TRUE(env.logged(31007));
  auto vs = host->events("_vs");
  ASSERT_EQ(vs.size(), 1u);
  // The first 12 characters of the class name. A class derived from the controller is shortened
  // and kept, whereas an over-long class passed in by the app is refused with 31028.
  EXPECT_EQ(stringParam(vs[0].parameters, "_sc"), "AVeryLongScr");
}

TEST_F(ScreenViewReporterTest, ForegroundOnTheSameScreenLogsNothingNew) {
  becomeActive();
  auto home = std::make_shared<HomeController>();
  auto navigation = std::make_shared<UINavigationController>(home);
  show(navigation);
  resignAndBackground();
  becomeActive();
  // Coming back to the foreground compares the top controller with the current screen; as it is
  // the same one, no second event follows.
  EXPECT_EQ(host->events("_vs").size(), 1u);

  // The screen changed while the app was away: the next activation reports it.
  resignAndBackground();
  navigation->pushViewController(std::make_shared<DetailController>(), false);
  drain();
  // Marks an appearance that arrived while the app was inactive. The count below stays at 1 until
  // becomeActive() picks the change up.
  EXPECT_TRUE(env.logged(31013));
  EXPECT_EQ(host->events("_vs").size(), 1u);
  becomeActive();
  auto vs = host->events("_vs");
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(stringParam(vs[1].parameters, "_sc"), "DetailController");
  // The previous screen is still the one reported before the app left, so the time in the
  // background does not break the chain.
  EXPECT_EQ(stringParam(vs[1].parameters, "_pc"), "HomeController");
}

TEST_F(ScreenViewReporterTest, AppScreenViewWithAutomaticReportingOffIsMarked) {
  ZIDSetScreenReportingEnabledForTesting(false);
  becomeActive();
  screens->trackScreenWithParameters({{"screen_name", "Checkout"}, {"screen_class", "Cart"}, {"step", 2}}, 1234.5);
  drain();
  auto vs = host->events("_vs");
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].origin, "app");
  // The caller's timestamp is passed through unchanged.
  EXPECT_EQ(vs[0].timestamp, 1234.5);
  // Set because automatic reporting is off, so the event can be told from one logged alongside
  // automatic screens.
  EXPECT_EQ(intParam(vs[0].parameters, "_mst"), 1);
  EXPECT_EQ(stringParam(vs[0].parameters, "_sn"), "Checkout");
  EXPECT_EQ(stringParam(vs[0].parameters, "_sc"), "Cart");
  // Extra parameters travel with the event under their own names, while screen_name and
  // screen_class are moved to "_sn" and "_sc".
  EXPECT_TRUE(vs[0].parameters.contains("step"));
  EXPECT_FALSE(vs[0].parameters.contains("screen_name"));
  // The events logged from now on name the tracked screen.
  EXPECT_EQ(screens->screenParameters(), (Value::Dictionary{{"_si", Value(screens->currentScreen()->instanceID())},
                                                            {"_sc", Value("Cart")},
                                                            {"_sn", Value("Checkout")}}));

  // With automatic reporting off the older call does nothing.
  screens->setScreenName(std::string("Other"), std::nullopt);
  EXPECT_TRUE(env.logged(31000));
}

TEST_F(ScreenViewReporterTest, InvalidAppScreenViewIsDroppedAndTheScreenStays) {
  becomeActive();
  screens->trackScreenWithParameters({{"screen_name", "Main"}}, 10);
  drain();
  // Kept for comparison: a refused call must leave the current screen untouched, not replace it
  // with a partial one.
  auto before = screens->currentScreen();
  ASSERT_TRUE(before);
  // The class is refused when it is too long (300 characters) or not a string, both with 31028; an
  // empty name gives 31027.
  struct Case {
    Value::Dictionary parameters;
    int64_t code;
  } cases[] = {
      {{{"screen_class", std::string(300, 'c')}}, 31028},
      {{{"screen_class", 5}}, 31028},
      {{{"screen_name", ""}}, 31027},
  };
  for (const auto& c : cases) {
    // Two rows expect the same code, so without clearing the second would pass on the log left by
    // the first.
    env.clearCalls();
    screens->trackScreenWithParameters(c.parameters, 11);
    drain();
    EXPECT_TRUE(env.logged(c.code)) << c.code;
    EXPECT_EQ(screens->currentScreen(), before);
  }
  // Only the valid "Main" screen was logged; the three refused calls added nothing.
  EXPECT_EQ(host->events("_vs").size(), 1u);

  // Not active after having been active: refused.
  resignAndBackground();
  screens->trackScreenWithParameters({{"screen_name", "Late"}}, 12);
  EXPECT_TRUE(env.logged(31026));
}

TEST_F(ScreenViewReporterTest, SetScreenNameNamesTheTopControllerOnce) {
  becomeActive();
  auto home = std::make_shared<HomeController>();
  show(home);
  screens->setScreenName(std::string("Home"), std::nullopt);
  screens->setScreenName(std::string("Home"), std::nullopt);
  // The second call brings the same name and is recognised as no change.
  EXPECT_TRUE(env.logged(31004));
  auto vs = host->events("_vs");
  // One event comes from the appearance and one from the first naming call.
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(stringParam(vs[1].parameters, "_sn"), "Home");
  // No class was given with the name, so the screen keeps the one derived from its controller.
  EXPECT_EQ(stringParam(vs[1].parameters, "_sc"), "HomeController");
  EXPECT_TRUE(ZIDViewControllerScreen(*home)->isManuallySet());
  std::optional<std::string> name, screenClass;
  screens->getScreenName(&name, &screenClass);
  EXPECT_EQ(name, "Home");
  EXPECT_EQ(screens->screenParameters().get("_sn").asString(), "Home");
}

// The screen side of the engine services with no engine behind them.
class ScreenOnlyServices : public ZIDScreenEngineServices {
 public:
  // The overrides here do nothing or return an empty result. screenParameters() is not among them,
  // so the test gets the base class's own answer.
  void initializeSharedInstance(const std::string&, bool, bool,
                                const std::optional<std::vector<std::string>>&) override {}
  std::shared_ptr<ZIDMeasurementInterface> sharedInstance() override { return nullptr; }
  std::optional<std::string> deepLinkFromUserActivity(const Value&) override { return std::nullopt; }
  void setMeasurementEnabledState(int64_t) override {}
  void setAllowPersonalizedAds(const Value&) override {}
  void reportTransaction(const ZIDTransactionReport&) override {}
  void paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>&,
                                               const ZIDPaymentTransactions&) override {}
};

TEST_F(ScreenViewReporterTest, ScreenParametersAreEmptyWhileInactive) {
  // The facade reaches the reporter through the engine services.
  ZIDSetEngineServices(std::make_shared<ScreenOnlyServices>());
  becomeActive();
  EXPECT_TRUE(ZIDIsAppActive());
  show(std::make_shared<HomeController>());
  EXPECT_TRUE(ZIDCurrentEngineServices()->screenParameters().contains("_si"));
  resignAndBackground();
  EXPECT_FALSE(ZIDIsAppActive());
  // The screen still exists, but it is not offered for events while the app is inactive.
  EXPECT_TRUE(screens->screenParameters().empty());
  // The answer is the current shared reporter's: one made anew has not seen the app become active.
  becomeActive();
  EXPECT_TRUE(ZIDIsAppActive());
  EXPECT_TRUE(ZIDCurrentEngineServices()->screenParameters().contains("_si"));
  // Only the reporter is replaced here; the app was active just before, so the empty answers below
  // come from the new reporter's own state.
  ZIDScreenViewReporter::setSharedInstanceForTesting(nullptr);
  EXPECT_FALSE(ZIDIsAppActive());
  EXPECT_TRUE(ZIDCurrentEngineServices()->screenParameters().empty());
  // The services are set globally and would otherwise carry over into later tests.
  ZIDSetEngineServices(nullptr);
}

TEST_F(ScreenViewReporterTest, DelegateSeesAppearanceAndCannotBeOverridden) {
  struct Delegate : ZIDScreenViewReporterDelegate {
    // Keeps one entry per appearance, so a vector of a single true checks both the number of calls
    // and the flag.
    void viewControllerDidAppear(UIViewController&, bool tracked) override { appeared.push_back(tracked); }
    void viewControllerDidDisappear(UIViewController&) override { ++disappeared; }
    std::vector<bool> appeared;
    int disappeared = 0;
  };
  auto first = std::make_shared<Delegate>();
  auto second = std::make_shared<Delegate>();
  screens->setZodevozoPerfDelegate(first);
  // Refused with 31016 because a delegate is already set; the first one stays and the second is
  // never called.
  screens->setZodevozoPerfDelegate(second);
  EXPECT_TRUE(env.logged(31016));
  EXPECT_EQ(screens->zodevozoPerfDelegate(), first);
  show(std::make_shared<HomeController>());
  EXPECT_EQ(first->appeared, std::vector<bool>{true});
  EXPECT_TRUE(second->appeared.empty());
  // A null delegate is accepted while another is set, which is how the slot is emptied.
  screens->setZodevozoPerfDelegate(nullptr);
  EXPECT_FALSE(screens->zodevozoPerfDelegate());
}

TEST_F(ScreenViewReporterTest, TabSelectionMakesTheSelectedTabTheScreen) {
  becomeActive();
  auto tabs = std::make_shared<UITabBarController>();
  auto home = std::make_shared<HomeController>();
  auto detail = std::make_shared<DetailController>();
  tabs->setViewControllers({home, detail});
  show(tabs);
  auto vs = host->events("_vs");
  // Guards the back() calls. The tests look at the last event because the number logged while the
  // tab bar comes up is not fixed here.
  ASSERT_FALSE(vs.empty());
  EXPECT_EQ(stringParam(vs.back().parameters, "_sc"), "HomeController");
  tabs->setSelectedIndex(1);
  drain();
  vs = host->events("_vs");
  // Had the selection logged nothing, back() would still be the HomeController event and this
  // check would fail.
  EXPECT_EQ(stringParam(vs.back().parameters, "_sc"), "DetailController");
  EXPECT_EQ(stringParam(vs.back().parameters, "_pc"), "HomeController");
}

TEST_F(ScreenViewReporterTest, ScreenChangesReportEngagementOfTheScreenLeft) {
  // The session, its reporting switch and the efficient mode are in place before activation, so
  // the first screen's engagement is measured from the start.
  startSession();
  host->session->setReportingEnabled(true);
  host->efficient = true;
  becomeActive();
  auto home = std::make_shared<HomeController>();
  auto navigation = std::make_shared<UINavigationController>(home);
  show(navigation);
  // Five seconds on the test clock with HomeController showing; they become the 5000 ms in both
  // events, whatever the real running time.
  env.clock.advance(5);
  navigation->pushViewController(std::make_shared<DetailController>(), false);
  drain();
  // Efficient reporting: the engagement rides on "_vs" as "_et" and the "_e" is marked redundant.
  auto vs = host->events("_vs");
  ASSERT_EQ(vs.size(), 2u);
  auto engagement = host->events("_e");
  ASSERT_EQ(engagement.size(), 1u);
  // Engagement belongs to the screen being left, so "_e" names HomeController although the push
  // already shows the next one.
  EXPECT_EQ(stringParam(engagement[0].parameters, "_sc"), "HomeController");
  EXPECT_EQ(intParam(engagement[0].parameters, "_et"), 5000);
  EXPECT_EQ(intParam(engagement[0].parameters, "_fr"), 1);
  EXPECT_EQ(intParam(vs[1].parameters, "_et"), 5000);
}

TEST(ScreenParametersTest, InvalidClassDropsClassAndName) {
  ReportersTestEnvironment env;
  ZIDScreen screen(std::string("Name"), std::string(300, 'x'), 7);
  auto current = ZIDCurrentScreenParameters(screen);
  // The 300-character class is invalid and takes the valid name down with it, which leaves only
  // the instance id.
  EXPECT_EQ(current.size(), 1u);
  EXPECT_TRUE(env.logged(31015));
  auto previous = ZIDPreviousScreenParameters(ZIDScreen(std::nullopt, std::string(""), 8));
  // An empty class is left out as well, so the id is again the only entry.
  EXPECT_EQ(previous.size(), 1u);
  EXPECT_EQ(intParam(previous, "_pi"), 8);
  // The part before "." or "::" is removed; a name without either comes back as it is.
  for (const char* name : {"App.Screen", "app::Screen", "Screen"}) EXPECT_EQ(ZIDClassNameWithoutModule(name), "Screen");
}

}  // namespace
