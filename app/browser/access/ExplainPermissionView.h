// Shown before the user was ever asked for photo access; its button runs the request.
#pragma once

#include <memory>

#include "app/browser/access/PKAssetsPickerAuxiliaryView.h"

class PKAssetsPickerController;

class ExplainPermissionView : public PKAssetsPickerAuxiliaryView {
 public:
  ExplainPermissionView();
  std::shared_ptr<PKAssetsPickerController> pickerController() const { return pickerController_.lock(); }
  void setPickerController(std::weak_ptr<PKAssetsPickerController> p) { pickerController_ = std::move(p); }
  void action() override;

 private:
  std::weak_ptr<PKAssetsPickerController> pickerController_;
};
