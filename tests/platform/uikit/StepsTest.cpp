// The steps a scripted user takes beyond taps: scrolling any list or grid to what a step looks
// for, the scroll step, wheels spun by their row titles, long presses on rows, disabled fields in
// rows, deleting a row, back on a screen that asks first; and the screen as the user sees it.
#include <sstream>

#include "UIKitTestSupport.h"
#include "platform/uikit/UIAlertAction.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UICollectionViewLayout.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIKitScript.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"

namespace {

std::vector<UIKitScript::Step> stepsOf(const std::string& text) {
  std::vector<UIKitScript::Step> steps;
  std::string error;
  EXPECT_TRUE(UIKitScript::parse(text, &steps, &error)) << error;
  return steps;
}

// A grid of 600 items that name themselves by accessibility label, as photos do.
class FarGrid : public UICollectionViewDataSource, public UICollectionViewDelegate {
 public:
  long collectionViewNumberOfItemsInSection(UICollectionView*, long) override { return 600; }
  std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* cv,
                                                                             const NSIndexPath& ip) override {
    auto cell = cv->dequeueReusableCellWithReuseIdentifier("Cell", ip);
    cell->setAccessibilityLabel("Item " + std::to_string(ip.item()));
    return cell;
  }
  void collectionViewDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& ip) override {
    selected.push_back(ip.item());
  }
  std::vector<long> selected;
};

}  // namespace

TEST_F(UIKitTest, StepsScrollAGridToItemsFarOutOfSightAndTheScreenShowsOnlyWhatIsInSight) {
  auto vc = make("Grid");
  auto layout = std::make_shared<UICollectionViewFlowLayout>();
  layout->setItemSize({97, 97});
  auto grid = std::make_shared<UICollectionView>(CGRectMake(0, 0, 390, 844), layout);
  auto items = std::make_shared<FarGrid>();
  grid->registerCellClass<UICollectionViewCell>("Cell");
  grid->setDataSource(items);
  grid->setDelegate(items);
  vc->view()->addSubview(grid);
  showRoot(vc);
  grid->scrollToItemAtIndexPath({0, 599}, UICollectionViewScrollPositionBottom, false);
  driver->settle();
  const CGPoint atEnd = grid->contentOffset();
  std::string screen = driver->dumpScreen();
  EXPECT_NE(screen.find("\"Item 599\""), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\"Item 0\""), std::string::npos) << screen;

  // What nothing shows leaves the grid where it was.
  EXPECT_FALSE(driver->revealLabel("Item 600"));
  EXPECT_EQ(grid->contentOffset(), atEnd);

  std::ostringstream out;
  UIKitScript script(*driver, out);
  script.setWaitTimes(0.1, 5, 0.02);
  ASSERT_TRUE(script.run(stepsOf("tap Item 0\nexpect \"Item 0\"\nexpect no \"Item 599\"\nscroll to Item 300\n"
                                 "expect \"Item 300\"\ntap Item 599\n")))
      << script.failure();
  EXPECT_EQ(items->selected, (std::vector<long>{0, 599}));

  // A screen at a time, or to either end; at the top nothing scrolls further up.
  ASSERT_TRUE(script.run(stepsOf("scroll top\nexpect \"Item 0\"\nscroll down\nexpect no \"Item 0\"\nscroll up\n"
                                 "expect \"Item 0\"\nscroll bottom\nexpect \"Item 599\"\nscroll top\n")))
      << script.failure();
  EXPECT_EQ(grid->contentOffset().y, 0);
  EXPECT_FALSE(script.run(stepsOf("scroll up\n")));
  EXPECT_NE(script.failure().find("line 1: scroll up: nothing on screen scrolls up"), std::string::npos)
      << script.failure();
}

namespace {
// A time wheel: hours 1-12, minutes 00-59, AM/PM.
class ClockWheel : public UIPickerViewDataSource, public UIPickerViewDelegate {
 public:
  long numberOfComponentsInPickerView(UIPickerView*) override { return 3; }
  long pickerViewNumberOfRowsInComponent(UIPickerView*, long c) override { return c == 0 ? 12 : c == 1 ? 60 : 2; }
  std::string pickerViewTitleForRowForComponent(UIPickerView*, long row, long c) override {
    if (c == 0) return std::to_string(row + 1);
    if (c == 1) return (row < 10 ? "0" : "") + std::to_string(row);
    return row == 0 ? "AM" : "PM";
  }
  void pickerViewDidSelectRowInComponent(UIPickerView*, long row, long c) override { turns.push_back({row, c}); }
  std::vector<std::pair<long, long>> turns;
};
}  // namespace

