// Programming errors (the platform's NSException): thrown, caught only at a few boundaries.
#pragma once

#include <exception>
#include <string>

#include "platform/foundation/Value.h"

// Carries a name, a reason and a dictionary of details to the catch site in one C++ exception
// type. The kind of error is the name string, so handlers tell kinds apart by comparing name(),
// not by the type they catch.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kGenericException = "NSGenericException";

class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, Value::Dictionary userInfo = {})
      : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Value::Dictionary& userInfo() const { return userInfo_; }
  // The pointer is into reason_, so it is valid only while this exception object lives; copy the
  // text to keep it longer.
  const char* what() const noexcept override { return reason_.c_str(); }

  // Throws with an empty userInfo; to attach details, construct and throw an Exception directly.
  // Being noreturn, it can end a non-void function without a return after it.
  [[noreturn]] static void raise(std::string name, std::string reason) {
    throw Exception(std::move(name), std::move(reason));
  }

 private:
  std::string name_;
  std::string reason_;
  Value::Dictionary userInfo_;
};
