// Consent state, priorities, regional defaults, signals and diagnostics.
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

namespace {

// Keeps the process's consent values in one static state object and confines them to one serial
// queue. Setters pass a closure to the queue through write() and return at once; getters block on
// it through read(), so they see the writes queued before them. Getters that use rememberedRead()
// skip the queue while no new write has been handed over. An ad_user_data or ad_personalization
// setting can defer to the regional policy and is then resolved from the regional table. One
// diagnostic code per type is kept beside the settings and reworked when the source changes or the
// diagnostics are asked for.
const std::array<const char*, 4> kTypes = {kZIDConsentTypeAdStorage, kZIDConsentTypeAnalyticsStorage,
                                           kZIDConsentTypeAdUserData, kZIDConsentTypeAdPersonalization};

struct ConsentState {
  Value::Dictionary settings;
  Value::Dictionary defaults;
  Value::Dictionary delegated;
  Value::Dictionary regional;
  int64_t source = kZIDConsentSourceNone;
  int64_t version = 1;
  // Stays empty until something first needs the codes, so code that writes into the table has to
  // check for it or create it first.
  std::optional<std::map<std::string, int64_t>> diagnostics;
};

// Touched only on the consent queue.
ConsentState& consentState() {
  static ConsentState s;
  return s;
}

// sync returns only after the block has run, which is why the block may capture the local result
// by reference. A reader must use consentState() directly and not a public getter, since a nested
// sync on the same serial queue would never return.
template <class T> T read(const std::function<T()>& reader) {
  T result{};
  ZIDConsentSettingsUtil::serialQueue()->sync([&] { result = reader(); });
  return result;
}

// Writes handed to the consent queue, and (on the queue) the writes done.
std::atomic<uint64_t> gWritesHandedOver{0};
// A plain integer is enough here because it is only touched inside blocks running on the serial
// queue.
uint64_t gWritesDone = 0;

// The writer runs after the caller may have returned, so it has to capture its arguments by value.
void write(std::function<void()> writer) {
  // Counted before the hand-over: a read after this call no longer takes a remembered answer.
  gWritesHandedOver.fetch_add(1, std::memory_order_acq_rel);
  ZIDConsentSettingsUtil::serialQueue()->async([writer = std::move(writer)] {
    writer();
    ++gWritesDone;
  });
}

// A read's answer with the number of writes done when it was read.
template <class T> struct RememberedAnswer {
  std::mutex mutex;
  bool known = false;
  uint64_t writes = 0;
  T value{};
};

// The reads that every stored event makes: answered from memory while no write was handed to the
// queue since the answer was read (each is a function of the state alone), else read on the queue.
template <class T> T rememberedRead(RememberedAnswer<T>& answer, const std::function<T()>& reader) {
  uint64_t handedOver = gWritesHandedOver.load(std::memory_order_acquire);
  {
    // The lock is dropped before the queue is entered, so it is never held while waiting for
    // queued work.
    std::lock_guard lock(answer.mutex);
    if (answer.known && answer.writes == handedOver) return answer.value;
  }
  uint64_t done = 0;
  T value = read<T>([&] {
    done = gWritesDone;
    return reader();
  });
  std::lock_guard lock(answer.mutex);
  answer.known = true;
  answer.writes = done;
  answer.value = value;
  return value;
}

std::optional<std::string> lowerText(const Value& value) {
  if (!value.isString()) return std::nullopt;
  return Text::lowercaseString(value.asString());
}

// Only the stored value is lower-cased, so expected must already be lower case. "DENIED" matches
// "denied", while a null or a number matches nothing.
bool isValue(const Value& value, const char* expected) {
  return lowerText(value) == std::optional<std::string>(expected);
}

// The storage types never defer to the region: the policy text stored under ad_storage is treated
// as an ordinary value that is neither granted nor denied.
bool followsRegionalPolicy(const std::string& type, const Value& value) {
  return (type == kZIDConsentTypeAdUserData || type == kZIDConsentTypeAdPersonalization) &&
         isValue(value, kZIDConsentValueRegionalPolicy);
}

// An explicit regional entry wins. Without one, the two ad data types fall back to denied, so a
// user setting of "eu_consent_policy" with no regional table counts as a refusal.
Value regionalValue(const std::string& type) {
  if (const Value* v = consentState().regional.find(type)) return *v;
  bool deniedByDefault = type == kZIDConsentTypeAdUserData || type == kZIDConsentTypeAdPersonalization;
  return Value(deniedByDefault ? kZIDConsentValueDenied : kZIDConsentValueGranted);
}

// The current value, read through the regional policy; null when none.
Value effectiveValue(const std::string& type) {
  const Value* v = consentState().settings.find(type);
  if (!v) return Value();
  return followsRegionalPolicy(type, *v) ? regionalValue(type) : *v;
}

int64_t sourceCode(int64_t source) {
  switch (source) {
    case kZIDConsentSourceTCF: return 7;
    case kZIDConsentSourceThirdParty:
    case kZIDConsentSourceApplication: return 5;
    case kZIDConsentSourceInfoPlist: return 3;
    case kZIDConsentSourceStartUp: return 4;
    default: return 0;
  }
}

// Zero marks a type whose code has not been worked out yet; the next refresh replaces it for types
// that have no setting.
void resetDiagnosticSources() {
  std::map<std::string, int64_t> fresh;
  for (const char* type : kTypes) fresh[type] = 0;
  consentState().diagnostics = fresh;
}

// The cases run in order of precedence: a setting, then a delegation (ad_user_data only), then a
// remote default, then nothing. With fromSource false, a type that has a setting keeps its
// recorded code, because the current source may not be the one that supplied it.
void refreshDiagnosticSources(bool fromSource) {
  ConsentState& s = consentState();
  if (!s.diagnostics) resetDiagnosticSources();
  for (const char* type : kTypes) {
    int64_t code = (*s.diagnostics)[type];
    if (const Value* value = s.settings.find(type)) {
      if (fromSource) code = sourceCode(s.source);
      // Comes after the source code on purpose: a value that defers to the region reports 8
      // whichever source set it.
      if (followsRegionalPolicy(type, *value)) code = 8;
    } else if (std::string(type) == kZIDConsentTypeAdUserData && s.delegated.contains(type)) {
      // Defaults count only for the two ad data types. A default for ad_storage still ends in code
      // 9.
      code = 2;
    } else if (s.defaults.contains(type) && !std::string(type).ends_with("_storage")) {
      code = 1;
    } else {
      code = 9;
    }
    (*s.diagnostics)[type] = code;
  }
}

// Looks in three places in turn: the type's own setting, the setting of the type it is delegated
// to, and the remote default. With no ad_user_data setting, a delegation to "ad_storage" and
// ad_storage "denied", the answer is true and the default is not consulted. If the delegated type
// has no setting either, the default decides.
bool isAdUserDataDeniedOnQueue() {
  ConsentState& s = consentState();
  Value value = effectiveValue(kZIDConsentTypeAdUserData);
  if (value.isNull()) {
    if (const Value* delegate = s.delegated.find(kZIDConsentTypeAdUserData); delegate && delegate->isString()) {
      if (const Value* delegatedValue = s.settings.find(delegate->asString())) {
        return isValue(*delegatedValue, kZIDConsentValueDenied);
      }
    }
    value = s.defaults[kZIDConsentTypeAdUserData];
  }
  return isValue(value, kZIDConsentValueDenied);
}

// Must run on the consent queue, as it reads and replaces the settings without any lock.
void merge(const Value::Dictionary& settings) {
  Value::Dictionary merged = consentState().settings;
  merged.merge(settings);
  consentState().settings = std::move(merged);
}

}  // namespace