TEST_F(UIKitTest, WheelsSpinToRowsByTheirTitlesAndAMistakeTurnsNothing) {
  auto vc = make("Time");
  auto wheel = std::make_shared<UIPickerView>(CGRectMake(0, 100, 390, 200));
  auto clock = std::make_shared<ClockWheel>();
  wheel->setDataSource(clock);
  wheel->setDelegate(clock);
  vc->view()->addSubview(wheel);
  showRoot(vc);
  struct Case {
    const char* step;
    const char* problem;  // "" when the step works
    std::vector<long> rows;
  } cases[] = {
      {"spin 1, 05, PM", "", {0, 5, 1}},
      {"spin , 30", "", {0, 30, 1}},
      {"spin 12, , AM", "", {11, 30, 0}},
      {"spin 3, 5", "part 2 of the wheel has no row \"5\" (its rows run from \"00\" to \"59\")", {11, 30, 0}},
      {"spin 1, 00, AM, 9", "the wheel has 3 parts, not 4", {11, 30, 0}},
  };
  std::ostringstream out;
  UIKitScript script(*driver, out);
  script.setWaitTimes(0.1, 5, 0.02);
  for (const auto& c : cases) {
    bool ran = script.run(stepsOf(c.step));
    EXPECT_EQ(ran, std::string(c.problem).empty()) << c.step << ": " << script.failure();
    if (!ran) { EXPECT_NE(script.failure().find(c.problem), std::string::npos) << script.failure(); }
    for (long part = 0; part < 3; ++part)
      EXPECT_EQ(wheel->selectedRowInComponent(part), c.rows[static_cast<size_t>(part)]) << c.step;
  }
  // Only the parts named turned, each once, through the delegate.
  EXPECT_EQ(clock->turns.size(), 3u + 1u + 2u);
}

namespace {
// Rows that name themselves with a label of their own; one row holds a disabled field (a date
// edited through a picker) and one a view that takes long presses.
class StepRows : public UITableViewDataSource, public UITableViewDelegate {
 public:
  long count = 40;
  int pressed = 0;
  long tableViewNumberOfRowsInSection(UITableView*, long) override { return count; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override {
    auto c = t->dequeueReusableCellWithIdentifier("row");
    if (!c) c = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "row");
    auto textLabel = c->textLabel();
    auto old = c->contentView()->subviews();
    for (auto& s : old)
      if (s != textLabel) s->removeFromSuperview();
    if (ip.row() == 2) {
      auto field = std::make_shared<UITextField>(CGRectMake(10, 0, 300, 44));
      field->setPlaceholder("When");
      field->setEnabled(false);
      c->contentView()->addSubview(field);
    } else {
      auto label = std::make_shared<UILabel>(CGRectMake(10, 0, 200, 44));
      label->setText("Row " + std::to_string(ip.row()));
      if (ip.row() == 3) {
        label->setUserInteractionEnabled(true);
        label->addGestureRecognizer(std::make_shared<UILongPressGestureRecognizer>([this](UIGestureRecognizer& g) {
          if (g.state() == UIGestureRecognizerStateBegan) ++pressed;
        }));
      }
      c->contentView()->addSubview(label);
    }
    return c;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& ip) override { selected.push_back(ip.row()); }
  bool tableViewCanEditRowAtIndexPath(UITableView*, const NSIndexPath& ip) override { return ip.row() != 0; }
  void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* t, UITableViewCellEditingStyle,
                                                    const NSIndexPath& ip) override {
    deleted.push_back(ip.row());
    --count;
    t->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
  }
  std::vector<long> selected, deleted;
};

// Puts a list of StepRows into the table and the table on the screen's view.
std::shared_ptr<StepRows> addStepRows(const std::shared_ptr<UIViewController>& vc,
                                      const std::shared_ptr<UITableView>& table) {
  auto rows = std::make_shared<StepRows>();
  table->setDataSource(rows);
  table->setDelegate(rows);
  vc->view()->addSubview(table);
  return rows;
}
}  // namespace

