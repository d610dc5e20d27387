// The app's App Store receipt as the store writes it under the sandbox: the payload attributes
// (bundle identifier, opaque value, the device hash over them, original application version) and
// one in-app purchase record per purchase, each in the DER attribute layout of the platform's
// receipts. The payload is not wrapped in a signed container.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

class SKAppReceipt {
 public:
  // Where the app finds its receipt: "StoreKit/receipt" under the home folder.
  static std::string path();
  // Appends an in-app record for a purchase, first writing the payload when there is no receipt.
  // The purchase date is written to the second, in UTC.
  static bool recordPurchase(const std::string& productIdentifier, const std::string& transactionIdentifier,
                             const std::string& originalTransactionIdentifier, const Date& purchaseDate,
                             uint8_t purchaseType);

  // The encodings, for anything that builds receipts byte by byte.
  // SEQUENCE { INTEGER type, INTEGER 1, OCTET STRING value }.
  static Data attribute(uint8_t type, const Data& value);
  // UTF8String: 0C, length, bytes.
  static Data utf8String(const std::string& text);
  // The start of an in-app record (attribute 17) with its version byte.
  static Data recordStart(uint8_t version = 1);
  // An in-app field of type 06xx: SEQUENCE { INTEGER 06xx, INTEGER 1, OCTET STRING { tag, length, bytes } }.
  static Data inAppField(uint8_t typeByte, uint8_t tag, const Data& value);
  // The hash a receipt of this device carries: SHA-1 over the vendor identifier's 16 bytes, the
  // opaque value and the bundle identifier's attribute value.
  static Data deviceHash(const Data& opaque, const Data& bundleIdentifierValue);
};
