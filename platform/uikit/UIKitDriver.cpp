// The driver's hold on the platform: resetting it, settling what is due, moving the clock on and
// waiting until the screen is idle.
#include "platform/uikit/UIKitDriver.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace {

void runReady() {
  for (int i = 0; i < 1000 && UIKitScheduler::runOnce() > 0; ++i) {}
  if (UIWindow* w = UIWindow::keyWindow()) w->layoutHierarchy();
}

}  // namespace

void UIKitDriver::resetPlatform() {
  UIScreen::mainScreen()->reset();
  UIDevice::currentDevice()->reset();
  UIApplication::sharedApplication()->reset();
  UIAlertController::presentedLog().clear();
  UIKeyboard::hide();
  UIAppearance::reset();
  MFMailComposeViewController::setCanSendMail(true);
  UIView::setAnimationsEnabled(true);
}

void UIKitDriver::settle(double maxSeconds) {
  runReady();
  if (!clock_) {
    // On the real clock (scripted runs) wait, within the bound, for what is pending to finish.
    if (UIKitScheduler::nextDueTime() >= 0) {
      RunLoop::main().runUntil([] { return UIKitScheduler::nextDueTime() < 0; }, maxSeconds);
    }
    runReady();
    return;
  }
  double limit = UIKitScheduler::now() + maxSeconds;
  for (int guard = 0; guard < 10000; ++guard) {
    double due = UIKitScheduler::nextDueTime();
    if (due < 0 || due > limit) break;
    double now = UIKitScheduler::now();
    if (due > now) clock_->advance(due - now);
    runReady();
  }
  runReady();
}

void UIKitDriver::advance(double seconds) {
  if (seconds > 0) {
    if (clock_) clock_->advance(seconds);
    else RunLoop::main().runFor(seconds);
  }
  runReady();
}

namespace {
// Main-queue work due within this many seconds counts as work in progress; what is due later
// (a periodic timer, a report sent in a while) does not hold a wait.
constexpr double kMainWorkHorizon = 1.0;
}  // namespace

bool UIKitDriver::waitUntilIdle(const std::function<bool()>& busy, double quiet, double maxSeconds) {
  // Real seconds waited; with a virtual clock the clock moves as well, so that delayed work falls due.
  double waited = 0;
  std::string before;
  while (waited <= maxSeconds) {
    settle();
    // Work handed to the main queue from elsewhere (a load's result, a library change), a
    // transition or animation still running, main-queue work held for a moment (a reload after a
    // sheet closes), or the caller's own work in progress.
    double now = UIKitScheduler::now(), mainDue = DispatchQueue::main()->nextScheduledUptime();
    bool mainSoon = mainDue >= 0 && mainDue - now <= kMainWorkHorizon;
    bool moving = UIKitScheduler::pendingCount() > 0 || DispatchQueue::main()->hasPendingMainWork() || mainSoon;
    if (moving || (busy && busy())) {
      double due = UIKitScheduler::nextDueTime();
      if (mainSoon && (due < 0 || mainDue < due)) due = mainDue;
      // A virtual clock moves on to what falls due later than settling looks (or fires what is due).
      if (clock_ && due >= 0) clock_->advance(std::max(due - now, 0.0));
      RunLoop::main().runFor(0.02);
      waited += 0.02;
      before.clear();
      continue;
    }
    std::string screen = dumpScreen();
    if (!before.empty() && screen == before) return true;
    before = screen;
    if (clock_) {
      // Background work runs in real time; give it a moment before moving the clock on.
      RunLoop::main().runFor(0.05);
      clock_->advance(quiet);
      waited += 0.05;
    } else {
      RunLoop::main().runFor(quiet);
      waited += quiet;
    }
  }
  return false;
}
