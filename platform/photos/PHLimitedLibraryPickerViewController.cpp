// The limited-library picker's list of the library's items.
#include "platform/photos/PHLimitedLibraryPickerViewController.h"

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"

namespace {
// Lists the library's items in one section and lets the user check and uncheck them, keeping the
// choice in checked_ until the screen ends. Rows are drawn from items_ and checked_, and a tap
// changes the set first and the visible cell after it. Both bar buttons end in finish, which hands
// the set, or nothing after Cancel, to the completion. Saving the choice and closing the screen
// are left to that completion.
constexpr const char* kCellIdentifier = "LimitedLibraryItem";
}

PHLimitedLibraryPickerViewController::PHLimitedLibraryPickerViewController(std::vector<Item> items,
                                                                           std::set<std::string> selected,
                                                                           Completion completion)
    : items_(std::move(items)), checked_(std::move(selected)), completion_(std::move(completion)) {}

void PHLimitedLibraryPickerViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  setTitle("Select Photos");
  // The button actions hold the screen weakly: the screen owns its buttons through the navigation
  // item, so a strong capture would be a cycle.
  std::weak_ptr<PHLimitedLibraryPickerViewController> weak = weakAs<PHLimitedLibraryPickerViewController>();
  navigationItem()->setLeftBarButtonItem(
      std::make_shared<UIBarButtonItem>("Cancel", UIBarButtonItemStylePlain, [weak](UIBarButtonItem&) {
        if (auto self = weak.lock()) self->finish(false);
      }));
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>("Done", UIBarButtonItemStyleDone, [weak](UIBarButtonItem&) {
        if (auto self = weak.lock()) self->finish(true);
      }));
}

long PHLimitedLibraryPickerViewController::tableViewNumberOfRowsInSection(UITableView*, long section) {
  return section == 0 ? static_cast<long>(items_.size()) : 0;
}

std::shared_ptr<UITableViewCell>
PHLimitedLibraryPickerViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                     const NSIndexPath& indexPath) {
  auto cell = tableView ? tableView->dequeueReusableCellWithIdentifier(kCellIdentifier) : nullptr;
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
  const Item& item = items_.at(static_cast<size_t>(indexPath.row()));
  cell->textLabel()->setText(item.name);
  // A reused cell still shows its former item's mark, so the None case has to be set as well.
  cell->setAccessoryType(checked_.count(item.identifier) ? UITableViewCellAccessoryCheckmark
                                                         : UITableViewCellAccessoryNone);
  return cell;
}

void PHLimitedLibraryPickerViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView,
                                                                            const NSIndexPath& indexPath) {
  if (indexPath.row() < 0 || static_cast<size_t>(indexPath.row()) >= items_.size()) return;
  const std::string& id = items_[static_cast<size_t>(indexPath.row())].identifier;
  // erase returns 1 for a checked item, which is now unchecked, and 0 for an unchecked one, which
  // the next line adds.
  bool nowChecked = checked_.erase(id) == 0;
  if (nowChecked) checked_.insert(id);
  // A row without a cell at the moment needs no update, as its next cell takes the mark from
  // checked_.
  if (auto cell = tableView->cellForRowAtIndexPath(indexPath)) {
    cell->setAccessoryType(nowChecked ? UITableViewCellAccessoryCheckmark : UITableViewCellAccessoryNone);
  }
  tableView->deselectRowAtIndexPath(indexPath, true);
}

void PHLimitedLibraryPickerViewController::finish(bool done) {
  // The completion dismisses this screen and may drop its last owner.
  auto self = weak_from_this().lock();
  // Taken out before the call, so a second tap finds nothing to run; the reset is explicit because
  // a moved-from std::function has an unspecified state.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(done ? std::optional<std::set<std::string>>(checked_) : std::nullopt);
}
