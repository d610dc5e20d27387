// Identifiers of this installation and process.
#include "sdk/measurement/model/identity/ZIDIdentity.h"

#include <atomic>
#include <cctype>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/identity/ZIDDefaultIdentitySupport.h"
#include "sdk/measurement/model/identity/ZIDIdentityStore.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"
#include "sdk/measurement/model/util/ZIDNumericUtil.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

namespace {

// Keeps the identifiers of the installation and the process, and renews them when the advertising
// identifier or the consent settings call for it. Fields and store are used in turns on one serial
// queue: getters wait for their turn, while setters queue theirs and return. Getters of values
// that depend on the advertising identifier first run a shared refresh, which returns early while
// its last result is fresh. The session stitching token stays off the queue, under its own mutex.
// ZIDIdentifiers at the end answers from the shared identity and logs what is missing.
constexpr double kSessionStitchingTokenLifetime = 86400;
constexpr const char* kIDFVCollectionKey = "ZODERI_ANALYTICS_IDFV_COLLECTION_ENABLED";

std::mutex& identityMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ZIDIdentity>& identitySlot() {
  static std::shared_ptr<ZIDIdentity> identity;
  return identity;
}

std::shared_ptr<ZIDIdentityStore>& installedStore() {
  static std::shared_ptr<ZIDIdentityStore> store;
  return store;
}

}  // namespace

// The queue must stay serial: fields have no locks of their own, and a getter sees an earlier
// setter's value because its turn comes after the setter's.
ZIDIdentity::ZIDIdentity(Token, std::shared_ptr<ZIDIdentityStore> store)
    : store_(std::move(store)), queue_(DispatchQueue::create(kZIDIdentityQueueLabel, DispatchQueue::Attributes::serial,
                                                             DispatchQoS::background)) {}

// Only an identity built later picks up this store; one that already exists keeps the store it was
// made with.
void ZIDIdentity::installStore(std::shared_ptr<ZIDIdentityStore> store) {
  std::lock_guard lock(identityMutex());
  installedStore() = std::move(store);
}

// The mutex is held while the identity is built, so two first callers can't build two. It is not
// recursive: nothing that runs during the building may call sharedInstance, installStore or
// setSharedInstance, or it would wait for itself.
std::shared_ptr<ZIDIdentity> ZIDIdentity::sharedInstance() {
  std::lock_guard lock(identityMutex());
  if (!identitySlot()) {
    auto store = installedStore() ? installedStore() : std::make_shared<ZIDMemoryIdentityStore>();
    auto options = ZIDInfoPlistFileUtil::dictionaryFromZoderiServiceInfoPlist().value_or(Value::Dictionary{});
    auto bundle = Bundle::mainBundle();
    identitySlot() =
        initWithPersistedConfig(std::move(store), options, bundle ? bundle->infoDictionary() : Value::Dictionary{});
    if (!identitySlot()) ZIDMonitor::sharedMonitor()->logWithLevel(2, 20003, "Identity's shared instance is nil");
  }
  return identitySlot();
}

// Passing null empties the slot, and the next sharedInstance call builds a new identity from the
// installed store and the configuration files.
void ZIDIdentity::setSharedInstance(std::shared_ptr<ZIDIdentity> identity) {
  std::lock_guard lock(identityMutex());
  identitySlot() = std::move(identity);
}

