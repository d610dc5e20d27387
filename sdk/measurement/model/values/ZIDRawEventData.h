// A stored raw event as the engine reads it back: the event, its row and its metadata fingerprint.
#pragma once

#include <cstdint>
#include <memory>

class ZIDEvent;

class ZIDRawEventData {
 public:
  // nullptr (logged) for a missing event or a negative row ID.
  static std::shared_ptr<ZIDRawEventData> initWithRawEvent(std::shared_ptr<ZIDEvent> rawEvent, int64_t rowID,
                                                           int64_t metadataFingerprint);

  const std::shared_ptr<ZIDEvent>& rawEvent() const { return rawEvent_; }
  int64_t rowID() const { return rowID_; }
  int64_t metadataFingerprint() const { return metadataFingerprint_; }

  struct Token {};
  ZIDRawEventData(Token, std::shared_ptr<ZIDEvent> event, int64_t rowID, int64_t fingerprint)
      : rawEvent_(std::move(event)), rowID_(rowID), metadataFingerprint_(fingerprint) {}

 private:
  std::shared_ptr<ZIDEvent> rawEvent_;
  int64_t rowID_;
  int64_t metadataFingerprint_;
};
