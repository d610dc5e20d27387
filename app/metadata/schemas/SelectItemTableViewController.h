// The field chooser: a checklist of catalogue attributes that switches the "_selected" flags of a
// metadata object, and so decides which fields a form shows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/metadata/schemas/SelectItemTableViewControllerDelegate.h"
#include "platform/uikit/UITableViewController.h"

class MetadataAttributes;
class MetadataObject;
class UISegmentedControl;

// Make it with std::make_shared (its bar button and segmented control target it weakly), set
// metadataObject and delegate, wrap it in a UINavigationController and present it. A tap changes
// the object's flag at once; there is no cancel.
class SelectItemTableViewController : public UITableViewController {
 public:
  // initWithType: 0 all media, 1 images, 2 videos (any other type shows all media).
  explicit SelectItemTableViewController(unsigned long type);

  unsigned long type() const { return type_; }
  void setType(unsigned long type) { type_ = type; }
  // The catalogue variant shown; the segmented control replaces it.
  const std::shared_ptr<MetadataAttributes>& metadataAttributes() const { return metadataAttributes_; }
  void setMetadataAttributes(std::shared_ptr<MetadataAttributes> attributes) {
    metadataAttributes_ = std::move(attributes);
  }
  const std::shared_ptr<MetadataObject>& metadataObject() const { return metadataObject_; }
  void setMetadataObject(std::shared_ptr<MetadataObject> object) { metadataObject_ = std::move(object); }
  // Weak.
  std::shared_ptr<SelectItemTableViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SelectItemTableViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::shared_ptr<UISegmentedControl>& segmentedControl() const { return segmentedControl_; }

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override;

  // Done: tells the delegate, then dismisses.
  void done();
  // The segmented control's action: 0 images, 1 videos, any other all media.
  void segmentChanged();

  long numberOfSectionsInTableView(UITableView* tableView) override;
  long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                  const NSIndexPath& indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

 private:
  unsigned long type_;
  std::shared_ptr<MetadataAttributes> metadataAttributes_;
  std::shared_ptr<MetadataObject> metadataObject_;
  std::weak_ptr<SelectItemTableViewControllerDelegate> delegate_;
  std::shared_ptr<UISegmentedControl> segmentedControl_;
};
