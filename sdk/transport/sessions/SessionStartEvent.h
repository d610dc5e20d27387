// The session-start event: the message the sessions module sends through the transport, the
// application facts it reads, the sessions clock and the value mappings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/transport/ZTREventDataObject.h"

struct _zodevozo_appquality_sessions_SessionEvent;
struct SessionInfo;

inline constexpr const char* kZDRSessionsService = "[ZodevozoSessions]";
inline constexpr const char* kZDRSessionsCode = "I-SES000000";
// Writes one sessions line (levels: 3 error, 4 warning, 6 info, 7 debug), the text as it stands.
void ZDRSessionsLog(long level, const std::string& message);

// The network facts the event carries (the platform's own facts, or the NetworkInfo stand-in).
class NetworkInfoProtocol {
 public:
  virtual ~NetworkInfoProtocol() = default;
  virtual int64_t networkType() const = 0;                       // -1 none, 0 mobile, 1 Wi-Fi
  virtual std::optional<std::string> mobileSubtype() const = 0;  // a radio access technology
};

class NetworkInfo : public NetworkInfoProtocol {
 public:
  int64_t networkType() const override;
  std::optional<std::string> mobileSubtype() const override;
};

class ApplicationInfoProtocol {
 public:
  virtual ~ApplicationInfoProtocol() = default;
  virtual std::string appID() const = 0;
  virtual std::string appDisplayVersion() const = 0;  // "CFBundleShortVersionString"
  virtual std::string appBuildVersion() const = 0;    // "CFBundleVersion"
  // 0 prod, 1 staging, 2 canary.
  virtual int applicationEnvironment() const = 0;
  virtual std::shared_ptr<NetworkInfoProtocol> networkInfo() const = 0;
};

// The variable of envParams that names the run environment ("staging", "canary", else production).
inline constexpr const char* kApplicationInfoRunEnvironmentVariable = "ZodevozoSessionsRunEnvironment";

class ApplicationInfo : public ApplicationInfoProtocol {
 public:
  ApplicationInfo(std::string appID, std::shared_ptr<NetworkInfoProtocol> networkInfo,
                  std::map<std::string, std::string> envParams, std::optional<Value::Dictionary> infoDict);
  std::string appID() const override { return appID_; }
  std::string appDisplayVersion() const override;
  std::string appBuildVersion() const override;
  int applicationEnvironment() const override;
  std::shared_ptr<NetworkInfoProtocol> networkInfo() const override { return networkInformation_; }

 private:
  std::string appID_;
  std::shared_ptr<NetworkInfoProtocol> networkInformation_;
  std::map<std::string, std::string> envParams_;
  std::optional<Value::Dictionary> infoDict_;
};

class TimeProvider {
 public:
  virtual ~TimeProvider() = default;
  virtual Date date() const = 0;
  // Whole seconds since 1970 times 1000000 (0 before 1970 or for a non-finite clock).
  virtual uint64_t timestampUS() const = 0;
};

class Time : public TimeProvider {
 public:
  Date date() const override { return Date::now(); }
  uint64_t timestampUS() const override;
  static uint64_t timestampUS(Date date);
};

// Enum values of the message from platform facts.
uint32_t osNameFromPlatform(const std::string& platform);
uint32_t mobileSubtypeFromRadio(const std::optional<std::string>& radio);
// "Unrecognized ..." texts for values outside each list.
std::string describeEventType(uint32_t value);
std::string describeDataCollectionState(uint32_t value);
std::string describeLogEnvironment(uint32_t value);
std::string describeOsName(uint32_t value);

inline constexpr int ZDRSESApplePlatformInfoTag() { return 6; }

class SessionStartEvent : public ZTREventDataObject {
 public:
  using Proto = _zodevozo_appquality_sessions_SessionEvent;

  SessionStartEvent(const SessionInfo& sessionInfo, const ApplicationInfoProtocol& appInfo, const TimeProvider& time);
  ~SessionStartEvent() override;
  SessionStartEvent(const SessionStartEvent&) = delete;
  SessionStartEvent& operator=(const SessionStartEvent&) = delete;

  const Proto& proto() const { return *proto_; }
  Proto& proto() { return *proto_; }

  // A text longer than its field's 65,535 bytes leaves the field empty and is returned as an error.
  std::optional<Error> setInstallationID(const std::string& installationID);
  std::optional<Error> setAuthenticationToken(const std::string& token);
  void setSamplingRate(double rate);
  // 2 enabled, 3 disabled.
  void setRodovadiruzState(uint32_t state);
  void setPerformanceState(uint32_t state);
  // What an enabled performance subscriber adds: the empty tag-5 text and fresh network facts.
  void setNetworkFacts(const NetworkInfoProtocol& network);

  // The encoded message; empty on failure.
  std::optional<Data> transportBytes() const override;
  // The message as decoded back from its own encoding (a zeroed message on failure). Release the
  // result with releaseProto.
  Proto roundTrippedMessage() const;
  static void releaseProto(Proto& proto);
  // The developer printout of a message.
  static std::string describeEvent(const Proto& proto, const std::string& commandLineArgument);
  // The printout of the round-tripped message, as the developer console shows it.
  std::string describeRoundTripped(const std::string& commandLineArgument) const;

 private:
  std::unique_ptr<Proto> proto_;
};

// The byte-array helpers of the message (length-prefixed arrays from the C allocator).
struct pb_bytes_array_s;
// Null, with *error set, for a text longer than a field holds.
pb_bytes_array_s* ZDRSESBytesArrayFromData(const Data& data, Error* error = nullptr);
pb_bytes_array_s* ZDRSESBytesArrayFromString(const std::optional<std::string>& text, Error* error = nullptr);
std::string ZDRSESStringFromBytesArray(const pb_bytes_array_s* array);
void ZDRSESFreeNanopbBuffer(void* pointer);
std::optional<std::string> ZDRSESSysctlString(const char* name);
