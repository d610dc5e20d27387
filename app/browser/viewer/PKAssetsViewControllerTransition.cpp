// The zoom between the grid and the pager.
#include "app/browser/viewer/PKAssetsViewControllerTransition.h"

#include <algorithm>
#include <cmath>

#include "app/browser/grid/PKAssetsGridViewController.h"
#include "app/browser/pager/PKAssetsPageViewController.h"
#include "app/browser/viewer/PKAssetItemViewController.h"
#include "app/browser/viewer/PKAssetScrollView.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"

namespace {

// Animates a navigation push or pop by moving a masked snapshot of the image between its grid cell
// and the pager's bounds. The operation has to be set before animateTransition, which picks the
// direction from it. Both directions work out a start and an end centre and scale, place the
// snapshot above the incoming view, and animate its transform and mask along with the grid's
// alpha. Without a usable cell or image, the incoming view is added with no animation. Each path
// ends in completeTransition, without which the navigation would stay unfinished.
constexpr const char* kFromKey = "UITransitionContextFromViewControllerKey";
constexpr const char* kToKey = "UITransitionContextToViewControllerKey";

// The snapshot's square mask: a white view whose layer masks the snapshot.
std::shared_ptr<UIView> makeMask(UIImageView& snapshot, CGRect frame) {
  auto mask = std::make_shared<UIView>(frame);
  mask->setBackgroundColor(UIColor::whiteColor());
  // The layer pointer shares ownership with the mask view, so the view lives as long as the
  // snapshot's layer refers to it.
  snapshot.layer()->setMask(std::shared_ptr<CALayer>(mask, mask->layer()));
  return mask;
}

// The square is in the snapshot's own coordinates: bounds of 400x300 give a 300 square at (50, 0).
CGRect centredSquare(CGRect bounds) {
  double s = std::min(bounds.size.width, bounds.size.height);
  return CGRectMake((bounds.size.width - s) / 2, (bounds.size.height - s) / 2, s, s);
}

void setToolbarAlpha(UIViewController* vc, double alpha) {
  if (auto* nav = vc ? vc->navigationController() : nullptr) nav->toolbar()->setAlpha(alpha);
}

}  // namespace

double PKAssetsViewControllerTransition::transitionDuration(UIViewControllerContextTransitioning*) {
  return static_cast<double>(0.35f);
}

// Measures the difference relative to the bounds, as PKAssetScrollView::canPerspectiveZoom does,
// so that the push ends at the size the page opens with. The two tests need the same limit, or the
// image would jump when the snapshot is removed.
bool PKAssetsViewControllerTransition::canPerspectiveZoomWithImageSize(CGSize imageSize, CGSize boundsSize) {
  if (imageSize.height <= 0 || boundsSize.height <= 0 || boundsSize.width <= 0) return false;
  double a = imageSize.width / imageSize.height;
  double b = boundsSize.width / boundsSize.height;
  return std::fabs((a - b) / b) < static_cast<double>(0.2f);
}

// Callers divide by the snapshot's size, so an empty frame has to give null rather than an empty
// view. A frame with no image yields a plain white snapshot.
std::shared_ptr<UIImageView> PKAssetsViewControllerTransition::resizedSnapshot(const UIImageView* imageView) {
  if (!imageView) return nullptr;
  CGSize size = imageView->frame().size;
  if (size.width == 0 || size.height == 0) return nullptr;
  // The context is opaque, and a scale of 0 means the screen's own scale. It must be closed by the
  // matching end call below.
  UIGraphicsBeginImageContextWithOptions(size, true, 0);
  UIGraphicsGetCurrentContext()->setFillColor(UIColor::whiteColor());
  UIRectFill(CGRectMake(0, 0, size.width, size.height));
  if (imageView->image()) imageView->image()->drawInRect(CGRectMake(0, 0, size.width, size.height));
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return std::make_shared<UIImageView>(image);
}

void PKAssetsViewControllerTransition::animateTransition(UIViewControllerContextTransitioning* context) {
  context->containerView()->setBackgroundColor(UIColor::whiteColor());
  // Any operation other than push, including the initial none, runs the pop.
  if (operation_ == UINavigationControllerOperationPush) {
    animatePush(context);
  } else {
    animatePop(context);
  }
}

