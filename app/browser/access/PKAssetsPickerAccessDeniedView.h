// Shown when photo access is restricted or denied; its button opens the app's settings page.
#pragma once

#include <memory>

#include "app/browser/access/PKAssetsPickerAuxiliaryView.h"

class UIImageView;

class PKAssetsPickerAccessDeniedView : public PKAssetsPickerAuxiliaryView {
 public:
  PKAssetsPickerAccessDeniedView();
  const std::shared_ptr<UIImageView>& padlock() const { return padlock_; }
  void action() override;

 protected:
  void setupTitleConstraints() override;

 private:
  std::shared_ptr<UIImageView> padlock_;
};
