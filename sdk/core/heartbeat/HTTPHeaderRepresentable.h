// What can be written as the value of a request header.
#pragma once

#include <string>

class HTTPHeaderRepresentable {
 public:
  virtual ~HTTPHeaderRepresentable() = default;
  virtual std::string headerValue() const = 0;
};
