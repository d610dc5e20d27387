// The side menu under the root container's left side: switches the top view between the photo
// browser, the schema manager and the settings, and opens the review page, the maker's links and
// a mail to the maker's support.
#pragma once

#include <memory>

#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

class NSLayoutConstraint;
class RootViewController;

// The store's host for the review link, and the maker's support address.
inline constexpr const char* kAppStoreHost = "apps.apple.com";
inline constexpr const char* kMakerSupportAddress = "support@harlowmere.example";

class MenuViewController : public UIViewController,
                           public UITableViewDataSource,
                           public UITableViewDelegate,
                           public MFMailComposeViewControllerDelegate {
 public:
  // The root container that made the menu; handed on to the settings and schema screens.
  std::shared_ptr<RootViewController> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<RootViewController> d) { delegate_ = std::move(d); }
  const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
  // The constraint of the table's top to the view's top.
  const std::shared_ptr<NSLayoutConstraint>& tvtc() const { return tvtc_; }

  // "itms-apps://<store host>/app/id<identifier>?action=write-review".
  static std::string reviewURL();
  void sendEmail();

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  bool prefersStatusBarHidden() const override;

  long numberOfSectionsInTableView(UITableView* t) override;
  long tableViewNumberOfRowsInSection(UITableView* t, long section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* t, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  double tableViewHeightForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  void mailComposeController(MFMailComposeViewController* controller, MFMailComposeResult result,
                             const Error* error) override;

 private:
  std::string rowText(const NSIndexPath& ip) const;

  std::weak_ptr<RootViewController> delegate_;
  std::shared_ptr<UITableView> tableView_;
  std::shared_ptr<NSLayoutConstraint> tvtc_;
};
