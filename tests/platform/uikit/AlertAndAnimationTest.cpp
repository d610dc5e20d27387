// Action sheets and alerts are recorded and answered; animations complete on the clock.
#include "UIKitTestSupport.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIView.h"

// Drives alerts, action sheets, mail and share sheets, view animations and paused layers through
// the fixture's driver. The presentation tests show a root controller, present something over it
// and answer it by action title, result, activity type or visible control; handlers write into
// locals captured by reference, which the test then checks. The animation tests move time with
// driver->advance, stopping just before and just after an expected end and looking at what the
// completion recorded. Whatever a handler reads, such as typed text, has to be in place before the
// driver answers.
TEST_F(UIKitTest, ActionSheetActionsAreRecordedAndChoosingOneRunsItsHandler) {
  auto root = make("Root");
  showRoot(root);
  auto sheet =
      UIAlertController::alertControllerWithTitle("Select metadata action:", "", UIAlertControllerStyleActionSheet);
  std::string chosen;
  // Starts false, so it can only become true if the handler ran and found root presenting nothing.
  // That pins the order: the sheet is taken down first, then the handler runs.
  bool dismissedFirst = false;
  sheet->addAction(UIAlertAction::actionWithTitle("set date now", UIAlertActionStyleDefault, [&](UIAlertAction& a) {
    chosen = a.title();
    dismissedFirst = root->presentedViewController() == nullptr;
  }));
  sheet->addAction(UIAlertAction::actionWithTitle("clear all metadata", UIAlertActionStyleDestructive, nullptr));
  sheet->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, nullptr));
  // The sheet already holds one cancel-style action from the line above, and a second one is
  // refused with an exception.
  EXPECT_THROW(sheet->addAction(UIAlertAction::actionWithTitle("Cancel 2", UIAlertActionStyleCancel, nullptr)),
               Exception);
  // Text fields are accepted by the alert style only; the action sheet throws.
  EXPECT_THROW(sheet->addTextFieldWithConfigurationHandler(nullptr), Exception);

  root->presentViewController(sheet, true);
  // Asserted rather than expected because the next line indexes entry 0. The log holds weak
  // pointers, hence the lock() before comparing.
  ASSERT_EQ(UIAlertController::presentedLog().size(), 1u);
  EXPECT_EQ(UIAlertController::presentedLog()[0].lock(), sheet);
  EXPECT_TRUE(log->empty());  // the presenter stays on screen under a sheet
  EXPECT_NE(driver->dumpScreen().find("Action \"clear all metadata\" destructive"), std::string::npos)
      << driver->dumpScreen();

  // An unknown title returns false and must leave the sheet up, since the next answer goes to the
  // same sheet.
  EXPECT_FALSE(driver->answerAlert("no such action"));
  EXPECT_TRUE(driver->answerAlert("set date now"));
  EXPECT_EQ(chosen, "set date now");
  EXPECT_TRUE(dismissedFirst);
  EXPECT_EQ(driver->visibleAlert(), nullptr);
}

TEST_F(UIKitTest, IPadActionSheetNeedsAPopoverAnchor) {
  UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto root = make("Root");
  showRoot(root);
  auto sheet = UIAlertController::alertControllerWithTitle("t", "", UIAlertControllerStyleActionSheet);
  sheet->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, nullptr));
  // With the pad idiom set before the sheet is created, the sheet takes the popover style without
  // being told to. The anchor set next is reached through that popover's controller.
  ASSERT_EQ(sheet->modalPresentationStyle(), UIModalPresentationPopover);
  auto item = std::make_shared<UIBarButtonItem>("Edit", UIBarButtonItemStylePlain, UIBarButtonItem::Handler{});
  sheet->popoverPresentationController()->setBarButtonItem(item);
  root->presentViewController(sheet, false);
  EXPECT_EQ(driver->visibleAlert(), sheet.get());
  EXPECT_TRUE(driver->answerAlert("OK"));

  auto bare = UIAlertController::alertControllerWithTitle("t", "", UIAlertControllerStyleActionSheet);
  // The first sheet has been answered by now, so root is free to present; what this sheet lacks is
  // the bar button anchor the first one was given.
  EXPECT_THROW(root->presentViewController(bare, false), Exception);
}

TEST_F(UIKitTest, AlertTextFieldsAreTypedIntoBeforeAnswering) {
  auto root = make("Root");
  showRoot(root);
  auto alert = UIAlertController::alertControllerWithTitle("Name", "Enter a name", UIAlertControllerStyleAlert);
  // The placeholder doubles as the search text: the driver finds the still empty field by it
  // further down.
  alert->addTextFieldWithConfigurationHandler([](UITextField& f) { f.setPlaceholder("Schema name"); });
  std::string typed;
  // The handler takes alert by reference. A by-value capture would make the alert own an action
  // that owns the alert, and neither would be released.
  alert->addAction(UIAlertAction::actionWithTitle("Save", UIAlertActionStyleDefault,
                                                  [&](UIAlertAction&) { typed = alert->textFields()[0]->text(); }));
  root->presentViewController(alert, false);
  // Typing has to come before answering, because the Save handler reads the field's text at the
  // moment it runs.
  EXPECT_TRUE(driver->typeText(driver->findViewWithText("Schema name"), "Travel"));
  EXPECT_TRUE(driver->answerAlert("Save"));
  EXPECT_EQ(typed, "Travel");
}

