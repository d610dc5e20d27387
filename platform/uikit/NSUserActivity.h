// A user activity handed to the application to continue (the platform's NSUserActivity).
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// Carries an activity's type, optional web page URL and user info as plain stored values, with the
// type fixed at construction.
inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

class NSUserActivity {
 public:
  explicit NSUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

  const std::string& activityType() const { return activityType_; }
  const std::optional<std::string>& webpageURL() const { return webpageURL_; }
  void setWebpageURL(std::optional<std::string> url) { webpageURL_ = std::move(url); }
  const Value::Dictionary& userInfo() const { return userInfo_; }
  void setUserInfo(Value::Dictionary userInfo) { userInfo_ = std::move(userInfo); }

 private:
  std::string activityType_;
  // Empty until set, which keeps "no page" distinct from an empty string. Passing std::nullopt to
  // the setter clears it again.
  std::optional<std::string> webpageURL_;
  Value::Dictionary userInfo_;
};
