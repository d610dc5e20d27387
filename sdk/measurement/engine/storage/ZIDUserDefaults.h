// The SDK's store over the platform preferences of the application or of a named suite.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "sdk/measurement/engine/storage/ZIDConfigStore.h"

class ZIDUserDefaults : public ZIDConfigStore {
 public:
  // One process-wide instance over the application's own preferences (never excluded again).
  static std::shared_ptr<ZIDUserDefaults> sharedUserDefaults();

  ZIDUserDefaults();  // the application's own preferences
  explicit ZIDUserDefaults(const std::string& suiteName);

  const std::string& suiteName() const { return suiteName_; }
  bool isPreferenceFileExcluded() const;
  void setIsPreferenceFileExcluded(bool excluded);

  Value objectForKey(const std::string& key) const override;

  void setObject(const Value& object, const std::string& key) override;
  void clearAllData() override;
  // Flushes the preferences and, until it succeeds once, excludes the suite's file from backup.
  void synchronize() override;

 private:
  std::string suiteName_;
  std::string applicationID_;  // the suite name, or empty for the application's own preferences
  bool isPreferenceFileExcluded_ = false;
  mutable std::recursive_mutex lock_;
};
