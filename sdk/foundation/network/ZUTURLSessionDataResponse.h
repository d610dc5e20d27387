// The answer of a promised data task: the HTTP response and the body as the task delivered it.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/network/HTTPURLResponse.h"

class ZUTURLSessionDataResponse {
 public:
  ZUTURLSessionDataResponse(std::shared_ptr<HTTPURLResponse> response, std::optional<Data> body)
      : HTTPResponse_(std::move(response)), HTTPBody_(std::move(body)) {}
  const std::shared_ptr<HTTPURLResponse>& HTTPResponse() const { return HTTPResponse_; }
  const std::optional<Data>& HTTPBody() const { return HTTPBody_; }

 private:
  std::shared_ptr<HTTPURLResponse> HTTPResponse_;
  std::optional<Data> HTTPBody_;
};
