// A controller whose view is a collection view it serves as data source and delegate.
#pragma once

#include <memory>

#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIViewController.h"

// Joins a view controller with the data source and flow delegate roles, so that a subclass can
// fill a collection view by overriding methods on one object.
class UICollectionViewController : public UIViewController,
                                   public UICollectionViewDataSource,
                                   public UICollectionViewDelegateFlowLayout {
 public:
  explicit UICollectionViewController(std::shared_ptr<UICollectionViewLayout> layout) : layout_(std::move(layout)) {}

  std::shared_ptr<UICollectionView> collectionView();
  // Null until loadView runs if the controller was constructed without a layout.
  const std::shared_ptr<UICollectionViewLayout>& collectionViewLayout() const { return layout_; }
  bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
  void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  // With no items by default the list is empty; a subclass overrides this together with the cell
  // method below.
  long collectionViewNumberOfItemsInSection(UICollectionView* cv, long section) override {
    (void)cv;
    (void)section;
    return 0;
  }
  std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* cv,
                                                                             const NSIndexPath& ip) override;

 private:
  std::shared_ptr<UICollectionViewLayout> layout_;
  // On by default: a subclass that wants selection to survive reappearing must switch it off.
  bool clearsSelection_ = true;
};
