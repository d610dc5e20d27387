// The table controller's view and its first load.
#include "platform/uikit/UITableViewController.h"

#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableViewCell.h"

// Treats the controller's own view as the table: the getter casts it down and yields null if the
// view is of another class, and the setter replaces the view. loadView creates the table and
// connects the controller as data source and delegate. viewWillAppear loads the rows the first
// time it finds a table and clears the selection on later appearances.
std::shared_ptr<UITableView> UITableViewController::tableView() {
  return std::dynamic_pointer_cast<UITableView>(view());
}

void UITableViewController::setTableView(std::shared_ptr<UITableView> t) { setView(std::move(t)); }

void UITableViewController::loadView() {
  auto t = std::make_shared<UITableView>(UIScreen::mainScreen()->bounds(), style_);
  auto self = sharedAs<UITableViewController>();
  // Both casts share ownership with self while pointing at different base parts of the same
  // controller.
  t->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
  t->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
  setView(t);
}

void UITableViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  auto t = tableView();
  if (!t) return;
  if (!loadedOnce_) {
    loadedOnce_ = true;
    t->reloadData();
  } else if (clearsSelection_) {
    for (auto& ip : t->indexPathsForSelectedRows()) t->deselectRowAtIndexPath(ip, animated);
  }
}

std::shared_ptr<UITableViewCell> UITableViewController::tableViewCellForRowAtIndexPath(UITableView*,
                                                                                       const NSIndexPath&) {
  return std::make_shared<UITableViewCell>();
}
