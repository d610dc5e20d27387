// One event of the event transport: IDs, target, QoS tier, clock snapshot, expiry and payload bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchiver.h"
#include "sdk/transport/ZTRTarget.h"

class ZTRClock;
class ZTREventDataObject;
class ZTRProductData;
class ZTRMetrics;

// Events expire seven days after they were made.
inline constexpr double kZTREventExpirationInterval = 604800;

class ZTREvent : public SecureCoding {
 public:
  static constexpr const char* kClassName = "ZTREvent";

  // Use the initWith... factories; they refuse an empty mapping ID or a target below 1.
  ZTREvent(std::string mappingID, std::shared_ptr<ZTRProductData> productData, ZTRTarget target);

  static std::string nextEventID();
  static std::shared_ptr<ZTREvent> initWithMappingIDProductDataTarget(const std::string& mappingID,
                                                                      std::shared_ptr<ZTRProductData> productData,
                                                                      ZTRTarget target);
  static std::shared_ptr<ZTREvent> initWithMappingIDTarget(const std::string& mappingID, ZTRTarget target) {
    return initWithMappingIDProductDataTarget(mappingID, nullptr, target);
  }
  // An event of the client-metrics log source ("1710") carrying metrics.
  static std::shared_ptr<ZTREvent> eventWithMetrics(std::shared_ptr<ZTRMetrics> metrics, ZTRTarget target);

  const std::string& eventID() const { return eventID_; }
  void setEventID(std::string eventID) { eventID_ = std::move(eventID); }
  const std::string& mappingID() const { return mappingID_; }
  ZTRTarget target() const { return target_; }
  const std::shared_ptr<ZTREventDataObject>& dataObject() const { return dataObject_; }
  // Keeps the object and takes its bytes now.
  void setDataObject(std::shared_ptr<ZTREventDataObject> dataObject);
  const std::optional<Data>& serializedDataObjectBytes() const { return serializedDataObjectBytes_; }
  ZTREventQoS qosTier() const { return qosTier_; }
  void setQosTier(ZTREventQoS tier) { qosTier_ = tier; }
  const std::shared_ptr<ZTRClock>& clockSnapshot() const { return clockSnapshot_; }
  void setClockSnapshot(std::shared_ptr<ZTRClock> clock) { clockSnapshot_ = std::move(clock); }
  Date expirationDate() const { return expirationDate_; }
  void setExpirationDate(Date date) { expirationDate_ = date; }
  const std::optional<Data>& customBytes() const { return customBytes_; }
  void setCustomBytes(std::optional<Data> bytes) { customBytes_ = std::move(bytes); }
  const std::shared_ptr<ZTRProductData>& productData() const { return productData_; }

  // A fresh event with this one's fields; its expiry counts from now.
  std::shared_ptr<ZTREvent> copy() const;

  size_t hash() const;
  bool isEqual(const ZTREvent& other) const { return hash() == other.hash(); }
  std::string description() const;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  // Nothing when no payload bytes were stored.
  static std::shared_ptr<ZTREvent> initWithCoder(KeyedUnarchiver& coder);

 private:
  std::string eventID_;
  std::string mappingID_;
  ZTRTarget target_;
  std::shared_ptr<ZTREventDataObject> dataObject_;
  std::optional<Data> serializedDataObjectBytes_;
  ZTREventQoS qosTier_ = kZTREventQoSDefault;
  std::shared_ptr<ZTRClock> clockSnapshot_;
  Date expirationDate_;
  std::optional<Data> customBytes_;
  std::shared_ptr<ZTRProductData> productData_;
};

// Registers the transport's archived classes with the keyed archiver (once per process).
void ZTRRegisterCodingClasses();
