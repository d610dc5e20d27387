// What the scripts work on while one event is handled: the event as given, its edited form and
// the events the scripts asked to log.
#pragma once

#include <vector>

#include "sdk/measurement/script/host/ZMPEvent.h"

class ZMPEventContext {
 public:
  // A context around an empty event (no name, no parameters, timestamp 0).
  ZMPEventContext() = default;

  const ZMPEvent& inputEvent() const { return inputEvent_; }
  // The output starts as a copy of the input and no events wait to be logged.
  void setInputEvent(const ZMPEvent& event);
  ZMPEvent& outputEvent() { return outputEvent_; }
  const ZMPEvent& outputEvent() const { return outputEvent_; }
  void setOutputEvent(ZMPEvent event) { outputEvent_ = std::move(event); }
  const std::vector<ZMPEvent>& eventsToLog() const { return eventsToLog_; }

  // A new event to log, its parameters normalised against the input event's parameters.
  void logEventWithName(const std::string& name, double timestamp, const Value::Dictionary& parameters);

 private:
  ZMPEvent inputEvent_;
  ZMPEvent outputEvent_;
  std::vector<ZMPEvent> eventsToLog_;
};
