// The collection controller's view.
#include "platform/uikit/UICollectionViewController.h"

#include "platform/uikit/UIScreen.h"

// Creates a collection view the size of the main screen, makes the controller its data source and
// delegate, and clears its selection before it appears if so configured.
std::shared_ptr<UICollectionView> UICollectionViewController::collectionView() {
  return std::dynamic_pointer_cast<UICollectionView>(view());
}

void UICollectionViewController::loadView() {
  // The fallback is stored in the member so that collectionViewLayout() reports the layout really
  // in use.
  if (!layout_) layout_ = std::make_shared<UICollectionViewFlowLayout>();
  auto cv = std::make_shared<UICollectionView>(UIScreen::mainScreen()->bounds(), layout_);
  auto self = sharedAs<UICollectionViewController>();
  cv->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
  cv->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
  setView(cv);
}

void UICollectionViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (!clearsSelection_) return;
  if (auto cv = collectionView()) {
    // Iterates over a copied list, so deselecting cannot disturb the loop.
    for (auto& ip : cv->indexPathsForSelectedItems()) cv->deselectItemAtIndexPath(ip, animated);
  }
}

std::shared_ptr<UICollectionViewCell>
UICollectionViewController::collectionViewCellForItemAtIndexPath(UICollectionView*, const NSIndexPath&) {
  return std::make_shared<UICollectionViewCell>();
}