// Relies on the order of kTypes: 1 gives "ad_storage" and 4 gives "ad_personalization", while 0
// and 5 give nullopt. Reordering the array would change this mapping and the digit order of
// consentDiagnostics().
std::optional<std::string> ZIDConsentTypeName(int64_t type) {
  if (type >= 1 && type <= 4) return kTypes[static_cast<size_t>(type - 1)];
  return std::nullopt;
}

std::optional<std::string> ZIDConsentValueName(int64_t value) {
  if (value == 1) return kZIDConsentValueGranted;
  if (value == 2) return kZIDConsentValueDenied;
  return std::nullopt;
}

std::shared_ptr<DispatchQueue> ZIDConsentSettingsUtil::serialQueue() {
  static auto queue =
      DispatchQueue::create("ZIDConsentSettingsUtilQueue", DispatchQueue::Attributes::serial, DispatchQoS::utility);
  return queue;
}

Value::Dictionary ZIDConsentSettingsUtil::consentSettings() {
  return read<Value::Dictionary>([] { return consentState().settings; });
}
Value::Dictionary ZIDConsentSettingsUtil::defaultSettings() {
  return read<Value::Dictionary>([] { return consentState().defaults; });
}
Value::Dictionary ZIDConsentSettingsUtil::delegatedSettings() {
  return read<Value::Dictionary>([] { return consentState().delegated; });
}
Value::Dictionary ZIDConsentSettingsUtil::regionalDefaults() {
  return read<Value::Dictionary>([] { return consentState().regional; });
}
int64_t ZIDConsentSettingsUtil::consentSource() {
  return read<int64_t>([] { return consentState().source; });
}
int64_t ZIDConsentSettingsUtil::version() {
  return read<int64_t>([] { return consentState().version; });
}