void PKAssetsViewControllerTransition::animatePush(UIViewControllerContextTransitioning* context) {
  auto gridVC = std::dynamic_pointer_cast<PKAssetsGridViewController>(context->viewControllerForKey(kFromKey));
  auto pager = std::dynamic_pointer_cast<PKAssetsPageViewController>(context->viewControllerForKey(kToKey));
  auto container = context->containerView();
  if (!gridVC || !pager || pager->viewControllers().empty()) {
    if (pager) container->addSubview(pager->view());
    context->completeTransition(true);
    return;
  }
  auto page = std::dynamic_pointer_cast<PKAssetItemViewController>(pager->viewControllers().front());
  auto ip = NSIndexPath::indexPathForItem(pager->pageIndex(), 0);
  auto cell = gridVC->collectionView()->cellForItemAtIndexPath(ip);
  // An image view made from an image takes that image's size, so the snapshot has the image's full
  // shape. With no image the frame is empty and the snapshot is null.
  auto source = std::make_shared<UIImageView>(page ? page->image() : nullptr);
  auto snapshot = resizedSnapshot(source.get());
  auto pagerView = pager->view();
  // The frame is set first because the end centre and both end scales are read from this view.
  pagerView->setFrame(context->finalFrameForViewController(pager.get()));
  if (!snapshot || !cell) {
    // Nothing to zoom from (no image yet, or the cell is gone): the pager simply appears.
    container->addSubview(pagerView);
    context->completeTransition(true);
    return;
  }
  CGRect cellFrame = cell->frame();
  // A cell's centre is in its superview's coordinates, which scroll with the grid, so it is
  // converted to the grid view's.
  CGPoint start = gridVC->view()->convertPointFromView(cell->center(), cell->superview());
  CGPoint end = pagerView->center();
  CGSize snap = snapshot->bounds().size;
  // The larger ratio makes the snapshot cover the cell. For a 400x300 snapshot and a 100x100 cell
  // it is 1/3, giving about 133x100, and the 300 square mask then shows exactly 100x100.
  double startScale = std::max(cellFrame.size.width / snap.width, cellFrame.size.height / snap.height);
  CGSize pagerSize = pagerView->bounds().size;
  double fill = std::max(pagerSize.width / snap.width, pagerSize.height / snap.height);
  double fit = std::min(pagerSize.width / snap.width, pagerSize.height / snap.height);
  double endScale =
      canPerspectiveZoomWithImageSize(page && page->image() ? page->image()->size() : snap, pagerSize) ? fill : fit;
  auto mask = makeMask(*snapshot, centredSquare(snapshot->bounds()));
  snapshot->setTransform(CGAffineTransformMakeScale(startScale, startScale));
  snapshot->setCenter(start);
  // The pager stays invisible under the snapshot until the completion, so the image is not seen
  // twice.
  pagerView->setAlpha(0);
  container->addSubview(pagerView);
  container->addSubview(snapshot);
  auto gridView = gridVC->view();
  // The animation block runs before this call returns, so it can capture locals by reference. The
  // completion runs later and therefore holds its own copies. Damping of 0.75 lets the image
  // overshoot a little before it settles.
  UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
      transitionDuration(context), 0, 0.75, 0, UIViewAnimationOptionCurveLinear,
      [&] {
        gridView->setAlpha(0);
        snapshot->setTransform(CGAffineTransformMakeScale(endScale, endScale));
        mask->setBounds(snapshot->bounds());
        snapshot->setCenter(end);
        setToolbarAlpha(pager.get(), 1);
      },
      [context, pagerView, snapshot, mask](bool) {
        pagerView->setAlpha(1);
        snapshot->removeFromSuperview();
        context->completeTransition(true);
      });
}

void PKAssetsViewControllerTransition::animatePop(UIViewControllerContextTransitioning* context) {
  auto pager = std::dynamic_pointer_cast<PKAssetsPageViewController>(context->viewControllerForKey(kFromKey));
  auto gridVC = std::dynamic_pointer_cast<PKAssetsGridViewController>(context->viewControllerForKey(kToKey));
  auto container = context->containerView();
  if (!gridVC || !pager || pager->viewControllers().empty()) {
    if (gridVC) container->addSubview(gridVC->view());
    context->completeTransition(true);
    return;
  }
  auto page = std::dynamic_pointer_cast<PKAssetItemViewController>(pager->viewControllers().front());
  auto ip = NSIndexPath::indexPathForItem(pager->pageIndex(), 0);
  auto cv = gridVC->collectionView();
  auto gridView = gridVC->view();
  gridView->setFrame(context->finalFrameForViewController(gridVC.get()));
  // The pager may have moved to an item that is off screen in the grid. A collection view returns
  // cells only for visible items, so it is scrolled and laid out at once; otherwise the lookup
  // below would find no cell.
  if (ip.item() >= 0 && ip.item() < cv->numberOfItemsInSection(0)) {
    cv->scrollToItemAtIndexPath(ip, UICollectionViewScrollPositionNone, false);
    cv->layoutIfNeeded();
  }
  auto cell = cv->cellForItemAtIndexPath(ip);
  auto snapshot = page && page->scrollView() ? resizedSnapshot(page->scrollView()->imageView().get()) : nullptr;
  auto pagerView = pager->view();
  if (!snapshot || !cell) {
    container->addSubview(gridView);
    // An earlier push has faded the grid to 0, so it must be made visible again here.
    gridView->setAlpha(1);
    context->completeTransition(true);
    return;
  }
  CGPoint start = pagerView->center();
  CGPoint end = gridView->convertPointFromView(cell->center(), cell->superview());
  CGSize snap = snapshot->bounds().size;
  CGSize pagerSize = pagerView->bounds().size;
  // The snapshot has the image view's current zoomed size, and this brings it back to fit the
  // pager: a 1200x900 frame in 400x800 starts at 1/3, as 400x300.
  double startScale = std::min(pagerSize.width / snap.width, pagerSize.height / snap.height);
  CGRect cellFrame = cell->frame();
  double endScale = std::max(cellFrame.size.width / snap.width, cellFrame.size.height / snap.height);
  // The reverse of the push: the mask starts at the full image and shrinks about its centre to the
  // square, matching the thumbnail's crop.
  auto mask = makeMask(*snapshot, snapshot->bounds());
  CGRect square = centredSquare(snapshot->bounds());
  snapshot->setTransform(CGAffineTransformMakeScale(startScale, startScale));
  snapshot->setCenter(start);
  gridView->setAlpha(0);
  pagerView->setAlpha(0);
  container->addSubview(gridView);
  container->addSubview(snapshot);
  // Damping of 1 brings the image to rest in its cell without a bounce.
  UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
      transitionDuration(context), 0, 1.0, 0, UIViewAnimationOptionCurveLinear,
      [&] {
        gridView->setAlpha(1);
        snapshot->setTransform(CGAffineTransformMakeScale(endScale, endScale));
        mask->setBounds(square);
        snapshot->setCenter(end);
        setToolbarAlpha(gridVC.get(), 1);
      },
      [context, snapshot, mask](bool) {
        snapshot->removeFromSuperview();
        context->completeTransition(true);
      });
}
