// The save job's overlay on screen: shown over the presenting view, following the job's progress
// reported from its thread, hidden when the job ends.
#include <gtest/gtest.h>

#include "SaveJobTestSupport.h"
#include "app/metadata/save/PRSaveProgressHUD.h"
#include "app/ui/hud/PRProgressHUD.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// Puts the save job's overlay over a view in a real window and checks it from show to removal. The
// fixture adds a window and controller to the save-job fixture, whose run() blocks until the job
// ends. Progress reported from the job's thread therefore waits until the test turns the main run
// loop, and the removal after hide() is checked once the virtual clock has moved on.
class SaveProgressOverlayTest : public SaveJobTest {
 protected:
  void SetUp() override {
    SaveJobTest::SetUp();
    UIKitDriver::resetPlatform();
    window = std::make_shared<UIWindow>();
    controller = std::make_shared<UIViewController>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    window.reset();
    controller.reset();
    // One turn of the scheduler with window and controller already released, before the platform
    // state and then the base fixture are torn down.
    UIKitScheduler::runOnce();
    UIKitDriver::resetPlatform();
    SaveJobTest::TearDown();
  }
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> controller;
};

TEST_F(SaveProgressOverlayTest, JobProgressReachesTheHUDAndTheHideRemovesIt) {
  for (int i = 1; i <= 2; ++i) addFile("IMG_000" + std::to_string(i) + ".jpg", cameraJpeg("Maker"));
  open();
  auto overlay = PRSaveProgressHUD::make(controller->view(), "Processing");
  overlay->show();
  auto hud = std::static_pointer_cast<PRSaveProgressHUD>(overlay)->hud();
  ASSERT_TRUE(hud);
  EXPECT_EQ(PRProgressHUD::HUDForView(controller->view().get()), hud);
  EXPECT_EQ(hud->label()->text(), "Processing");
  EXPECT_EQ(hud->mode(), PRProgressHUDModeIndeterminate);

  // Copy mode with two photos: the bar must read 1.0 once both are done.
  auto p = params({asset("IMG_0001.jpg"), asset("IMG_0002.jpg")}, true);
  p->setView(controller->view());
  p->setHud(overlay);
  auto record = run(p);
  EXPECT_EQ(record->completions, 1);
  RunLoop::main().runOnce();  // progress reports queued from the job's thread
  EXPECT_FLOAT_EQ(hud->progress(), 1.0f);

  overlay->hide();
  clock.advanceRunningMain(0.31);
  EXPECT_EQ(hud->superview(), nullptr);
  EXPECT_EQ(PRProgressHUD::HUDForView(controller->view().get()), nullptr);
}

TEST_F(SaveProgressOverlayTest, AHostGoneBeforeTheShowShowsNothing) {
  auto view = std::make_shared<UIView>();
  auto overlay = std::static_pointer_cast<PRSaveProgressHUD>(PRSaveProgressHUD::make(view, "Processing"));
  // Drops the test's only reference to the view; an overlay that owned its host would still find
  // it and create a HUD.
  view.reset();
  overlay->show();
  overlay->setProgress(0.5);
  overlay->hide();
  EXPECT_EQ(overlay->hud(), nullptr);
}
