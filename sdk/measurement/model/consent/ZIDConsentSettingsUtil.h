// The process-wide consent state of the measurement SDK: the consent values in force and where
// they came from, the remote defaults, delegations and regional defaults, and one diagnostic code
// per consent type. Readers run synchronously on the consent queue (never call them from it);
// writers are queued on it, so a read issued after a write from the same thread sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DispatchQueue;

inline constexpr const char* kZIDConsentTypeAdStorage = "ad_storage";
inline constexpr const char* kZIDConsentTypeAnalyticsStorage = "analytics_storage";
inline constexpr const char* kZIDConsentTypeAdUserData = "ad_user_data";
inline constexpr const char* kZIDConsentTypeAdPersonalization = "ad_personalization";
inline constexpr const char* kZIDConsentValueGranted = "granted";
inline constexpr const char* kZIDConsentValueDenied = "denied";
inline constexpr const char* kZIDConsentValueRegionalPolicy = "eu_consent_policy";

// Consent sources; a smaller number has the higher priority.
inline constexpr int64_t kZIDConsentSourceTCF = 5;
inline constexpr int64_t kZIDConsentSourceThirdParty = 10;
inline constexpr int64_t kZIDConsentSourceInfoPlist = 20;
inline constexpr int64_t kZIDConsentSourceApplication = 30;
inline constexpr int64_t kZIDConsentSourceStartUp = 40;
inline constexpr int64_t kZIDConsentSourceNone = 100;

// The names of the remote configuration's consent enumerations; nullopt for unknown values.
std::optional<std::string> ZIDConsentTypeName(int64_t type);
std::optional<std::string> ZIDConsentValueName(int64_t value);

class ZIDConsentSettingsUtil {
 public:
  ZIDConsentSettingsUtil() = delete;

  static std::shared_ptr<DispatchQueue> serialQueue();

  static Value::Dictionary consentSettings();
  static Value::Dictionary defaultSettings();
  static Value::Dictionary delegatedSettings();
  static Value::Dictionary regionalDefaults();
  static int64_t consentSource();
  static int64_t version();

  static void setConsentSource(int64_t source);
  // Only 1 and 2 are accepted.
  static void setVersion(int64_t version);
  // nullopt also drops the source to none.
  static void setConsentSettings(const std::optional<Value::Dictionary>& settings);
  static void setDefaultSettings(const std::optional<Value::Dictionary>& settings);
  static void setDelegatedSettings(const std::optional<Value::Dictionary>& settings);
  static void setRegionalDefaults(const std::optional<Value::Dictionary>& settings);
  // Given entries win; source and diagnostics unchanged.
  static void updateSettings(const Value::Dictionary& settings);
  static void updateSettingsConsentSource(const Value::Dictionary& settings, int64_t consentSource);

  static bool isAdStorageDenied();
  static bool isAnalyticsStorageDenied();
  static bool isAdUserDataDenied();
  // 0 denied, 1 granted, null when neither.
  static Value adPersonalization();
  static bool didAdUserDataConsentChange(bool previouslyDenied);
  static bool isConsentSourceHigherPriority(int64_t source);
  static bool isConsentSourceEqualPriority(int64_t source);

  // Only the four consent type keys, values unchanged.
  static Value::Dictionary consentSettingsFromDictionary(const Value::Dictionary& dictionary);
  // The defaults of the main bundle's Info.plist; consentSettingsFromInfoDictionary reads a given one.
  static Value::Dictionary consentSettingsFromPlist();
  static Value::Dictionary consentSettingsFromInfoDictionary(const Value::Dictionary& info);

  // "G1" and one character each for ad and analytics storage: "1" granted, "0" denied, "-" unset.
  static std::string consentSignals();
  static void setDiagnosticSourceForConsentType(int64_t code, const std::string& type);
  // "1" and one decimal code per type.
  static std::string consentDiagnostics();
  static void unsetAdPersonalization();
  static std::string description();
  static void clearAllSettings();
};