// Applies the new source's code to each type that currently has a setting, whichever source set
// it. Call it after the settings are in place, since types without one get a code from the
// delegations or defaults instead.
void ZIDConsentSettingsUtil::setConsentSource(int64_t source) {
  write([source] {
    consentState().source = source;
    refreshDiagnosticSources(true);
  });
}

void ZIDConsentSettingsUtil::setVersion(int64_t version) {
  // Rejected before write(), so a bad version neither changes the state nor makes remembered
  // answers stale.
  if (version != 1 && version != 2) return;
  write([version] { consentState().version = version; });
}

// Replaces the whole dictionary instead of merging. An empty dictionary and nullopt both clear the
// values, but only nullopt also resets the source and reworks the codes.
void ZIDConsentSettingsUtil::setConsentSettings(const std::optional<Value::Dictionary>& settings) {
  write([settings] {
    consentState().settings = settings.value_or(Value::Dictionary{});
    if (!settings) {
      consentState().source = kZIDConsentSourceNone;
      refreshDiagnosticSources(true);
    }
  });
}

void ZIDConsentSettingsUtil::setDefaultSettings(const std::optional<Value::Dictionary>& settings) {
  write([settings] { consentState().defaults = settings.value_or(Value::Dictionary{}); });
}
void ZIDConsentSettingsUtil::setDelegatedSettings(const std::optional<Value::Dictionary>& settings) {
  write([settings] { consentState().delegated = settings.value_or(Value::Dictionary{}); });
}
void ZIDConsentSettingsUtil::setRegionalDefaults(const std::optional<Value::Dictionary>& settings) {
  write([settings] { consentState().regional = settings.value_or(Value::Dictionary{}); });
}

void ZIDConsentSettingsUtil::updateSettings(const Value::Dictionary& settings) {
  write([settings] { merge(settings); });
}

void ZIDConsentSettingsUtil::updateSettingsConsentSource(const Value::Dictionary& settings, int64_t consentSource) {
  write([settings, consentSource] {
    merge(settings);
    consentState().source = consentSource;
    if (auto& diagnostics = consentState().diagnostics) {
      // Only the types passed in get the new source's code; the others keep theirs. Merging just
      // ad_storage from the TCF source sets its code to 7 and leaves a 5 on analytics_storage
      // alone.
      for (const auto& [type, value] : settings) (*diagnostics)[type] = sourceCode(consentSource);
    }
  });
}

// Looks at the setting alone, not at the remote defaults, so an unset type counts as not denied.
bool ZIDConsentSettingsUtil::isAdStorageDenied() {
  static RememberedAnswer<bool> answer;
  return rememberedRead<bool>(
      answer, [] { return isValue(consentState().settings[kZIDConsentTypeAdStorage], kZIDConsentValueDenied); });
}

