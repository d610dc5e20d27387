// Entity and host-object conversion.
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPStatementValue.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

ZMPValueRef fromEntity(const ZMPRuntimeEntity& entity, int depth, Error* error);

ZMPValueRef statementFromEntity(const ZMPRuntimeEntity& entity, int depth, Error* error) {
  if (!entity.statement) {
    ZMPSetError(error, kZMPErrorStatementWithoutName);
    return ZMPUndefined();
  }
  if (depth >= kZMPMaximumEntityDepth) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  // Converting a program is part of the run that loads it: each statement made (its object, its
  // operand list, its name converted and looked up in the command table) is charged, and a long
  // program stops at the run's budget or CPU time like any other work.
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfObject(sizeof(ZMPStatementValue)) +
                                   entity.value.size() * sizeof(ZMPValueRef));
  if (!ZMPObjectManager::chargeWork(kZMPWorkPerBinding + kZMPWorkPerStatementConverted, error)) return ZMPUndefined();
  ZMPString name = ZMPStringFromUTF8(*entity.statement, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueArray arguments;
  arguments.reserve(entity.value.size());
  for (const auto& operand : entity.value) {
    arguments.push_back(fromEntity(operand, depth + 1, error));
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  return ZMPMakeShared<ZMPStatementValue>(std::move(name), std::move(arguments));
}

ZMPValueRef fromEntity(const ZMPRuntimeEntity& entity, int depth, Error* error) {
  if (entity.type.value_or(0) != ZMPRuntimeEntity::kStatement &&
      !ZMPObjectManager::chargeWork(kZMPWorkPerLiteralConverted, error))
    return ZMPUndefined();
  switch (entity.type.value_or(0)) {
    case ZMPRuntimeEntity::kString: {
      ZMPString text = ZMPStringFromUTF8(entity.stringValue.value_or(std::string()), error);
      if (ZMPHasError(error)) return ZMPUndefined();
      return ZMPStringValueWith(std::move(text));
    }
    case ZMPRuntimeEntity::kNumber: return ZMPRuntimeEntityConverter::numberValueFromRuntimeEntity(entity);
    case ZMPRuntimeEntity::kBoolean: return ZMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(entity);
    case ZMPRuntimeEntity::kStatement: return statementFromEntity(entity, depth, error);
    default: ZMPSetError(error, kZMPErrorUnknownEntityType); return ZMPUndefined();
  }
}

ZMPValueRef fromHost(const Value& object, const ZMPScopeRef& scope, int depth, Error* error) {
  // Each value takes a slot, and the conversion stops as soon as the run's budget or memory is
  // spent (large host data would otherwise be converted in full first).
  if (!ZMPObjectManager::chargeElements(1, error)) return ZMPUndefined();
  switch (object.type()) {
    case Value::Type::Null: return ZMPNull();
    case Value::Type::String: {
      // Host texts may be long: converted in chunks, and refused up front when the run cannot pay.
      ZMPString text = ZMPStringFromUTF8(object.asString(), error);
      if (ZMPHasError(error)) return ZMPUndefined();
      return ZMPStringValueWith(std::move(text));
    }
    case Value::Type::Bool: return ZMPBoolean(object.boolValue());
    case Value::Type::Integer:
    case Value::Type::Real: return ZMPNumber(object.doubleValue());
    case Value::Type::Dictionary:
    case Value::Type::Array: break;
    default: ZMPSetError(error, kZMPErrorUnconvertibleHostObject); return ZMPUndefined();
  }
  if (depth >= kZMPMaximumDataDepth) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  if (object.isDictionary()) {
    ZMPValueRef map = ZMPObjectManager::mapValueWithScope(scope);
    auto& properties = static_cast<ZMPMapValue&>(*map);
    for (const auto& [key, entry] : object.asDictionary()) {
      ZMPValueRef value = fromHost(entry, scope, depth + 1, error);
      if (ZMPHasError(error)) return ZMPUndefined();
      properties.setValueForProperty(std::move(value), ZMPStringFromUTF8(key));
    }
    return map;
  }
  ZMPValueArray elements;
  elements.reserve(object.asArray().size());
  for (const auto& entry : object.asArray()) {
    elements.push_back(fromHost(entry, scope, depth + 1, error));
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  return ZMPObjectManager::arrayValueWithArray(std::move(elements), scope);
}

// Bounds one conversion to host objects: its nesting, and the values it visits (a small graph
// whose parts are shared many times over would otherwise unfold into a huge tree).
struct HostConversion {
  size_t visits = 0;
  Error* error;

  bool enter(int depth) {
    if (depth >= kZMPMaximumDataDepth || ++visits > kZMPMaximumConversionNodes) {
      ZMPSetError(error, kZMPErrorBudgetExhausted);
      return false;
    }
    // Each value made for the host costs about what nine evaluations do: the value and the copy of
    // the element list it is read from, in memory first touched, and their release when the host
    // replaces it (a tree of shared arrays handed over took 150 to 400 nanoseconds a value). A
    // program that hands the host large data again and again uses up its run.
    return ZMPObjectManager::chargeInstructions(kZMPInstructionsPerHostValue, error);
  }

  // Sorts the names in runs of a few thousand, then merges the runs, reading the clock between
  // steps: a map of many thousand names sorts for far longer than a chunk of work may go unchecked.
  bool sortNames(std::vector<ZMPString>& names) {
    constexpr size_t kRun = size_t(1) << 12;
    const auto begin = names.begin();
    const size_t count = names.size();
    for (size_t from = 0; from < count; from += kRun) {
      if (from > 0 && !ZMPObjectManager::checkTime(error)) return false;
      std::sort(begin + from, begin + std::min(count, from + kRun));
    }
    for (size_t width = kRun; width < count; width *= 2) {
      for (size_t from = 0; from + width < count; from += 2 * width) {
        if (!ZMPObjectManager::checkTime(error)) return false;
        std::inplace_merge(begin + from, begin + from + width, begin + std::min(count, from + 2 * width));
      }
    }
    return true;
  }

  Value dictionary(const ZMPMapValue& map, int depth) {
    Value::Dictionary out;
    std::vector<ZMPString> names = map.allPropertyNames(error);
    size_t levels = 1;
    for (size_t width = 1; width < names.size(); width *= 2) ++levels;
    // Sorting compares each name with a few others on each level.
    if (ZMPHasError(error) || !ZMPObjectManager::charge(names.size() * levels, 2 * kZMPWorkPerElement, error))
      return Value();
    if (!sortNames(names)) return Value();
    for (const auto& name : names) {
      Value converted = object(map.valueForProperty(name), depth + 1);
      if (ZMPHasError(error)) break;
      if (converted.isNull()) continue;
      // A host dictionary finds a key by reading the keys before it.
      if (!ZMPObjectManager::charge(out.size(), kZMPWorkPerElement / 4, error)) break;
      out.set(ZMPUTF8FromString(name), std::move(converted));
    }
    return Value(std::move(out));
  }

  Value object(const ZMPValueRef& value, int depth) {
    if (!enter(depth)) return Value();
    switch (value->kind()) {
      case ZMPValueKind::Null: return Value();
      case ZMPValueKind::Undefined: return Value("");
      case ZMPValueKind::Map: return dictionary(static_cast<const ZMPMapValue&>(*value), depth);
      case ZMPValueKind::Array: {
        Value::Array out;
        ZMPValueArray elements = static_cast<const ZMPArrayValue&>(*value).allElements(error);
        if (ZMPHasError(error)) return Value();
        out.reserve(elements.size());
        for (const auto& element : elements) {
          Value converted = object(element, depth + 1);
          if (ZMPHasError(error)) break;
          out.push_back(std::move(converted));
        }
        return Value(std::move(out));
      }
      default: {
        double number = value->doubleValueOrError(error);
        if (ZMPHasError(error)) return Value();
        if (!std::isnan(number)) return Value(number);
        ZMPTextOf text(*value, error);
        if (ZMPHasError(error)) return Value();
        ZMPObjectManager::noteAllocation(text.size() * 3);
        std::string utf8 = ZMPUTF8FromString(text.view(), error);
        if (ZMPHasError(error)) return Value();
        return Value(std::move(utf8));
      }
    }
  }
};

}  // namespace

ZMPValueRef ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(const ZMPRuntimeEntity& entity, Error* error) {
  Error local;
  if (!error) error = &local;
  return fromEntity(entity, 0, error);
}

ZMPValueRef ZMPRuntimeEntityConverter::stringValueFromRuntimeEntity(const ZMPRuntimeEntity& entity) {
  return ZMPStringValue::stringValueWithUTF8(entity.stringValue.value_or(std::string()));
}

ZMPValueRef ZMPRuntimeEntityConverter::numberValueFromRuntimeEntity(const ZMPRuntimeEntity& entity) {
  return ZMPNumber(entity.numberValue.value_or(std::numeric_limits<double>::quiet_NaN()));
}

ZMPValueRef ZMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(const ZMPRuntimeEntity& entity) {
  return ZMPBoolean(entity.booleanValue.value_or(false));
}

ZMPValueRef ZMPRuntimeEntityConverter::statementValueFromRuntimeEntity(const ZMPRuntimeEntity& entity, Error* error) {
  Error local;
  if (!error) error = &local;
  return statementFromEntity(entity, 0, error);
}

ZMPValueRef ZMPRuntimeEntityConverter::runtimeValueFromNSObject(const Value& object, const ZMPScopeRef& scope,
                                                                Error* error) {
  Error local;
  if (!error) error = &local;
  return fromHost(object, scope, 0, error);
}

Value ZMPRuntimeEntityConverter::objectFromRuntimeValue(const ZMPValueRef& value, Error* error) {
  Error local;
  if (!error) error = &local;
  if (!value) return Value();
  HostConversion conversion{0, error};
  return conversion.object(value, 0);
}

Value::Dictionary ZMPRuntimeEntityConverter::dictionaryFromMapValue(const ZMPValueRef& map, Error* error) {
  Error local;
  if (!error) error = &local;
  if (!map || map->kind() != ZMPValueKind::Map) return Value::Dictionary();
  HostConversion conversion{0, error};
  return conversion.dictionary(static_cast<const ZMPMapValue&>(*map), 0).asDictionary();
}
