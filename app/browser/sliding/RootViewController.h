// The application's root: the sliding container with the side menu under its left side. Its
// anchorRight (the menu buttons' action) opens or closes the menu.
#pragma once

#include "app/browser/picker/PKAssetsPickerControllerDelegate.h"
#include "app/browser/sliding/SLSlidingViewController.h"

class PKAssetsPickerController;

class RootViewController : public SLSlidingViewController, public PKAssetsPickerControllerDelegate {
 public:
  RootViewController();

  // The browser as the launch builds it: a new picker (shadowed, with a Cancel button) on top of a
  // new root that is the picker's delegate.
  static std::shared_ptr<RootViewController> rootWithNewPicker();
  // The launch's maker of the root container around its picker.
  static std::shared_ptr<UIViewController> makeRootContainer(const std::shared_ptr<PKAssetsPickerController>& picker);

  void viewDidLoad() override;
  // Closes the menu when it is open, else opens it.
  void anchorRight();
  void assetsPickerControllerDidFinishPickingAssets(PKAssetsPickerController* picker,
                                                    const std::vector<std::shared_ptr<PHAsset>>& assets) override;
};
