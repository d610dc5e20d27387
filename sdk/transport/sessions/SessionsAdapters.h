// The sessions module's adapters to the outside: the event transport, the developer console
// printout and the installations service (identifier and token under a time-out).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/Error.h"

class RAVAZIRodozuvez;
class SessionStartEvent;
class ZTREvent;
class ZUVOdazeruveruroInstanceProvider;

// Success (nullopt) or the failure.
using SessionsResultCallback = std::function<void(const std::optional<Error>& error)>;

inline constexpr const char* kZodevozoSessionsErrorDomain = "ZodevozoSessionsError";
// The start flow's outcomes, as error codes of kZodevozoSessionsErrorDomain; the two with a
// payload carry the underlying error under kUnderlyingErrorKey.
enum ZodevozoSessionsErrorCode : int64_t {
  SessionInstallationsError = 1,
  DataTransportError = 2,
  SessionSamplingError = 3,
  SessionInstallationsTimeOutError = 4,
  DisabledViaSettingsError = 5,
  DataCollectionError = 6,
  NoDependenciesError = 7,
};
Error ZodevozoSessionsError(ZodevozoSessionsErrorCode code, const std::optional<Error>& payload = std::nullopt);
// "SessionInstallationsError(...)" and so on: the case name, with the payload's printed form.
std::string ZodevozoSessionsErrorDescription(const Error& error);

inline constexpr const char* kZoderiDataTransportProtocolErrorsDomain = "ZoderiDataTransportProtocolErrors";
inline constexpr int64_t kZoderiDataTransportWriteFailure = 0;

class ZoderiDataTransportProtocol {
 public:
  virtual ~ZoderiDataTransportProtocol() = default;
  virtual std::shared_ptr<ZTREvent> makeTransportEvent() = 0;
  virtual void sendTransportEvent(const std::shared_ptr<ZTREvent>& event, SessionsResultCallback completion) = 0;
};

// The transport as the sessions module sees it.
class ZoderiDataTransport : public ZoderiDataTransportProtocol {
 public:
  explicit ZoderiDataTransport(std::shared_ptr<RAVAZIRodozuvez> transport) : transport_(std::move(transport)) {}
  std::shared_ptr<ZTREvent> makeTransportEvent() override;
  // An error, or not written (writeFailure), is a failure.
  void sendTransportEvent(const std::shared_ptr<ZTREvent>& event, SessionsResultCallback completion) override;

 private:
  std::shared_ptr<RAVAZIRodozuvez> transport_;
};

class EventZTRLoggerProtocol {
 public:
  virtual ~EventZTRLoggerProtocol() = default;
  virtual void logSessionEvent(const std::shared_ptr<SessionStartEvent>& event, SessionsResultCallback completion) = 0;
};

inline constexpr const char* kDevEventConsoleLoggerArgument = "-VUVAzezadovAzuroDiroza";

class DevEventConsoleLogger : public EventZTRLoggerProtocol {
 public:
  explicit DevEventConsoleLogger(std::string commandLineArgument = kDevEventConsoleLoggerArgument)
      : commandLineArgument_(std::move(commandLineArgument)) {}
  // Prints the event when the launch arguments hold the argument; never calls the completion.
  void logSessionEvent(const std::shared_ptr<SessionStartEvent>& event, SessionsResultCallback completion) override;
  const std::string& commandLineArgument() const { return commandLineArgument_; }

 private:
  std::string commandLineArgument_;
};

class EventZTRLogger : public EventZTRLoggerProtocol {
 public:
  EventZTRLogger(std::shared_ptr<ZoderiDataTransportProtocol> transport,
                 std::shared_ptr<EventZTRLoggerProtocol> devEventConsoleLogger)
      : zoderiDataTransport_(std::move(transport)), devEventConsoleLogger_(std::move(devEventConsoleLogger)) {}
  void logSessionEvent(const std::shared_ptr<SessionStartEvent>& event, SessionsResultCallback completion) override;

 private:
  std::shared_ptr<ZoderiDataTransportProtocol> zoderiDataTransport_;
  std::shared_ptr<EventZTRLoggerProtocol> devEventConsoleLogger_;
};

struct InstallationData {
  std::string installationID;
  std::string authToken;
};
using InstallationDataResult = std::variant<InstallationData, Error>;

class InstallationsProtocol {
 public:
  virtual ~InstallationsProtocol() = default;
  // Seconds fetchInstallationData waits.
  virtual double installationsWaitTimeout() const { return 10; }
  virtual void fetchAuthToken(std::function<void(const std::string& token)> completion) = 0;
  virtual void fetchInstallationID(
      std::function<void(const std::optional<std::string>& installationID, const std::optional<Error>& error)>
          completion) = 0;
  // Blocks the caller at most installationsWaitTimeout seconds; a slow answer gives the time-out
  // failure, a failed token request an empty token. Not called back when neither answer carries
  // anything.
  void fetchInstallationData(std::function<void(const InstallationDataResult& result)> completion);
};

// The installations component as the sessions module sees it.
class Installations : public InstallationsProtocol {
 public:
  explicit Installations(std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations)
      : installations_(std::move(installations)) {}
  void fetchAuthToken(std::function<void(const std::string& token)> completion) override;
  void fetchInstallationID(
      std::function<void(const std::optional<std::string>& installationID, const std::optional<Error>& error)>
          completion) override;

 private:
  std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations_;
};
