// A window: the top of a view hierarchy, with a root view controller and key status.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

class UIViewController;
class UIEvent;

class UIWindow : public UIView {
 public:
  UIWindow();
  explicit UIWindow(CGRect frame);
  ~UIWindow() override;

  const std::shared_ptr<UIViewController>& rootViewController() const { return rootViewController_; }
  // Replaces the root: the old root's view leaves, the new one fills the window and, when the
  // window is visible, appears.
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double l) { windowLevel_ = l; }
  void setHidden(bool h) override;
  // The application follows a window in the responder chain.
  UIResponder* nextResponder() const override;
  // Delivers touches to their views and gesture recognizers.
  virtual void sendEvent(UIEvent* event);

  // All windows, in creation order (unretained).
  static std::vector<UIWindow*> allWindows();
  static UIWindow* keyWindow();

  // Coalesces layout requests of the hierarchy into one pass on the next turn of the clock.
  void scheduleLayoutPass();
  // Updates constraints and lays out the whole hierarchy now.
  void layoutHierarchy();

 private:
  std::shared_ptr<UIViewController> rootViewController_;
  double windowLevel_ = 0;
  bool layoutScheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
