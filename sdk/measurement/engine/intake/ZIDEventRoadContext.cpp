// Defaults of the event road's engine interface.
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"

#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"

// Answers with the current time for the load time, and keeps the previous first-open count in the
// persisted configuration, without which a read gives nullopt and a write is dropped.
double ZIDEventRoadContext::initTimestamp() { return Date::now().timeIntervalSince1970(); }

std::optional<std::string> ZIDEventRoadContext::previousFirstOpenCount() {
  auto persisted = persistedConfig();
  if (!persisted) return std::nullopt;
  Value stored = persisted->previousFirstOpenCount();
  if (stored.isString()) return stored.asString();
  // An integer 3 reads back as "3"; a value of another type counts as none.
  if (stored.isInteger()) return std::to_string(stored.integerValue());
  return std::nullopt;
}

void ZIDEventRoadContext::setPreviousFirstOpenCount(const std::optional<std::string>& count) {
  if (auto persisted = persistedConfig()) persisted->setPreviousFirstOpenCount(count ? Value(*count) : Value());
}