bool ZIDConsentSettingsUtil::isAnalyticsStorageDenied() {
  static RememberedAnswer<bool> answer;
  return rememberedRead<bool>(
      answer, [] { return isValue(consentState().settings[kZIDConsentTypeAnalyticsStorage], kZIDConsentValueDenied); });
}

bool ZIDConsentSettingsUtil::isAdUserDataDenied() {
  static RememberedAnswer<bool> answer;
  return rememberedRead<bool>(answer, [] { return isAdUserDataDeniedOnQueue(); });
}

// Falls back to the remote default only when there is no setting. The default is not resolved
// through the regional policy, so a default of "eu_consent_policy" yields null.
Value ZIDConsentSettingsUtil::adPersonalization() {
  return read<Value>([] {
    Value value = effectiveValue(kZIDConsentTypeAdPersonalization);
    if (value.isNull()) value = consentState().defaults[kZIDConsentTypeAdPersonalization];
    if (isValue(value, kZIDConsentValueDenied)) return Value(0);
    if (isValue(value, kZIDConsentValueGranted)) return Value(1);
    return Value();
  });
}

// Take previouslyDenied from isAdUserDataDenied() before queuing the update. The second reading
// made here waits behind writes already queued by the same thread, so it reflects them.
bool ZIDConsentSettingsUtil::didAdUserDataConsentChange(bool previouslyDenied) {
  return isAdUserDataDenied() != previouslyDenied;
}

// Answers whether the given source may replace the current one. With the application (30) in
// force, the Info.plist (20) gives true; with TCF (5) in force, the Info.plist gives false. With
// no source (100), each of the defined sources passes.
bool ZIDConsentSettingsUtil::isConsentSourceHigherPriority(int64_t source) {
  return isConsentSourceEqualPriority(source) || consentSource() >= source;
}

// TCF and third party count as equals despite their numbers 5 and 10, so either can replace the
// other.
bool ZIDConsentSettingsUtil::isConsentSourceEqualPriority(int64_t source) {
  int64_t current = consentSource();
  return current == source || (current == kZIDConsentSourceTCF && source == kZIDConsentSourceThirdParty) ||
         (current == kZIDConsentSourceThirdParty && source == kZIDConsentSourceTCF);
}

Value::Dictionary ZIDConsentSettingsUtil::consentSettingsFromDictionary(const Value::Dictionary& dictionary) {
  Value::Dictionary out;
  for (const char* type : kTypes) {
    if (const Value* v = dictionary.find(type)) out.set(type, *v);
  }
  return out;
}

Value::Dictionary ZIDConsentSettingsUtil::consentSettingsFromPlist() {
  return consentSettingsFromInfoDictionary(Bundle::mainBundle()->infoDictionary());
}

Value::Dictionary ZIDConsentSettingsUtil::consentSettingsFromInfoDictionary(const Value::Dictionary& info) {
  static const std::array<std::pair<const char*, const char*>, 4> keys = {{
      {"ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", kZIDConsentTypeAdStorage},
      {"ZODERI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", kZIDConsentTypeAnalyticsStorage},
      {"ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", kZIDConsentTypeAdUserData},
      {"ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", kZIDConsentTypeAdPersonalization},
  }};
  Value::Dictionary out;
  for (const auto& [key, type] : keys) {
    const Value* value = info.find(key);
    if (!value) continue;
    // Personalization is taken from text only; a number or boolean under its key is skipped and
    // the type stays unset.
    if (std::string(type) == kZIDConsentTypeAdPersonalization && !value->isString()) continue;
    // Tested before the boolean conversion, which would otherwise turn the policy text into
    // granted or denied. The constant is stored, so the letter case used in the plist is not kept.
    if (followsRegionalPolicy(type, *value)) {
      out.set(type, Value(kZIDConsentValueRegionalPolicy));
    } else if (value->isNumber() || value->isString()) {
      out.set(type, Value(value->boolValue() ? kZIDConsentValueGranted : kZIDConsentValueDenied));
    }
  }
  return out;
}

