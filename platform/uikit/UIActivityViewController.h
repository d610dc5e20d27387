// The share sheet: the items and activities it was made with, and a completion the driver runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIViewController.h"

inline constexpr const char* UIActivityTypeSaveToCameraRoll = "com.apple.UIKit.activity.SaveToCameraRoll";
inline constexpr const char* UIActivityTypeMail = "com.apple.UIKit.activity.Mail";
inline constexpr const char* UIActivityTypeCopyToPasteboard = "com.apple.UIKit.activity.CopyToPasteboard";

class UIActivityViewController : public UIViewController {
 public:
  using Completion =
      std::function<void(const std::string& activityType, bool completed, const Value::Array& returnedItems)>;
  explicit UIActivityViewController(Value::Array activityItems, std::vector<std::string> applicationActivities = {});

  const Value::Array& activityItems() const { return items_; }
  const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
  void setExcludedActivityTypes(std::vector<std::string> t) { excluded_ = std::move(t); }
  void setCompletionWithItemsHandler(Completion c) { completion_ = std::move(c); }
  // The user picks an activity (empty: cancels); the sheet is dismissed, then the completion runs.
  void finishWithActivity(const std::string& activityType, bool completed);
  // The sheet's screen: a button for each activity it offers, and Close.
  void viewDidLoad() override;

 private:
  Value::Array items_;
  std::vector<std::string> activities_, excluded_;
  Completion completion_;
};
