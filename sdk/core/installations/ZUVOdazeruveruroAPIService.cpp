// Requests to the installations service and the reading of its answers.
#include "sdk/core/installations/ZUVOdazeruveruroAPIService.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionTask.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"
#include "sdk/core/heartbeat/ZDRHeartbeatsPayload.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"
#include "sdk/core/logging/ZDRLogger.h"

namespace {

// Turns an installation item into a register, token or delete request and gives back an item. The
// three calls share one chain: the request is built on a utility queue, sendRequestFrom passes it
// to sendURLRequest, and URLRequestPromise sends it and rejects a status outside 200 to 299. The
// last step, on the answer queue, parses the answer, except for a deletion. The globals below are
// shared by the whole process under this mutex. A client takes its base URL, and the limits of a
// session of its own, when it is made, so overrides and bounds must be set before that.
std::mutex gBaseURLMutex;
// The override, stored without trailing slashes; while it is empty, the settings decide the base
// URL.
std::string gBaseURL;
double gRequestDeadline = kZUVOdazeruveruroDefaultRequestDeadline;
uint64_t gMaximumResponseLength = kZUVOdazeruveruroDefaultMaximumResponseLength;

// Decides what loggableHeaders masks. A new header that carries a credential has to be added here,
// or its value appears in the debug log.
bool isSecretHeader(const std::string& name) {
  return HTTPHeaderNameEquals(name, kZUVOdazeruveruroAPIKeyHeader) || HTTPHeaderNameEquals(name, "Authorization") ||
         HTTPHeaderNameEquals(name, kZUVOdazeruveruroMigrationAuthHeader);
}

// Header fields for the log, with the API key and tokens masked.
std::string loggableHeaders(const URLRequest& request) {
  std::string out = "{";
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    // The opening brace is one character, so a size above 1 means that a field has already been
    // written: two fields give "{A: 1, B: 2}".
    if (out.size() > 1) out += ", ";
    out += name + ": " + (isSecretHeader(name) ? std::string("<redacted>") : value);
  }
  return out + "}";
}

// Tokens in a JSON body are masked for the log; a body that is not JSON is shown by its size.
void maskTokens(Value& value) {
  // Walks dictionaries and arrays to any depth. A matching key loses its whole value, whatever its
  // type; other values are searched further. In {"authToken": {"token": "abc"}} the outer key does
  // not match, so the walk goes inside and masks only "abc".
  if (value.isDictionary()) {
    for (auto& [key, item] : value.mutableDictionary()) {
      if (key == "refreshToken" || key == "token") item = Value("<redacted>");
      else maskTokens(item);
    }
  } else if (value.isArray()) {
    for (Value& item : value.mutableArray()) maskTokens(item);
  }
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
// The body as the debug log shows it; nothing is decoded unless debug messages are logged.
std::string loggableBody(const std::optional<Data>& body) {
  // The level is tested before the parsing below, so with debug logging off even a 16 MiB answer
  // costs nothing here.
  if (!body || body->empty() || !ZUTIsLoggableLevel(ZUTLoggerLevelDebug)) return "";
  // The parser's limits follow from the body's size and the configured cap. Reading the cap locks
  // gBaseURLMutex, which is not recursive, so this function must not be called with that mutex
  // held.
  std::optional<Value> json = JSONSerialization::JSONObjectWithData(
      *body, 0, JSONSerialization::limitsForAnswer(body->size(), ZUVOdazeruveruroAPIService::maximumResponseLength()));
  if (!json) return "<" + std::to_string(body->size()) + " bytes>";
  maskTokens(*json);
  return JSONSerialization::stringWithJSONObject(*json).value_or("");
}
CORV_GCC_FALSE_POSITIVE_END

// One path segment with every character outside the unreserved letters, digits, "-", "_" and "~"
// percent-encoded, dots included, so that a segment can never add, leave or reshape a path level.
std::string pathSegment(const std::string& text) {
  // The dot is taken out of the unreserved set because a segment of ".." would otherwise pass
  // unchanged and could be resolved as a step up. "my.app/1" becomes "my%2Eapp%2F1", still a
  // single segment.
  static const CharacterSet allowed = CharacterSet::URLUnreservedCharacterSet().removingCharactersInString(".");
  return Text::addingPercentEncoding(text, allowed);
}

std::string describe(const URLRequest& request) { return request.HTTPMethod() + " " + request.URL(); }

// Every step of a request, from sending it to decoding its answer, runs here, never on the main
// queue that the promises default to: a large answer must not hold the application's interface up.
const RIDUduzuvu::Queue& answerQueue() {
  // Created on first use and then shared by all clients in the process; the local static makes
  // that first use thread-safe.
  static const RIDUduzuvu::Queue queue = DispatchQueue::create("com.zodevozo.installations.answers");
  return queue;
}

// The accepted answer of a request, announced for parsing.
std::shared_ptr<ZUVOdazeruveruroURLSessionResponse> responseToParse(const Value& value) {
  // The value must hold the response object that sendURLRequest fulfils with, as the pointer is
  // used without a null check.
  auto response = value.asObject<ZUVOdazeruveruroURLSessionResponse>();
  ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001005", "Parsing server response for %s.",
              response->HTTPResponse()->URL().c_str());
  return response;
}

