// The receipt scanner, the record parser, item selection and the two once-computed receipt flags.
#include "sdk/measurement/reporters/purchases/ZIDReceiptReader.h"

#include <algorithm>
#include <array>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UUID.h"
#include "platform/security/CommonDigest.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {
// Finds receipt values by sliding fixed byte patterns over the raw data, without walking the DER
// structure. ZIDReceiptPatternValue does the matching for the record parser, the device check and
// the version check, which each scan from offset 0. Parsed items keep their dates as text, and
// item selection turns the purchase date into a Date to filter and sort. The two checks load the
// file through readReceipt and log missing or malformed pieces at level 5; once-per-process
// wrappers hold their answers.
constexpr int W = kZIDReceiptWildcard;

void logLevel5(int64_t code, const std::string& message, const Value& context = Value()) {
  if (context.isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, code, message);
  } else {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, code, message, context);
  }
}

// No wildcard follows the final 0x04, so the last captured byte, which sets the size of the
// returned value, is the one before it. With 1 there, a match returns one byte. Callers use only
// the presence and size of that value, as a sign that a record begins.
const ZIDReceiptPattern kRecordStart = {0x02, 0x01, 0x11, 0x02, 0x01, W, 0x04};
// Here the last wildcard is the length after 0x04, so the value is the field's whole content, with
// any inner tag and length bytes.
const ZIDReceiptPattern kBundleIdentifier = {0x30, W, 0x02, 0x01, 0x02, 0x02, 0x01, W, 0x04, W};
const ZIDReceiptPattern kOpaqueValue = {0x30, W, 0x02, 0x01, 0x04, 0x02, 0x01, W, 0x04, W};
const ZIDReceiptPattern kReceiptHash = {0x30, W, 0x02, 0x01, 0x05, 0x02, 0x01, W, 0x04, W};
const ZIDReceiptPattern kOriginalVersion = {0x30, W, 0x02, 0x01, 0x13, 0x02, 0x01, W, 0x04, W};

enum class FieldKind { UTF8, IA5, FreeTrial, IntroductoryOffer, PurchaseType, WebOrderLineItemID };

// The text member must be set for UTF8 and IA5, because convert dereferences it for those kinds;
// the others leave it null and write their own members.
struct Field {
  int typeByte;
  int valueTag;
  FieldKind kind;
  std::optional<std::string> ZIDInAppPurchaseItem::*text;
};

// The last wildcard is the length of the inner value, after valueTag; the outer lengths are
// matched but not checked. The type number spans two bytes, so typeByte 0xA6 stands for 0x06A6, or
// 1702.
ZIDReceiptPattern fieldPattern(int typeByte, int valueTag) {
  return {0x02, 0x02, 0x06, typeByte, 0x02, 0x01, W, 0x04, W, valueTag, W};
}

// In the order in which they are tried at each offset.
const std::array<Field, 11>& fields() {
  static const std::array<Field, 11> table = {{
      {0xA6, 0x0C, FieldKind::UTF8, &ZIDInAppPurchaseItem::productID},
      {0xA7, 0x0C, FieldKind::UTF8, &ZIDInAppPurchaseItem::transactionID},
      {0xA9, 0x0C, FieldKind::UTF8, &ZIDInAppPurchaseItem::originalTransactionID},
      {0xAC, 0x16, FieldKind::IA5, &ZIDInAppPurchaseItem::subscriptionExpirationDateIA5String},
      {0xB1, 0x02, FieldKind::FreeTrial, nullptr},
      {0xB7, 0x02, FieldKind::IntroductoryOffer, nullptr},
      {0xAB, 0x02, FieldKind::PurchaseType, nullptr},
      {0xAF, 0x02, FieldKind::WebOrderLineItemID, nullptr},
      {0xA8, 0x16, FieldKind::IA5, &ZIDInAppPurchaseItem::purchaseDateIA5String},
      {0xAA, 0x16, FieldKind::IA5, &ZIDInAppPurchaseItem::originalPurchaseDateIA5String},
      {0xB0, 0x16, FieldKind::IA5, &ZIDInAppPurchaseItem::cancellationDateIA5String},
  }};
  return table;
}

// Entry i must be the pattern of fields()[i], because the parser uses one index for both tables
// and for its found flags.
const std::vector<ZIDReceiptPattern>& fieldPatterns() {
  static const std::vector<ZIDReceiptPattern> patterns = [] {
    std::vector<ZIDReceiptPattern> out;
    for (const auto& field : fields()) out.push_back(fieldPattern(field.typeByte, field.valueTag));
    return out;
  }();
  return patterns;
}

