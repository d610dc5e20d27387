// The share sheet and the mail composer.
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIDevice.h"

UIActivityViewController::UIActivityViewController(Value::Array items, std::vector<std::string> activities)
    : items_(std::move(items)), activities_(std::move(activities)) {
  // On an iPad the share sheet is a popover, which needs an anchor before it is presented.
  if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad)
    setModalPresentationStyle(UIModalPresentationPopover);
}

void UIActivityViewController::finishWithActivity(const std::string& type, bool completed) {
  auto keep = shared_from_this();
  if (presentingViewController()) dismissViewControllerAnimated(false, nullptr);
  if (completion_) {
    auto c = completion_;
    c(type, completed, {});
  }
}

namespace {
bool& mailAvailable() {
  static bool can = true;
  return can;
}
}  // namespace

bool MFMailComposeViewController::canSendMail() { return mailAvailable(); }
void MFMailComposeViewController::setCanSendMail(bool can) { mailAvailable() = can; }

MFMailComposeViewController::MFMailComposeViewController() { setModalPresentationStyle(UIModalPresentationPageSheet); }

void MFMailComposeViewController::finishWithResult(MFMailComposeResult result) {
  auto keep = shared_from_this();
  if (auto* d = mailComposeDelegate()) { d->mailComposeController(this, result, nullptr); }
}
