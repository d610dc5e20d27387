// One movie metadata item (key, key space, value) and its mutable form; the common key follows from
// the key space and the key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class AVMetadataItem {
 public:
  AVMetadataItem() = default;
  AVMetadataItem(Value key, std::string keySpace, Value value)
      : key_(std::move(key)), keySpace_(std::move(keySpace)), value_(std::move(value)) {}
  virtual ~AVMetadataItem() = default;

  // A string (such as "com.apple.quicktime.make" or "@mak") or a four-character code as a number
  // (items read from user data and iTunes lists); null when the item has none.
  const Value& key() const { return key_; }
  // Empty when the item has none.
  const std::string& keySpace() const { return keySpace_; }
  const Value& value() const { return value_; }
  // The format-independent name of the item (AVMetadataCommonKey...), empty when it has none.
  std::string commonKey() const { return commonKeyForKey(keySpace_, key_); }
  // "keySpace/key" with bytes outside printable ASCII written as %XX ("udta/%A9mak").
  std::string identifier() const;
  std::optional<std::string> stringValue() const;
  // For logs: identifier and value.
  std::string description() const;

  static std::string commonKeyForKey(const std::string& keySpace, const Value& key);
  // The four bytes of a user-data or iTunes key: a number, a four-byte string, or a string whose first
  // character is "@" or the copyright sign standing for the byte 0xA9.
  static std::optional<uint32_t> fourCharCodeForKey(const Value& key);
  // The key as text: strings unchanged, four-character codes with 0xA9 shown as "@".
  static std::string keyString(const Value& key);
  // The items of a list that sit in one key space.
  static std::vector<std::shared_ptr<AVMetadataItem>>
  metadataItemsFromArray(const std::vector<std::shared_ptr<AVMetadataItem>>& items, const std::string& keySpace);

 protected:
  Value key_;
  std::string keySpace_;
  Value value_;
};

class AVMutableMetadataItem : public AVMetadataItem {
 public:
  using AVMetadataItem::AVMetadataItem;
  static std::shared_ptr<AVMutableMetadataItem> metadataItem() { return std::make_shared<AVMutableMetadataItem>(); }
  void setKey(Value key) { key_ = std::move(key); }
  void setKeySpace(std::string keySpace) { keySpace_ = std::move(keySpace); }
  void setValue(Value value) { value_ = std::move(value); }
};

using AVMetadataItemList = std::vector<std::shared_ptr<AVMetadataItem>>;