// The value has at least one byte, as ZIDReceiptPatternValue refuses a length of 0. A flag or
// purchase type of an unexpected size leaves its member as it was.
void convert(const Field& field, const Data& value, ZIDInAppPurchaseItem& item) {
  switch (field.kind) {
    case FieldKind::UTF8:
    case FieldKind::IA5: item.*field.text = std::string(value.begin(), value.end()); break;
    case FieldKind::FreeTrial:
    case FieldKind::IntroductoryOffer: {
      if (value.size() != 1) break;
      bool isTrial = field.kind == FieldKind::FreeTrial;
      if (value[0] == 0 || value[0] == 1) {
        (isTrial ? item.freeTrial : item.introductoryOffer) = value[0] == 1;
      } else if (isTrial) {
        logLevel5(39025, "Subdata FT unexpected value", Value(static_cast<int64_t>(value[0])));
      } else {
        logLevel5(39028, "Subdata IO unexpected value", Value(static_cast<int64_t>(value[0])));
      }
      break;
    }
    case FieldKind::PurchaseType:
      if (value.size() == 1) item.purchaseType = value[0];
      break;
    case FieldKind::WebOrderLineItemID: {
      uint64_t number = 0;
      // Big-endian, and only the last 8 bytes count, so a leading zero byte before a full 64-bit
      // number does no harm. Bytes 01 02 give 1 * 256 + 2 = 258; a result of 0 leaves the member
      // unset.
      size_t start = value.size() > 8 ? value.size() - 8 : 0;
      for (size_t i = start; i < value.size(); ++i) number = (number << 8) | value[i];
      if (number != 0) item.webOrderLineItemID = number;
      break;
    }
  }
}

std::optional<Data> readReceipt(int64_t nilCode, const char* nilMessage, int64_t emptyCode, const char* emptyMessage) {
  auto data = ZIDReceiptData();
  if (!data) {
    logLevel5(nilCode, nilMessage);
    return std::nullopt;
  }
  if (data->empty()) {
    logLevel5(emptyCode, emptyMessage);
    return std::nullopt;
  }
  return data;
}
}  // namespace

std::optional<Data> ZIDReceiptPatternValue(const ZIDReceiptPattern& pattern, const Data& data, int64_t offset) {
  if (offset < 0 || data.empty() || pattern.empty()) return std::nullopt;
  const uint64_t start = static_cast<uint64_t>(offset);
  const uint64_t size = data.size();
  // start is known to be below size here, so size - start cannot wrap. At offset 5 of 20 bytes, 15
  // remain: a 10-entry pattern fits and leaves 5 for the value, so a captured length of 6 gives
  // nullopt further down.
  if (start >= size || pattern.size() >= size - start) return std::nullopt;
  bool captured = false;
  uint8_t length = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    uint8_t byte = data[start + i];
    if (pattern[i] == kZIDReceiptWildcard) {
      // Each wildcard overwrites the one before, so the last one ends up as the length.
      captured = true;
      length = byte;
    } else if (pattern[i] != byte) {
      return std::nullopt;
    }
  }
  const uint64_t valueStart = start + pattern.size();
  if (!captured || length == 0 || length > size - valueStart) return std::nullopt;
  if (length > 127) logLevel5(39027, "Data is longer than 127");  // long-form lengths are not decoded
  return Data(data.begin() + static_cast<ptrdiff_t>(valueStart),
              data.begin() + static_cast<ptrdiff_t>(valueStart + length));
}

