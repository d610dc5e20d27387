// The system's screen in which a user with limited photo access chooses the photos and videos the
// application may see: every item of the library in a list, the chosen ones checked, Cancel and
// Done in its bar. It is presented inside a navigation controller by
// PHPhotoLibrary::presentLimitedLibraryPickerFromViewController.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/uikit/UITableViewController.h"

class PHLimitedLibraryPickerViewController : public UITableViewController {
 public:
  struct Item {
    std::string identifier;
    std::string name;  // the file name the list shows
  };
  // chosen: the identifiers checked when the screen ends with Done, or nothing after Cancel.
  using Completion = std::function<void(std::optional<std::set<std::string>> chosen)>;

  PHLimitedLibraryPickerViewController(std::vector<Item> items, std::set<std::string> selected, Completion completion);

  void viewDidLoad() override;
  long tableViewNumberOfRowsInSection(UITableView* t, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;

  const std::set<std::string>& checked() const { return checked_; }

 private:
  void finish(bool done);

  std::vector<Item> items_;
  std::set<std::string> checked_;
  Completion completion_;
};
