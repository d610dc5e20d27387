// A controller whose view is a table it serves as data source and delegate.
#pragma once

#include <memory>

#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

// Combines controller, data source and delegate in one object, so a subclass supplies rows by
// overriding inherited methods. The style is fixed at construction, before loadView needs it to
// create the table.
class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  explicit UITableViewController(UITableViewStyle style = UITableViewStylePlain) : style_(style) {}

  std::shared_ptr<UITableView> tableView();
  void setTableView(std::shared_ptr<UITableView> t);
  UITableViewStyle tableViewStyle() const { return style_; }
  bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
  void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  // A subclass overrides this together with the cell method, whose base version returns a blank
  // default cell.
  long tableViewNumberOfRowsInSection(UITableView* t, long section) override {
    (void)t;
    (void)section;
    return 0;
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;

 private:
  UITableViewStyle style_;
  bool clearsSelection_ = true;
  // Set just before the first reload, and never reset here.
  bool loadedOnce_ = false;
};
