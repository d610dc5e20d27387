// Shared fixture: a virtual clock, a phone screen, a key window and a driver; plus a controller
// that records its life-cycle calls into a shared log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Exception.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

using Log = std::vector<std::string>;

// Gives the UIKit tests a fresh platform for each test and a way to see the order of controller
// callbacks. The fixture builds the clock, window, driver and log, and every controller it makes
// writes to that one log, so calls from several controllers interleave as they happened. Showing a
// root controller settles the pending work and empties the log, so a test starts from a quiet
// screen.
class RecordingController : public UIViewController {
 public:
  RecordingController(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {
    setTitle(name_);
  }
  void viewDidLoad() override { add("viewDidLoad"); }
  void viewWillAppear(bool) override { add("viewWillAppear"); }
  void viewDidAppear(bool) override { add("viewDidAppear"); }
  void viewWillDisappear(bool) override { add("viewWillDisappear"); }
  void viewDidDisappear(bool) override { add("viewDidDisappear"); }
  // A null parent means the controller is being removed, and it is logged under a separate text.
  void willMoveToParentViewController(UIViewController* p) override {
    add(p ? "willMoveToParent" : "willMoveToParent(nil)");
  }
  void didMoveToParentViewController(UIViewController* p) override {
    add(p ? "didMoveToParent" : "didMoveToParent(nil)");
  }
  bool shouldAutomaticallyForwardAppearanceMethods() const override { return forwards; }
  // A test sets this to false to stop the automatic forwarding of appearance calls to child
  // controllers.
  bool forwards = true;

 private:
  // Entries read like "Root.viewDidLoad".
  void add(const std::string& what) { log_->push_back(name_ + "." + what); }
  std::string name_;
  std::shared_ptr<Log> log_;
};

class UIKitTest : public ::testing::Test {
 protected:
  // The platform is reset before the window is made, and the clock comes before the driver, which
  // is handed a plain pointer to it.
  void SetUp() override {
    clock = std::make_unique<VirtualClock>();
    UIKitDriver::resetPlatform();
    window = std::make_shared<UIWindow>();
    driver = std::make_unique<UIKitDriver>(clock.get());
    log = std::make_shared<Log>();
  }
  // Pending work runs while window and clock still exist. The extra scheduler turn after the
  // window is released lets work queued by that release run before the clock goes.
  void TearDown() override {
    driver->settle();
    window.reset();
    UIKitScheduler::runOnce();
    clock.reset();
    UIKitDriver::resetPlatform();
  }
  std::shared_ptr<RecordingController> make(const std::string& name) {
    return std::make_shared<RecordingController>(name, log);
  }
  void showRoot(const std::shared_ptr<UIViewController>& vc) {
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    driver->settle();
    // Cleared in place, because the controllers share this same vector.
    log->clear();
  }

  std::unique_ptr<VirtualClock> clock;
  std::shared_ptr<UIWindow> window;
  std::unique_ptr<UIKitDriver> driver;
  std::shared_ptr<Log> log;
};
