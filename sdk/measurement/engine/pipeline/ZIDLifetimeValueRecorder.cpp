// Lifetime value per currency from purchase events.
#include "sdk/measurement/engine/pipeline/ZIDLifetimeValueRecorder.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Turns a purchase event into a signed amount in micro-units and adds it to the running total of
// its currency. The steps run in a fixed order: event name, currency, value, conversion, then the
// database read, the possible eviction of another currency, and the write. Events rejected for a
// bad currency or value type still answer true, while amounts out of range and storage errors
// answer false.
constexpr double kMicrosPerUnit = 1000000.0;
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

// A double as int64, or nullopt when it lies outside the signed 64-bit range (or is not a number).
std::optional<int64_t> toInt64(double value) {
  // The upper bound is strict because 2^63 is a double but one more than the largest int64. The
  // negated form also catches NaN, for which both comparisons are false.
  if (!(value >= -kInt64Limit && value < kInt64Limit)) return std::nullopt;
  return static_cast<int64_t>(value);
}

// Always answers false, so a caller can log and fail in one return statement.
bool outOfBounds() {
  ZIDMonitorLog(1, 22002, "Cannot record transaction with value that is out of bounds");
  return false;
}

}  // namespace

bool ZIDLifetimeValueRecorder::isEcommercePurchaseEvent(const ZIDEvent& event) {
  const std::string_view name = event.name();
  return name == "ecommerce_purchase" || name == "purchase" || name == "refund";
}

// The two kinds differ in scale: ecommerce values are multiplied by a million below, "_iap" values
// are used as they come.
bool ZIDLifetimeValueRecorder::isPurchaseEvent(const ZIDEvent& event) {
  return std::string_view(event.name()) == "_iap" || isEcommercePurchaseEvent(event);
}

bool ZIDLifetimeValueRecorder::recordLifetimeValueToDatabase(ZIDDatabase& database, const ZIDEvent& event,
                                                             const ZIDMeasurementSettings& remoteSettings) {
  if (!isPurchaseEvent(event)) return true;
  auto currency = event.parameterValue("currency");
  // The length is counted in UTF-16 units and the characters are not checked: "usd" passes, "US"
  // does not.
  if (!currency || !currency->isString() || Text::toUTF16(currency->stringValue()).size() != 3) {
    ZIDMonitorLog(1, 22000, "Cannot record transaction with invalid currency code",
                  {currency ? currency->description() : "(null)"});
    return true;
  }
  auto value = event.parameterValue("value");
  if (!value || !(value->isDouble() || value->isInt64())) {
    ZIDMonitorLog(1, 22001, "Cannot record transaction with invalid transaction value",
                  {value ? value->description() : "(null)"});
    return true;
  }

  int64_t amount = 0;
  if (isEcommercePurchaseEvent(event)) {
    double units = value->isDouble() ? value->doubleValue() : static_cast<double>(value->int64Value());
    // Rounding keeps a product that lands just below a whole micro from losing one: 9.99 becomes
    // 9990000.
    auto micros = toInt64(std::round(units * kMicrosPerUnit));
    if (!micros) return outOfBounds();
    amount = *micros;
    if (event.name() == "refund") {
      // -2^63 passes toInt64 but has no positive counterpart in int64, so negating it would
      // overflow. An ordinary refund of 5 becomes -5000000.
      if (amount == INT64_MIN) return outOfBounds();
      amount = -amount;
    }
  } else if (value->isInt64()) {
    amount = value->int64Value();
  } else {
    // Only "_iap" doubles get here. The fraction is cut off without scaling: 1990000.7 becomes
    // 1990000.
    auto micros = toInt64(std::trunc(value->doubleValue()));
    if (!micros) return outOfBounds();
    amount = *micros;
  }

  // Uppercasing lets "usd" and "USD" share the total "_ltv_USD".
  std::string name = "_ltv_" + Text::uppercaseString(currency->stringValue());
  Error error;
  auto existing = database.allLifetimeValueUserAttributes(&error);
  if (!existing) {
    // No list and no error counts as nothing stored yet, and an empty list takes its place.
    if (ZIDErrorIsSet(error)) {
      ZIDMonitorLog(1, 22003, "Failed to query all Lifetime Value User properties. Error", {error.description()});
      return false;
    }
    existing.emplace();
  }

  std::shared_ptr<ZIDUserAttribute> current;
  for (const auto& attribute : *existing) {
    if (attribute && attribute->name() == name) current = attribute;
  }
  int64_t newValue = amount;
  if (current) {
    // A stored value that is not an integer counts as 0. Otherwise the amounts add up: 9990000 and
    // a refund of -5000000 leave 4990000.
    int64_t stored = current->value() && current->value()->isInt64() ? current->value()->int64Value() : 0;
    // A sum beyond the 64-bit range would wrap into a wrong total: refuse it like any value out of range.
    if (__builtin_add_overflow(stored, amount, &newValue)) return outOfBounds();
  } else if (static_cast<int64_t>(existing->size()) >= remoteSettings.maxTrackedCurrencies() && !existing->empty()) {
    // Only a new currency evicts: at a limit of 4, the fifth removes the last attribute in the
    // query's order. The test for an empty list protects back() when the limit is 0.
    const std::string& evicted = existing->back()->name();
    Error deleteError;
    if (!database.deleteUserAttributeWithName(evicted, &deleteError) && ZIDErrorIsSet(deleteError)) {
      ZIDMonitorLog(1, 22004, "Unable to delete Lifetime Value User property. Name, error",
                    {evicted, deleteError.description()});
      return false;
    }
  }

  auto attribute = ZIDUserAttribute::initWithOrigin("auto", name, ZIDValue::initWithInt64(newValue),
                                                    Date::now().timeIntervalSince1970());
  Error updateError;
  if (!attribute || !database.updateUserAttribute(attribute, &updateError)) {
    // A refused update without an error is not treated as a failure, so the caller's transaction
    // can go on.
    if (attribute && !ZIDErrorIsSet(updateError)) return true;
    ZIDMonitorLog(1, 22005, "Unable to upsert Lifetime Value User Attribute in database. Name, error",
                  {name, updateError.description()});
    return false;
  }
  ZIDMonitorLog(7, 22006, "Lifetime value has been updated in database", {name});
  return true;
}
