// The settings screen: the overwrite choice and which quick actions the action sheet offers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UITableViewController.h"

class UISwitch;

// Holds no copy of the settings: each cell reads the standard user defaults when it is
// configured and each flip writes at once. Make it with std::make_shared (its switches target it
// weakly).
class SettingsTableViewController : public UITableViewController {
 public:
  explicit SettingsTableViewController(UITableViewStyle style = UITableViewStyleGrouped);

  // Receives the menu button's "anchorRight" action (the sliding root controller); weak.
  std::shared_ptr<UIResponder> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIResponder> delegate) { delegate_ = std::move(delegate); }

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override;

  long numberOfSectionsInTableView(UITableView* tableView) override;
  long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
  bool tableViewCanEditRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(UITableView* tableView, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                  const NSIndexPath& indexPath) override;

  // The switch's tag, not its row, decides the key written.
  void switchChanged(UISwitch& sender);

 private:
  std::weak_ptr<UIResponder> delegate_;
};
