// Declarations, variable reads and assignments, array and object literals, property access,
// typeof and the null and undefined literals.
#include "sdk/measurement/script/ZMPVariableCommandEvaluator.h"

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPObjectValue.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

// The name argument, which must be a string value (code 10 otherwise).
const ZMPStringValue* nameOf(const ZMPValueRef& value, Error* error) {
  // The kind is tested before the cast because the cast itself checks nothing. The pointer
  // returned is borrowed from the value, so it is good only while the argument list keeps that
  // value alive.
  if (value->kind() != ZMPValueKind::String) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return nullptr;
  }
  return &static_cast<const ZMPStringValue&>(*value);
}

ZMPValueRef declare(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  // Names are declared in order and the first one that is not a string stops the loop, so the
  // names before it stay declared even though the call fails.
  for (const auto& argument : arguments) {
    const ZMPStringValue* name = nameOf(argument, error);
    if (!name) return ZMPUndefined();
    scope->addValue(ZMPUndefined(), name->value());
  }
  return ZMPUndefined();
}

ZMPValueRef declareConstants(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  // Arguments come as name, value, name, value. An odd count is refused before anything is bound,
  // which also keeps arguments[i + 1] below within range.
  if (arguments.size() % 2 != 0) {
    ZMPSetError(error, kZMPErrorArgumentCount);
    return ZMPUndefined();
  }
  for (size_t i = 0; i < arguments.size(); i += 2) {
    const ZMPStringValue* name = nameOf(arguments[i], error);
    if (!name) return ZMPUndefined();
    scope->addImmutableValue(arguments[i + 1], name->value());
  }
  return ZMPUndefined();
}

ZMPValueRef assign(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  const ZMPStringValue* name = nameOf(arguments[0], error);
  if (!name) return ZMPUndefined();
  ZMPValueRef value = arguments[1];
  // name() carries the hash kept in the string value, so running the same assignment again does
  // not hash the name again. A false result from the scope becomes the undeclared-assignment
  // error.
  if (!scope->assignValue(value, name->name())) {
    ZMPSetError(error, kZMPErrorUndeclaredAssignment);
    return ZMPUndefined();
  }
  // The assigned value is the result, so an assignment can itself serve as an operand.
  return arguments[1];
}

ZMPValueRef readVariable(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  const ZMPStringValue* name = nameOf(arguments[0], error);
  if (!name) return ZMPUndefined();
  // Unlike assign, this sets no error of its own when the name is not declared: whatever the scope
  // answers is the result.
  return scope->valueForName(name->name());
}

ZMPValueRef arrayLiteral(ZMPArguments arguments, const ZMPScopeRef& scope, Error*) {
  // Copies the references, not the values behind them, so the new array shares its elements with
  // whoever else holds them.
  return ZMPObjectManager::arrayValueWithArray(ZMPValueArray(arguments.begin(), arguments.end()), scope);
}

ZMPValueRef objectLiteral(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (arguments.size() % 2 != 0) {
    ZMPSetError(error, kZMPErrorArgumentCount);
    return ZMPUndefined();
  }
  ZMPValueRef map = ZMPObjectManager::mapValueWithScope(scope);
  auto& object = static_cast<ZMPObjectValue&>(*map);
  for (size_t i = 0; i < arguments.size(); i += 2) {
    // Any kind of value can be a key, since it is converted to text first. If a conversion fails,
    // the half-filled map is dropped and undefined is returned. Pairs are stored in argument
    // order, so a repeated name is set again with the later value.
    ZMPTextOf name(*arguments[i], error);
    if (ZMPHasError(error)) return ZMPUndefined();
    object.setValueForProperty(arguments[i + 1], name.view());
  }
  return map;
}

