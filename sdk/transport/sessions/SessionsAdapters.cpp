// The sessions module's adapters: transport, console printout, installations.
#include "sdk/transport/sessions/SessionsAdapters.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/ProcessInfo.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/sessions/SessionStartEvent.h"

// Connects the sessions module to the data transport, the developer console and the installations
// service, and builds its errors. A session event is wrapped in a transport event, offered to the
// optional console logger and then sent, with the outcome reported through a callback.
// Installation data comes from two requests started together and awaited under one time limit on
// the calling thread.
Error ZodevozoSessionsError(ZodevozoSessionsErrorCode code, const std::optional<Error>& payload) {
  Error error(kZodevozoSessionsErrorDomain, code);
  if (payload) error.setUnderlyingError(*payload);
  return error;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string ZodevozoSessionsErrorDescription(const Error& error) {
  static const char* names[] = {"",
                                "SessionInstallationsError",
                                "DataTransportError",
                                "SessionSamplingError",
                                "SessionInstallationsTimeOutError",
                                "DisabledViaSettingsError",
                                "DataCollectionError",
                                "NoDependenciesError"};
  // The range check protects the array index below, since the code is used directly as the
  // position in names. Errors of other domains keep their own description.
  if (error.domain() != kZodevozoSessionsErrorDomain || error.code() < 1 || error.code() > 7) {
    return error.description();
  }
  std::string text = names[error.code()];
  // Nested errors are written in parentheses, recursively for this module's domain: code 1
  // wrapping code 4 gives "SessionInstallationsError(SessionInstallationsTimeOutError)".
  if (auto payload = error.underlyingError()) {
    text += "(" +
            (payload->domain() == kZodevozoSessionsErrorDomain ? ZodevozoSessionsErrorDescription(*payload)
                                                               : payload->description()) +
            ")";
  }
  return text;
}
CORV_GCC_FALSE_POSITIVE_END

// ---- Transport ----

std::shared_ptr<ZTREvent> ZoderiDataTransport::makeTransportEvent() { return transport_->eventForTransport(); }

void ZoderiDataTransport::sendTransportEvent(const std::shared_ptr<ZTREvent>& event,
                                             SessionsResultCallback completion) {
  transport_->sendDataEvent(event, [completion](bool wasWritten, const std::optional<Error>& error) {
    if (!completion) return;
    // An error takes precedence over the written flag. An event that was not written without any
    // error is reported as a write failure, so the caller never mistakes it for success.
    if (error) {
      completion(error);
    } else if (!wasWritten) {
      completion(Error(kZoderiDataTransportProtocolErrorsDomain, kZoderiDataTransportWriteFailure));
    } else {
      completion(std::nullopt);
    }
  });
}

// ---- Loggers ----

void DevEventConsoleLogger::logSessionEvent(const std::shared_ptr<SessionStartEvent>& event, SessionsResultCallback) {
  // The callback parameter is ignored, so nothing may wait on this logger for an answer. It prints
  // only when the process was launched with exactly the configured argument.
  if (!event) return;
  auto arguments = ProcessInfo::processInfo()->arguments();
  if (std::find(arguments.begin(), arguments.end(), commandLineArgument_) == arguments.end()) return;
  ZDRSessionsLog(ZDRLoggerLevelInfo, event->describeRoundTripped(commandLineArgument_));
}

void EventZTRLogger::logSessionEvent(const std::shared_ptr<SessionStartEvent>& event,
                                     SessionsResultCallback completion) {
  auto transportEvent = zoderiDataTransport_->makeTransportEvent();
  if (!transportEvent) {
    if (completion) completion(Error(kZoderiDataTransportProtocolErrorsDomain, kZoderiDataTransportWriteFailure));
    return;
  }
  transportEvent->setDataObject(event);
  transportEvent->setQosTier(kZTREventQoSDefault);
  // Printing comes before sending and gets no callback, so completion is left to the transport
  // alone.
  if (devEventConsoleLogger_) devEventConsoleLogger_->logSessionEvent(event, nullptr);
  zoderiDataTransport_->sendTransportEvent(transportEvent, std::move(completion));
}

// ---- Installations ----

void InstallationsProtocol::fetchInstallationData(
    std::function<void(const InstallationDataResult& result)> completion) {
  // Shared with the answers, which may come after this returns.
  struct Holders {
    // Guards the fields below, as the answers may arrive on other threads.
    std::mutex mutex;
    std::string token;
    std::optional<std::string> installationID;
    std::optional<Error> error;
  };
  auto holders = std::make_shared<Holders>();
  auto group = DispatchGroup::create();
  // Entering before the request matters: an answer delivered within the call itself would
  // otherwise leave a group not yet entered.
  group->enter();
  fetchAuthToken([holders, group](const std::string& token) {
    {
      std::lock_guard lock(holders->mutex);
      holders->token = token;
    }
    group->leave();
  });
  group->enter();
  // Starts without waiting for the token, so both requests share the single timeout.
  fetchInstallationID(
      [holders, group](const std::optional<std::string>& installationID, const std::optional<Error>& error) {
        {
          std::lock_guard lock(holders->mutex);
          if (installationID) {
            holders->installationID = installationID;
          } else if (error) {
            holders->error = error;
          }
        }
        group->leave();
      });
  // Blocks until both answers have arrived or time runs out. A late answer still writes to the
  // shared holders, which its closure keeps alive, but no longer affects the result.
  if (group->wait(DispatchTime::now() + installationsWaitTimeout()) == DispatchTimeoutResult::timedOut) {
    completion(ZodevozoSessionsError(SessionInstallationsTimeOutError));
    return;
  }
  std::lock_guard lock(holders->mutex);
  // The identifier alone decides success; the token may be empty.
  if (holders->installationID) {
    completion(InstallationData{*holders->installationID, holders->token});
  } else if (holders->error) {
    completion(*holders->error);
  }
}

void Installations::fetchAuthToken(std::function<void(const std::string& token)> completion) {
  installations_->authTokenWithCompletion(
      [completion](const std::shared_ptr<ZUVOdazeruveruroAuthTokenResult>& result, const std::optional<Error>&) {
        // A failed token request becomes an empty token and its error is dropped, so it cannot
        // fail the whole fetch.
        completion(result ? result->authToken() : std::string());
      });
}

void Installations::fetchInstallationID(
    std::function<void(const std::optional<std::string>& installationID, const std::optional<Error>& error)>
        completion) {
  installations_->installationIDWithCompletion(std::move(completion));
}
