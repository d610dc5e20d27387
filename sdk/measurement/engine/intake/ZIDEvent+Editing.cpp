// Conversion of a measurement event to the event the editing scripts see, and back.
#include "sdk/measurement/engine/intake/ZIDEvent+Editing.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/script/host/ZMPEvent.h"

namespace {

// Translates events for the editing scripts and back. On the way out, wrapped parameter values are
// unwrapped into plain ones and the internal name becomes the public one; on the way back the name
// is mapped in reverse and the event is built anew from the edited parameters. A value that cannot
// be unwrapped is left out instead of failing the whole event.
std::optional<Value> plainValue(const Value& object, bool insideItem) {
  auto value = ZIDValueView::of(object);
  if (!value) return std::nullopt;
  switch (value->valueType()) {
    case ZIDValueTypeDouble: return Value(value->doubleValue());
    case ZIDValueTypeInt64: return Value(value->int64Value());
    case ZIDValueTypeString: return Value(value->stringValue());
    case ZIDValueTypeArray: {
      // Arrays within an item are dropped, so the recursion ends one level down: an item { price:
      // 2.5, tags: [...] } becomes { price: 2.5 }.
      if (insideItem) return std::nullopt;
      Value::Array items;
      for (const Value& item : value->arrayValue()) {
        // Entries that are not dictionaries are skipped, so the plain array can be shorter than
        // the stored one.
        if (!item.isDictionary()) continue;
        Value::Dictionary plain;
        for (const auto& [key, entry] : item.asDictionary()) {
          if (auto converted = plainValue(entry, true)) plain.set(key, *converted);
        }
        items.push_back(Value(std::move(plain)));
      }
      return Value(std::move(items));
    }
  }
  return std::nullopt;
}

std::string mapped(const ZIDNameMap& map, const std::string& name) {
  auto found = map.find(name);
  // Names without an entry in the map pass through unchanged.
  return found == map.end() ? name : found->second;
}

}  // namespace

ZMPEvent ZIDEditEvent(const ZIDEvent& event) {
  Value::Dictionary parameters;
  for (const auto& [key, object] : event.parameters()) {
    if (auto converted = plainValue(object, false)) parameters.set(key, *converted);
  }
  return ZMPEvent::initWithName(mapped(ZIDInternalToPublicEventNameMap(), event.name()), event.timestamp(),
                                std::move(parameters));
}

std::shared_ptr<ZIDEvent> ZIDEventFromEditEvent(const ZMPEvent& edited) {
  std::string origin = "app";
  if (auto found = edited.parameterForName("_o")) {
    // "_o" may arrive as plain text or still wrapped in a ZIDValue, so both forms are tried. One
    // that holds no string leaves the origin at "app".
    if (found->isString()) {
      origin = found->asString();
    } else if (auto value = ZIDValue::fromObject(*found); value && value->isString()) {
      origin = value->stringValue();
    }
  }
  return ZIDEvent::initWithOrigin(origin, false, mapped(ZIDPublicToInternalEventNameMap(), edited.name()),
                                  edited.timestamp(), 0, edited.parameters());
}