TEST_F(UIKitTest, AnimationCompletionRunsWhenTheClockPassesItsDuration) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  int done = 0;
  // Adding the bool means done only grows when finished is true, so the later check for 1 covers
  // both the call and its flag.
  UIView::animateWithDurationAnimationsCompletion(
      0.3, [&] { v->setAlpha(0.25); }, [&](bool finished) { done += finished; });
  EXPECT_EQ(v->alpha(), 0.25);  // the end state is applied at once
  // 0.29 falls just short of the 0.3 duration; the further 0.02 brings the total to 0.31 and lets
  // the completion run.
  driver->advance(0.29);
  EXPECT_EQ(done, 0);
  driver->advance(0.02);
  EXPECT_EQ(done, 1);

  // Delay and duration add up: 0.2 + 0.3 = 0.5. At 0.4 the completion is still pending although
  // 0.3 alone has passed, and the last 0.1 reaches the end.
  UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
      0.3, 0.2, 1.0, 0, UIViewAnimationOptionBeginFromCurrentState,
      [&] { v->setTransform(CGAffineTransformMakeScale(2, 2)); }, [&](bool) { ++done; });
  // The scale works about the centre (5, 5), so the 10 by 10 view becomes 20 by 20 and its origin
  // moves to 5 - 10 = -5 on both axes.
  EXPECT_EQ(v->frame(), CGRectMake(-5, -5, 20, 20));
  driver->advance(0.4);
  EXPECT_EQ(done, 1);
  driver->advance(0.1);
  EXPECT_EQ(done, 2);

  // Without animation the completion still waits for the main queue's next turn.
  UIView::performWithoutAnimation(
      [&] { UIView::animateWithDurationAnimationsCompletion(5, nullptr, [&](bool) { ++done; }); });
  EXPECT_EQ(done, 2);
  // Advancing by 0 adds no time but gives queued work its turn. The count reaching 3 here shows
  // that the duration of 5 was not waited for.
  driver->advance(0);
  EXPECT_EQ(done, 3);
}

namespace {
// Records each result and dismisses the composer itself. The later checks that root presents
// nothing rely on that dismissal, and one instance serves both composers in the test, so results
// accumulate.
class MailDelegate : public MFMailComposeViewControllerDelegate {
 public:
  std::vector<MFMailComposeResult> results;
  void mailComposeController(MFMailComposeViewController* c, MFMailComposeResult r, const Error*) override {
    results.push_back(r);
    c->dismissViewControllerAnimated(true);
  }
};
}  // namespace

