// The selection mark of a grid cell: a shadow image with a round blue label holding the asset's
// number in the selection.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

class UIImageView;
class UILabel;

class PKAssetCheckmark : public UIView {
 public:
  explicit PKAssetCheckmark(CGRect frame = CGRectZero);

  const std::shared_ptr<UIImageView>& shadowImageView() const { return shadowImageView_; }
  const std::shared_ptr<UILabel>& indexLabel() const { return indexLabel_; }
  bool didSetupConstraints() const { return didSetupConstraints_; }

  void updateConstraints() override;

 private:
  void setupViews();

  std::shared_ptr<UIImageView> shadowImageView_;
  std::shared_ptr<UILabel> indexLabel_;
  bool didSetupConstraints_ = false;
};
