// Scripted sessions: reading the steps, running them through the driver, and the driver's view of
// covered screens, toolbars, rows and dates that a script depends on.
#include <sstream>

#include "UIKitTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIKitScript.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIToolbar.h"

namespace {

// Turns script text into steps for tests where the text is meant to be right. A parse error is
// recorded as a test failure with the parser's message.
std::vector<UIKitScript::Step> parsed(const std::string& text) {
  std::vector<UIKitScript::Step> steps;
  std::string error;
  // EXPECT rather than ASSERT: a fatal GoogleTest assertion returns without a value, which does
  // not compile in a function that returns a vector.
  EXPECT_TRUE(UIKitScript::parse(text, &steps, &error)) << error;
  return steps;
}

// A form: a name row (label and field), a copy switch beside its label, a button that pushes a
// second screen, and a date picker.
class FormController : public UIViewController {
 public:
  // Name and field share a parent view, and so do the switch and its text. The script says "clear
  // Name" and "switch Keep a copy on", so the driver has to get from the label's words to the
  // control beside it; neither control carries the words itself.
  void viewDidLoad() override {
    setTitle("Form");
    auto row = std::make_shared<UIView>(CGRectMake(0, 100, 390, 44));
    auto label = std::make_shared<UILabel>(CGRectMake(10, 0, 100, 44));
    label->setText("Name");
    field = std::make_shared<UITextField>(CGRectMake(120, 0, 260, 44));
    field->setText("Old");
    row->addSubview(label);
    row->addSubview(field);
    view()->addSubview(row);
    auto switchRow = std::make_shared<UIView>(CGRectMake(0, 150, 390, 44));
    auto switchLabel = std::make_shared<UILabel>(CGRectMake(10, 0, 200, 44));
    switchLabel->setText("Keep a copy");
    copy = std::make_shared<UISwitch>(CGRectMake(300, 0, 50, 30));
    switchRow->addSubview(switchLabel);
    switchRow->addSubview(copy);
    view()->addSubview(switchRow);
    auto next = UIButton::buttonWithType(UIButtonTypeSystem);
    next->setFrame(CGRectMake(0, 200, 390, 44));
    next->setTitle("Next", UIControlStateNormal);
    // The push goes through the navigation controller that holds the form, and the result is used
    // unchecked, so the form must be inside one before Next is tapped.
    next->addAction(
        [this](UIControl&) {
          auto second = std::make_shared<UIViewController>();
          second->setTitle("Second");
          navigationController()->pushViewController(second, true);
        },
        UIControlEventTouchUpInside);
    view()->addSubview(next);
    picker = std::make_shared<UIDatePicker>(CGRectMake(0, 300, 390, 200));
    // A fixed start, the epoch, so the date read after "pick date" can come only from that step.
    picker->setDate(Date(0));
    view()->addSubview(picker);
  }
  // Null until viewDidLoad has run, so the test reads these after the form has been shown.
  std::shared_ptr<UITextField> field;
  std::shared_ptr<UISwitch> copy;
  std::shared_ptr<UIDatePicker> picker;
};

}  // namespace

TEST(UIKitScriptParse, ReadsStepsArgumentsAndQuotes) {
  auto steps =
      parsed("# a session\n\ntap Allow Photos Access\n  long press \"Photo, A.jpg\"\n"
             "type Paris, into the \"night\" into Search\ntype \"say \\\"hi\\\"\"\nclear\nswitch Keep a copy off\n"
             "pick date 2024-05-01 13:45\nswipe left\nback\nwait\ndump\nexpect no Loading\nexpect 2 of 5\n");
  ASSERT_EQ(steps.size(), 13u);
  EXPECT_EQ(steps[0].line, 3);
  EXPECT_EQ(steps[0].verb, "tap");
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"Allow Photos Access"});
  EXPECT_EQ(steps[1].verb, "long press");
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"Photo, A.jpg"});
  // The last " into " separates text from field, so the earlier "into the" stays in the text.
  // Quotes inside unquoted text are kept as they are, and the comma does not split it.
  EXPECT_EQ(steps[2].args, (std::vector<std::string>{"Paris, into the \"night\"", "Search"}));
  // Quotes around a whole argument are dropped, and an escaped quote inside becomes a plain one.
  EXPECT_EQ(steps[3].args, std::vector<std::string>{"say \"hi\""});
  EXPECT_TRUE(steps[4].args.empty());
  // The final word is the state; what stands before it, spaces included, is the label.
  EXPECT_EQ(steps[5].args, (std::vector<std::string>{"Keep a copy", "off"}));
  EXPECT_EQ(steps[6].verb, "pick date");
  // "expect no" is a verb of its own, so "no" does not end up in the argument, while "expect 2 of
  // 5" keeps its whole text as one argument.
  EXPECT_EQ(steps[11].verb, "expect no");
  EXPECT_EQ(steps[12].verb, "expect");
  EXPECT_EQ(steps[12].args, std::vector<std::string>{"2 of 5"});
  EXPECT_EQ(steps[12].line, 15);
}

