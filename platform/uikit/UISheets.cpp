// The share sheet and the mail composer.
#include <algorithm>

#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationItem.h"

namespace {
// What the system calls the activities it offers itself.
const char* systemActivityTitle(const std::string& type) {
  // The parameter is a std::string, so these compare text and not pointers. Other types give null,
  // from which no std::string may be built; viewDidLoad therefore calls this just for the three
  // types listed here.
  if (type == UIActivityTypeSaveToCameraRoll) return "Save Image";
  if (type == UIActivityTypeCopyToPasteboard) return "Copy";
  if (type == UIActivityTypeMail) return "Mail";
  return nullptr;
}
}  // namespace

UIActivityViewController::UIActivityViewController(Value::Array items, std::vector<std::string> activities)
    : items_(std::move(items)), activities_(std::move(activities)) {
  // On an iPad the share sheet is a popover, which needs an anchor before it is presented.
  if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad)
    setModalPresentationStyle(UIModalPresentationPopover);
}

void UIActivityViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The system's own activities that are not excluded, the application's, then Close; a row
  // each at the bottom of the screen, over the screen it was shown from.
  std::vector<std::pair<std::string, std::string>> rows;  // title, activity type ("" closes)
  // The order of this list is the order of the rows from top to bottom.
  for (const char* type : {UIActivityTypeCopyToPasteboard, UIActivityTypeMail, UIActivityTypeSaveToCameraRoll}) {
    if (std::find(excluded_.begin(), excluded_.end(), type) == excluded_.end())
      rows.emplace_back(systemActivityTitle(type), type);
  }
  // An application's activity has no separate title here, so its type string is also what the
  // button shows.
  for (const auto& type : activities_) rows.emplace_back(type, type);
  rows.emplace_back("Close", "");
  const double rowHeight = 50, width = view()->bounds().size.width, height = view()->bounds().size.height;
  // The rows are stacked so that the last one ends at the bottom edge: three system rows and Close
  // take 200 points, so in a view 844 high the first starts at 644.
  double y = height - rowHeight * static_cast<double>(rows.size());
  // The view holds the buttons and the buttons hold these actions, so a strong pointer to the
  // controller would form a cycle and keep the sheet alive.
  std::weak_ptr<UIActivityViewController> weak = std::static_pointer_cast<UIActivityViewController>(shared_from_this());
  for (const auto& [title, type] : rows) {
    auto button = UIButton::buttonWithType(UIButtonTypeSystem);
    button->setFrame(CGRectMake(0, y, width, rowHeight));
    button->setBackgroundColor(UIColor::whiteColor());
    button->setTitle(title, UIControlStateNormal);
    // The flexible top margin keeps the rows at the bottom edge when the view's height changes.
    button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    button->addAction(
        [weak, type = type](UIControl&) {
          // Close has the empty type, so it reports completed as false; every other row reports
          // true with its own type.
          if (auto self = weak.lock()) self->finishWithActivity(type, !type.empty());
        },
        UIControlEventTouchUpInside);
    view()->addSubview(button);
    y += rowHeight;
  }
}

void UIActivityViewController::finishWithActivity(const std::string& type, bool completed) {
  // Dismissal may drop the last outside reference to this controller, and completion_ is still
  // read after it.
  auto keep = shared_from_this();
  if (presentingViewController()) dismissViewControllerAnimated(false, nullptr);
  if (completion_) {
    // A copy is called, so the handler may replace or clear completion_ while it runs without
    // destroying the function being executed.
    auto c = completion_;
    c(type, completed, {});
  }
}

namespace {
bool& mailAvailable() {
  // One flag for the whole process, true until setCanSendMail changes it; a changed value stays
  // for later composers.
  static bool can = true;
  return can;
}
}  // namespace

bool MFMailComposeViewController::canSendMail() { return mailAvailable(); }
void MFMailComposeViewController::setCanSendMail(bool can) { mailAvailable() = can; }

MFMailComposeViewController::MFMailComposeViewController() { setModalPresentationStyle(UIModalPresentationPageSheet); }

namespace {
// The composer's one screen; its fields are read when it is shown, after the application set them.
class MailComposeScreen : public UIViewController {
 public:
  explicit MailComposeScreen(MFMailComposeViewController* composer) : composer_(composer) {}
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    std::string to;
    // The separator goes in once there is text before it, so two recipients a and b give "a, b".
    for (const auto& r : composer_->toRecipients()) to += (to.empty() ? "" : ", ") + r;
    double y = 100, width = view()->bounds().size.width;
    for (const std::string& text : {"To: " + to, "Subject: " + composer_->subject(), composer_->messageBody()}) {
      // Just the body can be empty, since the other two texts carry a prefix; skipping it leaves
      // no blank label.
      if (text.empty()) continue;
      auto label = std::make_shared<UILabel>(CGRectMake(16, y, width - 32, 44));
      label->setText(text);
      view()->addSubview(label);
      y += 44;
    }
    // The actions capture a copy of the composer pointer instead of this screen. It is not
    // retained, because the composer owns the screen whose navigation item holds these buttons.
    auto* composer = composer_;
    navigationItem()->setLeftBarButtonItem(
        std::make_shared<UIBarButtonItem>("Cancel", UIBarButtonItemStylePlain, [composer](UIBarButtonItem&) {
          composer->finishWithResult(MFMailComposeResultCancelled);
        }));
    navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>("Send", UIBarButtonItemStyleDone, [composer](UIBarButtonItem&) {
          composer->finishWithResult(MFMailComposeResultSent);
        }));
    setTitle(composer_->subject());
  }

 private:
  MFMailComposeViewController* composer_;  // unretained: the composer owns this screen
};
}  // namespace

void MFMailComposeViewController::viewDidLoad() {
  UINavigationController::viewDidLoad();
  // Made at load time so that the recipients, subject and body set beforehand are there to read. A
  // stack that already has controllers is left as it is.
  if (viewControllers().empty()) setViewControllers({std::make_shared<MailComposeScreen>(this)});
}

void MFMailComposeViewController::finishWithResult(MFMailComposeResult result) {
  // The delegate may release the composer during the call, so it is kept alive until the call
  // returns. Nothing here dismisses the composer; that is left to the delegate.
  auto keep = shared_from_this();
  if (auto* d = mailComposeDelegate()) { d->mailComposeController(this, result, nullptr); }
}
