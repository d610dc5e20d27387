// Conversion of program entities into runtime values, and between runtime values and host
// objects (Value) for native functions and the event bridge. Depth and size are bounded, so that
// no downloaded program or data can overflow the stack or unfold into unbounded memory.
#pragma once

#include "platform/foundation/Value.h"
#include "sdk/measurement/script/ZMPRuntimeEntity.h"
#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPRuntimeEntityConverter {
 public:
  // Literals and unevaluated statements; code 12 for an unknown type, 14 for a statement
  // without a command name, 18 for a tree nested too deeply.
  static ZMPValueRef runtimeValueFromRuntimeEntity(const ZMPRuntimeEntity& entity, Error* error);
  static ZMPValueRef stringValueFromRuntimeEntity(const ZMPRuntimeEntity& entity);
  static ZMPValueRef numberValueFromRuntimeEntity(const ZMPRuntimeEntity& entity);
  static ZMPValueRef booleanValueFromRuntimeEntity(const ZMPRuntimeEntity& entity);
  static ZMPValueRef statementValueFromRuntimeEntity(const ZMPRuntimeEntity& entity, Error* error);

  // Host object to value: null, strings, booleans, numbers, dictionaries (maps tracked by the
  // scope's manager) and arrays; anything else fails with code 13.
  static ZMPValueRef runtimeValueFromNSObject(const Value& object, const ZMPScopeRef& scope, Error* error);
  // Value to host object: null gives null; undefined ""; maps dictionaries; arrays arrays (a null
  // element stays a null marker); anything else its number, or its text when that is NaN.
  static Value objectFromRuntimeValue(const ZMPValueRef& value, Error* error);
  // Properties whose value converts to null are left out; keys come out sorted.
  static Value::Dictionary dictionaryFromMapValue(const ZMPValueRef& map, Error* error);
};