TEST(UIKitScriptParse, AMistakeNamesItsLineAndNothingIsRead) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"tap A\nfly away\n", "line 2: unknown step \"fly\""},
      {"tap\n", "line 1: the step \"tap\""},
      {"dump\n\nswipe up\n", "line 3:"},
      {"switch Copy maybe\n", "line 1:"},
      {"pick date 2024-13-01\n", "line 1:"},
      {"pick date tomorrow\n", "line 1:"},
      {"tap \"open\n", "line 1: a quote is not closed"},
      {"tap \"a\" b\n", "line 1: text after the closing quote"},
      {"back now\n", "line 1:"},
      {"tapping A\n", "line 1: unknown step \"tapping\""},
  };
  for (const auto& c : cases) {
    std::vector<UIKitScript::Step> steps;
    std::string error;
    EXPECT_FALSE(UIKitScript::parse(c.script, &steps, &error)) << c.script;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.script << " gave: " << error;
    // Steps read before the mistake are dropped too: in the first case "tap A" is well formed, yet
    // the list stays empty, so a script with a mistake cannot run halfway.
    EXPECT_TRUE(steps.empty());
  }
}

TEST_F(UIKitTest, AScriptDrivesTheScreensAndStopsAtTheFirstStepThatFindsNothing) {
  // The script's date names no zone and is compared below with fixed epoch seconds, so the default
  // zone must be known. It is process-wide, hence the reset at the end of the test.
  TimeZone::setDefault(TimeZone::UTC());
  auto form = std::make_shared<FormController>();
  auto nav = std::make_shared<UINavigationController>(form);
  showRoot(nav);
  std::ostringstream out;
  UIKitScript script(*driver, out);
  script.setWaitTimes(0.2, 5, 0.05);
  // The order matters: "clear" removes "Old" before "Ada" is typed, and "back" returns to the form
  // that the next script expects to find.
  ASSERT_TRUE(
      script.run(parsed("clear Name\ntype Ada into Name\nswitch Keep a copy on\npick date 2024-05-01 13:45\n"
                        "expect date 2024-05-01 13:45:00\ndump\ntap Next\nexpect Second\nback\nexpect no Second\n")))
      << script.failure();
  EXPECT_EQ(form->field->text(), "Ada");
  EXPECT_TRUE(form->copy->isOn());
  // 2024-05-01 00:00 UTC is 1714521600; 13:45 adds 13 * 3600 + 45 * 60 = 49500 seconds.
  EXPECT_DOUBLE_EQ(form->picker->date().timeIntervalSince1970(), 1714571100);
  EXPECT_NE(out.str().find("UITextField text \"Ada\""), std::string::npos) << out.str();

  EXPECT_FALSE(script.run(parsed("expect Form\n\ntap Nowhere\ntap Next\n")));
  EXPECT_EQ(script.failedLine(), 3);
  // rfind with position 0 can match just at the start, so this checks that the message begins with
  // the line, the step and the reason.
  EXPECT_EQ(script.failure().rfind("line 3: tap Nowhere: nothing to tap shows \"Nowhere\"", 0), 0u) << script.failure();
  // The message also carries the screen as it was at the failure, here known by the form's
  // navigation bar.
  EXPECT_NE(script.failure().find("UINavigationBar \"Form\""), std::string::npos) << script.failure();
  EXPECT_EQ(nav->viewControllers().size(), 1u) << "the steps after the failing one do not run";

  // "if shown": a missing label is no failure; a shown one is tapped.
  auto optional = parsed("tap Nowhere if shown\ntap \"Next\" if shown\n");
  ASSERT_EQ(optional.size(), 2u);
  // The suffix is folded into the verb, and the quotes around the label are removed as in a plain
  // tap.
  EXPECT_EQ(optional[1].verb, "tap if shown");
  EXPECT_EQ(optional[1].args, std::vector<std::string>{"Next"});
  ASSERT_TRUE(script.run(optional)) << script.failure();
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  // Back to the form, so that Next is on screen again for the traced run.
  ASSERT_TRUE(script.run(parsed("back\n")));

  // Empties the stream of the earlier dump, so what is found below was written by the traced run.
  out.str("");
  script.setTrace(true);
  ASSERT_TRUE(script.run(parsed("tap Next\n")));
  EXPECT_NE(out.str().find("--- line 1: tap Next\nUIWindow"), std::string::npos) << out.str();
  TimeZone::resetDefault();
}

