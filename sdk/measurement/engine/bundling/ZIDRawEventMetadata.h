// The metadata record of written raw events: a measurement bundle without events that holds the
// app, device, identifier, consent and user-property state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

class ZIDEventRoadContext;
class ZIDUserAttribute;
class ZMPBMeasurementBundle;
struct ZIDRawEventMetadataFacts;

std::shared_ptr<ZMPBMeasurementBundle>
ZIDCreateRawEventMetadata(ZIDEventRoadContext& context,
                          const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes);

// The metadata record of the events written one after another. The record is made and encoded
// again only when one of its inputs changed: consecutive events mostly share their metadata, and
// making it was most of a written event's cost. What the events themselves change is read for
// every event; the app's, device's, identity's, consent's and settings' facts once for each group
// of the intake (and for every event outside one).
class ZIDRawEventMetadataCache {
 public:
  ZIDRawEventMetadataCache();
  ~ZIDRawEventMetadataCache();
  ZIDRawEventMetadataCache(const ZIDRawEventMetadataCache&) = delete;
  ZIDRawEventMetadataCache& operator=(const ZIDRawEventMetadataCache&) = delete;

  // The record for the current state, as ZIDCreateRawEventMetadata makes it from the stored
  // properties `userAttributes` (a list nobody changes), for a session whose expiry the caller read
  // for its event. The same object is handed out while its inputs stay the same: callers read it
  // and never change it.
  std::shared_ptr<ZMPBMeasurementBundle>
  metadata(ZIDEventRoadContext& context,
           const std::shared_ptr<const std::vector<std::shared_ptr<ZIDUserAttribute>>>& userAttributes,
           bool sessionExpired);
  // The encoding of the record metadata() last returned (empty when it could not be encoded).
  const Data& encoding() const { return encoding_; }
  // Told when a group of the intake begins and ends.
  void setInGroup(bool inGroup);

  struct Inputs;

 private:
  std::unique_ptr<Inputs> inputs_, spare_;
  // The property list inputs_ were read from (held, so that no other list takes its address) and
  // whether it named a user ID: while the same list comes, only the session's token is read again.
  std::shared_ptr<const std::vector<std::shared_ptr<ZIDUserAttribute>>> inputsList_;
  bool inputsUserIDAvailable_ = false;
  // The session's token as last read, which the kept inputs hold too.
  std::optional<std::string> token_;
  std::unique_ptr<ZIDRawEventMetadataFacts> facts_, spareFacts_;
  uint64_t factsGeneration_ = 0;
  bool factsRead_ = false;
  // The facts were read from the identity's snapshot: a record made from them can be kept.
  bool factsFromSnapshot_ = false;
  // Read in the group under way: its later events take them as they are.
  bool factsCurrent_ = false;
  bool inGroup_ = false;
  std::shared_ptr<ZMPBMeasurementBundle> record_;
  Data encoding_;
};
