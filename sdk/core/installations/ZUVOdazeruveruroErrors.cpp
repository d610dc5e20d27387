// Installations errors and the HTTP error of a refused answer.
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/network/HTTPURLResponse.h"

namespace {

// Private user-info keys that keep the answer of an HTTP error across copies.
constexpr const char* kHTTPResponseKey = "ZUVOdazeruveruroHTTPError.HTTPResponse";
constexpr const char* kHTTPDataKey = "ZUVOdazeruveruroHTTPError.data";

// Copies the bytes as they are, with no check that they form valid UTF-8; an empty body gives an
// empty string.
std::string utf8Text(const Data& data) { return std::string(data.begin(), data.end()); }

}  // namespace

// The base class is initialised before the members, so the status is read from the parameter while
// it still holds the response; the body below must use HTTPResponse_ and data_, because both
// parameters have been moved from by then. A null response is accepted and is described with URL
// "(null)" and status 0.
ZUVOdazeruveruroHTTPError::ZUVOdazeruveruroHTTPError(std::shared_ptr<HTTPURLResponse> HTTPResponse, Data data)
    : Error(kZUVOdazeruveruroErrorDomain, errorCodeWithHTTPCode(HTTPResponse ? HTTPResponse->statusCode() : 0)),
      HTTPResponse_(std::move(HTTPResponse)), data_(std::move(data)) {
  std::string url = HTTPResponse_ ? HTTPResponse_->URL() : "(null)";
  long status = HTTPResponse_ ? static_cast<long>(HTTPResponse_->statusCode()) : 0;
  mutableUserInfo().set(kLocalizedFailureReasonErrorKey, "The server responded with an error: \n - URL: " + url +
                                                             " \n - HTTP status code: " + std::to_string(status) +
                                                             " \n - Response body: " + utf8Text(data_));
  // Copying this object into a plain Error drops the two members but keeps the user info, and
  // fromError rebuilds the members from these two entries.
  mutableUserInfo().set(kHTTPResponseKey, Value::object(HTTPResponse_));
  mutableUserInfo().set(kHTTPDataKey, Value(data_));
}

// Recognises an HTTP error by its domain and the private response entry, not by its C++ type, so a
// plain Error copy is recognised too. An HTTP error built with a null response is not recognised.
// A body entry that is not data becomes an empty body.
std::optional<ZUVOdazeruveruroHTTPError> ZUVOdazeruveruroHTTPError::fromError(const Error& error) {
  if (error.domain() != kZUVOdazeruveruroErrorDomain) return std::nullopt;
  auto response = error.userInfo()[kHTTPResponseKey].asObject<HTTPURLResponse>();
  if (!response) return std::nullopt;
  const Value& data = error.userInfo()[kHTTPDataKey];
  return ZUVOdazeruveruroHTTPError(response, data.isData() ? data.asData() : Data());
}

// Each class has its own guard, so a response class that is already registered does not keep the
// error class from being registered. Both are needed, since the error's coder stores its response
// as a nested object of the response class.
void ZUVOdazeruveruroHTTPError::registerArchivedClass() {
  if (!KeyedArchiver::isClassRegistered(kHTTPURLResponseArchiveClass)) {
    KeyedArchiveClass response;
    response.name = kHTTPURLResponseArchiveClass;
    response.type = &typeid(HTTPURLResponse);
    response.encode = [](const Value& object, KeyedArchiver& coder) {
      auto value = object.asObject<HTTPURLResponse>();
      if (!value) return;
      coder.encodeObject(Value(value->URL()), "URL");
      coder.encodeInteger(value->statusCode(), "statusCode");
      Value::Dictionary headers;
      for (const auto& [name, field] : value->allHeaderFields()) headers.set(name, field);
      coder.encodeObject(Value(std::move(headers)), "headers");
    };
    // The URL is the one required field: without it the result is an empty value, and the error
    // decoder below then yields nothing as well. Absent headers give an empty list, and header
    // values that are not strings are dropped.
    response.decode = [](KeyedUnarchiver& coder) {
      Value URL = coder.decodeObjectOfClass(kNSStringClass, "URL");
      Value headers = coder.decodeObjectOfClasses({kNSDictionaryClass, kNSStringClass}, "headers");
      HTTPURLResponse::HeaderFields fields;
      if (headers.isDictionary())
        for (const auto& [name, field] : headers.asDictionary())
          if (field.isString()) fields.emplace_back(name, field.asString());
      if (!URL.isString()) return Value();
      return Value::object(std::make_shared<HTTPURLResponse>(URL.asString(), coder.decodeIntegerForKey("statusCode"),
                                                             std::move(fields)));
    };
    KeyedArchiver::registerClass(std::move(response));
  }
  if (KeyedArchiver::isClassRegistered(kZUVOdazeruveruroHTTPErrorClass)) return;
  KeyedArchiveClass error;
  error.name = kZUVOdazeruveruroHTTPErrorClass;
  error.type = &typeid(ZUVOdazeruveruroHTTPError);
  error.encode = [](const Value& object, KeyedArchiver& coder) {
    auto value = object.asObject<ZUVOdazeruveruroHTTPError>();
    if (!value) return;
    coder.encodeObject(Value::object(value->HTTPResponse()), "HTTPResponse");
    coder.encodeObject(Value(value->data()), "data");
  };
  error.decode = [](KeyedUnarchiver& coder) {
    auto response = coder.decodeObjectOfClass(kHTTPURLResponseArchiveClass, "HTTPResponse").asObject<HTTPURLResponse>();
    // The constructor would accept a null response, but fromError could not recognise the result,
    // so decoding stops here. A body that cannot be read is tolerated and becomes empty.
    if (!response) return Value();
    Value data = coder.decodeObjectOfClass(kNSDataClass, "data");
    return Value::object(std::make_shared<ZUVOdazeruveruroHTTPError>(response, data.isData() ? data.asData() : Data()));
  };
  KeyedArchiver::registerClass(std::move(error));
}

