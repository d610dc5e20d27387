// User defaults (the platform's NSUserDefaults): the application's domain and named suites, one
// property-list file per domain under Library/Preferences, with the launch-argument domain on top
// and the registration domain below.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

inline constexpr const char* kArgumentDomain = "NSArgumentDomain";
inline constexpr const char* kRegistrationDomain = "NSRegistrationDomain";
inline constexpr const char* kGlobalDomain = "NSGlobalDomain";

class UserDefaults {
 public:
  // The largest domain file, read or written: a larger file is read as a damaged one (kept aside at
  // the next write), and values that would make one are not written (they stay in memory).
  static constexpr uint64_t kMaximumFileSize = 16 * 1024 * 1024;

  // The application's own domain, named after the main bundle's identifier.
  static std::shared_ptr<UserDefaults> standardUserDefaults();
  // A named suite; nullptr for the global domain, the application's own identifier (as on the
  // platform) and for names that are not a single file name (they could reach outside the folder).
  static std::shared_ptr<UserDefaults> withSuiteName(const std::string& suiteName);
  // An empty name means the application's own domain. A name unfit for a file name keeps its values
  // in memory only (logged once).
  explicit UserDefaults(std::string suiteName = "");

  const std::string& suiteName() const { return suiteName_; }
  // The domain's property-list file ("<sandbox>/Library/Preferences/<name>.plist"); empty when in memory.
  std::string preferencesFilePath() const;
  std::string domainName() const;

  // Lookups search the argument domain, then this domain's file, then the registration domain.
  Value objectForKey(const std::string& key) const;
  // A string, or a number's text; nullopt otherwise.
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<Value::Array> arrayForKey(const std::string& key) const;
  std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;
  std::optional<Data> dataForKey(const std::string& key) const;
  // Only when the value is an array of strings.
  std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
  // Numbers, and strings read as numbers ("YES"/"true" count as 1); 0 or NO otherwise.
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  float floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }
  bool boolForKey(const std::string& key) const;

  // Stores the value in this domain and writes the file at once (atomically). A null value removes
  // the key. Values that a property list cannot hold raise kInvalidArgumentException.
  void setObject(const Value& value, const std::string& key);
  void setInteger(int64_t value, const std::string& key) { setObject(Value(static_cast<long long>(value)), key); }
  void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
  void setFloat(float value, const std::string& key) { setObject(Value(value), key); }
  void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
  void removeObjectForKey(const std::string& key);

  // Shared by every instance in the process, lowest precedence, never written to disk.
  void registerDefaults(const Value::Dictionary& registrationDictionary);
  // Everything visible through this instance, higher domains winning.
  Value::Dictionary dictionaryRepresentation() const;
  // Writes are immediate, so this only re-reads changes that another process made; false when the
  // file cannot be read or written.
  bool synchronize();

  // Holds back the file writes of setObject and removeObjectForKey made on this thread while it
  // lives: each domain they changed is written once when the outermost batch ends, and not at all
  // when its values end as its file already holds them. Reads in between see the new values;
  // whole-domain calls write at once. Changes another process writes meanwhile are kept.
  class WriteBatch {
   public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
  };

  // Lets the reads made on this thread while it lives look at each domain's file once: the first
  // read of a domain checks whether another process changed the file, later reads take the values
  // as this process last read or wrote them. A caller reading several keys in a row looks once.
  // Writes still read the file again under the folder's lock; synchronize() always looks.
  class ReadScope {
   public:
    ReadScope();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
  };

  // Whole domains by name: a suite or bundle identifier, kArgumentDomain or kRegistrationDomain.
  std::optional<Value::Dictionary> persistentDomainForName(const std::string& domainName) const;
  void setPersistentDomain(const Value::Dictionary& domain, const std::string& domainName);
  void removePersistentDomainForName(const std::string& domainName);
  Value::Dictionary volatileDomainForName(const std::string& domainName) const;

  // A launch-argument value as the platform reads it: YES/NO and true/false as booleans, integers,
  // reals, a property list in XML, else the text itself.
  static Value parseArgumentValue(const std::string& text);
  // The "-Key value" pairs of the launch arguments.
  static Value::Dictionary argumentDomain();
  // Clears the registration domain (tests).
  static void resetRegistrationDomain();

 private:
  static const Value::Dictionary& argumentsLocked();

  std::string suiteName_;
  bool inMemoryOnly_ = false;
  // The domain's file as last named, with the home and the domain's name it was named from.
  struct FileName {
    std::mutex mutex;
    std::string home, name, path;
  };
  mutable FileName file_;
};
