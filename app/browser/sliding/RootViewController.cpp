// The root container: builds its menu and its amounts, and toggles the menu.
#include "app/browser/sliding/RootViewController.h"

#include <algorithm>

#include "app/browser/menu/MenuViewController.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIView.h"

// Builds the sliding root around a picker, gives it a side menu once its view loads, and toggles
// that menu through the registered "anchorRight" action.
RootViewController::RootViewController() {
  registerAction("anchorRight", [this](const std::any&) { anchorRight(); });
}

std::shared_ptr<RootViewController> RootViewController::rootWithNewPicker() {
  auto picker = std::make_shared<PKAssetsPickerController>();
  picker->view()->layer()->setShadowOpacity(0.8f);
  picker->setShowsCancelButton(true);
  auto root = slidingWithTopViewController<RootViewController>(picker);
  // The picker holds its delegate weakly, so it does not keep the root alive.
  picker->setDelegate(std::weak_ptr<PKAssetsPickerControllerDelegate>(root));
  return root;
}

std::shared_ptr<UIViewController>
RootViewController::makeRootContainer(const std::shared_ptr<PKAssetsPickerController>& picker) {
  return slidingWithTopViewController<RootViewController>(picker);
}

void RootViewController::viewDidLoad() {
  // Runs first because the base throws when there is no top controller, before a menu is built.
  SLSlidingViewController::viewDidLoad();
  auto menu = std::make_shared<MenuViewController>();
  menu->setDelegate(weakAs<RootViewController>());
  setUnderLeftViewController(menu);
  CGRect frame = view()->frame();
  // Using the shorter side makes the amount independent of orientation: 320x480 and 480x320 both
  // give about 105.6.
  float shorter = static_cast<float>(std::min(frame.size.width, frame.size.height));
  setAnchorRightPeekAmount(static_cast<double>(shorter) * 0.33);
  setAnchorLeftRevealAmount(250);
  setModalTransitionStyle(2);
}

void RootViewController::anchorRight() {
  // When anchored left, the else branch changes no position, since no operation leads from one
  // side straight to the other.
  if (currentTopViewPosition() == SLViewControllerTopViewPositionAnchoredRight) resetTopViewAnimated(true);
  else anchorTopViewToRightAnimated(true);
}

void RootViewController::assetsPickerControllerDidFinishPickingAssets(PKAssetsPickerController*,
                                                                      const std::vector<std::shared_ptr<PHAsset>>&) {}
