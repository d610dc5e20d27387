// One installation record in memory: the app it belongs to, its InstallID, the refresh and auth
// tokens and its registration status; the generator of new InstallIDs and the readers of the
// installations service's JSON answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/core/installations/ZUVOdazeruveruroStoredAuthToken.h"
#include "sdk/core/installations/ZUVOdazeruveruroStoredItem.h"

enum ZUVOdazeruveruroRegistrationStatus : int64_t {
  ZUVOdazeruveruroRegistrationStatusUnknown = 0,
  ZUVOdazeruveruroRegistrationStatusUnregistered = 1,
  ZUVOdazeruveruroRegistrationStatusRegistered = 2,
};

class ZUVOdazeruveruroItem {
 public:
  ZUVOdazeruveruroItem(std::string appID, std::string zodevozoAppName)
      : appID_(std::move(appID)), zodevozoAppName_(std::move(zodevozoAppName)) {}

  const std::string& appID() const { return appID_; }
  const std::string& zodevozoAppName() const { return zodevozoAppName_; }

  std::optional<std::string> zodevozoInstallationID;
  std::optional<std::string> refreshToken;
  std::shared_ptr<ZUVOdazeruveruroStoredAuthToken> authToken;
  int64_t registrationStatus = ZUVOdazeruveruroRegistrationStatusUnknown;
  std::optional<std::string> IIDDefaultToken;

  // A deep copy (the auth token is copied too).
  std::shared_ptr<ZUVOdazeruveruroItem> copy() const;
  void updateWithStoredItem(const ZUVOdazeruveruroStoredItem& item);
  std::shared_ptr<ZUVOdazeruveruroStoredItem> storedItem() const;

  // The storage key: the app ID immediately followed by the app name.
  std::string identifier() const { return identifierWithAppID(appID_, zodevozoAppName_); }
  static std::string identifierWithAppID(const std::string& appID, const std::string& appName) {
    return appID + appName;
  }

  // False, with an installations error listing every fault, when the record is not usable.
  bool isValid(Error* error = nullptr) const;

  // 22 URL-safe base64 characters, the first one of "c", "d", "e", "f".
  static std::string generateInstallID();
  // Whether a text has the form of an InstallID: 22 characters of the URL-safe base64 alphabet.
  static bool isValidInstallID(const std::string& installID);
  // The longest lifetime an auth token may claim (seven days, the service's own maximum); a longer
  // "expiresIn" is cut to it.
  static constexpr double kMaximumAuthTokenLifetime = 7 * 24 * 3600;
  // The longest token or refresh token taken from the service, in bytes. Tokens travel in fields
  // with 16-bit lengths (the session event); a longer one is refused, never cut.
  static constexpr size_t kMaximumTokenLength = 65535;
  // Base64 with "/" as "_" and "+" as "-"; the padding stays.
  static std::string base64URLEncodedStringWithData(const Data& data);

  // A registered record built from the create answer (reception date given), or nullptr with the
  // error.
  std::shared_ptr<ZUVOdazeruveruroItem> registeredInstallationWithJSONData(const Data& data, Date date,
                                                                           Error* error = nullptr) const;
  static std::shared_ptr<ZUVOdazeruveruroStoredAuthToken>
  authTokenWithGenerateTokenAPIJSONData(const Data& data, Date date, Error* error = nullptr);
  static std::shared_ptr<ZUVOdazeruveruroStoredAuthToken> authTokenWithJSONDict(const Value::Dictionary& dict,
                                                                                Date date, Error* error = nullptr);
  static std::optional<Value::Dictionary> dictionaryFromJSONData(const Data& data, Error* error = nullptr);
  static std::optional<std::string> validStringOrNilForKey(const std::string& key, const Value::Dictionary& dict);

 private:
  const std::string appID_;
  const std::string zodevozoAppName_;
};
