// Shown when the library, or the limited selection, holds no asset. With limited access its
// button lets the user add photos to the selection, then the picker counts again.
#pragma once

#include <memory>

#include "app/browser/access/PKAssetsPickerAuxiliaryView.h"

class PKAssetsPickerController;

class PKAssetsPickerNoAssetsView : public PKAssetsPickerAuxiliaryView {
 public:
  PKAssetsPickerNoAssetsView();
  std::shared_ptr<PKAssetsPickerController> pickerController() const { return pickerController_.lock(); }
  void setPickerController(std::weak_ptr<PKAssetsPickerController> p) { pickerController_ = std::move(p); }
  bool isLimited() const { return limited_; }
  void action() override;

  static std::string noAssetsMessage(bool limited);

 private:
  std::weak_ptr<PKAssetsPickerController> pickerController_;
  bool limited_ = false;
};
