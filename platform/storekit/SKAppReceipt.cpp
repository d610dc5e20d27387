// Writing the app's receipt as the store does after a purchase.
#include "platform/storekit/SKAppReceipt.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UUID.h"
#include "platform/security/CommonDigest.h"

namespace {
// GCC 12 reports a copy past the end in growing this vector that cannot happen (a known inlining fault).
CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN
void append(Data& to, const Data& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
CORV_GCC_FALSE_POSITIVE_END

Data textBytes(const std::string& text) { return Data(text.begin(), text.end()); }

std::string receiptDate(const Date& date) { return UTCStamp(date.timeIntervalSince1970(), UTCStampStyle::ISO8601); }
}  // namespace

std::string SKAppReceipt::path() { return Sandbox::home() + "/StoreKit/receipt"; }

Data SKAppReceipt::attribute(uint8_t type, const Data& value) {
  Data body = {0x02, 0x01, type, 0x02, 0x01, 0x01, 0x04, static_cast<uint8_t>(value.size())};
  append(body, value);
  Data out = {0x30, static_cast<uint8_t>(body.size())};
  append(out, body);
  return out;
}

Data SKAppReceipt::utf8String(const std::string& text) {
  Data out = {0x0C, static_cast<uint8_t>(text.size())};
  append(out, textBytes(text));
  return out;
}

Data SKAppReceipt::recordStart(uint8_t version) {
  return {0x30, 0x10, 0x02, 0x01, 0x11, 0x02, 0x01, version, 0x04, 0x0A};
}

Data SKAppReceipt::inAppField(uint8_t typeByte, uint8_t tag, const Data& value) {
  Data out = {0x30,
              static_cast<uint8_t>(value.size() + 11),
              0x02,
              0x02,
              0x06,
              typeByte,
              0x02,
              0x01,
              0x01,
              0x04,
              static_cast<uint8_t>(value.size() + 2),
              tag,
              static_cast<uint8_t>(value.size())};
  append(out, value);
  return out;
}

Data SKAppReceipt::deviceHash(const Data& opaque, const Data& bundleIdentifierValue) {
  Data input;
  if (auto vendor = UUID::fromString(DeviceSettings::current().identifierForVendor)) {
    input.assign(vendor->bytes().begin(), vendor->bytes().end());
  }
  append(input, opaque);
  append(input, bundleIdentifierValue);
  return Digest::sha1(input);
}

bool SKAppReceipt::recordPurchase(const std::string& productIdentifier, const std::string& transactionIdentifier,
                                  const std::string& originalTransactionIdentifier, const Date& purchaseDate,
                                  uint8_t purchaseType) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path(), ec);
  Data receipt;
  if (!std::filesystem::exists(path(), ec)) {
    auto bundle = Bundle::mainBundle();
    std::string identifier = bundle ? bundle->bundleIdentifier() : std::string();
    std::string version = bundle ? bundle->infoDictionary()["CFBundleVersion"].asString() : std::string();
    Data bundleValue = utf8String(identifier);
    Data opaque = {0x5A, 0x1D, 0x0E, 0x7C, 0x33, 0x91, 0x4B, 0x08};
    append(receipt, attribute(2, bundleValue));
    append(receipt, attribute(4, opaque));
    append(receipt, attribute(5, deviceHash(opaque, bundleValue)));
    append(receipt, attribute(19, utf8String(version)));
  }
  std::string date = receiptDate(purchaseDate);
  append(receipt, recordStart());
  append(receipt, inAppField(0xA6, 0x0C, textBytes(productIdentifier)));
  append(receipt, inAppField(0xA7, 0x0C, textBytes(transactionIdentifier)));
  append(receipt, inAppField(0xA9, 0x0C, textBytes(originalTransactionIdentifier)));
  append(receipt, inAppField(0xA8, 0x16, textBytes(date)));
  append(receipt, inAppField(0xAA, 0x16, textBytes(date)));
  append(receipt, inAppField(0xAB, 0x02, {purchaseType}));
  append(receipt, inAppField(0xB1, 0x02, {0}));
  append(receipt, inAppField(0xB7, 0x02, {0}));
  std::ofstream out(path(), std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(receipt.data()), static_cast<std::streamsize>(receipt.size()));
  return static_cast<bool>(out);
}