ZMPValueRef readProperty(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  const ZMPRuntimeValue& object = *arguments[0];
  const ZMPRuntimeValue& key = *arguments[1];
  // Arrays receive the key as a value and interpret it themselves, while maps and functions look
  // it up by its text. Kinds without a case, null and undefined among them, read as undefined with
  // no error, whereas writeProperty fails on those two.
  switch (object.kind()) {
    case ZMPValueKind::Array: return static_cast<const ZMPArrayValue&>(object).valueForProperty(key, error);
    case ZMPValueKind::Map:
    case ZMPValueKind::Function: {
      ZMPTextOf name(key, error);
      if (ZMPHasError(error)) return ZMPUndefined();
      return static_cast<const ZMPObjectValue&>(object).valueForProperty(name.view());
    }
    case ZMPValueKind::String: {
      const ZMPString& text = static_cast<const ZMPStringValue&>(object).value();
      ZMPTextOf name(key, error);
      if (ZMPHasError(error)) return ZMPUndefined();
      if (name.view() == u"length") return ZMPNumber(static_cast<double>(text.size()));
      if (ZMPIsArrayIndex(key)) {
        // The key has already passed the index test, so an error from this conversion is discarded
        // instead of failing the read.
        Error ignored;
        double index = key.doubleValueOrError(&ignored);
        // The bound is checked as doubles before the cast to size_t. On "abc", index 2 gives "c"
        // and index 3 falls through to undefined. The result is one UTF-16 code unit, so indexing
        // into a surrogate pair yields half of it.
        if (index < static_cast<double>(text.size()))
          return ZMPStringValueWith(ZMPString(1, text[static_cast<size_t>(index)]));
      }
      return ZMPUndefined();
    }
    default: return ZMPUndefined();
  }
}

ZMPValueRef writeProperty(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 3, error)) return ZMPUndefined();
  ZMPRuntimeValue& object = *arguments[0];
  // The arguments are the object, the key and the new value, in that order.
  switch (object.kind()) {
    case ZMPValueKind::Null:
    case ZMPValueKind::Undefined: ZMPSetError(error, kZMPErrorPropertyWriteOnNothing); return ZMPUndefined();
    case ZMPValueKind::Array:
      static_cast<ZMPArrayValue&>(object).setValueForProperty(arguments[2], *arguments[1], error);
      if (ZMPHasError(error)) return ZMPUndefined();
      break;
    case ZMPValueKind::Map:
    case ZMPValueKind::Function: {
      ZMPTextOf name(*arguments[1], error);
      if (ZMPHasError(error)) return ZMPUndefined();
      static_cast<ZMPObjectValue&>(object).setValueForProperty(arguments[2], name.view());
      break;
    }
    // Writes to strings, numbers and booleans are dropped without an error, and the call still
    // returns the value as if it had been stored.
    default: break;
  }
  return arguments[2];
}

ZMPValueRef typeOf(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  switch (arguments[0]->kind()) {
    case ZMPValueKind::Boolean: return ZMPStringValueWith(u"boolean");
    case ZMPValueKind::Function: return ZMPStringValueWith(u"function");
    case ZMPValueKind::Number: return ZMPStringValueWith(u"number");
    case ZMPValueKind::String: return ZMPStringValueWith(u"string");
    case ZMPValueKind::Undefined: return ZMPStringValueWith(u"undefined");
    // Null, arrays and maps all answer "object"; only functions have a name of their own among the
    // values that hold properties.
    default: return ZMPStringValueWith(u"object");
  }
}

ZMPValueRef undefinedLiteral(ZMPArguments, const ZMPScopeRef&, Error*) { return ZMPUndefined(); }
ZMPValueRef nullLiteral(ZMPArguments, const ZMPScopeRef&, Error*) { return ZMPNull(); }

}  // namespace

// Fills the table that maps a command's name, a number written as text, to its handler: "43", for
// example, runs writeProperty. Names "16" and "17" share readProperty, so a change there affects
// both. Assigning the same name twice would silently replace the earlier handler.
ZMPVariableCommandEvaluator::ZMPVariableCommandEvaluator() : ZMPCommandEvaluator(true) {
  handlers_[u"3"] = assign;
  handlers_[u"7"] = arrayLiteral;
  handlers_[u"8"] = objectLiteral;
  handlers_[u"15"] = readVariable;
  handlers_[u"16"] = readProperty;
  handlers_[u"17"] = readProperty;
  handlers_[u"40"] = typeOf;
  handlers_[u"41"] = declare;
  handlers_[u"43"] = writeProperty;
  handlers_[u"44"] = undefinedLiteral;
  handlers_[u"45"] = nullLiteral;
  handlers_[u"52"] = declareConstants;
}
