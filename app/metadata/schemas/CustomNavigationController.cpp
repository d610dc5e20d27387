// The side menu's navigation controller: no edge-swipe pop, and a schema form is saved before its
// back button leaves it.
#include "app/metadata/schemas/CustomNavigationController.h"

#include "app/metadata/form/FMFormViewController.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UINavigationItem.h"

void CustomNavigationController::viewDidLoad() {
  UINavigationController::viewDidLoad();
  interactivePopGestureRecognizer()->setEnabled(false);
  view()->layer()->setShadowOpacity(0.8f);
}

void CustomNavigationController::registerSchemaForm(UINavigationController* navigationController,
                                                    const std::shared_ptr<FMFormViewController>& form) {
  if (auto* custom = dynamic_cast<CustomNavigationController*>(navigationController))
    custom->setProfileMetadataDelegate(form);
}

bool CustomNavigationController::navigationBarShouldPopItem(UINavigationBar*, UINavigationItem* item) {
  auto form = profileMetadataDelegate_.lock();
  auto top = topViewController();
  if (form && item && top == form && item == form->navigationItem().get()) {
    if (!form->saveForm()) {
      // The bar has already dimmed its back button for the pop it asked about; showing it anew
      // makes it usable again while the form shows its alert.
      item->setHidesBackButton(true);
      item->setHidesBackButton(false);
      return false;
    }
  }
  return true;
}
