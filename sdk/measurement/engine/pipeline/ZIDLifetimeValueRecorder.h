// The user's lifetime purchase value per currency, kept as the internal user properties "_ltv_" +
// currency code in micro-units, updated by purchase events as they are stored.
#pragma once

class ZIDDatabase;
class ZIDEvent;
class ZIDMeasurementSettings;

class ZIDLifetimeValueRecorder {
 public:
  // "ecommerce_purchase", "purchase" or "refund".
  static bool isEcommercePurchaseEvent(const ZIDEvent& event);
  // "_iap" or an ecommerce purchase event.
  static bool isPurchaseEvent(const ZIDEvent& event);
  // YES when nothing had to be done or the value was stored; NO on a storage failure or a value out
  // of range, so that the caller can fail its transaction. The remote settings give the number of
  // currencies kept.
  static bool recordLifetimeValueToDatabase(ZIDDatabase& database, const ZIDEvent& event,
                                            const ZIDMeasurementSettings& remoteSettings);
};
