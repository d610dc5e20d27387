// The optional product identifier attached to an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/foundation/KeyedArchiver.h"

// An immutable value around one 32-bit number: nothing changes it after construction, so instances
// can be shared freely. Equality and hash rest on that number alone, so equal instances have equal
// hashes.
class ZTRProductData : public SecureCoding {
 public:
  static constexpr const char* kClassName = "ZTRProductData";

  explicit ZTRProductData(int32_t productID) : productID_(productID) {}
  static std::shared_ptr<ZTRProductData> initWithProductID(int32_t productID) {
    return std::make_shared<ZTRProductData>(productID);
  }

  int32_t productID() const { return productID_; }
  std::shared_ptr<ZTRProductData> copy() const { return std::make_shared<ZTRProductData>(productID_); }
  bool isEqualToProductData(const ZTRProductData& other) const { return productID_ == other.productID_; }
  // The product ID widened with its sign.
  size_t hash() const { return static_cast<size_t>(static_cast<int64_t>(productID_)); }

  void encodeWithCoder(KeyedArchiver& coder) const override {
    // The key must stay the same as in initWithCoder, or archives already written can no longer be
    // read back.
    coder.encodeInt32(productID_, "ZTRProductDataProductIDKey");
  }
  static std::shared_ptr<ZTRProductData> initWithCoder(KeyedUnarchiver& coder) {
    int32_t id = coder.decodeInt32ForKey("ZTRProductDataProductIDKey");
    // The coder's error, not the number, tells a failed decode, because 0 is also a possible
    // product ID.
    if (coder.error()) return nullptr;
    return std::make_shared<ZTRProductData>(id);
  }

 private:
  int32_t productID_;
};
