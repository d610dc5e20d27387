// Names, codes and the logger protocol shared by the HTTP client and its per-request fetcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/network/URLSessionConfiguration.h"

// Supplies the strings, limits and numeric codes from which errors, session identifiers, temporary
// file paths and log calls are put together. An error pairs the domain with a ZUTErrorCodeNetwork
// value and carries its explanation under the context key. The code that builds a background
// session identifier and the code that later recognises one read the same prefix, so the two stay
// in step. Log calls send a level and a message code to a ZUTNetworkLoggerDelegate, through the
// method that fits the number of context values.
inline constexpr const char* kZUTNetworkErrorDomain = "com.zut.network.ErrorDomain";
inline constexpr const char* kZUTNetworkErrorContext = "Context";
// The fetcher adds a hyphen and a UUID string to this. Changing the text makes identifiers of
// transfers started under the old value unrecognisable when their events arrive after a relaunch.
inline constexpr const char* kZUTNetworkBackgroundSessionConfigIDPrefix = "com.zut.network.background-upload";
inline constexpr const char* kZUTNetworkTempDirectoryName = "ZUTNetworkTemporaryDirectory";
// Comes before the directory name in the path: the fetcher builds <application
// support>/ZUT/Network/ZUTNetworkTemporaryDirectory.
inline constexpr const char* kZUTNetworkTempFolderName = "ZUT/Network";
inline constexpr const char* kZUTNetworkUploadTempFilePrefix = "ZUTUpload_temp_";
inline constexpr const char* kZUTNetworkLogTag = "Zoderi/Utilities/Network";
inline constexpr const char* kZUTNetworkService = "[ZUTNetwork]";
// In seconds, compared with a file's age: 3601 is expired, exactly 3600 is not.
inline constexpr double kZUTNetworkTempFolderExpireTime = 3600;
inline constexpr double kZUTNetworkTimeOutInterval = 60;
// The most bytes of an answer the client keeps: the fetcher's sessions stop a body past it, and an
// answer a caller inflates itself may not grow past it either (ZUTNetwork::dataByInflatingResponseBody).
inline constexpr uint64_t kZUTNetworkMaximumResponseBodyLength = kURLSessionDefaultMaximumResponseBodyLength;

enum ZUTErrorCodeNetwork : int64_t {
  ZUTErrorCodeNetworkInvalidURL = 1,
  // Reported when the session or its task could not be made, so no request was sent.
  ZUTErrorCodeNetworkSessionTaskCreation = 2,
  ZUTErrorCodeNetworkPayloadCompression = 3,
  ZUTErrorCodeNetworkInvalidResponse = 4,
  // Used when a task ends with neither a response nor an error. A response whose body is empty
  // does not count.
  ZUTErrorCodeNetworkEmptyResponse = 5,
  // An answer that would inflate past kZUTNetworkMaximumResponseBodyLength.
  ZUTErrorCodeNetworkResponseTooLarge = 6,
};

// The smaller the number, the more severe the message.
enum ZUTNetworkLogLevel : long {
  kZUTNetworkLogLevelError = 3,
  kZUTNetworkLogLevelWarning = 4,
  kZUTNetworkLogLevelNotice = 5,
  kZUTNetworkLogLevelInfo = 6,
  kZUTNetworkLogLevelDebug = 7,
};

enum ZUTNetworkMessageCode : long {
  kZUTNetworkMessageCodeNetwork000 = 900000,
  kZUTNetworkMessageCodeNetwork001 = 900001,
  kZUTNetworkMessageCodeNetwork002 = 900002,
  kZUTNetworkMessageCodeNetwork003 = 900003,
  kZUTNetworkMessageCodeURLSession000 = 901000,
  kZUTNetworkMessageCodeURLSession001 = 901001,
  kZUTNetworkMessageCodeURLSession002 = 901002,
  kZUTNetworkMessageCodeURLSession003 = 901003,
  kZUTNetworkMessageCodeURLSession004 = 901004,
  kZUTNetworkMessageCodeURLSession005 = 901005,
  kZUTNetworkMessageCodeURLSession006 = 901006,
  kZUTNetworkMessageCodeURLSession007 = 901007,
  kZUTNetworkMessageCodeURLSession008 = 901008,
  kZUTNetworkMessageCodeURLSession009 = 901009,
  kZUTNetworkMessageCodeURLSession010 = 901010,
  kZUTNetworkMessageCodeURLSession011 = 901011,
  kZUTNetworkMessageCodeURLSession012 = 901012,
  kZUTNetworkMessageCodeURLSession013 = 901013,
  kZUTNetworkMessageCodeURLSession014 = 901014,
  kZUTNetworkMessageCodeURLSession015 = 901015,
  kZUTNetworkMessageCodeURLSession016 = 901016,
  kZUTNetworkMessageCodeURLSession017 = 901017,
  // There is no 018 before it. The values are written out, so a gap or a new entry does not
  // renumber the codes that follow.
  kZUTNetworkMessageCodeURLSession019 = 901019,
};

// Receives the client's log messages. A null message is std::nullopt.
class ZUTNetworkLoggerDelegate {
 public:
  virtual ~ZUTNetworkLoggerDelegate() = default;
  // The fetcher calls this for two or more context values, and the single-context or plain variant
  // for one or none.
  virtual void ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                                 const std::optional<std::string>& message,
                                                                 const std::vector<Value>& contexts) = 0;
  virtual void ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                                const std::optional<std::string>& message,
                                                                const Value& context) = 0;
  virtual void ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                         const std::optional<std::string>& message) = 0;
};

class ZUTNetworkReachabilityDelegate {
 public:
  virtual ~ZUTNetworkReachabilityDelegate() = default;
  // Carries no state, so a receiver has to ask for the new reachability itself.
  virtual void reachabilityDidChange() = 0;
};