// Built from the settings alone. With ad_storage granted and analytics_storage unset the result is
// "G11-".
std::string ZIDConsentSettingsUtil::consentSignals() {
  static RememberedAnswer<std::string> answer;
  return rememberedRead<std::string>(answer, [] {
    auto signal = [](const char* type) -> char {
      const Value& v = consentState().settings[type];
      if (isValue(v, kZIDConsentValueGranted)) return '1';
      if (isValue(v, kZIDConsentValueDenied)) return '0';
      return '-';
    };
    return std::string("G1") + signal(kZIDConsentTypeAdStorage) + signal(kZIDConsentTypeAnalyticsStorage);
  });
}

// The code lasts until a refresh recalculates it: a type without a setting, or one that follows
// the regional policy, gets a derived code at the next consentDiagnostics().
void ZIDConsentSettingsUtil::setDiagnosticSourceForConsentType(int64_t code, const std::string& type) {
  write([code, type] {
    if (!consentState().diagnostics) resetDiagnosticSources();
    (*consentState().diagnostics)[type] = code;
  });
}

std::string ZIDConsentSettingsUtil::consentDiagnostics() {
  static RememberedAnswer<std::string> answer;
  return rememberedRead<std::string>(answer, [] {
    // Changes the stored codes even though this is a getter, which is allowed because the reader
    // runs on the consent queue. Types whose settings, defaults or delegations changed since the
    // last refresh are brought up to date here.
    refreshDiagnosticSources(false);
    ConsentState& s = consentState();
    bool noRemote = s.defaults.empty() && s.delegated.empty();
    std::string out = "1";
    // With nothing set the result is "19999". After ad_storage is set and setConsentSource() is
    // given the application source, it is "15999".
    for (const char* type : kTypes) {
      int64_t code = (noRemote && !s.settings.contains(type)) ? 9 : (*s.diagnostics)[type];
      out += std::to_string(code);
    }
    return out;
  });
}

void ZIDConsentSettingsUtil::unsetAdPersonalization() {
  write([] {
    // Leaving early keeps the recorded code when there is no setting to remove.
    if (!consentState().settings.contains(kZIDConsentTypeAdPersonalization)) return;
    Value::Dictionary settings = consentState().settings;
    settings.remove(kZIDConsentTypeAdPersonalization);
    consentState().settings = std::move(settings);
    if (!consentState().diagnostics) resetDiagnosticSources();
    (*consentState().diagnostics)[kZIDConsentTypeAdPersonalization] = 0;
  });
}

std::string ZIDConsentSettingsUtil::description() {
  return read<std::string>([] {
    auto shown = [](const char* type) -> std::string {
      const Value* v = consentState().settings.find(type);
      // An unset storage type is described as granted, in line with the denial checks, which treat
      // unset as not denied. The two ad data types are mentioned only when set.
      if (!v) return kZIDConsentValueGranted;
      if (followsRegionalPolicy(type, *v)) return regionalValue(type).stringValue() + " (eu_consent_policy)";
      return v->stringValue();
    };
    std::string out = std::string(kZIDConsentTypeAdStorage) + " is " + shown(kZIDConsentTypeAdStorage) + ". " +
                      kZIDConsentTypeAnalyticsStorage + " is " + shown(kZIDConsentTypeAnalyticsStorage) + ".";
    for (const char* type : {kZIDConsentTypeAdUserData, kZIDConsentTypeAdPersonalization}) {
      if (consentState().settings.contains(type)) out += std::string(" ") + type + " is " + shown(type) + ".";
    }
    return out;
  });
}

// Leaves the version as it was. The reset is queued like other writes, so it also makes remembered
// answers stale.
void ZIDConsentSettingsUtil::clearAllSettings() {
  write([] {
    ConsentState& s = consentState();
    s.source = kZIDConsentSourceNone;
    s.settings = {};
    s.defaults = {};
    s.delegated = {};
    s.regional = {};
    resetDiagnosticSources();
  });
}
