// The grid's footer: the album's photo and video counts, centred.
#pragma once

#include <memory>

#include "platform/photos/PHFetchResult.h"
#include "platform/uikit/UICollectionView.h"

class PHAsset;
class UIColor;
class UIFont;
class UILabel;

class PKAssetsGridViewFooter : public UICollectionReusableView {
 public:
  explicit PKAssetsGridViewFooter(CGRect frame = CGRectZero);

  const std::shared_ptr<UILabel>& label() const { return label_; }
  std::shared_ptr<UIFont> font() const;
  void setFont(std::shared_ptr<UIFont> font);
  std::shared_ptr<UIColor> textColor() const;
  void setTextColor(std::shared_ptr<UIColor> color);
  void bind(const PHFetchResultRef<PHAsset>& fetchResult);
  // The text for the counts: "%@ Photos", "%@ Videos", "%@ Photos, %@ Videos" or "".
  static std::string footerText(size_t photos, size_t videos);

  void updateConstraints() override;

 private:
  std::shared_ptr<UILabel> label_;
  bool didSetupConstraints_ = false;
};
