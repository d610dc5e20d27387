// The application delegate: builds the one window with the sliding container over the picker,
// seeds the first-run settings, counts runs per version and saves the schema store at the end.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIResponder.h"

class UIWindow;

class AppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  std::shared_ptr<UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<UIWindow> window) { window_ = std::move(window); }

  bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const Value::Dictionary& options) override;
  void applicationDidBecomeActive(UIApplication* app) override;
  void applicationWillTerminate(UIApplication* app) override;

  void setupRemoveMetadataQuickActions();
  void setupOverwriteOption();
  void setupDateAndLocationQuickActions();
  void setupRunTracking();

  // The launch line: "APP_NAME=<display name> APP_ID=<store identifier>".
  static std::string launchLine();

 private:
  std::shared_ptr<UIWindow> window_;
};
