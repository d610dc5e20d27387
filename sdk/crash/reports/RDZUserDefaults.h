// The crash reporter's own key-value store: values in memory at once, on disk (a property-list
// file it owns) only on synchronize. A synchronize that cannot write is tried again later on its
// own (after 0.5 s, then doubling up to 30 s) until the file holds what memory holds: a choice such
// as an opt-out is never lost to one failed write.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class DispatchQueue;

class RDZUserDefaults : public std::enable_shared_from_this<RDZUserDefaults> {
 public:
  static std::shared_ptr<RDZUserDefaults> standardUserDefaults();
  // A store over its own file (the shared one uses the application-support folder).
  static std::shared_ptr<RDZUserDefaults> userDefaultsWithDirectory(const std::string& directoryPath);

  Value objectForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  // A null value removes the key.
  void setObject(const Value& value, const std::string& key);
  void setString(const std::optional<std::string>& value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setInteger(int64_t value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  ValueDictionary dictionaryRepresentation() const;
  void synchronize();
  bool synchronizeWroteToDisk() const { return synchronizeWroteToDisk_; }

  void migrateFromNSUserDefaults(const std::vector<std::string>& keys);
  Value objectForKeyByMigratingFromNSUserDefaults(const std::optional<std::string>& key);

  const std::string& directoryURL() const { return directoryURL_; }
  const std::string& fileURL() const { return fileURL_; }

 private:
  explicit RDZUserDefaults(const std::string& directory);
  std::optional<ValueDictionary> loadDefaults();
  void scheduleSynchronizeRetry();

  bool synchronizeWroteToDisk_ = false;
  std::string directoryURL_;
  std::string fileURL_;
  ValueDictionary persistedDataDictionary_;
  ValueDictionary dataDictionary_;
  std::shared_ptr<DispatchQueue> serialDictionaryQueue_;
  std::shared_ptr<DispatchQueue> synchronizationQueue_;
  std::mutex retryLock_;
  bool retryScheduled_ = false;
  double retryDelay_ = 0;
  // Set once a retry ran ahead of its time, at the process's normal end: no further retry is
  // scheduled then (each would run at once, and fail again on a disk that stays full).
  bool processEnding_ = false;
};
