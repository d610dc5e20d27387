// Heartbeat dates kept in one file under Application Support/Zoderi/ZDRApp, as a secure keyed
// archive of a dictionary tag -> date.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "sdk/foundation/storage/ZUTHeartbeatDateStorable.h"

inline constexpr const char* kZUTHeartbeatDateStorageFolder = "Zoderi/ZDRApp";

class ZUTHeartbeatDateStorage : public ZUTHeartbeatDateStorable {
 public:
  // The initialiser that may yield none: nullptr when fileName is empty or not a plain file name
  // (it must not reach outside the folder).
  static std::shared_ptr<ZUTHeartbeatDateStorage> initWithFileName(const std::string& fileName);
  // Made only through initWithFileName, which checks the name.
  struct Token {
   private:
    Token() = default;
    friend class ZUTHeartbeatDateStorage;
  };
  ZUTHeartbeatDateStorage(Token, std::string fileName);

  const std::string& fileName() const { return fileName_; }
  // The file's path, computed on first use; its folder is made when missing.
  std::string fileURL();

  // The entry for tag when it is a date. A missing or unreadable file reads as an empty map.
  std::optional<Date> heartbeatDateForTag(const std::string& tag) override;
  // Writes the whole map atomically; false when archiving or writing failed.
  bool setHearbeatDate(const Date& date, const std::string& tag) override;

 private:
  Value::Dictionary readDictionary();

  std::string fileName_;
  std::optional<std::string> fileURL_;
};
