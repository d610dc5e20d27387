// Conversions between model objects and the values the measurement database stores: property
// values in their natural kind, events as their wire encoding, event parameters read back from
// the wire, and the row-ID condition of queue queries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ZIDEvent;
class ZIDValue;
class ZMPBEventParam;

// A text for a string value, a double for a double value, a 64-bit integer otherwise.
Value ZIDStorableObjectFromValue(const ZIDValue& value);
// The event's ZMPBEvent encoding; nullopt when it cannot be encoded.
std::optional<Data> ZIDStoredDataFromEvent(const ZIDEvent& event);
// The event from a stored encoding; nullptr with code 2 when the value is not data or does not decode.
std::shared_ptr<ZIDEvent> ZIDEventFromStoredData(const Value& storedData, Error* error);
// One parameter as { name: wrapped ZIDValue }; an array parameter gives an array of item
// dictionaries. `nested` is set for the parameters inside an array item.
std::optional<Value::Dictionary> ZIDEventParameterFromProto(const ZMPBEventParam* parameter, bool nested, Error* error);
// "rowid IN (?,?,...)" with one placeholder per ID; nullopt with code 3 for no IDs.
std::optional<std::string> ZIDRowIDInClause(const std::vector<int64_t>& rowIDs, Error* error);