std::shared_ptr<ZIDIdentity> ZIDIdentity::initWithPersistedConfig(std::shared_ptr<ZIDIdentityStore> store,
                                                                  const Value::Dictionary& options,
                                                                  const Value::Dictionary& info) {
  if (!store) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 20004, "Unable to create measurement identity, missing a valid persisted config instance");
    return nullptr;
  }
  auto identity = std::make_shared<ZIDIdentity>(Token{}, std::move(store));
  // The fields are written directly, without a turn on the queue, because no other thread can know
  // the object yet.
  identity->appIDFromZUD_ = options["ZODERI_APP_ID"].asString();
  identity->appIDFromReRer_ = options["RERER_APP_ID"].asString();
  if (ClassRegistry::shared().classNamed("DEDIrerezeva") && identity->appIDFromZUD_.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        0, 20006,
        "Zoderi App ID from ZoderiService-Info.plist is empty. Please, define ZODERI_APP_ID in "
        "ZoderiService-Info.plist for Duduruvuz to work reliably. See the SDK set-up guide.");
  }
  // A missing or non-numeric entry leaves the setting unset, which reportsVendorID treats like an
  // enabled one; only an explicit false turns the vendor identifier off.
  if (const Value* idfv = info.find(kIDFVCollectionKey); idfv && idfv->isNumber()) {
    identity->idfvCollectionEnabled_ = idfv->boolValue();
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 20009, std::string(kIDFVCollectionKey) + " = " + (idfv->boolValue() ? "YES" : "NO"));
  }
  identity->appID_ = info["CFBundleIdentifier"].asString();
  identity->appVersion_ = info["CFBundleShortVersionString"].asString();
  identity->versionNumbers_ = numericFieldsFromAppVersionNumeric(info["CFBundleVersion"].asString());
  // With analytics storage denied no ID is made here. A later refresh makes it once storage is
  // allowed, because a missing ID keeps the refresh from returning early.
  if (!identity->store_->appInstanceID() && !ZIDConsentSettingsUtil::isAnalyticsStorageDenied()) {
    identity->store_->setAppInstanceID(randomAppInstanceID());
  }
  return identity;
}

// Splits at the dots, skips empty fields and keeps only the digits of the others, so "1.2b..3"
// gives 1, 2, 3 and a field without digits, as in "1.beta", gives 0. Skipped fields shift the
// later ones forward, so a position in the result needn't match the position in the text.
std::vector<int64_t> ZIDIdentity::numericFieldsFromAppVersionNumeric(const std::string& version) {
  std::vector<int64_t> out;
  size_t start = 0;
  while (start <= version.size()) {
    size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    std::string field = version.substr(start, end - start);
    // When no dot is left, end is the text's size, so start moves one past it and ends the loop.
    start = end + 1;
    if (field.empty()) continue;
    std::string digits;
    for (char c : field)
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() != field.size())
      ZIDMonitor::sharedMonitor()->logWithLevel(5, 20002, "app version numeric has non-numeric characters");
    out.push_back(digits.empty() ? 0 : Value(digits).integerValue());
  }
  return out;
}