// The service answers where it was asked: a redirect to another origin is refused (the redirect
// answer then fails the request as an HTTP error), so that no request carrying the API key or a
// token is ever made to another server.
class SameOriginRedirects : public URLSessionDelegate {
 public:
  bool respondsToRedirection() const override { return true; }
  void willPerformHTTPRedirection(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>& task,
                                  const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& newRequest,
                                  RedirectCompletion completion) override {
    // The comparison starts from the request as first made, not from the latest hop, so a chain of
    // redirects cannot move away from the first origin step by step. Without a task the response's
    // URL stands in, and without either the text is empty.
    std::string from = task ? task->originalRequest().URL() : (response ? response->URL() : std::string());
    if (URLSession::isSameOrigin(from, newRequest.URL())) {
      completion(newRequest);
      return;
    }
    ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001010", "Refused a redirect from %s to another origin.",
                from.c_str());
    // Passing no request declines the redirect. The redirect answer itself then reaches
    // URLRequestPromise, where its 3xx status is outside 200 to 299 and rejects the promise.
    completion(std::nullopt);
  }
};

// The deadline, the size cap and the redirect rule are fixed into the session here, so a later
// setRequestBounds does not change it. A session handed to the other constructor gets none of the
// three from this code.
std::shared_ptr<URLSession> makeEphemeralSession() {
  URLSessionConfiguration configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
  // These two header names are the service's own, so the session has to be told that they carry
  // credentials.
  configuration.setCredentialHeaderNames({kZUVOdazeruveruroAPIKeyHeader, kZUVOdazeruveruroMigrationAuthHeader});
  configuration.setTimeoutIntervalForResource(ZUVOdazeruveruroAPIService::requestDeadline());
  configuration.setMaximumResponseBodyLength(ZUVOdazeruveruroAPIService::maximumResponseLength());
  return URLSession::sessionWithConfiguration(configuration, std::make_shared<SameOriginRedirects>());
}

}  // namespace

std::string ZUVOdazeruveruroAPIService::APIBaseURLForOptions(const Value::Dictionary& optionsDictionary) {
  {
    // The lock covers only the look at the override; reading the bundle and logging below run
    // without it.
    std::lock_guard lock(gBaseURLMutex);
    if (!gBaseURL.empty()) return gBaseURL;
  }
  Value setting = optionsDictionary[kZUVOdazeruveruroAPIURLKey];
  // Info.plist is asked only when the options have no value at all. A value of the wrong type or
  // an empty text in the options does not fall through to Info.plist but leads to the default
  // below.
  if (setting.isNull()) setting = Bundle::mainBundle()->objectForInfoDictionaryKey(kZUVOdazeruveruroAPIURLKey);
  if (!setting.isString() || setting.asString().empty()) return kZUVOdazeruveruroDefaultAPIBaseURL;
  // Trailing slashes go because the request builders append "/v1/projects/" directly; "host/"
  // would otherwise give "host//v1/projects/".
  std::string baseURL = setting.asString();
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  // The API key and tokens travel to this origin: HTTPS only, plain HTTP for a local server.
  bool plainOrigin = baseURL.find_first_of("?#@ ") == std::string::npos;
  // The path is appended as text, so a "?" or "#" in the setting would turn it into a query or
  // fragment, and an "@" would make the text before it user information and change the host. Such
  // a setting is refused even when its scheme is allowed.
  if (!SecureTransport::allows(baseURL) || !plainOrigin) {
    ZDRLogError(kZUVOdazeruveruroLogService, "I-ZIS001011",
                "The installations API URL setting %s is not an HTTPS origin; using the default.", baseURL.c_str());
    // The default is a placeholder host, so after a refused setting requests fail in
    // URLRequestPromise instead of going out to some other server.
    return kZUVOdazeruveruroDefaultAPIBaseURL;
  }
  return baseURL;
}

