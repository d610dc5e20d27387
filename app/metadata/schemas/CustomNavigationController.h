// The navigation controller of the side menu's screens; its back button stores an open schema form
// before leaving it.
#pragma once

#include <memory>

#include "platform/uikit/UINavigationController.h"

class FMFormViewController;

class CustomNavigationController : public UINavigationController {
 public:
  CustomNavigationController() = default;
  explicit CustomNavigationController(const Ptr& rootViewController) : UINavigationController(rootViewController) {}

  // The schema form shown in it (form types 2 and 3 set themselves when they load); weak.
  std::shared_ptr<FMFormViewController> profileMetadataDelegate() const { return profileMetadataDelegate_.lock(); }
  void setProfileMetadataDelegate(std::weak_ptr<FMFormViewController> form) {
    profileMetadataDelegate_ = std::move(form);
  }
  // What a schema form does when it loads: it becomes the profileMetadataDelegate of its
  // navigation controller when that is a CustomNavigationController (else nothing happens).
  static void registerSchemaForm(UINavigationController* navigationController,
                                 const std::shared_ptr<FMFormViewController>& form);

  // Turns off the edge-swipe pop, which would leave a schema form without saving it.
  void viewDidLoad() override;
  // The back button of a schema form saves it first; when the form refuses (its name is in use)
  // the form stays.
  bool navigationBarShouldPopItem(UINavigationBar* bar, UINavigationItem* item) override;

 private:
  std::weak_ptr<FMFormViewController> profileMetadataDelegate_;
};
