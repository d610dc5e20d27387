// What the pieces of the event write pipeline share: the text of an event's parameters for the log
// and the facts kept for the rest of an intake group.
#pragma once

#include <optional>
#include <string>

#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

// Event parameters are user data: they reach the log only while debug mode is on.
inline std::string ZIDEventParametersLogText(const ZIDEvent& event) {
  auto monitor = ZIDMonitor::sharedMonitor();
  return monitor && monitor->isDebugModeEnabled() ? event.description() : std::string("(parameters not logged)");
}

// A fact kept for the rest of a group, read afresh for every event outside one.
template <class T, class Read> T ZIDKeptForGroup(bool inGroup, std::optional<T>& kept, Read read) {
  if (kept) return *kept;
  T value = read();
  if (inGroup) kept = value;
  return value;
}
