// The zoom between the grid and the pager: the image grows out of its square thumbnail on a push
// and shrinks back into it on a pop.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UINavigationControllerDelegate.h"
#include "platform/uikit/UIViewControllerAnimatedTransitioning.h"

class UIImageView;

class PKAssetsViewControllerTransition : public UIViewControllerAnimatedTransitioning {
 public:
  UINavigationControllerOperation operation() const { return operation_; }
  void setOperation(UINavigationControllerOperation operation) { operation_ = operation; }

  double transitionDuration(UIViewControllerContextTransitioning* context) override;
  void animateTransition(UIViewControllerContextTransitioning* context) override;

  // The image and the bounds have nearly the same shape (within a fifth), so filling crops little.
  static bool canPerspectiveZoomWithImageSize(CGSize imageSize, CGSize boundsSize);
  // A copy of the image view's image stretched to its frame on white; null for a zero frame.
  static std::shared_ptr<UIImageView> resizedSnapshot(const UIImageView* imageView);

 private:
  void animatePush(UIViewControllerContextTransitioning* context);
  void animatePop(UIViewControllerContextTransitioning* context);

  UINavigationControllerOperation operation_ = UINavigationControllerOperationNone;
};