TEST_F(UIKitTest, RowsAreLongPressedTappedThroughDisabledFieldsAndDeletedFarDown) {
  auto vc = make("Rows");
  auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 390, 844), UITableViewStylePlain);
  auto rows = addStepRows(vc, table);
  showRoot(vc);
  std::ostringstream out;
  UIKitScript script(*driver, out);
  script.setWaitTimes(0.1, 5, 0.02);
  // A long press on a row that no gesture takes selects it when the finger lifts; one that a
  // gesture takes does not. A disabled field passes its tap to its row.
  ASSERT_TRUE(script.run(stepsOf("long press Row 1\nlong press Row 3\ntap When\n"))) << script.failure();
  EXPECT_EQ(rows->selected, (std::vector<long>{1, 2}));
  EXPECT_EQ(rows->pressed, 1);
  // A row far down is scrolled to and deleted by its swipe; one that cannot be deleted is a failure.
  ASSERT_TRUE(script.run(stepsOf("delete Row 39\nexpect no Row 39\n"))) << script.failure();
  EXPECT_EQ(rows->deleted, (std::vector<long>{39}));
  EXPECT_FALSE(script.run(stepsOf("delete Row 0\n")));
  EXPECT_NE(script.failure().find("no row that can be deleted shows \"Row 0\""), std::string::npos) << script.failure();
  EXPECT_FALSE(script.run(stepsOf("delete Row 99\n")));
  EXPECT_EQ(rows->deleted.size(), 1u);
}

// A form's table is placed by constraints alone and has no frame of its own: it shows a screenful,
// and scrolling to either end stops at the last screenful of rows, not past them.
TEST_F(UIKitTest, AListPlacedOnlyByConstraintsScrollsToItsLastScreenful) {
  auto vc = make("Form");
  auto table = std::make_shared<UITableView>(CGRectZero, UITableViewStyleGrouped);
  table->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto rows = addStepRows(vc, table);
  showRoot(vc);
  std::ostringstream out;
  UIKitScript script(*driver, out);
  script.setWaitTimes(0.1, 5, 0.02);
  ASSERT_TRUE(script.run(stepsOf("expect \"Row 0\"\nscroll bottom\nexpect \"Row 39\"\nexpect no \"Row 0\"\n"
                                 "scroll up\nexpect no \"Row 39\"\nscroll down\nexpect \"Row 39\"\n"
                                 "scroll top\nexpect \"Row 0\"\nexpect no \"Row 39\"\n")))
      << script.failure();
  EXPECT_EQ(table->contentOffset().y, 0);
}

namespace {
// A navigation controller whose screens ask before they go: the first back shows a question with
// a cancel action ("Discard") that lets the screen go.
class AskingNav : public UINavigationController {
 public:
  using UINavigationController::UINavigationController;
  bool withCancel = true;
  bool navigationBarShouldPopItem(UINavigationBar*, UINavigationItem*) override {
    if (leave) return true;
    auto alert = UIAlertController::alertControllerWithTitle("Unsaved", "Keep editing?", UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("Edit", UIAlertActionStyleDefault, nullptr));
    if (withCancel) {
      alert->addAction(UIAlertAction::actionWithTitle("Discard", UIAlertActionStyleCancel, [this](UIAlertAction&) {
        leave = true;
        popViewControllerAnimated(false);
      }));
    }
    presentViewController(alert, false);
    return false;
  }
  bool leave = false;
};
}  // namespace

TEST_F(UIKitTest, BackOnAScreenThatAsksIsNoFailureAndBackOnTheQuestionTakesItsCancelAction) {
  auto nav = std::make_shared<AskingNav>(make("List"));
  showRoot(nav);
  nav->pushViewController(make("Form"), false);
  driver->settle();
  std::ostringstream out;
  UIKitScript script(*driver, out);
  script.setWaitTimes(0.1, 5, 0.02);
  ASSERT_TRUE(script.run(stepsOf("back\nexpect Keep editing?\nback\nexpect no Keep editing?\n"))) << script.failure();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_FALSE(script.run(stepsOf("back\n")));
  EXPECT_NE(script.failure().find("line 1: back: nothing to go back from"), std::string::npos) << script.failure();

  // A question without a cancel action is answered by name, not by back.
  nav->leave = false;
  nav->withCancel = false;
  nav->pushViewController(make("Form"), false);
  driver->settle();
  EXPECT_FALSE(script.run(stepsOf("back\nback\n")));
  EXPECT_EQ(script.failedLine(), 2);
  EXPECT_NE(script.failure().find("the alert \"Unsaved\" has no cancel action: answer it"), std::string::npos)
      << script.failure();
  ASSERT_TRUE(driver->answerAlert("Edit"));
}

