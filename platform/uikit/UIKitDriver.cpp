// The driver's hold on the platform: resetting it, settling what is due, moving the clock on and
// waiting until the screen is idle.
#include "platform/uikit/UIKitDriver.h"

#include <algorithm>
#include <chrono>

#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/ClockSkip.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/dispatch/WorkerPool.h"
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

// Real seconds within which the timer thread hands work that fell due to the main queue.
constexpr double kDueWorkBound = 5.0;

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
  double limit = UIKitScheduler::now() + maxSeconds;
  for (int guard = 0; guard < 10000; ++guard) {
    double due = UIKitScheduler::nextDueTime();
    if (due < 0 || due > limit) break;
    // What is pending (an animation's end, a transition) is reached by letting its time pass at
    // once: the virtual clock moves, or the system clock skips ahead (a scripted user).
    double now = UIKitScheduler::now();
    if (due > now) {
      if (clock_) {
        clock_->advance(due - now);
      } else {
        ClockSkip::skipTo(due);
      }
    }
    if (!clock_) ClockSkip::runDueMainWork(kDueWorkBound);
    runReady();
  }
  runReady();
}

void UIKitDriver::advance(double seconds) {
  if (seconds > 0) {
    if (clock_) {
      clock_->advance(seconds);
    } else {
      ClockSkip::skipTo(UIKitScheduler::now() + seconds);
      ClockSkip::runDueMainWork(kDueWorkBound);
    }
  }
  runReady();
}

namespace {
// Main-queue work due within this many seconds counts as work in progress; what is due later
// (a periodic timer, a report sent in a while) does not hold a wait.
constexpr double kMainWorkHorizon = 1.0;

// Pumps the main queue while the workers run or main-queue work waits, at most bound real
// seconds; a quiet process returns at once. The real seconds spent.
double runWhileBackgroundWorks(double bound) {
  auto start = std::chrono::steady_clock::now();
  RunLoop::main().runUntil([] { return WorkerPool::shared().isIdle() && !DispatchQueue::main()->hasPendingMainWork(); },
                           bound);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

bool UIKitDriver::waitUntilIdle(const std::function<bool()>& busy, double quiet, double maxSeconds) {
  return waitUntilIdle(busy, quiet, maxSeconds, nullptr);
}

std::string UIKitDriver::waitForStableScreen(const std::function<bool()>& busy, double quiet, double maxSeconds) {
  std::string screen;
  if (!waitUntilIdle(busy, quiet, maxSeconds, &screen)) screen = dumpScreen();
  return screen;
}

bool UIKitDriver::waitUntilIdle(const std::function<bool()>& busy, double quiet, double maxSeconds,
                                std::string* stableScreen) {
  // The screens' work in progress (loads, decoding, saves, library changes) and the caller's own.
  auto working = [&busy] {
    bool caller = busy && busy();  // asked every time: it may watch the wait itself
    return !ActivityTracker::isIdle() || caller;
  };
  if (clock_) return waitOnVirtualClock(working, quiet, maxSeconds, stableScreen);
  using Steady = std::chrono::steady_clock;
  const auto end =
      Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(maxSeconds));
  std::string before;
  while (Steady::now() <= end) {
    settle();
    auto main = DispatchQueue::main();
    if (main->hasPendingMainWork()) {
      before.clear();
      continue;
    }
    double now = UIKitScheduler::now(), mainDue = main->nextScheduledUptime();
    bool timerSoon = mainDue >= 0 && mainDue - now <= kMainWorkHorizon;
    // An animation or a transition still to end is waited for however long it lasts.
    if (double uikitDue = UIKitScheduler::nextDueTime(); uikitDue >= 0 && (!timerSoon || uikitDue < mainDue)) {
      mainDue = uikitDue;
      timerSoon = true;
    }
    bool inProgress = working();
    // Only the clock stands between the user and the next change (a timed presentation, a
    // notice held for a moment, a gesture's timeout): the waiting user lets that time pass at
    // once. While work still computes, its timers (a progress display) run in real time.
    if (timerSoon && (!inProgress || WorkerPool::shared().isIdle())) {
      ClockSkip::skipTo(mainDue);
      ClockSkip::runDueMainWork(kDueWorkBound);
      before.clear();
      continue;
    }
    if (inProgress || timerSoon) {
      // Until the work hands something to the main queue or ends (both wake the loop).
      size_t open = ActivityTracker::count();
      RunLoop::main().runUntil(
          [&] { return DispatchQueue::main()->hasPendingMainWork() || ActivityTracker::count() != open; }, 0.05);
      before.clear();
      continue;
    }
    // Nothing in progress and nothing due: the screen is stable once it shows the same twice.
    std::string screen = dumpScreen();
    if (!before.empty() && screen == before) {
      if (stableScreen) *stableScreen = std::move(screen);
      return true;
    }
    before = std::move(screen);
  }
  return false;
}

bool UIKitDriver::waitOnVirtualClock(const std::function<bool()>& working, double quiet, double maxSeconds,
                                     std::string* stableScreen) {
  // Real seconds waited; the clock moves as well, so that delayed work falls due.
  double waited = 0;
  std::string before;
  while (waited <= maxSeconds) {
    settle();
    // Work handed to the main queue from elsewhere (a load's result, a library change), a
    // transition or animation still running, main-queue work held for a moment (a reload after a
    // sheet closes), or work in progress.
    double now = UIKitScheduler::now(), mainDue = DispatchQueue::main()->nextScheduledUptime();
    bool mainSoon = mainDue >= 0 && mainDue - now <= kMainWorkHorizon;
    bool moving = UIKitScheduler::pendingCount() > 0 || DispatchQueue::main()->hasPendingMainWork() || mainSoon;
    if (moving || working()) {
      double due = UIKitScheduler::nextDueTime();
      if (mainSoon && (due < 0 || mainDue < due)) due = mainDue;
      // The clock moves on to what falls due later than settling looks (or fires what is due).
      if (due >= 0) clock_->advance(std::max(due - now, 0.0));
      waited += runWhileBackgroundWorks(0.02);
      before.clear();
      continue;
    }
    std::string screen = dumpScreen();
    if (!before.empty() && screen == before) {
      if (stableScreen) *stableScreen = std::move(screen);
      return true;
    }
    before = screen;
    // Background work runs in real time; let it end (a moment at most) before moving the clock on.
    waited += runWhileBackgroundWorks(0.05);
    clock_->advance(quiet);
  }
  return false;
}
