// The installations component's errors: the builders of ZUVOdazeruveruroErrorUtil and the HTTP
// error that carries a refused response of the installations service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

class HTTPURLResponse;

inline constexpr const char* kZUVOdazeruveruroErrorDomain = "com.zodevozo.installations";
inline constexpr const char* kZUVOdazeruveruroExceptionName = "com.zodevozo.installations";
inline constexpr const char* kZUVOdazeruveruroLogService = "[ZodevozoInstallations]";
inline constexpr const char* kZUVOdazeruveruroHTTPErrorClass = "ZUVOdazeruveruroHTTPError";
inline constexpr const char* kHTTPURLResponseArchiveClass = "NSHTTPURLResponse";

enum ZUVOdazeruveruroErrorCode : int64_t {
  ZUVOdazeruveruroErrorCodeUnknown = 0,
  ZUVOdazeruveruroErrorCodeKeychain = 1,
  ZUVOdazeruveruroErrorCodeServerUnreachable = 2,
};

// A refused HTTP answer: an installations-domain error (code 0) whose only user-info entry a
// reader sees is the failure reason. The response and the body ride along in the user info under
// private keys, so that they survive every copy of the error.
class ZUVOdazeruveruroHTTPError : public Error {
 public:
  ZUVOdazeruveruroHTTPError(std::shared_ptr<HTTPURLResponse> HTTPResponse, Data data);

  // The HTTP error an error is, or nothing when it is not one.
  static std::optional<ZUVOdazeruveruroHTTPError> fromError(const Error& error);
  // Every HTTP status maps to code 0.
  static int64_t errorCodeWithHTTPCode(int64_t HTTPCode) {
    (void)HTTPCode;
    return ZUVOdazeruveruroErrorCodeUnknown;
  }

  const std::shared_ptr<HTTPURLResponse>& HTTPResponse() const { return HTTPResponse_; }
  const Data& data() const { return data_; }

  // Keyed archiving with secure coding under "ZUVOdazeruveruroHTTPError" (keys "HTTPResponse"
  // and "data"; the response as "NSHTTPURLResponse"). An archive without a response decodes to
  // nothing. Registers both classes once.
  static void registerArchivedClass();

 private:
  std::shared_ptr<HTTPURLResponse> HTTPResponse_;
  Data data_;
};

class ZUVOdazeruveruroErrorUtil {
 public:
  static Error installationItemNotFoundForAppID(const std::string& appID, const std::string& appName);
  static Error corruptedIIDTokenData();
  static Error JSONSerializationError(const std::optional<Error>& underlyingError = std::nullopt);
  static Error InstallIDRegistrationErrorWithResponseMissingField(const std::string& fieldName);
  static Error keychainErrorWithFunction(const std::string& function, int32_t status);
  static Error backoffIntervalWaitError();
  // The error itself when it is of the installations domain; otherwise a code-0 wrapper.
  static Error publicDomainErrorWithError(const Error& error);
  static ZUVOdazeruveruroHTTPError APIErrorWithHTTPResponse(const std::shared_ptr<HTTPURLResponse>& HTTPResponse,
                                                            const Data& data);
  // True only for an HTTP error whose response status equals HTTPCode.
  static bool isAPIError(const Error& error, int64_t HTTPCode);
  static bool isAPIError(const RIDUduzuvu::ErrorPtr& error, int64_t HTTPCode) {
    return error && isAPIError(*error, HTTPCode);
  }
  static RIDUduzuvu::Ptr rejectedPromiseWithError(const Error& error);

  // The failure reason is the given one, or "Underlying error: <description>" without one.
  static Error installationsErrorWithCode(int64_t code, const std::optional<std::string>& failureReason,
                                          const std::optional<Error>& underlyingError);
};
