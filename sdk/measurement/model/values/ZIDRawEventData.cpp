// Checked creation of raw event data.
#include "sdk/measurement/model/values/ZIDRawEventData.h"

#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

// Checks the event before the row ID and logs each refusal under its own code, so an object made
// here holds an event and a row ID of 0 or more. The fingerprint is kept as given, whatever its
// value.
std::shared_ptr<ZIDRawEventData> ZIDRawEventData::initWithRawEvent(std::shared_ptr<ZIDEvent> rawEvent, int64_t rowID,
                                                                   int64_t metadataFingerprint) {
  if (!rawEvent) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 28000, "Failed to create raw event data. Received invalid raw event.");
    return nullptr;
  }
  if (rowID < 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 28001,
                                              "Failed to create raw event data. Received invalid row ID. Row ID",
                                              Value(static_cast<long long>(rowID)));
    return nullptr;
  }
  // The pointer is moved but the event is not copied, so changes made through another holder show
  // here too.
  return std::make_shared<ZIDRawEventData>(Token{}, std::move(rawEvent), rowID, metadataFingerprint);
}
