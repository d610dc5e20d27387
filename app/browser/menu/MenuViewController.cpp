// The menu's table, its rows' actions and the support mail.
#include "app/browser/menu/MenuViewController.h"

#include "app/browser/launch/AppConfiguration.h"
#include "app/browser/launch/UIApplication+Corvantis.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/browser/sliding/RootViewController.h"
#include "app/metadata/schemas/CustomNavigationController.h"
#include "app/metadata/schemas/SchemaManagerTableViewController.h"
#include "app/metadata/settings/SettingsTableViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableViewCell.h"

namespace {
// Shows a table of destinations in two sections and acts on the row tapped. The first three rows
// build a new screen and make it the top view of the sliding container; the others open a link or
// a mail sheet. Rows are known only by section and row number, so the row counts, rowText and the
// selection method must be changed together. The layout pass keeps the table below the status bar
// and has the bar's visibility asked for again.
std::string localized(const std::string& key) {
  return Bundle::mainBundle()->localizedStringForKey(key, "", "PKAssetsPicker");
}

std::string displayName() {
  Value v = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleDisplayName");
  return v.isString() ? v.asString() : "";
}

// The web site's host name, as the link row shows it.
std::string websiteHost() {
  std::string url = kMakerWebsiteURL;
  // Without a scheme the search starts at 0. For the configured address "://" is found at 4, so
  // the host starts at 7, and as no slash follows, the rest of the string is taken.
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool isLandscape() {
  auto o = UIApplication::sharedApplication()->statusBarOrientation();
  // 3 and 4 are the two landscape values of UIInterfaceOrientation.
  return o == 3 || o == 4;
}
}  // namespace

std::string MenuViewController::reviewURL() {
  return std::string("itms-apps://") + kAppStoreHost + "/app/id" + kAppStoreIdentifier + "?action=write-review";
}

void MenuViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto root = view();
  tableView_ = std::make_shared<UITableView>(CGRectZero, UITableViewStyleGrouped);
  auto self = sharedAs<MenuViewController>();
  // The table gets weak pointers because this controller owns the table; strong ones would form a
  // cycle and neither would be freed.
  tableView_->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
  tableView_->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
  root->setBackgroundColor(tableView_->backgroundColor());
  tableView_->setCellLayoutMarginsFollowReadableWidth(false);
  // Otherwise UIKit would turn the autoresizing mask into constraints of its own, which would
  // conflict with the ones added below.
  tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(tableView_);
  // These three edges never move. The top edge is made separately and kept in tvtc_, since
  // viewWillLayoutSubviews changes its constant.
  for (NSLayoutAttribute a : {NSLayoutAttributeLeft, NSLayoutAttributeRight, NSLayoutAttributeBottom}) {
    root->addConstraint(
        NSLayoutConstraint::constraintWithItem(tableView_.get(), a, NSLayoutRelationEqual, root.get(), a, 1, 0));
  }
  tvtc_ = NSLayoutConstraint::constraintWithItem(tableView_.get(), NSLayoutAttributeTop, NSLayoutRelationEqual,
                                                 root.get(), NSLayoutAttributeTop, 1, 0);
  root->addConstraint(tvtc_);
  // Without a constraint solver the table takes the frame its constraints describe.
  tableView_->setFrame(root->bounds());
}

void MenuViewController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  if (tvtc_) {
    // A constant change asks for another layout pass: set it only when it differs.
    double top = isLandscape() ? 0 : 20;
    if (tvtc_->constant() != top) tvtc_->setConstant(top);
    CGRect b = view()->bounds();
    // The frame follows the same top as the constraint: bounds of 375 by 667 in portrait give y =
    // 20 and height 647, and in landscape the table fills the bounds.
    CGRect frame{{b.origin.x, b.origin.y + top}, {b.size.width, b.size.height - top}};
    if (!(tableView_->frame() == frame)) tableView_->setFrame(frame);
  }
  // A rotation comes through here as a layout pass, and this call makes UIKit ask
  // prefersStatusBarHidden again for the new orientation.
  setNeedsStatusBarAppearanceUpdate();
}

bool MenuViewController::prefersStatusBarHidden() const {
  // A pad keeps its status bar in both orientations; other devices hide it in landscape.
  if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad) return false;
  return isLandscape();
}

long MenuViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

long MenuViewController::tableViewNumberOfRowsInSection(UITableView*, long section) { return section == 0 ? 4 : 3; }

std::optional<std::string> MenuViewController::tableViewTitleForHeaderInSection(UITableView*, long section) {
  return section == 0 ? displayName() : localized("External Links");
}