namespace {
// A container that lays a full-screen opaque front child over a back child, as a side menu lies
// under the screen on top of it while closed.
class CoverController : public UIViewController {
 public:
  // Shares ownership of both screens; their views are loaded and placed later, in viewDidLoad.
  CoverController(std::shared_ptr<UIViewController> back, std::shared_ptr<UIViewController> front)
      : back_(std::move(back)), front_(std::move(front)) {}
  void viewDidLoad() override {
    // Order decides what covers what: a later subview lies above an earlier one, so front_ must
    // come second.
    for (const auto& child : {back_, front_}) {
      addChildViewController(child);
      child->view()->setFrame(view()->bounds());
      child->view()->setBackgroundColor(UIColor::whiteColor());
      view()->addSubview(child->view());
      // UIKit's containment order: the child is added first, and told that the move is complete
      // once its view is in place.
      child->didMoveToParentViewController(this);
    }
  }
  std::shared_ptr<UIViewController> back_, front_;
};

// The button's action writes through taps, which is not owned, so the counter must outlive the
// screen.
std::shared_ptr<UIViewController> screenWithButton(const std::string& title, int* taps) {
  auto vc = std::make_shared<UIViewController>();
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setFrame(CGRectMake(0, 100, 390, 44));
  button->setTitle(title, UIControlStateNormal);
  button->addAction([taps](UIControl&) { ++*taps; }, UIControlEventTouchUpInside);
  vc->view()->addSubview(button);
  return vc;
}
}  // namespace

TEST_F(UIKitTest, AScreenUnderAnotherTakesNoTouchesAndIsNotShown) {
  int menuTaps = 0, topTaps = 0;
  auto menu = screenWithButton("Photos", &menuTaps);
  // Both buttons bear the same title, so a tap by label cannot tell them apart by name; the two
  // counters show which one was hit.
  auto top = std::make_shared<UINavigationController>(screenWithButton("Photos", &topTaps));
  top->topViewController()->setTitle("Top");
  auto cover = std::make_shared<CoverController>(menu, top);
  showRoot(cover);
  // The driver sees the screen on top, through the container.
  EXPECT_EQ(driver->topViewController(), top->topViewController().get());
  ASSERT_TRUE(driver->tapLabel("Photos"));
  EXPECT_EQ(topTaps, 1);
  EXPECT_EQ(menuTaps, 0);
  std::string dump = driver->dumpScreen();
  // The first and last occurrence are at the same place, so the covered button is not listed a
  // second time.
  EXPECT_EQ(dump.find("UIButton \"Photos\""), dump.rfind("UIButton \"Photos\"")) << dump;
  // The button is the first subview screenWithButton added. The raw pointer stays valid because
  // menu keeps the view tree.
  UIView* menuButton = menu->view()->subviews().front().get();
  // Naming the view directly does not get round the cover either: the tap is refused and the count
  // stays at zero.
  EXPECT_FALSE(driver->tap(menuButton));
  EXPECT_EQ(menuTaps, 0);
  // Slid aside, the menu shows and takes touches.
  top->view()->setFrame(CGRectOffset(cover->view()->bounds(), 300, 0));
  // The front now starts at x = 300, so the menu button, 0 to 390 wide, is uncovered up to 300,
  // its middle at 195 included. Two different positions mean both buttons are listed.
  EXPECT_NE(driver->dumpScreen().find("UIButton \"Photos\""), driver->dumpScreen().rfind("UIButton \"Photos\""));
  EXPECT_TRUE(driver->tap(menuButton));
  EXPECT_EQ(menuTaps, 1);
}

namespace {
class Rows : public UITableViewDataSource, public UITableViewDelegate {
 public:
  // Rows are numbered 0 to 39, so "Row 39" is the last one.
  long tableViewNumberOfRowsInSection(UITableView*, long) override { return 40; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override {
    // Gives null while no cell waits for reuse, so a new one is made under the same identifier,
    // which lets it be found here later.
    auto c = t->dequeueReusableCellWithIdentifier("row");
    if (!c) c = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "row");
    // A custom label in the content view, as custom cells show their text.
    auto label = std::make_shared<UILabel>(CGRectMake(10, 0, 200, 44));
    label->setText("Row " + std::to_string(ip.row()));
    for (auto& s : c->contentView()->subviews())
      if (dynamic_cast<UILabel*>(s.get()) && s != c->textLabel()) s->removeFromSuperview();
    c->contentView()->addSubview(label);
    return c;
  }
  // Keeps the order of selection, so the test sees both which rows were chosen and when.
  void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& ip) override { selected.push_back(ip.row()); }
  std::vector<long> selected;
};
}  // namespace