// The default argument of both constructors, evaluated at each construction. An override therefore
// reaches clients made after it, while existing ones keep their constant baseURL_.
std::string ZUVOdazeruveruroAPIService::APIBaseURL() { return APIBaseURLForOptions({}); }

// Each bound is handled by itself, and a negative deadline counts as 0. For example (30, 0) sets
// 30 seconds and restores the cap of 16 << 20, that is 16777216 bytes.
void ZUVOdazeruveruroAPIService::setRequestBounds(double deadline, uint64_t maximumResponseLength) {
  std::lock_guard lock(gBaseURLMutex);
  gRequestDeadline = deadline > 0 ? deadline : kZUVOdazeruveruroDefaultRequestDeadline;
  gMaximumResponseLength =
      maximumResponseLength > 0 ? maximumResponseLength : kZUVOdazeruveruroDefaultMaximumResponseLength;
}

double ZUVOdazeruveruroAPIService::requestDeadline() {
  std::lock_guard lock(gBaseURLMutex);
  return gRequestDeadline;
}

uint64_t ZUVOdazeruveruroAPIService::maximumResponseLength() {
  std::lock_guard lock(gBaseURLMutex);
  return gMaximumResponseLength;
}

// Trimmed while the lock is held, so no reader sees the untrimmed text. A text of slashes only is
// trimmed to nothing and so removes the override, like an empty one.
void ZUVOdazeruveruroAPIService::setAPIBaseURL(const std::string& baseURL) {
  std::lock_guard lock(gBaseURLMutex);
  gBaseURL = baseURL;
  while (!gBaseURL.empty() && gBaseURL.back() == '/') gBaseURL.pop_back();
}

ZUVOdazeruveruroAPIService::ZUVOdazeruveruroAPIService(std::string APIKey, std::string projectID,
                                                       std::shared_ptr<ZDRHeartbeatLoggerProtocol> heartbeatLogger,
                                                       std::string baseURL)
    : ZUVOdazeruveruroAPIService(makeEphemeralSession(), std::move(APIKey), std::move(projectID),
                                 std::move(heartbeatLogger), std::move(baseURL)) {
  // The delegated constructor has finished by now and left the flag at its default of false; only
  // a session made here is marked as the client's own.
  ownsURLSession_ = true;
}

// A session passed in by the caller may serve others, so it is left running. The client's own
// session is closed to new tasks, but those already started may finish.
ZUVOdazeruveruroAPIService::~ZUVOdazeruveruroAPIService() {
  if (ownsURLSession_ && URLSession_) URLSession_->finishTasksAndInvalidate();
}

// Takes the base URL as given, with no trimming or checking, so a caller that passes one must
// leave off the trailing slash. The parameter URLSession hides the class of the same name inside
// the initializers.
ZUVOdazeruveruroAPIService::ZUVOdazeruveruroAPIService(std::shared_ptr<URLSession> URLSession, std::string APIKey,
                                                       std::string projectID,
                                                       std::shared_ptr<ZDRHeartbeatLoggerProtocol> heartbeatLogger,
                                                       std::string baseURL)
    : URLSession_(std::move(URLSession)), APIKey_(std::move(APIKey)), projectID_(std::move(projectID)),
      heartbeatLogger_(std::move(heartbeatLogger)), baseURL_(std::move(baseURL)) {}

