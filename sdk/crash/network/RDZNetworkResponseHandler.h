// What a completed transfer means: accepted, invalid, rejected, retryable or throttled, and the
// errors of the domain "RDZNetworkError" the caller gets for the unwanted ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

// Sorts a finished transfer into one of five kinds and turns that into a retry flag and an error
// code. handleCompletedResponse is the way in: it draws on the other static functions and calls
// its block once, before it returns. The functions are all static, so no object has to be made.
class HTTPURLResponse;
class URLRequest;

inline constexpr const char* kRDZNetworkErrorDomain = "RDZNetworkError";
// Used for retryable and for throttled responses alike, together with a true retry flag.
inline constexpr int64_t kRDZNetworkErrorRetryable = -1;
inline constexpr int64_t kRDZNetworkErrorNoTask = -3;
inline constexpr int64_t kRDZNetworkErrorInvalidResponse = -4;
inline constexpr int64_t kRDZNetworkErrorRejected = -5;
inline constexpr int64_t kRDZNetworkErrorRetryLimit = -6;

// The numbers go into the error's userInfo as "type", so renumbering them changes what readers of
// the errors see.
enum RDZHTTPResponseKind : int64_t {
  RDZHTTPResponseKindAccepted = 0,
  RDZHTTPResponseKindInvalid = 1,
  RDZHTTPResponseKindRejected = 2,
  RDZHTTPResponseKindRetryable = 3,
  RDZHTTPResponseKindThrottled = 4,
};

class RDZNetworkResponseHandler {
 public:
  using Block = std::function<void(bool retry, const std::optional<Error>& error)>;

  // Success is retry false with no error. A true retry flag comes with an error, so the caller can
  // report the cause if it gives up.
  static void handleCompletedResponse(const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& request,
                                      const std::optional<Error>& error, const Block& block);
  static void clientResponseType(const std::shared_ptr<HTTPURLResponse>& response,
                                 const std::function<void(RDZHTTPResponseKind kind, int64_t status)>& handler);
  static Error errorForResponse(const std::shared_ptr<HTTPURLResponse>& response, RDZHTTPResponseKind kind,
                                int64_t status, int64_t code);
  static Error errorForCode(int64_t code, Value::Dictionary userInfo);
  // True for a URL error unless its code is one of the listed exceptions.
  static bool retryableURLError(const Error& error);
  static bool contentTypeForResponse(const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& request);
  static std::optional<std::string> headerForResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                      const std::string& key);
  // Seconds to wait; 2 when the header is missing or negative.
  static double retryValueForResponse(const std::shared_ptr<HTTPURLResponse>& response);
  static std::string requestIdForResponse(const std::shared_ptr<HTTPURLResponse>& response);
  static int64_t cancelReasonFromURLError(const Error& error);
};