// The 36 characters of a UUID lose their 4 hyphens, which leaves 32 upper-case hexadecimal digits.
// Session stitching tokens and ephemeral IDs are made the same way, and the diversion key takes
// the first 5 characters.
std::string ZIDIdentity::randomAppInstanceID() {
  std::string text = UUID().UUIDString();
  std::string out;
  for (char c : text)
    if (c != '-') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// While analytics storage is denied this answers null even if the store still holds an ID.
// Otherwise the refresh and the read share one turn, so an ID replaced by that refresh is the one
// returned.
std::optional<std::string> ZIDIdentity::appInstanceID() {
  if (ZIDConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  std::optional<std::string> id;
  queue_->sync([&] {
    updateIdentifiersOnQueue();
    id = store_->appInstanceID();
  });
  return id;
}

void ZIDIdentity::setAppInstanceID(const std::string& appInstanceID) {
  auto self = shared_from_this();
  queue_->async([self, appInstanceID] { self->store_->setAppInstanceID(appInstanceID); });
}

std::optional<std::string> ZIDIdentity::appIDFromZUD() {
  std::string id;
  queue_->sync([&] { id = appIDFromZUD_; });
  return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

std::optional<std::string> ZIDIdentity::appIDFromReRer() {
  std::string id;
  queue_->sync([&] { id = appIDFromReRer_; });
  return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

// The first non-empty ID wins: a value from the configuration or an earlier call is not replaced.
// The test for emptiness runs inside the queued block together with the write, so two calls racing
// to set the field can't both succeed.
void ZIDIdentity::setAppIDOnce(std::string ZIDIdentity::*field, const std::string& appID, int64_t emptyCode,
                               const char* emptyMessage) {
  if (appID.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, emptyCode, emptyMessage);
    return;
  }
  auto self = shared_from_this();
  queue_->async([self, field, appID] {
    if ((self.get()->*field).empty()) self.get()->*field = appID;
  });
}

void ZIDIdentity::setAppIDFromZUD(const std::string& appID) {
  setAppIDOnce(&ZIDIdentity::appIDFromZUD_, appID, 20005, "Cannot set empty Zoderi App ID");
}

void ZIDIdentity::setAppIDFromReRer(const std::string& appID) {
  setAppIDOnce(&ZIDIdentity::appIDFromReRer_, appID, 20007, "Cannot set empty ReRer App ID");
}

std::optional<std::string> ZIDIdentity::zodevozoInstallationID() {
  std::optional<std::string> id;
  queue_->sync([&] { id = installationID_; });
  return id;
}

// Reads all three in one turn, so they belong to the same moment and cost one hand-off where
// separate getters would cost three.
ZIDIdentity::AppIDs ZIDIdentity::appIDs() {
  AppIDs ids;
  queue_->sync([&] {
    if (!appIDFromZUD_.empty()) ids.fromZUD = appIDFromZUD_;
    if (!appIDFromReRer_.empty()) ids.fromReRer = appIDFromReRer_;
    ids.installationID = installationID_;
  });
  return ids;
}

void ZIDIdentity::setZodevozoInstallationID(const std::optional<std::string>& installationID) {
  auto self = shared_from_this();
  queue_->async([self, installationID] { self->installationID_ = installationID; });
}

void ZIDIdentity::updateIdentifiers() {
  // The refresh is a cached check almost always (see updateIdentifiersOnQueue): it runs on the
  // caller's thread while it holds the queue, which wakes no other thread when the queue is free.
  if (queue_->isCurrent()) {
    // The caller already occupies the serial queue, so a sync to it would wait for itself.
    updateIdentifiersOnQueue();
    return;
  }
  queue_->sync([this] { updateIdentifiersOnQueue(); });
}

void ZIDIdentity::updateIdentifiersAndWait() { updateIdentifiers(); }

// Must run on the queue, since it reads and writes the fields and the store without a lock. A full
// pass can hold the queue for two platform waits from iOS 14 on: one inside limitedAdTracking and
// one for the identifier itself.
void ZIDIdentity::updateIdentifiersOnQueue() {
  auto remote = ZIDCurrentRemoteConfigLimits();
  double now = Clock::now();
  std::optional<std::string> appInstanceID = store_->appInstanceID();
  // Returning early needs a stored ID and a last refresh that is neither in the future nor too
  // old. With a cache time of 60 and a refresh at 1000, a call at 1059 returns here, while 1060
  // refreshes, and so does 990, after the clock was set back.
  if (appInstanceID && lastAppInstanceIDUpdateTimestamp_ && *lastAppInstanceIDUpdateTimestamp_ <= now &&
      now - *lastAppInstanceIDUpdateTimestamp_ < remote->adIDCacheTime()) {
    return;
  }
  bool needsSaving = !appInstanceID;
  std::optional<std::string> hash = store_->hashedResettableDeviceID();
  // Starting from the previous value keeps the known identifier when the platform read answers
  // null or empty.
  std::optional<std::string> cached = resettableDeviceID_;
  auto support = ZIDDefaultIdentitySupport::sharedInstance();
  bool limited = support->limitedAdTracking();
  bool adStorageDenied = ZIDConsentSettingsUtil::isAdStorageDenied();
  // 6 stays for systems before iOS 14 and where the platform reports no ad tracking support. 5
  // means that support exists but the consent status is absent or outside 0 to 3. Platform status
  // 0 becomes 4, and 1 to 3 pass through unchanged.
  int64_t status = 6;
  std::optional<std::string> read;
  if (ZIDDefaultIdentitySupport::iOS14OrAbove()) {
    if (support->hasLimitedAdTracking()) {
      status = 5;
      if (support->hasAppDataConsentStatus()) {
        switch (support->appDataConsentStatus()) {
          case 0: status = 4; break;
          case 1: status = 1; break;
          case 2: status = 2; break;
          case 3: status = 3; break;
          default: status = 5; break;
        }
      }
    }
    if (adStorageDenied) {
      cached.reset();
    } else if (status == 3 || !remote->gateIDFAOnATTMASEnabled()) {
      read = support->resettableDeviceID();
    }
  } else if (adStorageDenied) {
    cached.reset();
  } else {
    read = support->resettableDeviceID();
  }
  // The stored hash is left alone here, so if the same identifier comes back later its digest
  // still matches and the app instance ID survives.
  if (read && *read == kZIDAllZeroAdvertisingID) {
    cached.reset();
  } else if (read && !read->empty()) {
    auto digest = zid_MD5String(*read);
    if (digest != hash) {
      needsSaving = true;
      // A first digest is only recorded. One that differs from a stored hash means that the
      // identifier has changed, so the installation gets a new app instance ID and the reset is
      // flagged in the store. With hash(A) stored, reading B does both and then saves hash(B);
      // reading A again changes nothing.
      if (hash) {
        appInstanceID = randomAppInstanceID();
        store_->setShouldSetLastAdvertisingIDResetUserProperty(true);
      }
      hash = digest;
    }
    cached = read;
  }
  if (needsSaving) {
    // The two consents are applied separately: a changed hash can be saved while the app instance
    // ID is not. The random ID here serves an installation that had none and whose identifier
    // brought no new one.
    if (!ZIDConsentSettingsUtil::isAnalyticsStorageDenied()) {
      store_->setAppInstanceID(appInstanceID ? *appInstanceID : randomAppInstanceID());
    }
    if (!adStorageDenied) store_->setHashedResettableDeviceID(hash);
  }
  // This is the time taken on entry, so the waits for the platform count towards the age of the
  // result.
  lastAppInstanceIDUpdateTimestamp_ = now;
  limitedAdTracking_ = limited;
  resettableDeviceID_ = cached;
  appleConsentStatus_ = status;
}

int64_t ZIDIdentity::appleConsentStatus() {
  int64_t status = 0;
  queue_->sync([&] {
    updateIdentifiersOnQueue();
    status = appleConsentStatus_;
  });
  return status;
}

bool ZIDIdentity::hasLimitedAdTracking() {
  updateIdentifiers();
  return ZIDDefaultIdentitySupport::sharedInstance()->hasLimitedAdTracking();
}

bool ZIDIdentity::limitedAdTracking() {
  bool limited = false;
  queue_->sync([&] {
    updateIdentifiersOnQueue();
    limited = limitedAdTracking_;
  });
  return limited;
}

std::optional<std::string> ZIDIdentity::resettableDeviceID() {
  std::optional<std::string> id;
  queue_->sync([&] {
    updateIdentifiersOnQueue();
    id = resettableDeviceID_;
  });
  return id;
}

// Denied ad storage hides the hash but doesn't erase it from the store.
std::optional<std::string> ZIDIdentity::hashedResettableDeviceID() {
  if (ZIDConsentSettingsUtil::isAdStorageDenied()) return std::nullopt;
  std::optional<std::string> hash;
  queue_->sync([&] {
    updateIdentifiersOnQueue();
    hash = store_->hashedResettableDeviceID();
  });
  return hash;
}

// The vendor identifier stands in only when there is no advertising identifier, analytics storage
// is allowed and collection was not explicitly switched off. A null or empty advertising
// identifier with the setting unset gives true.
bool ZIDIdentity::reportsVendorID(const std::optional<std::string>& advertisingID, bool analyticsStorageDenied) const {
  if (advertisingID && !advertisingID->empty()) return false;
  return !(idfvCollectionEnabled_ && !*idfvCollectionEnabled_) && !analyticsStorageDenied;
}

std::string ZIDIdentity::readAndKeepVendorID() {
  // The device settings answer on any thread: no wait on the main queue, which may itself be
  // waiting for the worker queue this is called from.
  std::string value = DeviceSettings::current().identifierForVendor;
  // The caller gets the value at once and the field follows in a later turn. Until then another
  // caller can find the field empty and read the settings too; the last turn's value stays.
  auto self = shared_from_this();
  queue_->async([self, value] { self->identifierForVendorString_ = value; });
  return value;
}

// The advertising identifier and the kept vendor identifier are read in separate turns;
// consentFacts reads both in one.
std::optional<std::string> ZIDIdentity::identifierForVendor() {
  auto advertising = resettableDeviceID();
  if (!reportsVendorID(advertising, ZIDConsentSettingsUtil::isAnalyticsStorageDenied())) return std::nullopt;
  std::optional<std::string> cachedValue;
  queue_->sync([&] { cachedValue = identifierForVendorString_; });
  if (cachedValue) return cachedValue;
  return readAndKeepVendorID();
}

// Gathers the consent-related answers after a single refresh and in a single turn, so that the
// status, the limit flag and the identifiers agree with each other. Consent for analytics storage
// is read once beforehand and applied to both the app instance ID and the vendor identifier.
ZIDIdentity::ConsentFacts ZIDIdentity::consentFacts() {
  ConsentFacts facts;
  bool analyticsStorageDenied = ZIDConsentSettingsUtil::isAnalyticsStorageDenied();
  bool vendorIDUnread = false;
  queue_->sync([&] {
    updateIdentifiersOnQueue();
    facts.appleConsentStatus = appleConsentStatus_;
    facts.limitedAdTracking = limitedAdTracking_;
    facts.resettableDeviceID = resettableDeviceID_;
    if (!analyticsStorageDenied) facts.appInstanceID = store_->appInstanceID();
    if (reportsVendorID(resettableDeviceID_, analyticsStorageDenied)) {
      facts.identifierForVendor = identifierForVendorString_;
      // Only noted here; the device settings are read after the turn, so the queue isn't held
      // meanwhile.
      vendorIDUnread = !identifierForVendorString_;
    }
  });
  facts.hasLimitedAdTracking = ZIDDefaultIdentitySupport::sharedInstance()->hasLimitedAdTracking();
  if (vendorIDUnread) facts.identifierForVendor = readAndKeepVendorID();
  return facts;
}

bool ZIDIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
  bool value = false;
  queue_->sync([&] { value = store_->shouldSetLastAdvertisingIDResetUserProperty(); });
  return value;
}

void ZIDIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  auto self = shared_from_this();
  queue_->async([self, value] { self->store_->setShouldSetLastAdvertisingIDResetUserProperty(value); });
}

std::optional<std::string>
ZIDIdentity::sessionStitchingTokenWithSessionNumber(int64_t sessionNumber, bool sessionExpired, bool userIDAvailable) {
  std::optional<std::string> token;
  updateSessionStitchingToken(sessionNumber, sessionExpired, userIDAvailable, token);
  return token;
}

// Brings the caller's token up to date and answers whether it changed, so a caller holding the
// current token gets false and no assignment. With analytics storage denied the caller's token is
// cleared, but the kept one and the session state stay as they were.
bool ZIDIdentity::updateSessionStitchingToken(int64_t sessionNumber, bool sessionExpired, bool userIDAvailable,
                                              std::optional<std::string>& token) {
  auto answer = [&token](const std::optional<std::string>& current) {
    if (token == current) return false;
    token = current;
    return true;
  };
  if (ZIDConsentSettingsUtil::isAnalyticsStorageDenied()) return answer(std::nullopt);
  // The token's state has a lock of its own: every stored event asks for it, and a turn on the
  // identity queue would cost a hand-off each time.
  std::lock_guard lock(sessionStitchingMutex_);
  // The token lasts while number and expiry flag repeat, and across the step from an expired
  // session to the next one. If session 7 is active with token A, its expiry makes a new token B,
  // and active session 8 keeps B. Going from active 7 straight to active 8 makes a new token
  // instead.
  bool sameSession = sessionNumber == lastSessionNumber_ && sessionExpired == lastIsSessionExpired_;
  bool nextAfterExpiry = sessionNumber == lastSessionNumber_ + 1 && lastIsSessionExpired_ && !sessionExpired;
  if (!sameSession && !nextAfterExpiry) {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpirationTime_.reset();
  }
  // These may be overwritten only after the comparisons above, which need the previous call's
  // values.
  lastSessionNumber_ = sessionNumber;
  lastIsSessionExpired_ = sessionExpired;
  double now = Clock::now();
  // The expiry time counts only while no user ID is available. A token made at 1000 without one is
  // replaced from 87400 on, but kept past that time for as long as calls report a user ID.
  if (!userIDAvailable && sessionStitchingTokenExpirationTime_ && *sessionStitchingTokenExpirationTime_ <= now) {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpirationTime_.reset();
  }
  if (!sessionStitchingToken_) {
    sessionStitchingToken_ = randomAppInstanceID();
    // A token made while a user ID is available gets no expiry time, so it stays until the session
    // changes or it is reset, even if the user ID goes away.
    if (!userIDAvailable) sessionStitchingTokenExpirationTime_ = now + kSessionStitchingTokenLifetime;
  }
  return answer(sessionStitchingToken_);
}

// Leaves the last session number and flag in place; the next update makes a new token because none
// is kept.
void ZIDIdentity::resetSessionStitchingToken() {
  std::lock_guard lock(sessionStitchingMutex_);
  sessionStitchingToken_.reset();
  sessionStitchingTokenExpirationTime_.reset();
}

std::string ZIDIdentity::diversionKey() {
  std::string key;
  queue_->sync([&] {
    auto stored = store_->diversionKey();
    // A stored key of any other length is treated as missing and overwritten, so callers get
    // exactly 5 characters.
    if (stored && stored->size() == 5) {
      key = *stored;
      return;
    }
    key = randomAppInstanceID().substr(0, 5);
    store_->setDiversionKey(key);
  });
  return key;
}

// Made at the first request and kept in this object only, never written to the store, so a new
// identity object starts with another one.
std::string ZIDIdentity::ephemeralAppInstanceID() {
  std::string id;
  queue_->sync([&] {
    if (!ephemeralAppInstanceID_) ephemeralAppInstanceID_ = randomAppInstanceID();
    id = *ephemeralAppInstanceID_;
  });
  return id;
}

// The reset is queued and the next ID is made only on request; a getter called after this one
// waits behind the reset and gets a new ID.
void ZIDIdentity::resetEphemeralAppInstanceID() {
  auto self = shared_from_this();
  queue_->async([self] { self->ephemeralAppInstanceID_.reset(); });
}

std::shared_ptr<ZIDIdentifiers> ZIDIdentifiers::sharedInstance() {
  static auto instance = std::make_shared<ZIDIdentifiers>();
  return instance;
}

std::optional<std::string> ZIDIdentifiers::zoderiAppID() {
  auto id = ZIDIdentity::sharedInstance()->appIDFromZUD();
  if (!id) ZIDMonitor::sharedMonitor()->logWithLevel(2, 37001, "Unable to fetch Zoderi App ID from default options");
  return id;
}

std::optional<std::string> ZIDIdentifiers::appInstanceID() {
  auto id = ZIDIdentity::sharedInstance()->appInstanceID();
  if (!id)
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 37003,
                                              "Unable to fetch App Instance ID from identity shared instance");
  return id;
}

