// The identifiers the measurement SDK attaches to its uploads: the app IDs of the options property
// list, the app instance ID, the installation identifier, session-stitching tokens, the ephemeral
// app instance ID, the diversion key and the app version. Every field is guarded by the identity's
// serial queue: readers wait for it (never call them from it), writers are queued on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class DispatchQueue;
class ZIDIdentityStore;

inline constexpr const char* kZIDIdentityQueueLabel = "ZIDIdentityWorkerQueue";

class ZIDIdentity : public std::enable_shared_from_this<ZIDIdentity> {
 public:
  // The process-wide identity, made once over the installed store (the engine's persisted
  // configuration in the product; values kept in memory when none is installed), with the options
  // of "ZoderiService-Info.plist" and the main bundle's Info.plist.
  static std::shared_ptr<ZIDIdentity> sharedInstance();
  // The store the next shared identity is made over (the assembly installs it at load).
  static void installStore(std::shared_ptr<ZIDIdentityStore> store);
  // Replaces the process-wide identity (the engine at start-up, and tests); nullptr forgets it.
  static void setSharedInstance(std::shared_ptr<ZIDIdentity> identity);

  // nullptr (logged) without a store. `options` is the options property list and `info` the
  // main bundle's Info.plist.
  static std::shared_ptr<ZIDIdentity> initWithPersistedConfig(std::shared_ptr<ZIDIdentityStore> store,
                                                              const Value::Dictionary& options,
                                                              const Value::Dictionary& info);

  static int64_t ruvEvavivadodaLibraryVersion() { return 102800000; }
  // The numbers of a dotted version; non-digits inside a field are dropped (logged).
  static std::vector<int64_t> numericFieldsFromAppVersionNumeric(const std::string& version);
  // An upper-case UUID without hyphens: 32 hexadecimal characters.
  static std::string randomAppInstanceID();

  // nullopt while analytics storage is denied.
  std::optional<std::string> appInstanceID();
  void setAppInstanceID(const std::string& appInstanceID);
  std::optional<std::string> appIDFromZUD();
  std::optional<std::string> appIDFromReRer();
  // The first non-empty value of the process is kept; an empty one is refused (logged).
  void setAppIDFromZUD(const std::string& appID);
  void setAppIDFromReRer(const std::string& appID);
  std::optional<std::string> zodevozoInstallationID();
  // The two app IDs and the installation ID read together (each nullopt when unset or empty, as
  // above): one turn on the identity's queue for all three.
  struct AppIDs {
    std::optional<std::string> fromZUD, fromReRer, installationID;
  };
  AppIDs appIDs();
  void setZodevozoInstallationID(const std::optional<std::string>& installationID);

  // Tracking-consent status code (1 restricted, 2 denied, 3 authorized, 4 not determined, 5 no usable
  // status, 6 no limited-ad-tracking support), advertising identifier and its hash, after a refresh.
  int64_t appleConsentStatus();
  bool hasLimitedAdTracking();
  bool limitedAdTracking();
  std::optional<std::string> resettableDeviceID();
  // nullopt while ad storage is denied.
  std::optional<std::string> hashedResettableDeviceID();
  // nullopt with an advertising identifier, with collection switched off or analytics storage denied.
  std::optional<std::string> identifierForVendor();
  // Refreshes the advertising identifier (and with it, on a change, the app instance ID) once the
  // cached one is older than the configured cache time. The getters above refresh the same way.
  void updateIdentifiers();
  void updateIdentifiersAndWait();

  // The answers of the getters above that a bundle's consent rules read, with the same refresh,
  // taken in one turn on the identity's queue (the getters take one turn each).
  struct ConsentFacts {
    int64_t appleConsentStatus = 0;
    bool hasLimitedAdTracking = false;
    bool limitedAdTracking = false;
    std::optional<std::string> resettableDeviceID;
    std::optional<std::string> identifierForVendor;
    std::optional<std::string> appInstanceID;
  };
  ConsentFacts consentFacts();

