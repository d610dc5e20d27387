// Classifying responses and building the network errors.
#include "sdk/crash/network/RDZNetworkResponseHandler.h"

#include <cstdlib>
#include <strings.h>

#include "platform/foundation/ErrorCodes.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLError.h"
#include "platform/network/URLRequest.h"

namespace {

// Turns the end of a transfer into a verdict for the caller: a retry flag and an optional error. A
// transport error is judged by its domain and code alone. Without one, the HTTP status picks a
// kind, an accepted answer must also fit the request's Accept headers, and the kind then decides
// flag and error code. No state is kept between calls, and the header readers take a null
// response, so an error can be built even when no response came.
constexpr const char* kBackgroundTaskCancelledReasonKey = "NSURLErrorBackgroundTaskCancelledReasonKey";

// The sizes are compared first because strncasecmp looks at no more than a.size() characters:
// without that test "text" would equal "text/html".
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

void RDZNetworkResponseHandler::handleCompletedResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                        const URLRequest& request, const std::optional<Error>& error,
                                                        const Block& block) {
  // A transport error wins over a response that came with it: the status is not looked at, and the
  // error is passed on unchanged.
  if (error) {
    block(retryableURLError(*error), error);
    return;
  }
  // The lambda captures by reference, which holds because clientResponseType calls it before
  // returning and does not keep it.
  clientResponseType(response, [&](RDZHTTPResponseKind kind, int64_t status) {
    switch (kind) {
      case RDZHTTPResponseKindAccepted:
        // A good status is not enough. A 200 with "text/html" for a request that accepts
        // "application/json" ends with code -4 and no retry, while the error's "type" stays 0, the
        // accepted kind.
        if (contentTypeForResponse(response, request)) {
          block(false, std::nullopt);
        } else {
          block(false, errorForResponse(response, kind, status, kRDZNetworkErrorInvalidResponse));
        }
        break;
      case RDZHTTPResponseKindInvalid:
        block(false, errorForResponse(response, kind, status, kRDZNetworkErrorInvalidResponse));
        break;
      case RDZHTTPResponseKindRejected:
        block(false, errorForResponse(response, kind, status, kRDZNetworkErrorRejected));
        break;
      // Both kinds give code -1 and a retry; only "type" in the error's userInfo, 3 or 4, tells
      // them apart.
      case RDZHTTPResponseKindRetryable:
      case RDZHTTPResponseKindThrottled:
        block(true, errorForResponse(response, kind, status, kRDZNetworkErrorRetryable));
        break;
    }
  });
}

void RDZNetworkResponseHandler::clientResponseType(
    const std::shared_ptr<HTTPURLResponse>& response,
    const std::function<void(RDZHTTPResponseKind kind, int64_t status)>& handler) {
  // No response counts as invalid with status 0, so the resulting error still carries a
  // "status_code".
  if (!response) {
    handler(RDZHTTPResponseKindInvalid, 0);
    return;
  }
  int64_t status = response->statusCode();
  switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 406:
    case 410:
    case 411:
    case 413:
    case 419:
    case 422:
    case 431: handler(RDZHTTPResponseKindRejected, status); return;
    case 420:
    case 429: handler(RDZHTTPResponseKindThrottled, status); return;
    case 408: handler(RDZHTTPResponseKindRetryable, status); return;
    case 200:
    case 201:
    case 202:
    case 204:
    case 304: handler(RDZHTTPResponseKindAccepted, status); return;
    default: break;
  }
  // Statuses not listed above land here: 503 is retryable, while 302, 405 and 600 are invalid and
  // not retried.
  handler(status >= 500 && status <= 599 ? RDZHTTPResponseKindRetryable : RDZHTTPResponseKindInvalid, status);
}

Error RDZNetworkResponseHandler::errorForResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                  RDZHTTPResponseKind kind, int64_t status, int64_t code) {
  // All four keys are present in every error made here: a header that is missing becomes an empty
  // string. RDZSettingsManager looks up "status_code" to recognise a 404, so the key must stay the
  // same in both places.
  Value::Dictionary userInfo{{"type", Value(static_cast<int64_t>(kind))},
                             {"status_code", Value(status)},
                             {"request_id", Value(requestIdForResponse(response))},
                             {"content_type", Value(headerForResponse(response, "Content-Type").value_or(""))}};
  return errorForCode(code, std::move(userInfo));
}

Error RDZNetworkResponseHandler::errorForCode(int64_t code, Value::Dictionary userInfo) {
  return Error(kRDZNetworkErrorDomain, code, std::move(userInfo));
}

bool RDZNetworkResponseHandler::retryableURLError(const Error& error) {
  // A code has its meaning only within its domain, so an error from another domain is not retried.
  if (error.domain() != kURLErrorDomain) return false;
  // Retrying is the default: the codes listed here and the range below are the exceptions, so
  // -1001, found in neither, returns true.
  switch (error.code()) {
    case -1000:
    case -1002:
    case -1007:
    case -1010:
    case -1012:
    case -1013:
    case -1022:
    case -995:
    case -1100:
    case -1101:
    case -1103: return false;
    default: break;
  }
  // Both ends of the range belong to it: -1200 and -1206 are not retried, -1199 and -1207 are.
  return !(error.code() <= -1200 && error.code() >= -1206);
}

bool RDZNetworkResponseHandler::contentTypeForResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                       const URLRequest& request) {
  std::optional<std::string> accept = request.valueForHTTPHeaderField("Accept");
  // A request that names no accepted type takes any answer, even one without a Content-Type.
  if (!accept) return true;
  std::optional<std::string> contentType = headerForResponse(response, "Content-Type");
  if (!contentType) return false;
  const std::string separator = "; charset=";
  // "application/json; charset=utf-8" is split into "application/json" and "utf-8". When the
  // separator does not occur, the whole value is the type.
  size_t at = contentType->find(separator);
  std::string type = at == std::string::npos ? *contentType : contentType->substr(0, at);
  if (!equalsIgnoringCase(type, *accept)) return false;
  std::optional<std::string> acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
  // The charset counts only when both sides name one; otherwise the matching type is enough.
  if (!acceptCharset || at == std::string::npos) return true;
  return equalsIgnoringCase(contentType->substr(at + separator.size()), *acceptCharset);
}

std::optional<std::string>
RDZNetworkResponseHandler::headerForResponse(const std::shared_ptr<HTTPURLResponse>& response, const std::string& key) {
  // A null response reads as a missing header, which spares the callers their own check.
  if (!response) return std::nullopt;
  return response->valueForHTTPHeaderField(key);
}

double RDZNetworkResponseHandler::retryValueForResponse(const std::shared_ptr<HTTPURLResponse>& response) {
  std::optional<std::string> header = headerForResponse(response, "Retry-After");
  if (!header) return 2.0;
  // Read as the platform reads a double from text: a leading number, else 0 (an HTTP date).
  double value = strtod(header->c_str(), nullptr);
  // "120" gives 120 and "0" stays 0, but "-5" falls back to the 2 seconds used when the header is
  // missing.
  return value < 0 ? 2.0 : value;
}

std::string RDZNetworkResponseHandler::requestIdForResponse(const std::shared_ptr<HTTPURLResponse>& response) {
  return headerForResponse(response, "X-Request-Id").value_or("");
}

int64_t RDZNetworkResponseHandler::cancelReasonFromURLError(const Error& error) {
  // -1 stands for an error that is no URL cancellation; the reason is read only after both domain
  // and code match.
  if (error.domain() != kURLErrorDomain || error.code() != kURLErrorCancelled) return -1;
  return error.userInfo()[kBackgroundTaskCancelledReasonKey].integerValue();
}
