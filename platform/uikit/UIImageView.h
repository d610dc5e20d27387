// An image view: shows an image (and a highlighted one); its natural size is the image's.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

// Declares a view that holds a normal and a highlighted image with a flag beside them. The images
// are shared, so the view keeps them alive along with other owners.
class UIImage;

class UIImageView : public UIView {
 public:
  UIImageView();
  explicit UIImageView(CGRect frame);
  explicit UIImageView(std::shared_ptr<UIImage> image);

  const std::shared_ptr<UIImage>& image() const { return image_; }
  // Virtual, so a subclass can react when the image changes; the highlighted setter cannot be
  // overridden.
  virtual void setImage(std::shared_ptr<UIImage> image);
  const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<UIImage> image) { highlightedImage_ = std::move(image); }
  bool isHighlighted() const { return highlighted_; }
  // Changes the flag alone: image() still returns the normal image while highlighted.
  void setHighlighted(bool h) { highlighted_ = h; }
  CGSize intrinsicContentSize() const override;
  std::string dumpDescription() const override;

 private:
  std::shared_ptr<UIImage> image_, highlightedImage_;
  bool highlighted_ = false;
};