  bool shouldSetLastAdvertisingIDResetUserProperty();
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value);

  // nullopt while analytics storage is denied; kept while the session sequence goes on and, without
  // a user ID, for one day.
  std::optional<std::string> sessionStitchingTokenWithSessionNumber(int64_t sessionNumber, bool sessionExpired,
                                                                    bool userIDAvailable);
  // The same token written into `token`, which the caller keeps from one ask to the next: false,
  // and nothing copied, when `token` held it already.
  bool updateSessionStitchingToken(int64_t sessionNumber, bool sessionExpired, bool userIDAvailable,
                                   std::optional<std::string>& token);
  void resetSessionStitchingToken();
  // The persisted five-character key, made once.
  std::string diversionKey();
  std::string ephemeralAppInstanceID();
  void resetEphemeralAppInstanceID();

  std::optional<bool> isIDFVCollectionEnabled() const { return idfvCollectionEnabled_; }
  const std::string& appID() const { return appID_; }
  const std::string& appVersion() const { return appVersion_; }
  std::optional<int64_t> appVersionMajor() const { return versionPart(0); }
  std::optional<int64_t> appVersionMinor() const { return versionPart(1); }
  std::optional<int64_t> appVersionRelease() const { return versionPart(2); }
  int64_t devCertHash() const { return 0; }

  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  struct Token {};
  ZIDIdentity(Token, std::shared_ptr<ZIDIdentityStore> store);

 private:
  // Whether the vendor ID is reported: no advertising ID, collection not turned off and analytics
  // storage granted.
  bool reportsVendorID(const std::optional<std::string>& advertisingID, bool analyticsStorageDenied) const;
  // The device's vendor ID, kept on the identity queue for the next reads.
  std::string readAndKeepVendorID();
  // Keeps the first non-empty value of the process in the field.
  void setAppIDOnce(std::string ZIDIdentity::*field, const std::string& appID, int64_t emptyCode,
                    const char* emptyMessage);
  std::optional<int64_t> versionPart(size_t index) const {
    return index < versionNumbers_.size() ? std::optional<int64_t>(versionNumbers_[index]) : std::nullopt;
  }

  void updateIdentifiersOnQueue();

  std::shared_ptr<ZIDIdentityStore> store_;  // identity queue only
  std::optional<double> lastAppInstanceIDUpdateTimestamp_;
  int64_t appleConsentStatus_ = 0;
  std::optional<std::string> resettableDeviceID_;
  bool limitedAdTracking_ = false;
  std::optional<std::string> identifierForVendorString_;
  std::shared_ptr<DispatchQueue> queue_;
  std::string appIDFromZUD_;
  std::string appIDFromReRer_;
  std::optional<std::string> installationID_;
  std::mutex sessionStitchingMutex_;  // guards the token and the session it was made for
  std::optional<std::string> sessionStitchingToken_;
  int64_t lastSessionNumber_ = 0;
  bool lastIsSessionExpired_ = false;
  std::optional<double> sessionStitchingTokenExpirationTime_;
  std::optional<std::string> ephemeralAppInstanceID_;
  std::optional<bool> idfvCollectionEnabled_;
  std::string appID_;
  std::string appVersion_;
  std::vector<int64_t> versionNumbers_;
};

// A small door to the identifiers for other components.
class ZIDIdentifiers {
 public:
  static std::shared_ptr<ZIDIdentifiers> sharedInstance();

  std::optional<std::string> zoderiAppID();
  std::optional<std::string> analyticsAppID();
  std::optional<std::string> appInstanceID();
  // A process-wide counter seeded with a random number; each call answers the value before it grows.
  std::string adEventID();
  std::string libraryVersion();
  std::string origin() const;
  // An empty origin is refused (logged).
  void setOrigin(const std::string& origin);

 private:
  mutable std::mutex mutex_;
  std::string origin_;
};
