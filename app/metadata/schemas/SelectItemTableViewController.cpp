// The field chooser's checklist, its variant switch and Done.
#include "app/metadata/schemas/SelectItemTableViewController.h"

#include "app/metadata/catalogue/MetadataAttributes.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/settings/MenuScreenChrome.h"
#include "app/metadata/store/MetadataObject.h"
#include "platform/uikit/NSLayoutAnchor.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// Builds a checklist out of one catalogue variant and lets a tap flip a flag on the metadata
// object. The variant is picked from the type at construction and replaced when the segmented
// control changes; sections, titles and rows are read from it on demand. Checkmarks come from the
// object whenever a cell is configured, and a tap writes the new flag straight back, so Done has
// no flags left to write and just tells the delegate and dismisses.
constexpr const char* kCellIdentifier = "Cell";

std::shared_ptr<MetadataAttributes> attributesForType(unsigned long type) {
  if (type == MetadataAttributes::kVideos) return MetadataAttributes::video();
  if (type == MetadataAttributes::kImages) return MetadataAttributes::image();
  return MetadataAttributes::all();
}

}  // namespace

SelectItemTableViewController::SelectItemTableViewController(unsigned long type)
    : UITableViewController(UITableViewStyleGrouped), type_(type), metadataAttributes_(attributesForType(type)) {
  // These names must match the strings given to the bar button and the segmented control in
  // viewDidLoad, which is how their events reach the two methods.
  registerAction("done", [this](const std::any&) { done(); });
  registerAction("segmentChanged", [this](const std::any&) { segmentChanged(); });
}

void SelectItemTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemDone, weakAs<UIResponder>(), "done"));
  setTitle(PKAssetsPickerLocalizedString("Select Fields"));
  auto table = tableView();
  table->setRowHeight(44);
  table->setCellLayoutMarginsFollowReadableWidth(false);

  // The height is fixed by hand and has to equal the sum of the vertical layout below: 20 above
  // the control, 34 for the control and 0 beneath it make 54.
  auto header = std::make_shared<UIView>(CGRectMake(0, 0, view()->frame().size.width, 54));
  segmentedControl_ = std::make_shared<UISegmentedControl>(
      std::vector<std::string>{PKAssetsPickerLocalizedString("image"), PKAssetsPickerLocalizedString("video"),
                               PKAssetsPickerLocalizedString("all")});
  // Segment order differs from type order: type 1 (images) selects segment 0, type 2 (videos)
  // segment 1, and type 0 or an unknown one segment 2.
  segmentedControl_->setSelectedSegmentIndex(type_ == MetadataAttributes::kImages   ? 0
                                             : type_ == MetadataAttributes::kVideos ? 1
                                                                                    : 2);
  segmentedControl_->addTarget(weakAs<UIResponder>(), "segmentChanged", UIControlEventValueChanged);
  // Otherwise constraints made from the control's frame would conflict with the ones activated
  // below.
  segmentedControl_->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The control must be in the header before the constraints are activated, as they tie it to its
  // superview.
  header->addSubview(segmentedControl_);
  NSLayoutConstraint::activateConstraints(NSLayoutConstraint::constraintsWithVisualFormat(
      "V:|-20-[segmentedControl(34)]-0-|", 0, {}, {{"segmentedControl", segmentedControl_.get()}}));
  segmentedControl_->widthAnchor()->constraintEqualToConstant(300)->setActive(true);
  segmentedControl_->centerXAnchor()->constraintEqualToAnchor(header->centerXAnchor())->setActive(true);
  table->setTableHeaderView(header);
}

bool SelectItemTableViewController::prefersStatusBarHidden() const { return menuScreenPrefersStatusBarHidden(); }

void SelectItemTableViewController::done() {
  // Dismissing may drop the last owner of this controller; keep it for the rest of the call.
  auto self = weak_from_this().lock();
  // The delegate is told while the chooser is still presented; one that is already gone is skipped
  // and the dismissal goes ahead.
  if (auto delegate = delegate_.lock()) delegate->itemsWereSelected();
  dismissViewControllerAnimated(true);
}

void SelectItemTableViewController::segmentChanged() {
  // Only what is shown changes: type and every flag of the object stay as they are.
  long index = segmentedControl_ ? segmentedControl_->selectedSegmentIndex() : 2;
  // No selection, which UIKit gives as -1, falls through to all media, as does a missing control.
  metadataAttributes_ = index == 0   ? MetadataAttributes::image()
                        : index == 1 ? MetadataAttributes::video()
                                     : MetadataAttributes::all();
  // Has the table ask for its counts again; index paths from the old variant could lie outside the
  // new one, and the cell methods index without a bounds check.
  tableView()->reloadData();
}

long SelectItemTableViewController::numberOfSectionsInTableView(UITableView*) {
  return metadataAttributes_ ? static_cast<long>(metadataAttributes_->dictionaryItems().size()) : 0;
}

long SelectItemTableViewController::tableViewNumberOfRowsInSection(UITableView*, long section) {
  if (!metadataAttributes_ || section < 0 ||
      section >= static_cast<long>(metadataAttributes_->dictionaryItems().size()))
    return 0;
  return static_cast<long>(metadataAttributes_->dictionaryItems()[section].size());
}

std::optional<std::string> SelectItemTableViewController::tableViewTitleForHeaderInSection(UITableView*, long section) {
  // Titles are a list parallel to the row lists, matched by section number, and are checked
  // against their own length.
  if (!metadataAttributes_ || section < 0 || section >= static_cast<long>(metadataAttributes_->dictionaries().size()))
    return std::nullopt;
  return metadataAttributes_->dictionaries()[section];
}

std::shared_ptr<UITableViewCell>
SelectItemTableViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
  auto cell = tableView ? tableView->dequeueReusableCellWithIdentifier(kCellIdentifier) : nullptr;
  // A reused cell still carries another row's text and checkmark, so both are set below on every
  // pass, the empty accessory included.
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
  const auto& item = metadataAttributes_->dictionaryItems()[indexPath.section()][indexPath.row()];
  cell->textLabel()->setText(item->dictkeyName());
  cell->textLabel()->setTextAlignment(NSTextAlignmentLeft);
  bool checked = metadataObject_ && metadataObject_->valueForKey(item->coreDataSelectedKey()) == Value(1);
  cell->setAccessoryType(checked ? UITableViewCellAccessoryCheckmark : UITableViewCellAccessoryNone);
  return cell;
}

void SelectItemTableViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView,
                                                                     const NSIndexPath& indexPath) {
  const auto& item = metadataAttributes_->dictionaryItems()[indexPath.section()][indexPath.row()];
  auto cell = tableView->cellForRowAtIndexPath(indexPath);
  // The visible checkmark decides the direction of the flip; the object's flag is consulted when
  // the row has no cell at the moment.
  bool wasChecked = cell ? cell->accessoryType() == UITableViewCellAccessoryCheckmark
                         : metadataObject_ && metadataObject_->valueForKey(item->coreDataSelectedKey()) == Value(1);
  if (cell) cell->setAccessoryType(wasChecked ? UITableViewCellAccessoryNone : UITableViewCellAccessoryCheckmark);
  // Without an object just the checkmark changes, and it is lost once the cell is configured
  // again.
  if (metadataObject_) metadataObject_->setValue(wasChecked ? Value(false) : Value(true), item->coreDataSelectedKey());
  tableView->deselectRowAtIndexPath(indexPath, true);
}