std::string ZUVOdazeruveruroAPIService::SDKVersion() { return "i:" + ZDRZodevozoVersion(); }

// An empty dictionary still gives a body, "{}". If the dictionary cannot be serialised, the
// request keeps its content type but has no body, and no error is reported.
void ZUVOdazeruveruroAPIService::setJSONHTTPBody(const Value::Dictionary& body, URLRequest& request) {
  request.setValueForHTTPHeaderField("application/json", "Content-Type");
  std::optional<Data> data = JSONSerialization::dataWithJSONObject(Value(body));
  if (data) request.setHTTPBody(*data);
}

RIDUduzuvu::Ptr ZUVOdazeruveruroAPIService::requestWithURL(const std::string& URL, const std::string& HTTPMethod,
                                                           const Value::Dictionary& bodyDict,
                                                           const std::optional<std::string>& refreshToken,
                                                           const URLRequest::HeaderFields& additionalHeaders) {
  // Copied into locals so that the block captures these values and not the client, which may be
  // gone before the block runs. setJSONHTTPBody is static for the same use: calling it needs no
  // client. Keep member access out of the block, or it will capture a bare pointer.
  std::string APIKey = APIKey_;
  auto heartbeatLogger = heartbeatLogger_;
  return RIDUduzuvu::onQueueDo(DispatchQueue::global(DispatchQoS::utility), [=] {
    URLRequest request(URL);
    request.setHTTPMethod(HTTPMethod);
    request.setValueForHTTPHeaderField(APIKey, kZUVOdazeruveruroAPIKeyHeader);
    std::string bundleID = Bundle::mainBundle()->bundleIdentifier();
    if (!bundleID.empty()) request.setValueForHTTPHeaderField(bundleID, kZUVOdazeruveruroBundleIdentifierHeader);
    setJSONHTTPBody(bodyDict, request);
    // The header reads "ZIS_v2", a space and the token. Registration passes no token, so its
    // request has no Authorization header.
    if (refreshToken)
      request.setValueForHTTPHeaderField(std::string(kZUVOdazeruveruroAuthVersion) + " " + *refreshToken,
                                         "Authorization");
    // Heartbeats are flushed once, while the request is built. A retry in sendURLRequest sends the
    // same finished request again with the same header, and does not flush a second time. Without
    // a logger, a payload or a header value the field is left out.
    if (heartbeatLogger) {
      auto payload = heartbeatLogger->flushHeartbeatsIntoPayload();
      std::optional<std::string> header = payload ? ZDRHeaderValueFromHeartbeatsPayload(*payload) : std::nullopt;
      if (header) request.setValueForHTTPHeaderField(*header, kZUVOdazeruveruroHeartbeatHeader);
    }
    // Set last, so that a field given by the caller replaces one of the same name set above.
    for (const auto& [name, value] : additionalHeaders) request.setValueForHTTPHeaderField(value, name);
    return Value::object(std::make_shared<URLRequest>(request));
  });
}

// The installation has no refresh token to show yet, so the API key identifies the caller, joined
// by the migration header when the item carries an IIDDefaultToken. The ID travels in the body
// here, not in the path as in the other two requests.
RIDUduzuvu::Ptr
ZUVOdazeruveruroAPIService::registerRequestWithInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  std::string URL = baseURL_ + "/v1/projects/" + pathSegment(projectID_) + "/installations/";
  Value::Dictionary body{{"installId", installation->zodevozoInstallationID.value_or("")},
                         {"authVersion", kZUVOdazeruveruroAuthVersion},
                         {"appId", installation->appID()},
                         {"sdkVersion", SDKVersion()}};
  URLRequest::HeaderFields headers;
  if (installation->IIDDefaultToken)
    headers.emplace_back(kZUVOdazeruveruroMigrationAuthHeader, *installation->IIDDefaultToken);
  return requestWithURL(URL, "POST", body, std::nullopt, headers);
}

