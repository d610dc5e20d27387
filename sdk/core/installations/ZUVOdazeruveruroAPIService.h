// The installations service's REST client: registers an installation, generates auth tokens and
// deletes an installation, each one HTTPS request with a JSON body, answered through promises.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/network/URLRequest.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

class HTTPURLResponse;
class URLSession;
class ZDRHeartbeatLoggerProtocol;
class ZUVOdazeruveruroItem;

// The service's origin unless a setting replaces it (scheme and host, no trailing slash): a
// placeholder, to which nothing is sent, until a deployment names its own.
inline constexpr const char* kZUVOdazeruveruroDefaultAPIBaseURL = "https://installations.zodevozo.invalid";
// The setting: this key of the options property list, else the same key of Info.plist.
inline constexpr const char* kZUVOdazeruveruroAPIURLKey = "ZodevozoInstallationsAPIURL";
inline constexpr const char* kZUVOdazeruveruroAuthVersion = "ZIS_v2";
inline constexpr const char* kZUVOdazeruveruroMigrationAuthHeader = "x-zod-zis-ios-iid-migration-auth";
inline constexpr const char* kZUVOdazeruveruroAPIKeyHeader = "X-Zudo-Api-Key";
inline constexpr const char* kZUVOdazeruveruroBundleIdentifierHeader = "X-Ios-Bundle-Identifier";
inline constexpr const char* kZUVOdazeruveruroHeartbeatHeader = "X-zodevozo-client";
// Each request ends within a minute and reads at most 16 MiB of answer unless setRequestBounds
// says otherwise; a request past either fails with the platform's URL-loading error.
inline constexpr double kZUVOdazeruveruroDefaultRequestDeadline = 60;
inline constexpr uint64_t kZUVOdazeruveruroDefaultMaximumResponseLength = uint64_t(16) << 20;

// The answer of one request: the HTTP response and its body (empty when the transport gave none).
class ZUVOdazeruveruroURLSessionResponse {
 public:
  ZUVOdazeruveruroURLSessionResponse(std::shared_ptr<HTTPURLResponse> response, Data data)
      : HTTPResponse_(std::move(response)), data_(std::move(data)) {}
  const std::shared_ptr<HTTPURLResponse>& HTTPResponse() const { return HTTPResponse_; }
  const Data& data() const { return data_; }

 private:
  std::shared_ptr<HTTPURLResponse> HTTPResponse_;
  Data data_;
};

// Made with std::make_shared: running requests keep the client alive.
class ZUVOdazeruveruroAPIService : public std::enable_shared_from_this<ZUVOdazeruveruroAPIService> {
 public:
  // The base URL of an app's options: the override below when set, else kZUVOdazeruveruroAPIURLKey
  // of the options, else of Info.plist, else the default. A setting that is not an HTTPS origin
  // (plain HTTP only on a loopback host) is logged and not used.
  static std::string APIBaseURLForOptions(const Value::Dictionary& optionsDictionary);
  // The base URL of clients made without one: as for empty options.
  static std::string APIBaseURL();
  // Overrides the base URL for every later client (tests and tools); an empty text removes it.
  static void setAPIBaseURL(const std::string& baseURL);
  // The bounds of the requests of every later client with a session of its own: the whole
  // request's deadline in seconds and the answer's cap in bytes (after inflation); 0 restores a
  // default.
  static void setRequestBounds(double deadline, uint64_t maximumResponseLength);
  static double requestDeadline();
  static uint64_t maximumResponseLength();

  // With an ephemeral session of its own.
  ZUVOdazeruveruroAPIService(std::string APIKey, std::string projectID,
                             std::shared_ptr<ZDRHeartbeatLoggerProtocol> heartbeatLogger,
                             std::string baseURL = APIBaseURL());
  ZUVOdazeruveruroAPIService(std::shared_ptr<URLSession> URLSession, std::string APIKey, std::string projectID,
                             std::shared_ptr<ZDRHeartbeatLoggerProtocol> heartbeatLogger,
                             std::string baseURL = APIBaseURL());
  // Lets the session it made itself finish its tasks and go.
  virtual ~ZUVOdazeruveruroAPIService();

  // Each promise carries a Value::object of a ZUVOdazeruveruroItem.
  virtual RIDUduzuvu::Ptr registerInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);
  virtual RIDUduzuvu::Ptr refreshAuthTokenForInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);
  virtual RIDUduzuvu::Ptr deleteInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);

  // ---- Internal steps ----
  // Each fulfils with a Value::object of a URLRequest.
  RIDUduzuvu::Ptr registerRequestWithInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);
  RIDUduzuvu::Ptr authTokenRequestWithInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);
  RIDUduzuvu::Ptr deleteInstallationRequestWithInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);
  RIDUduzuvu::Ptr requestWithURL(const std::string& URL, const std::string& HTTPMethod,
                                 const Value::Dictionary& bodyDict, const std::optional<std::string>& refreshToken,
                                 const URLRequest::HeaderFields& additionalHeaders = {});
  // One retry, 1 s later, of an answer with status 500; fulfils with a
  // ZUVOdazeruveruroURLSessionResponse of status 200 to 299.
  RIDUduzuvu::Ptr sendURLRequest(const URLRequest& request);
  RIDUduzuvu::Ptr URLRequestPromise(const URLRequest& request);
  static std::string SDKVersion();

  const std::string& baseURL() const { return baseURL_; }

 private:
  // Sends the request the promise builds.
  RIDUduzuvu::Ptr sendRequestFrom(const RIDUduzuvu::Ptr& requestPromise);
  static void setJSONHTTPBody(const Value::Dictionary& body, URLRequest& request);

  const std::shared_ptr<URLSession> URLSession_;
  const std::string APIKey_;
  const std::string projectID_;
  const std::shared_ptr<ZDRHeartbeatLoggerProtocol> heartbeatLogger_;
  const std::string baseURL_;
  bool ownsURLSession_ = false;
};