// A screen that reloads a moment after a tap (as the browser recounts its photos after the
// photo picker closes) shows the reload to the next step, and `wait` waits for it; work due
// later than a moment holds neither.
TEST_F(UIKitTest, StepsSeeMainQueueWorkDueAMomentLater) {
  // Counts through the button's first action; the second action, added below, starts the timers,
  // and one tap runs both.
  int taps = 0;
  auto screen = screenWithButton("Choose", &taps);
  auto status = std::make_shared<UILabel>(CGRectMake(0, 200, 390, 44));
  status->setText("Nothing chosen");
  screen->view()->addSubview(status);
  auto* button = screen->view()->subviews().front().get();
  // The cast is unchecked and relies on the button being the first subview: screenWithButton adds
  // it before status is added here.
  static_cast<UIControl*>(button)->addAction(
      [status](UIControl&) {
        // The blocks hold the label by shared pointer, so it is still alive when a timer fires,
        // even the one a minute later.
        DispatchQueue::main()->after(0.3, [status] { status->setText("2 chosen"); });
        DispatchQueue::main()->after(60, [status] { status->setText("A minute later"); });
      },
      UIControlEventTouchUpInside);
  showRoot(screen);
  double start = Clock::uptime();
  std::ostringstream out;
  UIKitScript script(*driver, out);
  // "expect 2 chosen" directly follows the tap, though the text changes 0.3 seconds later, so the
  // step itself has to allow for that delay.
  ASSERT_TRUE(script.run(parsed("tap Choose\nexpect 2 chosen\nwait\nexpect no A minute later\n"))) << script.failure();
  EXPECT_EQ(taps, 1);
  // The wait did not wait for the minute's timer (a loaded machine may take long over the rest).
  EXPECT_LT(Clock::uptime() - start, 60.0);
}

TEST_F(UIKitTest, RowsOffScreenAreNotShownAndAStepScrollsToThem) {
  auto vc = make("List");
  auto rows = std::make_shared<Rows>();
  auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 390, 844), UITableViewStylePlain);
  table->setDataSource(rows);
  table->setDelegate(rows);
  vc->view()->addSubview(table);
  showRoot(vc);
  std::string dump = driver->dumpScreen();
  // The closing quote is part of the search: without it "Row 1" would also match "Row 10" to "Row
  // 19".
  EXPECT_NE(dump.find("UILabel \"Row 1\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("UILabel \"Row 39\""), std::string::npos) << dump;
  // A label inside a row selects the row; a row further down is scrolled to first.
  ASSERT_TRUE(driver->tapLabel("Row 1"));
  ASSERT_TRUE(driver->tapLabel("Row 39"));
  // One entry for each tap: the scroll to row 39 selected nothing on its way.
  EXPECT_EQ(rows->selected, (std::vector<long>{1, 39}));
  dump = driver->dumpScreen();
  EXPECT_NE(dump.find("UILabel \"Row 39\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("UILabel \"Row 1\""), std::string::npos) << dump;
}

TEST_F(UIKitTest, ToolbarCustomViewsAreInstalledAndNamedInTheDump) {
  auto vc = make("Map");
  // The width starts at zero, so a positive width below shows that the toolbar gave the field its
  // room.
  auto search = std::make_shared<UITextField>(CGRectMake(0, 0, 0, 30));
  search->setPlaceholder("Search");
  vc->setToolbarItems({std::make_shared<UIBarButtonItem>(search)});
  auto nav = std::make_shared<UINavigationController>(vc);
  nav->setToolbarHidden(false);
  showRoot(nav);
  // A view has a window once it is in that window's view tree, so this shows the item's custom
  // view was really installed.
  EXPECT_EQ(search->window(), window.get());
  EXPECT_GT(search->frame().size.width, 0);
  std::string dump = driver->dumpScreen();
  EXPECT_NE(dump.find("UIToolbar [UITextField text \"\" placeholder \"Search\"]"), std::string::npos) << dump;
  // The field is empty and has no label, so it is found by its placeholder.
  ASSERT_TRUE(driver->typeText(driver->findTextField("Search"), "Paris"));
  EXPECT_EQ(search->text(), "Paris");
  EXPECT_TRUE(driver->clearText(search.get()));
  EXPECT_EQ(search->text(), "");
}