// A record start opens a new item, and the fields matched after it belong to that item until the
// next start. Non-empty data without a record gives an empty list, not nullopt.
std::optional<ZIDInAppPurchaseItems> ZIDInAppPurchaseItemsFromReceipt(const Data& receipt) {
  if (receipt.empty()) return std::nullopt;
  ZIDInAppPurchaseItems items;
  std::shared_ptr<ZIDInAppPurchaseItem> current;
  // One flag per entry of fields(), so the two sizes must change together. The first match of a
  // field in a record wins, even when convert stored nothing from it.
  std::array<bool, 11> found{};
  const int64_t size = static_cast<int64_t>(receipt.size());
  int64_t offset = 0;
  while (offset < size) {
    auto start = ZIDReceiptPatternValue(kRecordStart, receipt, offset);
    if (start) {
      if (current && current->productID) items.push_back(current);
      current = std::make_shared<ZIDInAppPurchaseItem>();
      found.fill(false);
      // The step is shorter than the match, so it cannot jump over a field that follows: a
      // one-byte value moves the offset by only 2.
      offset += static_cast<int64_t>(start->size()) + 1;
      continue;
    }
    if (!current) {
      offset++;
      continue;
    }
    bool converted = false;
    for (size_t i = 0; i < fields().size() && !converted; ++i) {
      if (found[i]) continue;
      auto value = ZIDReceiptPatternValue(fieldPatterns()[i], receipt, offset);
      if (!value) continue;
      convert(fields()[i], *value, *current);
      found[i] = true;
      converted = true;
      // A 10-byte value moves the offset by 11, while the match covers 11 pattern bytes plus 10.
      // The loop must end after this, or the remaining patterns would be tried at the moved
      // offset.
      offset += static_cast<int64_t>(value->size()) + 1;
    }
    if (!converted) offset++;
  }
  // The last record has no later start to close it, so it is added after the scan.
  if (current && std::find(items.begin(), items.end(), current) == items.end()) items.push_back(current);
  return items;
}

std::optional<Date> ZIDReceiptDateFromString(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // One formatter per thread avoids both a lock and repeated setup. The fixed POSIX locale keeps
  // the user's regional settings out of the parsing.
  static thread_local DateFormatter formatter = [] {
    DateFormatter f;
    f.setLocale(Locale("en_US_POSIX"));
    f.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZZZZZ");
    f.setTimeZone(TimeZone::timeZoneForSecondsFromGMT(0));
    return f;
  }();
  return formatter.dateFromString(*text);
}

// An empty product identifier or an absent date switches that filter off. When nothing passes the
// filters, the result is an empty list, not nullopt.
std::optional<ZIDInAppPurchaseItems> ZIDInAppPurchaseItemsSelect(const ZIDInAppPurchaseItems& items,
                                                                 const std::string& productIdentifier,
                                                                 const std::optional<Date>& date) {
  if (items.empty() || (productIdentifier.empty() && !date)) return std::nullopt;
  std::vector<std::pair<std::optional<Date>, std::shared_ptr<ZIDInAppPurchaseItem>>> kept;
  for (const auto& item : items) {
    if (!item) continue;
    std::optional<Date> purchased = ZIDReceiptDateFromString(item->purchaseDateIA5String);
    if (!productIdentifier.empty() && item->productID.value_or("") != productIdentifier) continue;
    if (date && (!purchased || *purchased != *date)) continue;
    kept.emplace_back(purchased, item);
  }
  // Items without a readable date sort first, as nil dates compare lowest.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    // The value -1e300 lies below any real time. Two undated items compare equal, and the stable
    // sort leaves them in their input order.
    double left = a.first ? a.first->timeIntervalSince1970() : -1e300;
    double right = b.first ? b.first->timeIntervalSince1970() : -1e300;
    return left < right;
  });
  ZIDInAppPurchaseItems out;
  for (auto& [when, item] : kept) out.push_back(item);
  return out;
}