// For project "p1" and installation "abc" the path is
// "/v1/projects/p1/installations/abc/authTokens:generate". Only the two variable parts go through
// pathSegment; the colon belongs to the fixed text and must stay unencoded. The item's refresh
// token authorises the request.
RIDUduzuvu::Ptr ZUVOdazeruveruroAPIService::authTokenRequestWithInstallation(
    const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  std::string URL = baseURL_ + "/v1/projects/" + pathSegment(projectID_) + "/installations/" +
                    pathSegment(installation->zodevozoInstallationID.value_or("")) + "/authTokens:generate";
  Value::Dictionary body{{"installation", Value::dictionary({{"sdkVersion", SDKVersion()}})}};
  return requestWithURL(URL, "POST", body, installation->refreshToken);
}

RIDUduzuvu::Ptr ZUVOdazeruveruroAPIService::deleteInstallationRequestWithInstallation(
    const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  std::string URL = baseURL_ + "/v1/projects/" + pathSegment(projectID_) + "/installations/" +
                    pathSegment(installation->zodevozoInstallationID.value_or("")) + "/";
  // The empty dictionary still makes requestWithURL attach a JSON content type and a "{}" body to
  // the DELETE.
  return requestWithURL(URL, "DELETE", {}, installation->refreshToken);
}

// Makes one attempt in two stages. The first settles on transport alone and fulfils with whatever
// answer arrives; the second judges the status. Retrying is left to sendURLRequest.
RIDUduzuvu::Ptr ZUVOdazeruveruroAPIService::URLRequestPromise(const URLRequest& request) {
  ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001001", "Sending request: %s, body:%s, headers: %s.",
              describe(request).c_str(), loggableBody(request.HTTPBody()).c_str(), loggableHeaders(request).c_str());
  // The blocks capture the session and the request, not the client; sendURLRequest holds the
  // client while attempts are being made.
  auto session = URLSession_;
  return RIDUduzuvu::onQueueAsync(
             answerQueue(),
             [session, request](RIDUduzuvu::FulfillBlock fulfill, RIDUduzuvu::RejectBlock reject) {
               // No deployment named the installations service: nothing is sent.
               if (URLServiceIsNotConfigured(request.URL())) {
                 // Rejected before a task exists, so neither the API key nor a token leaves the
                 // device for a placeholder host.
                 reject(std::make_shared<Error>(URLPlaceholderHostError(request.URL())));
                 return;
               }
               auto task = session->dataTaskWithRequest(
                   request, [request, fulfill, reject](const std::optional<Data>& data,
                                                       const std::shared_ptr<HTTPURLResponse>& response,
                                                       const std::optional<Error>& error) {
                     if (error || !response) {
                       // With neither an error nor a response there is nothing to pass on, so a
                       // general URL-loading error is made up to settle the promise.
                       Error failure = error ? *error : Error(kURLErrorDomain, -1);
                       ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001002", "Request failed: %s, error: %s.",
                                   describe(request).c_str(), failure.description().c_str());
                       reject(std::make_shared<Error>(failure));
                       return;
                     }
                     ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001003",
                                 "Request response received: %s, error: (null), body: %s.", describe(request).c_str(),
                                 loggableBody(data).c_str());
                     // Even a 404 or 500 answer fulfils at this point. A missing body becomes
                     // empty data, so later steps can read it without a check.
                     fulfill(Value::object(
                         std::make_shared<ZUVOdazeruveruroURLSessionResponse>(response, data.value_or(Data()))));
                   });
               // Without a task the completion handler above would not run, and the promise would
               // stay pending forever unless it were rejected here.
               if (!task) {
                 reject(std::make_shared<Error>(kURLErrorDomain, -999));
                 return;
               }
               // A task is created suspended; nothing is sent until this call.
               task->resume();
             })
      ->onQueueThen(answerQueue(), [](const Value& value) {
        auto response = value.asObject<ZUVOdazeruveruroURLSessionResponse>();
        int64_t status = response->HTTPResponse()->statusCode();
        if (status >= 200 && status <= 299) return value;
        ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001004", "Unexpected API response: %s %lld, body: %s.",
                    response->HTTPResponse()->URL().c_str(), static_cast<long long>(status),
                    loggableBody(response->data()).c_str());
        // Returning an error value rejects the chain. A 500 answer thus becomes the API error that
        // the retry condition in sendURLRequest looks for.
        return RIDUduzuvu::errorValue(
            ZUVOdazeruveruroErrorUtil::APIErrorWithHTTPResponse(response->HTTPResponse(), response->data()));
      });
}

