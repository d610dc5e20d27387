// The driver finds controls by title, taps them, and the screen dump shows the new screen.
#include "UIKitTestSupport.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"

namespace {
// Runs the test driver against small screens: it finds controls by title or accessibility label,
// taps them and reads the text dump of what is shown. One controller carries a button whose action
// pushes the second controller, plus a hidden button and a bar button, so the tests compare dumps
// taken before and after a tap. The later tests cover the route of a bar button's action, the
// order of table rows in the dump, and touches under a view that refuses them.
class DetailController : public UIViewController {
 public:
  void viewDidLoad() override {
    setTitle("Detail");
    auto label = std::make_shared<UILabel>();
    label->setText("Welcome to the detail screen");
    view()->addSubview(label);
    auto sw = std::make_shared<UISwitch>();
    sw->setAccessibilityLabel("Overwrite Photos");
    sw->setOn(true);
    view()->addSubview(sw);
  }
};

class StartController : public UIViewController {
 public:
  void viewDidLoad() override {
    setTitle("Start");
    auto button = UIButton::buttonWithType(UIButtonTypeSystem);
    button->setTitle("Next", UIControlStateNormal);
    // The action holds a plain this, not a shared pointer, so the button in this controller's view
    // does not add to the controller's owners.
    button->addAction(
        [this](UIControl&) { navigationController()->pushViewController(std::make_shared<DetailController>(), true); },
        UIControlEventTouchUpInside);
    view()->addSubview(button);
    auto hidden = UIButton::buttonWithType(UIButtonTypeSystem);
    hidden->setTitle("Secret", UIControlStateNormal);
    hidden->setHidden(true);
    view()->addSubview(hidden);
    registerAction("openMenu", [this](const std::any&) { ++menuOpened; });
    // The target is an empty weak pointer, so the action goes by name along the responder chain
    // until it meets the handler registered above.
    navigationItem()->setLeftBarButtonItem(
        std::make_shared<UIBarButtonItem>("Menu", UIBarButtonItemStyleDone, std::weak_ptr<UIResponder>(), "openMenu"));
  }
  int menuOpened = 0;
};
}  // namespace

TEST_F(UIKitTest, DriverTapsAButtonFoundByTitleAndTheDumpShowsTheNewScreen) {
  auto start = std::make_shared<StartController>();
  auto nav = std::make_shared<UINavigationController>(start);
  showRoot(nav);
  std::string before = driver->dumpScreen();
  // The line break and four spaces in the pattern pin the controller to a line of its own,
  // indented in the dump.
  EXPECT_NE(before.find("\n    StartController \"Start\""), std::string::npos) << before;
  EXPECT_NE(before.find("UIButton \"Next\""), std::string::npos) << before;
  EXPECT_EQ(before.find("Secret"), std::string::npos) << before;
  // A hidden button is missing from the dump and also cannot be tapped by its title.
  EXPECT_FALSE(driver->tapText("Secret"));

  ASSERT_TRUE(driver->tapText("Next"));
  std::string after = driver->dumpScreen();
  EXPECT_NE(after.find("DetailController \"Detail\""), std::string::npos) << after;
  EXPECT_NE(after.find("UILabel \"Welcome to the detail screen\""), std::string::npos) << after;
  EXPECT_NE(after.find("UISwitch \"Overwrite Photos\" on"), std::string::npos) << after;
  EXPECT_NE(after.find("UINavigationBar \"Detail\" back \"Start\""), std::string::npos) << after;
  // The quotes matter here: the start screen's button must be gone, while its title "Start" stays
  // in the dump as the back entry.
  EXPECT_EQ(after.find("\"Next\""), std::string::npos) << after;

  // The switch was set on in viewDidLoad, so one toggle must leave it off.
  ASSERT_TRUE(driver->toggleSwitch(driver->findViewWithAccessibilityLabel("Overwrite Photos")));
  EXPECT_NE(driver->dumpScreen().find("UISwitch \"Overwrite Photos\" off"), std::string::npos);
}

TEST_F(UIKitTest, BarButtonWithoutTargetTravelsTheResponderChain) {
  auto start = std::make_shared<StartController>();
  auto nav = std::make_shared<UINavigationController>(start);
  showRoot(nav);
  ASSERT_TRUE(driver->tapBarButtonItem("Menu"));
  EXPECT_EQ(start->menuOpened, 1);
  EXPECT_FALSE(driver->tapBarButtonItem("Nothing"));
}

namespace {
class MenuRows : public UITableViewDataSource {
 public:
  long tableViewNumberOfRowsInSection(UITableView*, long) override { return 2; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, const NSIndexPath& ip) override {
    auto c = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "");
    c->textLabel()->setText(ip.row() == 0 ? "Photos" : "Settings");
    c->detailTextLabel()->setText("x");
    return c;
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView*, long) override { return "Corvantis"; }
};
}  // namespace

TEST_F(UIKitTest, DumpListsTableRowsUnderTheirSectionHeader) {
  auto vc = make("Menu");
  auto menu = std::make_shared<MenuRows>();
  auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 390, 844), UITableViewStyleGrouped);
  table->setDataSource(menu);
  vc->view()->addSubview(table);
  showRoot(vc);
  std::string dump = driver->dumpScreen();
  auto header = dump.find("UILabel \"Corvantis\"");
  // The number is section.row, so the second row of the only section reads 0.1.
  auto row0 = dump.find("UITableViewCell row 0.0 \"Photos\" detail \"x\"");
  auto row1 = dump.find("UITableViewCell row 0.1 \"Settings\"");
  ASSERT_NE(header, std::string::npos) << dump;
  ASSERT_NE(row0, std::string::npos) << dump;
  ASSERT_NE(row1, std::string::npos) << dump;
  // Positions in the dump stand for order on the screen: header first, then row 0, then row 1.
  EXPECT_LT(header, row0);
  EXPECT_LT(row0, row1);
}

TEST_F(UIKitTest, TouchesDoNotPassAContainerThatIgnoresThem) {
  auto start = std::make_shared<StartController>();
  auto nav = std::make_shared<UINavigationController>(start);
  showRoot(nav);
  // The navigation view encloses both the bar and the page, so this one flag must stop both taps.
  nav->view()->setUserInteractionEnabled(false);
  EXPECT_FALSE(driver->tapText("Next"));
  EXPECT_FALSE(driver->tapBarButtonItem("Menu"));
  nav->view()->setUserInteractionEnabled(true);
  // The same tap works once the flag is back, which shows that the refusal came from the flag and
  // not from a failed search.
  EXPECT_TRUE(driver->tapBarButtonItem("Menu"));
}