// Common builder for the plain errors below. The underlying error is stored in the user info even
// when a reason is given, whereas its description is used only when there is no reason; with
// neither, the reason reads "Underlying error: (null)".
Error ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(int64_t code,
                                                            const std::optional<std::string>& failureReason,
                                                            const std::optional<Error>& underlyingError) {
  Value::Dictionary userInfo;
  if (underlyingError) userInfo.set(kUnderlyingErrorKey, RIDUduzuvu::errorValue(*underlyingError));
  std::string reason = failureReason ? *failureReason
                                     : "Underlying error: " + (underlyingError ? underlyingError->localizedDescription()
                                                                               : std::string("(null)"));
  userInfo.set(kLocalizedFailureReasonErrorKey, reason);
  return Error(kZUVOdazeruveruroErrorDomain, code, std::move(userInfo));
}

Error ZUVOdazeruveruroErrorUtil::installationItemNotFoundForAppID(const std::string& appID,
                                                                  const std::string& appName) {
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeUnknown,
                                    "Installation for appID " + appID + " appName " + appName + " not found",
                                    std::nullopt);
}

Error ZUVOdazeruveruroErrorUtil::corruptedIIDTokenData() {
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeUnknown,
                                    "IID token data stored in Keychain is corrupted or in an incompatible format.",
                                    std::nullopt);
}

Error ZUVOdazeruveruroErrorUtil::JSONSerializationError(const std::optional<Error>& underlyingError) {
  (void)underlyingError;  // the reader's own error is not passed on
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeUnknown, "Failed to serialize JSON data.", std::nullopt);
}

Error ZUVOdazeruveruroErrorUtil::InstallIDRegistrationErrorWithResponseMissingField(const std::string& fieldName) {
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeUnknown,
                                    "A required response field with name " + fieldName + " is missing", std::nullopt);
}

// The reason joins the function name and the status: "SecItemAdd" with -25299 gives "SecItemAdd
// (-25299)".
Error ZUVOdazeruveruroErrorUtil::keychainErrorWithFunction(const std::string& function, int32_t status) {
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeKeychain,
                                    function + " (" + std::to_string(static_cast<long>(status)) + ")", std::nullopt);
}

// Carries no HTTP response, so the controller's status checks find nothing in it: a request held
// back by the wait neither counts as a new failure nor leads to a new installation ID.
Error ZUVOdazeruveruroErrorUtil::backoffIntervalWaitError() {
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeServerUnreachable, "Too many server requests.",
                                    std::nullopt);
}

// Because of the domain test, applying this twice does not nest the wrapper, and an HTTP error
// comes back with its private entries intact. An error of another domain becomes the underlying
// error, and its description supplies the reason.
Error ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(const Error& error) {
  if (error.domain() == kZUVOdazeruveruroErrorDomain) return error;
  return installationsErrorWithCode(ZUVOdazeruveruroErrorCodeUnknown, std::nullopt, error);
}

ZUVOdazeruveruroHTTPError
ZUVOdazeruveruroErrorUtil::APIErrorWithHTTPResponse(const std::shared_ptr<HTTPURLResponse>& HTTPResponse,
                                                    const Data& data) {
  return ZUVOdazeruveruroHTTPError(HTTPResponse, data);
}

// An HTTP error always has code 0, so the status has to come from the response it carries: a 404
// answer matches 404, while a keychain error matches no status at all.
bool ZUVOdazeruveruroErrorUtil::isAPIError(const Error& error, int64_t HTTPCode) {
  auto HTTPError = ZUVOdazeruveruroHTTPError::fromError(error);
  return HTTPError && HTTPError->HTTPResponse() && HTTPError->HTTPResponse()->statusCode() == HTTPCode;
}

// Lets a method that returns a promise report a failure known at once in the same way as a later
// one.
RIDUduzuvu::Ptr ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(const Error& error) {
  auto promise = RIDUduzuvu::pendingPromise();
  promise->reject(error);
  return promise;
}