// The ZUD ID takes precedence and the ReRer ID is used only without it. The error is logged when
// both are missing.
std::optional<std::string> ZIDIdentifiers::analyticsAppID() {
  auto identity = ZIDIdentity::sharedInstance();
  if (auto id = identity->appIDFromZUD()) return id;
  if (auto id = identity->appIDFromReRer()) return id;
  ZIDMonitor::sharedMonitor()->logWithLevel(2, 37005, "Unable to fetch effective App ID from identity");
  return std::nullopt;
}

// Starts at a random number and counts up by one per call, so a start of 41 gives "41" and then
// "42". The atomic step gives concurrent calls different numbers.
std::string ZIDIdentifiers::adEventID() {
  // Unsigned, so that the counter wraps instead of overflowing.
  static std::atomic<uint64_t> counter{static_cast<uint64_t>(ZIDNumericUtil::randomInt64())};
  return std::to_string(static_cast<int64_t>(counter.fetch_add(1)));
}

std::string ZIDIdentifiers::libraryVersion() { return std::to_string(ZIDIdentity::ruvEvavivadodaLibraryVersion()); }

std::string ZIDIdentifiers::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

void ZIDIdentifiers::setOrigin(const std::string& origin) {
  // An empty origin is refused before the lock is taken, and the previous one stays in force.
  if (origin.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 37004,
                                              "Cannot set the data collection origin. Origin cannot be empty");
    return;
  }
  std::lock_guard lock(mutex_);
  origin_ = origin;
}
