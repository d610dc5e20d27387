// Builds App Store receipt bytes in the layout the reader scans for: attribute records of the
// payload and in-app purchase records with their typed fields.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UUID.h"
#include "platform/storekit/SKAppReceipt.h"

class ReceiptBuilder {
 public:
  // A payload attribute: SEQUENCE { INTEGER type, INTEGER version, OCTET STRING value }.
  ReceiptBuilder& attribute(uint8_t type, const Data& value) {
    append(SKAppReceipt::attribute(type, value));
    return *this;
  }
  ReceiptBuilder& textAttribute(uint8_t type, const std::string& text) { return attribute(type, utf8(text)); }
  // The start of an in-app record (attribute 17) with its version byte.
  ReceiptBuilder& recordStart(uint8_t version = 1) {
    append(SKAppReceipt::recordStart(version));
    return *this;
  }
  // An in-app field: SEQUENCE { INTEGER 06xx, INTEGER 1, OCTET STRING { tag, length, bytes } }.
  ReceiptBuilder& field(uint8_t typeByte, uint8_t tag, const Data& value) {
    append(SKAppReceipt::inAppField(typeByte, tag, value));
    return *this;
  }
  ReceiptBuilder& text(uint8_t typeByte, const std::string& value) { return field(typeByte, 0x0C, asBytes(value)); }
  ReceiptBuilder& date(uint8_t typeByte, const std::string& value) { return field(typeByte, 0x16, asBytes(value)); }
  ReceiptBuilder& integer(uint8_t typeByte, const Data& value) { return field(typeByte, 0x02, value); }
  ReceiptBuilder& raw(const Data& bytes) {
    append(bytes);
    return *this;
  }

  // One purchase record with the usual fields.
  ReceiptBuilder& purchase(const std::string& product, const std::string& transaction, const std::string& original,
                           const std::string& purchaseDate, uint8_t type, bool freeTrial = false,
                           bool introductory = false, uint64_t webOrder = 0) {
    recordStart();
    text(0xA6, product).text(0xA7, transaction).text(0xA9, original).date(0xA8, purchaseDate);
    integer(0xAB, {type})
        .integer(0xB1, {static_cast<uint8_t>(freeTrial)})
        .integer(0xB7, {static_cast<uint8_t>(introductory)});
    if (webOrder != 0) {
      Data bytes;
      for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(webOrder >> shift));
      integer(0xAF, bytes);
    }
    return *this;
  }

  const Data& data() const { return data_; }

  static Data asBytes(const std::string& text) { return Data(text.begin(), text.end()); }
  // UTF8String DER form: 0C, length, bytes.
  static Data utf8(const std::string& text) { return SKAppReceipt::utf8String(text); }
  static Data digest(const EVP_MD* md, const Data& input) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), out, &length, md, nullptr);
    return Data(out, out + length);
  }
  // The hash a receipt of this device carries for the opaque value and bundle identifier value.
  static Data deviceHash(const EVP_MD* md, const Data& opaque, const Data& bundleValue) {
    auto vendor = UUID::fromString(DeviceSettings::current().identifierForVendor);
    Data input(vendor->bytes().begin(), vendor->bytes().end());
    input.insert(input.end(), opaque.begin(), opaque.end());
    input.insert(input.end(), bundleValue.begin(), bundleValue.end());
    return digest(md, input);
  }

 private:
  void append(const Data& bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  Data data_;
};

// Writes the App Store receipt where the application finds it ("receipt", or "sandboxReceipt" as a
// test-flight install has it), replacing any earlier one.
inline void installReceiptFile(const Data& bytes, const std::string& name = "receipt") {
  std::string folder = Sandbox::home() + "/StoreKit";
  std::filesystem::create_directories(folder);
  std::filesystem::remove(folder + "/receipt");
  std::filesystem::remove(folder + "/sandboxReceipt");
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
