// Installation records: copying, validation, InstallID generation and the service answers' readers.
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <vector>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UUID.h"
#include "platform/network/URLSession.h"
#include "sdk/core/installations/ZUVOdazeruveruroAPIService.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroText.h"

namespace {

using ZUVOdazeruveruroText::isEmpty;
using ZUVOdazeruveruroText::joined;

// The seconds of a duration such as "3600s" (the unit letter dropped), at most the longest token
// lifetime; nothing when the rest is not a finite, non-negative decimal number.
std::optional<double> secondsOfDuration(const std::string& duration) {
  // "3600s" becomes "3600" and a lone "s" becomes empty. For an empty duration the subtraction
  // wraps to the largest size, substr still returns an empty string, and the next check gives
  // nothing.
  std::string number = duration.substr(0, duration.size() - 1);
  if (number.empty()) return std::nullopt;
  std::istringstream stream(number);
  // The classic locale fixes "." as the decimal point, whatever the process's global locale is.
  stream.imbue(std::locale::classic());
  double seconds = 0;
  stream >> seconds;
  // Requiring the end of the stream rejects trailing text: "36x" reads 36 but leaves "x" behind. A
  // value too large for a double sets the fail bit.
  if (stream.fail() || !stream.eof() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  // "864000s", ten days, is cut to 604800 seconds, seven days.
  return std::min(seconds, ZUVOdazeruveruroItem::kMaximumAuthTokenLifetime);
}

// Gives the limit but not the token, so the secret does not end up in an error message.
Error tooLongTokenError(const std::string& what) {
  return ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(
      ZUVOdazeruveruroErrorCodeUnknown,
      "The " + what + " in the server response is longer than " +
          std::to_string(ZUVOdazeruveruroItem::kMaximumTokenLength) + " bytes",
      std::nullopt);
}

}  // namespace

// The app ID and name are const and can only be set through the constructor; the other fields are
// assigned one by one, so a new field must be added here as well. The auth token is copied because
// it is a mutable object behind a shared pointer: sharing it would let a change to one record show
// in the other.
std::shared_ptr<ZUVOdazeruveruroItem> ZUVOdazeruveruroItem::copy() const {
  auto item = std::make_shared<ZUVOdazeruveruroItem>(appID_, zodevozoAppName_);
  item->zodevozoInstallationID = zodevozoInstallationID;
  item->refreshToken = refreshToken;
  item->authToken = authToken ? authToken->copy() : nullptr;
  item->registrationStatus = registrationStatus;
  item->IIDDefaultToken = IIDDefaultToken;
  return item;
}

// Overwrites every stored field, including with nothing where the stored item has no value. The
// app ID and name are not part of the stored item and stay as they were.
void ZUVOdazeruveruroItem::updateWithStoredItem(const ZUVOdazeruveruroStoredItem& item) {
  zodevozoInstallationID = item.zodevozoInstallationID;
  refreshToken = item.refreshToken;
  authToken = item.authToken ? item.authToken->copy() : nullptr;
  registrationStatus = item.registrationStatus;
  IIDDefaultToken = item.IIDDefaultToken;
}

// The reverse of updateWithStoredItem. The two must cover the same fields, or a value is lost on
// the way through storage.
std::shared_ptr<ZUVOdazeruveruroStoredItem> ZUVOdazeruveruroItem::storedItem() const {
  auto stored = std::make_shared<ZUVOdazeruveruroStoredItem>();
  stored->zodevozoInstallationID = zodevozoInstallationID;
  stored->refreshToken = refreshToken;
  stored->authToken = authToken ? authToken->copy() : nullptr;
  stored->registrationStatus = registrationStatus;
  stored->IIDDefaultToken = IIDDefaultToken;
  return stored;
}

// Gathers all faults before returning, so one error names them together. An unregistered record
// needs only its app ID, app name and InstallID; the token checks apply once the status is
// registered.
bool ZUVOdazeruveruroItem::isValid(Error* error) const {
  std::vector<std::string> messages;
  if (appID_.empty()) messages.push_back("`appID` must not be empty");
  if (zodevozoAppName_.empty()) messages.push_back("`zodevozoAppName` must not be empty");
  if (isEmpty(zodevozoInstallationID)) messages.push_back("`zodevozoInstallationID` must not be empty");
  if (registrationStatus == ZUVOdazeruveruroRegistrationStatusUnknown)
    messages.push_back("invalid `registrationStatus`");
  if (registrationStatus == ZUVOdazeruveruroRegistrationStatusRegistered) {
    if (!refreshToken) messages.push_back("registered installation must have non-empty `refreshToken`");
    // The null check comes first and guards the call. A record with no auth token therefore
    // reports both the token and the expiration date as missing.
    if (!authToken || !authToken->token())
      messages.push_back("registered installation must have non-empty `authToken.token`");
    if (!authToken || !authToken->expirationDate())
      messages.push_back("registered installation must have non-empty `authToken.expirationDate`");
  }
  if (messages.empty()) return true;
  setError(error, ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(
                      ZUVOdazeruveruroErrorCodeUnknown, "ZUVOdazeruveruroItem validation errors: " + joined(messages),
                      std::nullopt));
  return false;
}

std::string ZUVOdazeruveruroItem::generateInstallID() {
  const UUID uuid;
  const auto& uuidBytes = uuid.bytes();
  Data bytes;
  bytes.reserve(17);
  // The first byte carries 7 in its high half and the low half of the UUID's last byte in the
  // other. With a last byte of 0x5a it is 0x7a, and the InstallID starts with "e". Those four bits
  // are moved here because the cut below drops them from their own place.
  bytes.push_back(static_cast<uint8_t>(0x70 | (uuidBytes[15] & 0x0f)));
  bytes.insert(bytes.end(), uuidBytes.begin(), uuidBytes.end());
  // The 17 bytes encode to 24 characters including one "=". The first 22 hold 132 bits: the
  // leading byte, 15 whole UUID bytes and the high half of the last. The dropped low half is
  // already in the leading byte, so no UUID bit is lost, and the padding goes too.
  return base64URLEncodedStringWithData(bytes).substr(0, 22);
}

// Checks the form only, not the leading letter that generateInstallID produces. An 11-character
// legacy identifier fails here, so callers must exempt it themselves.
bool ZUVOdazeruveruroItem::isValidInstallID(const std::string& installID) {
  if (installID.size() != 22) return false;
  return std::all_of(installID.begin(), installID.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string ZUVOdazeruveruroItem::base64URLEncodedStringWithData(const Data& data) {
  return DataUtil::base64Encode(data, DataUtil::Base64Options::UrlSafe, true);
}

std::optional<Value::Dictionary> ZUVOdazeruveruroItem::dictionaryFromJSONData(const Data& data, Error* error) {
  // Within a budget of values for the answer's size, and given up with the transfers at the
  // process's end.
  auto limits = JSONSerialization::limitsForAnswer(data.size(), ZUVOdazeruveruroAPIService::maximumResponseLength());
  limits.shouldStop = [] { return URLSession::isPastProcessEndGrace(); };
  std::optional<Value> object = JSONSerialization::JSONObjectWithData(data, 0, limits);
  // Valid JSON whose root is an array or a plain value gets the same error as text that does not
  // parse, since the readers look fields up by name.
  if (!object || !object->isDictionary()) {
    setError(error, ZUVOdazeruveruroErrorUtil::JSONSerializationError());
    return std::nullopt;
  }
  // Moved out because the parsed value is discarded here anyway; this spares a copy of the whole
  // tree.
  return std::move(object->mutableDictionary());
}

std::optional<std::string> ZUVOdazeruveruroItem::validStringOrNilForKey(const std::string& key,
                                                                        const Value::Dictionary& dict) {
  const Value& value = dict[key];
  // A missing key, a value of another type and an empty string all read as nothing, so callers
  // have a single case to handle.
  if (!value.isString() || value.asString().empty()) return std::nullopt;
  return value.asString();
}

// Builds the token only after every check has passed, so a failure returns nullptr and no
// half-filled object. The date is when the answer was received, and the expiry is counted from it,
// not from the time of parsing.
std::shared_ptr<ZUVOdazeruveruroStoredAuthToken>
ZUVOdazeruveruroItem::authTokenWithJSONDict(const Value::Dictionary& dict, Date date, Error* error) {
  std::optional<std::string> token = validStringOrNilForKey("token", dict);
  if (!token) {
    setError(error, ZUVOdazeruveruroErrorUtil::InstallIDRegistrationErrorWithResponseMissingField("authToken.token"));
    return nullptr;
  }
  // Counted in bytes: 65535 is accepted and 65536 refused.
  if (token->size() > kMaximumTokenLength) {
    setError(error, tooLongTokenError("auth token"));
    return nullptr;
  }
  std::optional<std::string> expiresIn = validStringOrNilForKey("expiresIn", dict);
  std::optional<double> seconds = expiresIn ? secondsOfDuration(*expiresIn) : std::nullopt;
  if (!seconds) {
    // An unreadable duration counts as a missing one rather than as an expiry of "now".
    setError(error,
             ZUVOdazeruveruroErrorUtil::InstallIDRegistrationErrorWithResponseMissingField("authToken.expiresIn"));
    return nullptr;
  }
  // Negative durations were already refused by secondsOfDuration, so in practice this catches
  // zero, as in "0s".
  if (*seconds <= 0) {
    // Expired on arrival: no token at all, rather than one that every use would refuse.
    setError(error, ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(
                        ZUVOdazeruveruroErrorCodeUnknown, "The auth token in the server response has already expired",
                        std::nullopt));
    return nullptr;
  }
  auto authToken = std::make_shared<ZUVOdazeruveruroStoredAuthToken>();
  authToken->setStatus(ZUVOdazeruveruroAuthTokenStatusTokenReceived);
  authToken->setToken(*token);
  // An answer received at 12:00 with "3600s" expires at 13:00.
  authToken->setExpirationDate(date.dateByAddingTimeInterval(*seconds));
  return authToken;
}

// Here the token fields are at the top level of the answer, while the registration answer nests
// them under "authToken".
std::shared_ptr<ZUVOdazeruveruroStoredAuthToken>
ZUVOdazeruveruroItem::authTokenWithGenerateTokenAPIJSONData(const Data& data, Date date, Error* error) {
  std::optional<Value::Dictionary> dict = dictionaryFromJSONData(data, error);
  if (!dict) return nullptr;
  return authTokenWithJSONDict(*dict, date, error);
}

// Returns a new record and leaves this one untouched, so the caller still has its old state when
// the answer is refused. All fields are checked before the record is built.
std::shared_ptr<ZUVOdazeruveruroItem>
ZUVOdazeruveruroItem::registeredInstallationWithJSONData(const Data& data, Date date, Error* error) const {
  std::optional<Value::Dictionary> dict = dictionaryFromJSONData(data, error);
  if (!dict) return nullptr;
  std::optional<std::string> refresh = validStringOrNilForKey("refreshToken", *dict);
  if (!refresh) {
    setError(error, ZUVOdazeruveruroErrorUtil::InstallIDRegistrationErrorWithResponseMissingField("refreshToken"));
    return nullptr;
  }
  if (refresh->size() > kMaximumTokenLength) {
    setError(error, tooLongTokenError("refresh token"));
    return nullptr;
  }
  // A reference into dict, which must stay alive and unchanged until the token has been read from
  // it.
  const Value& authTokenValue = (*dict)["authToken"];
  if (!authTokenValue.isDictionary()) {
    setError(error, ZUVOdazeruveruroErrorUtil::InstallIDRegistrationErrorWithResponseMissingField("authToken"));
    return nullptr;
  }
  auto token = authTokenWithJSONDict(authTokenValue.asDictionary(), date, error);
  if (!token) return nullptr;
  // The InstallID goes into request paths and into storage: one the server chooses must have the
  // InstallID form (the one sent, such as a migrated legacy identifier, is taken back as it was).
  std::optional<std::string> installID = validStringOrNilForKey("installId", *dict);
  // Three answers pass: no ID, the same ID as this record's, or a new one in the 22-character
  // form. A migrated 11-character ID passes only because it equals the one held here; a different
  // 11-character one is refused.
  if (installID && installID != zodevozoInstallationID && !isValidInstallID(*installID)) {
    setError(error, ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(
                        ZUVOdazeruveruroErrorCodeUnknown,
                        "The installation ID in the server response is not a valid installation ID", std::nullopt));
    return nullptr;
  }
  auto item = std::make_shared<ZUVOdazeruveruroItem>(appID_, zodevozoAppName_);
  // When the answer names no usable ID, the current one stays. Otherwise the server's choice wins,
  // so the InstallID can change during registration and callers must go on with the returned
  // record.
  item->zodevozoInstallationID = installID ? installID : zodevozoInstallationID;
  item->refreshToken = refresh;
  item->authToken = token;
  // IIDDefaultToken is not carried over: the registered record starts without the legacy token.
  item->registrationStatus = ZUVOdazeruveruroRegistrationStatusRegistered;
  return item;
}
