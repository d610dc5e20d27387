// The mail composer: availability from settings, recipients, subject and body, and a result the
// driver reports to the compose delegate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/uikit/UINavigationController.h"

class MFMailComposeViewController;

using MFMailComposeResult = long;
inline constexpr MFMailComposeResult MFMailComposeResultCancelled = 0;
inline constexpr MFMailComposeResult MFMailComposeResultSaved = 1;
inline constexpr MFMailComposeResult MFMailComposeResultSent = 2;
inline constexpr MFMailComposeResult MFMailComposeResultFailed = 3;

class MFMailComposeViewControllerDelegate {
 public:
  virtual ~MFMailComposeViewControllerDelegate() = default;
  virtual void mailComposeController(MFMailComposeViewController* c, MFMailComposeResult r, const Error* e) {
    (void)c;
    (void)r;
    (void)e;
  }
};

class MFMailComposeViewController : public UINavigationController {
 public:
  static bool canSendMail();
  // Whether this device has a mail account (tests switch it).
  static void setCanSendMail(bool can);

  MFMailComposeViewController();
  void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> d) { delegate_ = std::move(d); }
  MFMailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_.lock().get(); }
  void setSubject(std::string s) { subject_ = std::move(s); }
  const std::string& subject() const { return subject_; }
  void setToRecipients(std::vector<std::string> r) { to_ = std::move(r); }
  const std::vector<std::string>& toRecipients() const { return to_; }
  void setMessageBody(std::string body, bool html) {
    body_ = std::move(body);
    html_ = html;
  }
  const std::string& messageBody() const { return body_; }
  // The user sends, saves or cancels: the delegate hears the result.
  void finishWithResult(MFMailComposeResult result);
  // The composer's screen: the recipients, the subject and the body, with Cancel and Send.
  void viewDidLoad() override;

 private:
  std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
  std::string subject_, body_;
  std::vector<std::string> to_;
  bool html_ = false;
};
