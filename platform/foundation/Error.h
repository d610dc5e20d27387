// Errors as values (the platform's NSError): a domain, a code and a user-info dictionary.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
inline constexpr const char* kURLErrorKey = "NSURL";

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

class Error {
 public:
  Error() = default;
  Error(std::string domain, int64_t code, Value::Dictionary userInfo = {})
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}
  static Error withDescription(std::string domain, int64_t code, const std::string& description) {
    return Error(std::move(domain), code, Value::Dictionary{{kLocalizedDescriptionKey, description}});
  }

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const Value::Dictionary& userInfo() const { return userInfo_; }
  Value::Dictionary& mutableUserInfo() { return userInfo_; }

  // The user-info description, or the platform's generic sentence naming domain and code.
  std::string localizedDescription() const;
  std::optional<std::string> localizedFailureReason() const;
  std::optional<std::string> localizedRecoverySuggestion() const;

  std::shared_ptr<Error> underlyingError() const;
  void setUnderlyingError(const Error& error);

  // "Error Domain=D Code=C \"description\" UserInfo={...}"
  std::string description() const;

  // Same domain and code (user info is descriptive).
  bool operator==(const Error& other) const { return domain_ == other.domain_ && code_ == other.code_; }

 private:
  std::string domain_;
  int64_t code_ = 0;
  Value::Dictionary userInfo_;
};

// Stores error into *out when out is not null, the way the platform fills an error out-parameter.
inline void setError(Error* out, Error error) {
  if (out) *out = std::move(error);
}