std::string MenuViewController::rowText(const NSIndexPath& ip) const {
  if (ip.section() == 0) {
    static const char* rows[] = {"Photos", "Metadata Manager", "Settings", "Rate"};
    // The range check protects the array access: a row outside 0 to 3 gives an empty text.
    return ip.row() >= 0 && ip.row() < 4 ? localized(rows[ip.row()]) : "";
  }
  switch (ip.row()) {
    case 0: return "Youtube tutorials";
    case 1: return websiteHost();
    case 2: return localized("Email Us");
    default: return "";
  }
}

std::shared_ptr<UITableViewCell> MenuViewController::tableViewCellForRowAtIndexPath(UITableView* t,
                                                                                    const NSIndexPath& ip) {
  // A null table is allowed and simply leads to a new cell.
  auto cell = t ? t->dequeueReusableCellWithIdentifier("Cell") : nullptr;
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  // Set for reused cells too, since they still carry the text of the row they showed before.
  cell->textLabel()->setText(rowText(ip));
  return cell;
}

double MenuViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 46; }

void MenuViewController::tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
  // Rows 0 to 2 replace the top view and return from inside this block; the rows below it leave
  // the top view as it is.
  if (ip.section() == 0 && ip.row() <= 2) {
    std::shared_ptr<UIViewController> top;
    if (ip.row() == 0) {
      // A new browser, as the launch builds it, on top of this container: a second container
      // there would bring a second menu under the first and nest deeper at every choice.
      auto picker = std::make_shared<PKAssetsPickerController>();
      picker->view()->layer()->setShadowOpacity(0.8f);
      picker->setShowsCancelButton(true);
      // The menu holds the container weakly, so it may be gone; the picker is then left without a
      // delegate.
      if (auto root = delegate()) picker->setDelegate(std::weak_ptr<PKAssetsPickerControllerDelegate>(root));
      top = picker;
    } else {
      std::shared_ptr<UITableViewController> screen;
      if (ip.row() == 1) {
        auto manager = std::make_shared<SchemaManagerTableViewController>(UITableViewStyleGrouped);
        manager->setDelegate(std::weak_ptr<UIResponder>(delegate()));
        screen = manager;
      } else {
        auto settings = std::make_shared<SettingsTableViewController>(UITableViewStyleGrouped);
        settings->setDelegate(std::weak_ptr<UIResponder>(delegate()));
        screen = settings;
      }
      // The two table screens share this wrapper, while the picker above becomes the top view
      // directly.
      top = std::make_shared<CustomNavigationController>(screen);
    }
    // Null when the menu is not inside a sliding container. The new screen is then dropped at the
    // end of the block, and only the row is deselected.
    SLSlidingViewController* container = slidingViewController(this);
    if (container) container->setTopViewController(top);
    if (t) t->deselectRowAtIndexPath(ip, true);
    // Comes after setTopViewController, so that it is the chosen screen, not the old one, that
    // slides back over the menu.
    if (container) container->resetTopViewAnimated(true);
    return;
  }
  auto* app = UIApplication::sharedApplication();
  if (ip.section() == 0 && ip.row() == 3) {
    app->openURLOptionsCompletionHandler(reviewURL(), {}, nullptr);
  } else if (ip.section() == 1 && ip.row() == 0) {
    openHarlowmereYoutube(*app);
  } else if (ip.section() == 1 && ip.row() == 1) {
    openHarlowmereWebsite(*app);
  } else if (ip.section() == 1 && ip.row() == 2) {
    sendEmail();
  }
  // Reached by the link and mail rows only, since the screen rows have already deselected theirs
  // and returned.
  if (t) t->deselectRowAtIndexPath(ip, true);
}

void MenuViewController::sendEmail() {
  // Must be asked before the mail controller is made: on a device with no mail account set up the
  // sheet cannot be presented.
  if (!MFMailComposeViewController::canSendMail()) {
    SystemLog::log("This device cannot send email");
    return;
  }
  auto mail = std::make_shared<MFMailComposeViewController>();
  // Needed for closing the sheet, which does not go away by itself: mailComposeController below
  // dismisses it.
  mail->setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate>(sharedAs<MenuViewController>()));
  mail->setSubject(displayName());
  mail->setToRecipients({kMakerSupportAddress});
  presentViewController(mail, true);
}

void MenuViewController::mailComposeController(MFMailComposeViewController* controller, MFMailComposeResult,
                                               const Error*) {
  // Closes the sheet whether the mail was sent, saved, cancelled or failed; neither the result nor
  // the error is looked at. UIKit passes a dismissal asked of the presented controller on to the
  // one that presented it.
  if (controller) controller->dismissViewControllerAnimated(true);
}
