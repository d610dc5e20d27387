// The metadata record of written raw events: a measurement bundle without events that holds the
// app, device, identifier, consent and user-property state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Data.h"

class ZIDEventRoadContext;
class ZIDUserAttribute;
class ZMPBMeasurementBundle;

std::shared_ptr<ZMPBMeasurementBundle>
ZIDCreateRawEventMetadata(ZIDEventRoadContext& context,
                          const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes);

// The metadata record of the events written one after another. The record's inputs are read for
// every event, but the record is made and encoded again only when one of them changed: consecutive
// events mostly share their metadata, and making it was most of a written event's cost.
class ZIDRawEventMetadataCache {
 public:
  ZIDRawEventMetadataCache();
  ~ZIDRawEventMetadataCache();
  ZIDRawEventMetadataCache(const ZIDRawEventMetadataCache&) = delete;
  ZIDRawEventMetadataCache& operator=(const ZIDRawEventMetadataCache&) = delete;

  // The record for the current state, as ZIDCreateRawEventMetadata makes it. The same object is
  // handed out while its inputs stay the same: callers read it and never change it.
  std::shared_ptr<ZMPBMeasurementBundle> metadata(ZIDEventRoadContext& context,
                                                  const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes);
  // The encoding of the record metadata() last returned (empty when it could not be encoded).
  const Data& encoding() const { return encoding_; }

  struct Inputs;

 private:
  std::unique_ptr<Inputs> inputs_, spare_;
  std::shared_ptr<ZMPBMeasurementBundle> record_;
  Data encoding_;
};
