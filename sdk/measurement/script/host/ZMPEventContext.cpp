// The per-event context of the editing host.
#include "sdk/measurement/script/host/ZMPEventContext.h"

// Starts the context afresh on a new event and collects the events to log, whose parameters take
// their kinds from the input event, so edits to the output do not affect them.
void ZMPEventContext::setInputEvent(const ZMPEvent& event) {
  inputEvent_ = event;
  outputEvent_ = event;
  eventsToLog_.clear();
}

void ZMPEventContext::logEventWithName(const std::string& name, double timestamp, const Value::Dictionary& parameters) {
  Value::Dictionary normalised;
  for (const auto& [key, value] : parameters) {
    const Value* stored = inputEvent_.parameters().find(key);
    normalised.set(key, ZMPNormalizeParameterValue(key, stored ? *stored : Value(), value));
  }
  eventsToLog_.emplace_back(name, timestamp, std::move(normalised));
}
