// The schema manager: the stored metadata schemas with add, open and swipe-to-delete.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UITableViewController.h"

// Make it with std::make_shared and show it inside a CustomNavigationController: its rows push
// schema forms there, and the navigation controller saves a form when its back button is pressed.
// It refetches the list on every reload, which resets the store's context.
class SchemaManagerTableViewController : public UITableViewController {
 public:
  explicit SchemaManagerTableViewController(UITableViewStyle style = UITableViewStyleGrouped);

  // Receives the menu button's "anchorRight" action (the sliding root controller); weak.
  std::shared_ptr<UIResponder> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIResponder> delegate) { delegate_ = std::move(delegate); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool prefersStatusBarHidden() const override;

  // The Add button: pushes a form for a new schema.
  void newMetadataObject();

  long numberOfSectionsInTableView(UITableView* tableView) override;
  long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(UITableView* tableView, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                  const NSIndexPath& indexPath) override;
  bool tableViewCanEditRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
  void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* tableView, UITableViewCellEditingStyle style,
                                                    const NSIndexPath& indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

 private:
  std::weak_ptr<UIResponder> delegate_;
};