TEST_F(UIKitTest, MailComposerAndShareSheetAreAnsweredByTheDriver) {
  auto root = make("Menu");
  showRoot(root);
  MFMailComposeViewController::setCanSendMail(false);
  EXPECT_FALSE(MFMailComposeViewController::canSendMail());
  MFMailComposeViewController::setCanSendMail(true);
  auto mail = std::make_shared<MFMailComposeViewController>();
  auto delegate = std::make_shared<MailDelegate>();
  mail->setMailComposeDelegate(delegate);
  mail->setToRecipients({"support@example.com"});
  root->presentViewController(mail, true);
  // The composer is presented with animation, so the transition is run to its end before the
  // driver answers.
  driver->settle();
  EXPECT_TRUE(driver->answerMailComposer(MFMailComposeResultSent));
  EXPECT_EQ(delegate->results, (std::vector<MFMailComposeResult>{MFMailComposeResultSent}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  std::string picked;
  auto share = std::make_shared<UIActivityViewController>(Value::Array{Value(Data{1, 2, 3})});
  share->setExcludedActivityTypes({UIActivityTypeSaveToCameraRoll});
  // Folds both outcomes into one string: the activity type when completed, "cancelled" otherwise.
  share->setCompletionWithItemsHandler(
      [&](const std::string& type, bool completed, const Value::Array&) { picked = completed ? type : "cancelled"; });
  root->presentViewController(share, false);
  EXPECT_TRUE(driver->answerShareSheet(UIActivityTypeMail));
  EXPECT_EQ(picked, UIActivityTypeMail);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // The sheet was dismissed by the previous answer, so there is none left to answer and the call
  // reports false.
  EXPECT_FALSE(driver->answerShareSheet(""));

  // A user (and a script) answers both by the controls they show: the composer's Cancel and Send,
  // the sheet's activities and its Close.
  mail = std::make_shared<MFMailComposeViewController>();
  mail->setMailComposeDelegate(delegate);
  mail->setSubject("Feedback");
  mail->setToRecipients({"support@example.com"});
  root->presentViewController(mail, true);
  driver->settle();
  std::string screen = driver->dumpScreen();
  EXPECT_NE(screen.find("UILabel \"To: support@example.com\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("left [\"Cancel\"] right [\"Send\"]"), std::string::npos) << screen;
  EXPECT_TRUE(driver->tapLabel("Cancel"));
  driver->settle();
  // Only the last entry is compared, because the shared delegate still holds the Sent result from
  // the first composer.
  EXPECT_EQ(delegate->results.back(), MFMailComposeResultCancelled);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Each row is a control to tap and the value the handler should leave in picked. A stale value
  // cannot pass: picked still holds the mail type before the Close row, and "cancelled" before the
  // Copy row.
  for (const auto& [label, expected] : std::vector<std::pair<std::string, std::string>>{
           {"Close", "cancelled"}, {"Copy", UIActivityTypeCopyToPasteboard}}) {
    share = std::make_shared<UIActivityViewController>(Value::Array{Value(Data{1, 2, 3})});
    share->setExcludedActivityTypes({UIActivityTypeSaveToCameraRoll});
    share->setCompletionWithItemsHandler(
        [&](const std::string& type, bool completed, const Value::Array&) { picked = completed ? type : "cancelled"; });
    root->presentViewController(share, true);
    driver->settle();
    // This tap must fail without closing the sheet, because the next line taps a control on the
    // same sheet.
    EXPECT_FALSE(driver->tapLabel("Save Image")) << "an excluded activity is not offered";
    EXPECT_TRUE(driver->tapLabel(label)) << driver->dumpScreen();
    driver->settle();
    EXPECT_EQ(picked, expected);
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }

  // On an iPad the share sheet is a popover and needs its anchor; without one nothing is presented.
  UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto padShare = std::make_shared<UIActivityViewController>(Value::Array{});
  EXPECT_THROW(root->presentViewController(padShare, false), Exception);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(UIKitTest, PausedLayerHoldsAnimationUntilResumedAndRemovalEndsItUnfinished) {
  auto container = std::make_shared<UIView>(CGRectMake(0, 0, 390, 844));
  auto top = std::make_shared<UIView>(CGRectMake(0, 0, 390, 844));
  // The animation runs on top's layer while the pause is applied to container's layer, so the test
  // depends on layer time being inherited from the parent.
  container->addSubview(top);
  std::vector<bool> finished;
  UIView::animateWithDurationAnimationsCompletion(
      0.25, [&] { top->setFrame(CGRectMake(273, 0, 390, 844)); }, [&](bool f) { finished.push_back(f); });
  // Both keys are present even though only the x origin changes and the size stays 390 by 844.
  EXPECT_EQ(top->layer()->animationKeys().size(), 2u);  // position and bounds
  // Paused in the same turn, as a percent-driven interaction does, then scrubbed to 40 %.
  container->layer()->setSpeed(0);
  container->layer()->setTimeOffset(0);
  // Four times the 0.25 duration goes by on the clock, yet a layer speed of 0 keeps the completion
  // from running.
  driver->advance(1.0);
  // Sets the layer's time to 0.1, which is 40 % of 0.25. The clock moving on afterwards must not
  // add to it.
  container->layer()->setTimeOffset(0.25 * 0.4);
  driver->advance(1.0);
  EXPECT_TRUE(finished.empty());
  // Resume from the paused point: the rest of the animation takes the remaining 60 %.
  double paused = container->layer()->timeOffset();
  // The offset was read into paused before this reset, which would otherwise lose it. Speed,
  // offset and begin time are all restored before the conversion below, because
  // convertTimeFromLayer depends on them. Setting begin time to now minus 0.1 then makes the
  // layer's time continue from 0.1 instead of jumping ahead by the time spent paused.
  container->layer()->setSpeed(1);
  container->layer()->setTimeOffset(0);
  container->layer()->setBeginTime(0);
  container->layer()->setBeginTime(container->layer()->convertTimeFromLayer(CACurrentMediaTime(), nullptr) - paused);
  // 0.25 - 0.1 leaves 0.15 to run: 0.14 is just short of it, and 0.02 more passes it.
  driver->advance(0.14);
  EXPECT_TRUE(finished.empty());
  driver->advance(0.02);
  EXPECT_EQ(finished, (std::vector<bool>{true}));
  EXPECT_TRUE(top->layer()->animationKeys().empty());

  UIView::animateWithDurationAnimationsCompletion(
      5, [&] { top->setAlpha(0.5); }, [&](bool f) { finished.push_back(f); });
  driver->advance(0.1);
  // Only 0.1 of the 5 seconds has run, so removal ends the animation early and its completion
  // receives false. The earlier true stays first in the list.
  top->layer()->removeAllAnimations();
  driver->advance(0);
  EXPECT_EQ(finished, (std::vector<bool>{true, false}));
}
