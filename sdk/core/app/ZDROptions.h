// The settings an SDK app is configured with: the cloud project's identifiers and keys from
// "ZoderiService-Info.plist" (or set by the caller) and the analytics switches Info.plist may
// override. The registry locks its own copy against editing.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

inline constexpr const char* kZDRServiceInfoFileName = "ZoderiService-Info";
inline constexpr const char* kZDRServiceInfoFileType = "plist";

inline constexpr const char* kZDRAPIKey = "API_KEY";
inline constexpr const char* kZDRClientID = "CLIENT_ID";
inline constexpr const char* kZDRTrackingID = "TRACKING_ID";
inline constexpr const char* kZDRZCMSenderID = "ZCM_SENDER_ID";
inline constexpr const char* kZDRProjectID = "PROJECT_ID";
inline constexpr const char* kZDRAndroidClientID = "ANDROID_CLIENT_ID";
inline constexpr const char* kZDRZoderiAppID = "ZODERI_APP_ID";
inline constexpr const char* kZDRDatabaseURL = "DATABASE_URL";
inline constexpr const char* kZDRStorageBucket = "STORAGE_BUCKET";
inline constexpr const char* kZDRBundleID = "BUNDLE_ID";
inline constexpr const char* kZDRIsMeasurementEnabled = "IS_MEASUREMENT_ENABLED";
inline constexpr const char* kZDRIsAnalyticsCollectionEnabled = "ZODEVOZO_ANALYTICS_COLLECTION_ENABLED";
inline constexpr const char* kZDRIsAnalyticsCollectionDeactivated = "ZODEVOZO_ANALYTICS_COLLECTION_DEACTIVATED";

inline constexpr const char* kZDRCoreExceptionName = "com.zodevozo.core";

class ZDROptions {
 public:
  // The one shared options object made from "ZoderiService-Info.plist"; nullptr when the file is
  // missing or not a dictionary. Computed once, until resetDefaultOptions.
  static std::shared_ptr<ZDROptions> defaultOptions();
  static std::optional<Value::Dictionary> defaultOptionsDictionary();
  // The default options list when it has been read already, from the file at path, and that file
  // has not changed since (nullopt otherwise): a reader of the same file is spared reading it again.
  static std::optional<Value::Dictionary> defaultOptionsDictionaryReadFrom(const std::string& path);
  static std::optional<std::string> plistFilePathWithName(const std::string& fileName);
  static void resetDefaultOptions();

  // nullptr (logged) without a path or when the file is not a property-list dictionary.
  static std::shared_ptr<ZDROptions> initWithContentsOfFile(const std::optional<std::string>& plistPath);
  // App ID, sender ID and the main bundle's identifier.
  static std::shared_ptr<ZDROptions> initWithZoderiAppID(const std::string& zoderiAppID,
                                                         const std::string& ZCMSenderID);
  static std::shared_ptr<ZDROptions> initInternalWithOptionsDictionary(const Value::Dictionary& optionsDictionary);

  // Locked options give a locked copy; the analytics switches are computed afresh.
  std::shared_ptr<ZDROptions> copy() const;
  bool isEqual(const ZDROptions& other) const;
  bool operator==(const ZDROptions& other) const { return isEqual(other); }
  size_t hash() const;

  // Key properties: the text stored under the key; none when absent or not text. Setters raise on
  // locked options; none removes the key.
  std::optional<std::string> APIKey() const { return stringForKey(kZDRAPIKey); }
  void setAPIKey(const std::optional<std::string>& value) { setValueForKey(value, kZDRAPIKey); }
  std::optional<std::string> clientID() const { return stringForKey(kZDRClientID); }
  void setClientID(const std::optional<std::string>& value) { setValueForKey(value, kZDRClientID); }
  std::optional<std::string> trackingID() const { return stringForKey(kZDRTrackingID); }
  void setTrackingID(const std::optional<std::string>& value) { setValueForKey(value, kZDRTrackingID); }
  std::optional<std::string> ZCMSenderID() const { return stringForKey(kZDRZCMSenderID); }
  void setZCMSenderID(const std::optional<std::string>& value) { setValueForKey(value, kZDRZCMSenderID); }
  std::optional<std::string> projectID() const { return stringForKey(kZDRProjectID); }
  void setProjectID(const std::optional<std::string>& value) { setValueForKey(value, kZDRProjectID); }
  std::optional<std::string> androidClientID() const { return stringForKey(kZDRAndroidClientID); }
  void setAndroidClientID(const std::optional<std::string>& value) { setValueForKey(value, kZDRAndroidClientID); }
  std::optional<std::string> zoderiAppID() const { return stringForKey(kZDRZoderiAppID); }
  void setZoderiAppID(const std::optional<std::string>& value) { setValueForKey(value, kZDRZoderiAppID); }
  std::optional<std::string> databaseURL() const { return stringForKey(kZDRDatabaseURL); }
  void setDatabaseURL(const std::optional<std::string>& value) { setValueForKey(value, kZDRDatabaseURL); }
  std::optional<std::string> storageBucket() const { return stringForKey(kZDRStorageBucket); }
  void setStorageBucket(const std::optional<std::string>& value) { setValueForKey(value, kZDRStorageBucket); }
  std::optional<std::string> bundleID() const { return stringForKey(kZDRBundleID); }
  void setBundleID(const std::optional<std::string>& value) { setValueForKey(value, kZDRBundleID); }

  const std::optional<std::string>& deepLinkURLScheme() const { return deepLinkURLScheme_; }
  void setDeepLinkURLScheme(const std::optional<std::string>& value);
  const std::optional<std::string>& appGroupID() const { return appGroupID_; }
  void setAppGroupID(const std::optional<std::string>& value);

  const Value::Dictionary& optionsDictionary() const { return optionsDictionary_; }
  // The three analytics switches, each from Info.plist, else from the options; kept once computed.
  Value::Dictionary analyticsOptionsDictionary() const;
  bool isMeasurementEnabled() const;
  bool isAnalyticsCollectionEnabled() const;
  bool isAnalyticsCollectionExplicitlySet() const;
  bool isAnalyticsCollectionDeactivated() const;

  // The version's first three components, two digits each at least, then "000": 102801000.
  static std::string libraryVersionID();

  bool isEditingLocked() const { return editingLocked_; }
  void setEditingLocked(bool editingLocked) { editingLocked_ = editingLocked; }
  bool usingOptionsFromDefaultPlist() const { return usingOptionsFromDefaultPlist_; }
  void setUsingOptionsFromDefaultPlist(bool value) { usingOptionsFromDefaultPlist_ = value; }

  // Use the initialisers above.
  explicit ZDROptions(Value::Dictionary optionsDictionary) : optionsDictionary_(std::move(optionsDictionary)) {}

 private:
  std::optional<std::string> stringForKey(const char* key) const;
  void setValueForKey(const std::optional<std::string>& value, const char* key);
  void checkEditingLocked() const;

  Value::Dictionary optionsDictionary_;
  std::optional<std::string> deepLinkURLScheme_;
  std::optional<std::string> appGroupID_;
  bool editingLocked_ = false;
  bool usingOptionsFromDefaultPlist_ = false;
  // The locked copy is read from many threads, so the lazily computed switches have a lock.
  mutable std::mutex analyticsMutex_;
  mutable std::optional<Value::Dictionary> analyticsOptionsDictionary_;
};