// The answer rests on a digest over the vendor identifier, the opaque value and the bundle field,
// which must equal the hash stored in the receipt. The two environment checks at the top only log.
bool ZIDComputeReceiptValidForDevice() {
  if (ZMAEU::isNOD()) logLevel5(39000, "Parsed data is on simulator");
  if (ZMAEU::isASRS()) logLevel5(39001, "Parsed data is sandbox");
  auto data = readReceipt(39009, "Parsed data is nil", 39011, "Parsed data is empty");
  if (!data) return false;
  auto vendor = UUID::fromString(DeviceSettings::current().identifierForVendor);
  if (!vendor) {
    logLevel5(39013, "Device ID data is nil");
    return false;
  }
  std::optional<Data> opaque, bundle, hash, record;
  const int64_t size = static_cast<int64_t>(data->size());
  for (int64_t offset = 0; offset < size && !(opaque && bundle && hash && record); ++offset) {
    if (!opaque) opaque = ZIDReceiptPatternValue(kOpaqueValue, *data, offset);
    if (!bundle) {
      bundle = ZIDReceiptPatternValue(kBundleIdentifier, *data, offset);
      if (bundle) {
        const Data& b = *bundle;
        // The expected form is tag 0x0C, a length byte and the text, so byte 1 must be the size
        // minus 2. The size test comes first because the later ones read bytes 0 and 1.
        if (b.size() < 3) {
          logLevel5(39019, "B data is too short. Length", Value(static_cast<int64_t>(b.size())));
        } else if (b[0] != 0x0C) {
          logLevel5(39020, "B data byte 0 is wrong. Value", Value(static_cast<int64_t>(b[0])));
        } else if (b[1] != b.size() - 2) {
          ZIDMonitor::sharedMonitor()->logWithLevel(5, 39021, "B data byte 1 is wrong. Value, expected value",
                                                    Value(static_cast<int64_t>(b[1])),
                                                    Value(static_cast<int64_t>(b.size() - 2)));
        } else if (std::string(b.begin() + 2, b.end()) != Bundle::mainBundle()->bundleIdentifier()) {
          logLevel5(39022, "B data does not match actual string");
        }
      }
    }
    if (!hash) hash = ZIDReceiptPatternValue(kReceiptHash, *data, offset);
    if (!record) record = ZIDReceiptPatternValue(kRecordStart, *data, offset);
  }
  if (!record) {
    logLevel5(39014, "I data is missing");
    return false;
  }
  if (!opaque) {
    logLevel5(39015, "O data is missing");
    return false;
  }
  if (!bundle) {
    logLevel5(39016, "B data is missing");
    return false;
  }
  if (!hash) {
    logLevel5(39017, "H data is missing");
    return false;
  }
  // The order of the parts matters to the digest, and the bundle field goes in with its tag and
  // length bytes.
  Data input(vendor->bytes().begin(), vendor->bytes().end());
  // GCC 12 reports a copy past the end in growing this vector that cannot happen (a known inlining fault).
  CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN
  input.insert(input.end(), opaque->begin(), opaque->end());
  input.insert(input.end(), bundle->begin(), bundle->end());
  CORV_GCC_FALSE_POSITIVE_END
  if (Digest::sha1(input) == *hash || Digest::sha256(input) == *hash) return true;
  logLevel5(39018, "H data does not match");
  return false;
}

bool ZIDComputeOriginalAppVersionSameAsCurrent() {
  if (ZMAEU::isNOD() || ZMAEU::isASRS()) return true;
  auto data = readReceipt(39002, "Version data is nil", 39004, "Version data is empty");
  if (!data) return false;
  std::optional<Data> version;
  const int64_t size = static_cast<int64_t>(data->size());
  for (int64_t offset = 0; offset < size && !version; ++offset) {
    version = ZIDReceiptPatternValue(kOriginalVersion, *data, offset);
  }
  // More than 2 bytes are required, because the code below reads bytes 0 and 1 and takes the text
  // from byte 2 on.
  if (!version || version->size() <= 2) {
    logLevel5(39006, "V data is too short. Length", Value(static_cast<int64_t>(version ? version->size() : 0)));
    return false;
  }
  const Data& v = *version;
  if (v[0] != 0x0C) logLevel5(39007, "V data byte 0 is wrong. Value", Value(static_cast<int64_t>(v[0])));
  if (v[1] != v.size() - 2) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 39008, "V data byte 1 is wrong. Value, expected",
                                              Value(static_cast<int64_t>(v[1])),
                                              Value(static_cast<int64_t>(v.size() - 2)));
  }
  // Skips the tag and length bytes: 0C 03 31 2E 32 has byte 1 equal to 5 - 2 and leaves "1.2",
  // which must equal CFBundleVersion exactly.
  std::string text(v.begin() + 2, v.end());
  return text == Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion").stringValue();
}

bool ZIDIsReceiptValidForDevice() {
  static DispatchOnce once;
  static bool valid = false;
  // The first answer stays for the life of the process, so a receipt that arrives after a false
  // changes nothing here.
  dispatchOnce(once, [] { valid = ZIDComputeReceiptValidForDevice(); });
  return valid;
}

bool ZIDIsOriginalAppVersionSameAsCurrent() {
  static DispatchOnce once;
  static bool same = false;
  dispatchOnce(once, [] { same = ZIDComputeOriginalAppVersionSameAsCurrent(); });
  return same;
}

std::optional<Data> ZIDReceiptData() {
  auto url = ZMAEU::appStoreRURL();
  if (!url) return std::nullopt;
  return FileManager::defaultManager()->contentsAtPath(*url);
}