namespace {
// A container that lays one screen over another, as the side menu lies under the screen on top;
// neither view has a background of its own.
class Stack : public UIViewController {
 public:
  Stack(std::shared_ptr<UIViewController> under, std::shared_ptr<UIViewController> over)
      : under_(std::move(under)), over_(std::move(over)) {}
  void viewDidLoad() override {
    for (const auto& child : {under_, over_}) {
      addChildViewController(child);
      child->view()->setFrame(view()->bounds());
      view()->addSubview(child->view());
      child->didMoveToParentViewController(this);
    }
  }
  std::shared_ptr<UIViewController> under_, over_;
};
std::shared_ptr<UIViewController> screenShowing(const std::string& text) {
  auto vc = std::make_shared<UIViewController>();
  auto label = std::make_shared<UILabel>(CGRectMake(10, 100, 300, 44));
  label->setText(text);
  vc->view()->addSubview(label);
  return vc;
}
}  // namespace

TEST_F(UIKitTest, AScreenUnderAnotherIsNotOnTheScreenWhateverItsBackground) {
  auto over = screenShowing("Settings");
  auto stack = std::make_shared<Stack>(screenShowing("Menu row"), over);
  showRoot(stack);
  std::string screen = driver->dumpScreen();
  EXPECT_NE(screen.find("\"Settings\""), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Menu row"), std::string::npos) << screen;
  over->view()->setFrame(CGRectOffset(stack->view()->bounds(), 276, 0));
  EXPECT_NE(driver->dumpScreen().find("Menu row"), std::string::npos) << driver->dumpScreen();

  // A screen presented over the whole window hides what lies under it from the dump and from
  // `expect` as it does from taps; dismissed, the screen under it shows again.
  auto sheet = std::make_shared<UINavigationController>(screenShowing("Form field"));
  stack->presentViewController(sheet, true);
  driver->settle();
  std::ostringstream out;
  UIKitScript script(*driver, out);
  EXPECT_TRUE(script.run(stepsOf("expect Form field\nexpect no Settings\nexpect no Menu row\n"))) << script.failure();
  EXPECT_FALSE(driver->tapLabel("Settings"));
  sheet->dismissViewControllerAnimated(true);
  driver->settle();
  EXPECT_TRUE(script.run(stepsOf("expect no Form field\nexpect Settings\n"))) << script.failure();
}

TEST(UIKitScriptParse, NewStepsByteOrderMarksAndTextThatIsNoText) {
  auto steps = stepsOf("\xEF\xBB\xBFscroll to \"Photo, A.jpg\"\nscroll top\nspin 1, \"a, b\", , PM\ndelete Trip\n");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].verb, "scroll to");
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"Photo, A.jpg"});
  EXPECT_EQ(steps[1].verb, "scroll");
  EXPECT_EQ(steps[2].verb, "spin");
  EXPECT_EQ(steps[2].args, (std::vector<std::string>{"1", "a, b", "", "PM"}));
  EXPECT_EQ(steps[3].args, std::vector<std::string>{"Trip"});

  struct Case {
    std::string script;
    const char* expected;
  } cases[] = {
      {"scroll sideways\n", "line 1: the step \"scroll\" cannot read its arguments"},
      {"spin , ,\n", "line 1: the step \"spin\" cannot read its arguments"},
      {"delete\n", "line 1: the step \"delete\""},
      {std::string("tap A\ntap \0B\n", 11), "line 2: the script is not text (the byte 0x00"},
      {"tap A\n\ntap \xff\n", "line 3: the script is not text (the byte 0xFF"},
      {"tap \xc0\xaf\n", "line 1: the script is not text (the byte 0xC0"},      // an overlong '/'
      {"tap \xed\xa0\x80\n", "line 1: the script is not text (the byte 0xED"},  // a surrogate
      {"tap \x1b[31mred\n", "line 1: the script is not text (the byte 0x1B"},   // a terminal escape
      {"tap \xe2\x82\n", "line 1: the script is not text (the byte 0xE2"},      // cut short
      {"\xEF\xBB\xBF\xEF\xBB\xBFtap A\n", "line 1: unknown step"},              // only one mark is skipped
  };
  for (const auto& c : cases) {
    std::vector<UIKitScript::Step> parsed;
    std::string error;
    EXPECT_FALSE(UIKitScript::parse(c.script, &parsed, &error)) << c.script;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.script << " gave: " << error;
    EXPECT_EQ(error.find("\xff"), std::string::npos) << "the error repeats bytes that are not text";
  }
  // Text in other scripts is text.
  EXPECT_EQ(stepsOf("tap Ünïcødé 写真 📷\n").front().args, std::vector<std::string>{"Ünïcødé 写真 📷"});
}
