// Events of the event transport: creation, copying, hashing and secure coding.
#include "sdk/transport/ZTREvent.h"

#include <functional>

#include "platform/foundation/UUID.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREventDataObject.h"
#include "sdk/transport/ZTRProductData.h"

// Creates, copies, hashes and archives events. The factory checks its input and the constructor
// adds a random ID and an expiry; setDataObject serialises the payload at once, so that storage
// works on the bytes and not on the object. The object itself is not archived, which is why an
// event from initWithCoder has bytes only and copy handles both cases. nextEventID drops the
// dashes of a UUID and keeps 32 upper-case hex digits, since the flat-file store splits its file
// names at "-".
std::string ZTREvent::nextEventID() {
  std::string text = UUID().UUIDString();
  std::string id;
  id.reserve(32);
  for (char c : text) {
    if (c == '-') continue;
    id += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return id;
}

// Checks nothing, which lets initWithCoder rebuild an event whose mapping ID is missing; the
// checks are in the factory below.
ZTREvent::ZTREvent(std::string mappingID, std::shared_ptr<ZTRProductData> productData, ZTRTarget target)
    : eventID_(nextEventID()), mappingID_(std::move(mappingID)), target_(target),
      expirationDate_(Date::dateWithTimeIntervalSinceNow(kZTREventExpirationInterval)),
      productData_(std::move(productData)) {}

std::shared_ptr<ZTREvent> ZTREvent::initWithMappingIDProductDataTarget(const std::string& mappingID,
                                                                       std::shared_ptr<ZTRProductData> productData,
                                                                       ZTRTarget target) {
  if (mappingID.empty() || target < 1) return nullptr;
  auto event = std::make_shared<ZTREvent>(mappingID, std::move(productData), target);
  ZTRLogDebug("Event %p created. ID:%s mappingID: %s target:%ld", static_cast<void*>(event.get()),
              event->eventID_.c_str(), mappingID.c_str(), target);
  return event;
}

void ZTREvent::setDataObject(std::shared_ptr<ZTREventDataObject> dataObject) {
  dataObject_ = std::move(dataObject);
  // Later changes to the object do not reach these bytes until it is set again. A null object, or
  // one that cannot be serialised, clears them.
  serializedDataObjectBytes_ = dataObject_ ? dataObject_->transportBytes() : std::nullopt;
}

std::shared_ptr<ZTREvent> ZTREvent::copy() const {
  auto copy = initWithMappingIDProductDataTarget(mappingID_, productData_, target_);
  if (!copy) {
    // Events decoded from storage always pass the checks above; keep the copy faithful anyway.
    copy = std::make_shared<ZTREvent>(mappingID_, productData_, target_);
  }
  // The constructor gave the copy an ID of its own; it is replaced so that both stand for the same
  // event. The expiry is not carried over, so the file name that pathForTarget builds for the copy
  // can differ from the original's.
  copy->eventID_ = eventID_;
  if (dataObject_) {
    copy->setDataObject(dataObject_);
  } else {
    // A decoded event has no data object, only its bytes: carry them over.
    copy->serializedDataObjectBytes_ = serializedDataObjectBytes_;
  }
  copy->qosTier_ = qosTier_;
  copy->clockSnapshot_ = clockSnapshot_;
  copy->customBytes_ = customBytes_;
  ZTRLogDebug("Copying event %p to event %p", static_cast<const void*>(this), static_cast<void*>(copy.get()));
  return copy;
}

namespace {
size_t hashData(const std::optional<Data>& data) {
  // Zero leaves the xor in hash() unchanged, so a missing payload adds nothing.
  if (!data) return 0;
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}
}  // namespace

// The parts are joined by xor, and absent ones are skipped. Expiry and custom bytes take no part,
// so two events that differ only in those have the same hash and are equal for isEqual.
size_t ZTREvent::hash() const {
  std::hash<std::string> h;
  size_t value = h(eventID_) ^ h(mappingID_);
  if (productData_) value ^= productData_->hash();
  if (clockSnapshot_) value ^= clockSnapshot_->hash();
  value ^= hashData(serializedDataObjectBytes_);
  value ^= static_cast<size_t>(target_) ^ static_cast<size_t>(qosTier_);
  return value;
}

std::string ZTREvent::description() const {
  return "<ZTREvent " + eventID_ + " mappingID:" + mappingID_ + " target:" + std::to_string(target_) +
         " qos:" + std::to_string(qosTier_) + ">";
}

// The key strings are the format of the stored files: initWithCoder looks fields up by the same
// strings, so a changed key makes events already on disk lose that field. Absent optional fields
// are written as an empty Value.
void ZTREvent::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(Value(eventID_), "ZTREventEventIDKey");
  coder.encodeObject(Value(mappingID_), "ZTREventMappingIDKey");
  coder.encodeObject(Value::object(productData_), "ZTREventProductDataKey");
  coder.encodeInteger(target_, "ZTREventTargetKey");
  coder.encodeInteger(qosTier_, "ZTREventQoSTierKey");
  coder.encodeObject(Value::object(clockSnapshot_), "ZTREventClockSnapshotKey");
  coder.encodeObject(customBytes_ ? Value(*customBytes_) : Value(), "ZTREventCustomDataKey");
  coder.encodeObject(Value(expirationDate_), "ZTREventExpirationDateKey");
  coder.encodeObject(serializedDataObjectBytes_ ? Value(*serializedDataObjectBytes_) : Value(),
                     "ZTREventSerializedDataObjectBytesKey");
}

std::shared_ptr<ZTREvent> ZTREvent::initWithCoder(KeyedUnarchiver& coder) {
  Value eventID = coder.decodeObjectOfClass(kNSStringClass, "ZTREventEventIDKey");
  Value mappingID = coder.decodeObjectOfClass(kNSStringClass, "ZTREventMappingIDKey");
  Value productData = coder.decodeObjectOfClass(ZTRProductData::kClassName, "ZTREventProductDataKey");
  int64_t target = coder.decodeIntegerForKey("ZTREventTargetKey");
  int64_t qosTier = coder.decodeIntegerForKey("ZTREventQoSTierKey");
  Value clock = coder.decodeObjectOfClass(ZTRClock::kClassName, "ZTREventClockSnapshotKey");
  Value custom = coder.decodeObjectOfClass(kNSDataClass, "ZTREventCustomDataKey");
  Value expiration = coder.decodeObjectOfClass(kNSDateClass, "ZTREventExpirationDateKey");
  Value bytes = coder.decodeObjectOfClass(kNSDataClass, "ZTREventSerializedDataObjectBytesKey");
  // The payload is the one field an event cannot be rebuilt without; gaps in the others are filled
  // below.
  if (coder.error() || !bytes.isData()) return nullptr;

  // The constructor supplies a new ID and an expiry counted from now. The stored ones then replace
  // them, and the new ones remain only where the archive has no usable value.
  auto event = std::make_shared<ZTREvent>(mappingID.isString() ? mappingID.asString() : std::string(),
                                          productData.asObject<ZTRProductData>(), target);
  if (eventID.isString() && !eventID.asString().empty()) event->eventID_ = eventID.asString();
  event->qosTier_ = qosTier;
  event->clockSnapshot_ = clock.asObject<ZTRClock>();
  if (custom.isData()) event->customBytes_ = custom.asData();
  if (expiration.isDate()) event->expirationDate_ = expiration.asDate();
  event->serializedDataObjectBytes_ = bytes.asData();
  return event;
}
