// What callers of the installations interface get for an auth token.
#pragma once

#include <string>

#include "platform/foundation/Date.h"

class ZUVOdazeruveruroAuthTokenResult {
 public:
  ZUVOdazeruveruroAuthTokenResult(std::string token, Date expirationDate)
      : authToken_(std::move(token)), expirationDate_(expirationDate) {}

  const std::string& authToken() const { return authToken_; }
  Date expirationDate() const { return expirationDate_; }

 private:
  const std::string authToken_;
  const Date expirationDate_;
};