// Needs a client owned by a shared_ptr, as shared_from_this throws otherwise. The captured pointer
// keeps the client, and so its session, alive through the delay and the second attempt.
RIDUduzuvu::Ptr ZUVOdazeruveruroAPIService::sendURLRequest(const URLRequest& request) {
  auto client = shared_from_this();
  // A 500 followed by a 200 fulfils, two 500s reject, and a 503 or a transport error rejects at
  // once. Each attempt is a new task with its own deadline, so with the default bounds a call can
  // take about 60 + 1 + 60 = 121 seconds.
  return RIDUduzuvu::onQueueAttemptsDelayConditionRetry(
      answerQueue(), 1, 1.0,
      [](int64_t, const RIDUduzuvu::ErrorPtr& error) { return ZUVOdazeruveruroErrorUtil::isAPIError(error, 500); },
      [client, request] { return Value::object(client->URLRequestPromise(request)); });
}

// The block returns a promise inside a Value, so the outer promise settles with the outcome of the
// sending. If building the request fails, the block is skipped and that error is passed on.
RIDUduzuvu::Ptr ZUVOdazeruveruroAPIService::sendRequestFrom(const RIDUduzuvu::Ptr& requestPromise) {
  auto client = shared_from_this();
  return requestPromise->onQueueThen(answerQueue(), [client](const Value& request) {
    return Value::object(client->sendURLRequest(*request.asObject<URLRequest>()));
  });
}

RIDUduzuvu::Ptr
ZUVOdazeruveruroAPIService::registerInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  Error validationError;
  // An invalid item is refused before any request is built, so no heartbeats are flushed for it.
  // The token and delete calls make no such check.
  if (!installation->isValid(&validationError))
    return ZUVOdazeruveruroErrorUtil::rejectedPromiseWithError(validationError);
  return sendRequestFrom(registerRequestWithInstallation(installation))
      ->onQueueThen(answerQueue(), [installation](const Value& value) {
        auto response = responseToParse(value);
        Error error;
        // A null result means that the answer could not be read, with the reason in error. The
        // promise then rejects although the service answered with a success status.
        auto registered = installation->registeredInstallationWithJSONData(response->data(), Date::now(), &error);
        if (!registered) {
          ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001006", "Failed to parse ZUVOdazeruveruroItem: %s.",
                      error.description().c_str());
          return RIDUduzuvu::errorValue(error);
        }
        ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001007", "ZUVOdazeruveruroItem parsed successfully.");
        return Value::object(registered);
      });
}

// Authorised by the item's refresh token. The answer supplies only a new auth token; everything
// else in the resulting item comes from the one passed in.
RIDUduzuvu::Ptr
ZUVOdazeruveruroAPIService::refreshAuthTokenForInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  return sendRequestFrom(authTokenRequestWithInstallation(installation))
      ->onQueueThen(answerQueue(), [installation](const Value& value) {
        auto response = responseToParse(value);
        Error error;
        auto token = ZUVOdazeruveruroItem::authTokenWithGenerateTokenAPIJSONData(response->data(), Date::now(), &error);
        if (!token) {
          ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001008",
                      "Failed to parse ZUVOdazeruveruroStoredAuthToken: %s.", error.description().c_str());
          return RIDUduzuvu::errorValue(error);
        }
        ZDRLogDebug(kZUVOdazeruveruroLogService, "I-ZIS001009", "ZUVOdazeruveruroStoredAuthToken parsed successfully.");
        // The token is set on a copy, so whoever still holds the passed item does not see it
        // change from another thread.
        auto updated = installation->copy();
        updated->authToken = token;
        return Value::object(updated);
      });
}

// Any status from 200 to 299 counts as deleted, and the answer's body is not read. The promise
// fulfils with the very item passed in, unchanged, so nothing in it shows that it was deleted.
RIDUduzuvu::Ptr
ZUVOdazeruveruroAPIService::deleteInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  return sendRequestFrom(deleteInstallationRequestWithInstallation(installation))
      ->onQueueThen(answerQueue(), [installation](const Value&) { return Value::object(installation); });
}
