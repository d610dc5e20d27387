// A string-keyed dictionary kept in a property-list file under the SDK folder, written one second
// after the first unsaved change (on the platform clock), or earlier when the process ends normally
// first (the exit drain runs the write), and read once at creation.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "sdk/measurement/engine/storage/ZIDConfigStore.h"

class DispatchQueue;

class ZIDPersistentDictionary : public ZIDConfigStore, public std::enable_shared_from_this<ZIDPersistentDictionary> {
 public:
  static constexpr double kPersistDelay = 1.0;

  // nullptr for an empty name, when no path can be built or when the folder cannot be made.
  static std::shared_ptr<ZIDPersistentDictionary> create(const std::string& fileName);
  // Writes a pending change at once.
  ~ZIDPersistentDictionary() override;

  const std::string& filePath() const { return filePath_; }
  bool hasPendingPersistence() const;
  Value::Dictionary content() const;

  Value objectForKey(const std::string& key) const override;

  void setObject(const Value& object, const std::string& key) override;
  void clearAllData() override;
  // Nothing to do: the scheduled write keeps the file current.
  void synchronize() override {}
  // Writes a pending change at once.
  void writeNow() override;

  void schedulePersistToDisk();
  void persistToDisk();

  struct Token {};
  ZIDPersistentDictionary(Token, std::string filePath, Value::Dictionary content);

 private:
  // Called with lock_ held.
  void schedulePersistToDiskLocked();

  std::string filePath_;
  Value::Dictionary content_;
  bool hasPendingPersistence_ = false;
  std::shared_ptr<DispatchQueue> serialQueue_;
  mutable std::mutex lock_;
  std::mutex writeLock_;  // keeps two writes of the file from overtaking each other
};
