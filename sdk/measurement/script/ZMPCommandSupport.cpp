// Helper operations of the command handlers.
#include "sdk/measurement/script/ZMPCommandSupport.h"

#include <algorithm>
#include <cmath>

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPBooleanValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPPropertyMap.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStringValue.h"

// Gives the command handlers their shared steps: evaluating and counting arguments, converting and
// comparing values, counting instructions and copying long text. Failure travels in the Error
// passed along: a step sets it and returns early, and the caller must test the returned flag or
// the error before using a result. ZMPSetError leaves a pending error alone, so the first failure
// is the one reported. Argument evaluation stops at a failing statement, so its array can be
// shorter than the statements and must not be indexed before the error is tested.
ZMPValueArray ZMPEvaluateArguments(ZMPArguments statements, const ZMPScopeRef& scope, Error* error) {
  ZMPValueArray values;
  values.reserve(statements.size());
  for (const auto& statement : statements) {
    values.push_back(ZMPEvaluator::evaluateStatement(statement, scope, error));
    if (ZMPHasError(error)) break;
  }
  return values;
}

bool ZMPEvaluateStatementList(const ZMPValueRef& statement, const ZMPScopeRef& scope, Error* error,
                              ZMPValueArray* elements) {
  ZMPValueRef value = ZMPEvaluator::evaluateStatement(statement, scope, error);
  if (ZMPHasError(error)) return false;
  if (value->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return false;
  }
  *elements = static_cast<ZMPArrayValue&>(*value).allElements();
  return true;
}

// Only a missing argument selects the fallback, which is handed out as it is, without truncation.
// An argument that is present goes through the conversion whatever its kind. On failure *out is
// left unwritten.
bool ZMPIntegerArgument(ZMPArguments arguments, size_t index, double fallback, double* out, Error* error) {
  if (index >= arguments.size()) {
    *out = fallback;
    return true;
  }
  double d = arguments[index]->doubleValueOrError(error);
  if (ZMPHasError(error)) return false;
  *out = ZMPToInteger(d);
  return true;
}

// The operands convert from left to right, and b is not converted when a fails, so the error is
// that of the first bad operand. *a may already have been written when this returns false.
bool ZMPNumberOperands(ZMPArguments arguments, double* a, double* b, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return false;
  *a = arguments[0]->doubleValueOrError(error);
  if (ZMPHasError(error)) return false;
  *b = arguments[1]->doubleValueOrError(error);
  return !ZMPHasError(error);
}

// The three count checks return false even when error is null, so callers must act on the result
// and not on the error alone.
bool ZMPCheckArgumentCount(ZMPArguments arguments, size_t n, Error* error) {
  if (arguments.size() == n) return true;
  ZMPSetError(error, kZMPErrorArgumentCount);
  return false;
}

bool ZMPCheckMinimumArgumentCount(ZMPArguments arguments, size_t n, Error* error) {
  if (arguments.size() >= n) return true;
  ZMPSetError(error, kZMPErrorArgumentCount);
  return false;
}

bool ZMPCheckMaximumArgumentCount(ZMPArguments arguments, size_t n, Error* error) {
  if (arguments.size() <= n) return true;
  ZMPSetError(error, kZMPErrorArgumentCount);
  return false;
}

bool ZMPIsObjectOrString(const ZMPRuntimeValue& value) {
  switch (value.kind()) {
    case ZMPValueKind::Array:
    case ZMPValueKind::Function:
    case ZMPValueKind::Map:
    case ZMPValueKind::String: return true;
    default: return false;
  }
}

bool ZMPIsArrayIndex(const ZMPRuntimeValue& value) {
  if (value.kind() != ZMPValueKind::Number && value.kind() != ZMPValueKind::String) return false;
  // The conversion reports into a local Error, so a value that does not convert is simply no index
  // and leaves the caller's run without a pending error.
  Error error;
  double d = value.doubleValueOrError(&error);
  if (ZMPHasError(&error) || std::isnan(d) || std::isinf(d) || d < 0) return false;
  // For 3.0 both sides are 3 and the value passes; 2.5 truncates to 2 and fails. There is no upper
  // bound here, so a caller must still compare the index with a length.
  return std::trunc(d) == d;
}

int32_t ZMPToInt32(double value) {
  if (std::isnan(value) || std::isinf(value)) return 0;
  // fmod keeps the sign of its first operand: 4294967301.7 truncates to 4294967301 and leaves 5,
  // and -4294967301 leaves -5.
  double d = std::fmod(std::trunc(value), 4294967296.0);
  // The remainder can still lie outside the int32 range, where the cast would be undefined
  // behaviour. 3000000000 is below 2^32, so it stays as it is and becomes 2147483647 here.
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

int32_t ZMPToUint32(double value) { return ZMPToInt32(value); }

double ZMPToInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value == 0 || std::isinf(value)) return value;
  return std::trunc(value);
}

bool ZMPStringsEqual(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error) {
  ZMPTextOf x(a, error);
  if (ZMPHasError(error)) return false;
  ZMPTextOf y(b, error);
  if (ZMPHasError(error)) return false;
  // Different lengths settle the answer before any text is charged or compared.
  if (x.size() != y.size()) return false;
  ZMPObjectManager::chargeText(x.size());
  return ZMPTextsEqual(x.view(), y.view());
}

bool ZMPNumbersEqual(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error) {
  double x = a.doubleValueOrError(error);
  if (ZMPHasError(error)) return false;
  double y = b.doubleValueOrError(error);
  if (ZMPHasError(error)) return false;
  // By IEEE comparison NaN differs from everything, itself included, while 0 and -0 are equal.
  return x == y;
}

bool ZMPStrictEquals(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error) {
  // The kinds are compared before any conversion, so a number and a string are unequal without
  // either being converted and without a conversion error.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ZMPValueKind::Number:
    case ZMPValueKind::Boolean: return ZMPNumbersEqual(a, b, error);
    case ZMPValueKind::String: return ZMPStringsEqual(a, b, error);
    // Undefined and null also land here, so they match only when both sides are the same instance.
    default: return &a == &b;
  }
}

bool ZMPIncrementInstructionCounter(const ZMPScopeRef& scope, Error* error) {
  if (ZMPHasError(error)) return false;
  ZMPObjectManager* manager = scope ? scope->objectManager() : nullptr;
  // Without a scope or a manager there is nothing to count against, and evaluation goes on.
  if (!manager) return true;
  return manager->incrementInstructionCounter(error);
}

bool ZMPCheckStringLength(size_t length, Error* error) {
  if (length <= kZMPMaximumStringLength) return true;
  ZMPSetError(error, kZMPErrorBudgetExhausted);
  return false;
}

namespace {
bool appendChunks(ZMPString& out, std::u16string_view text, Error* error) {
  // The last piece, up to a full chunk, is left to the append after the loop. A text of two and a
  // half chunks reads the clock twice; one of a single chunk or less never does. When time runs
  // out, the pieces already copied stay in out.
  while (text.size() > kZMPCodeUnitsPerChunk) {
    out.append(text.substr(0, kZMPCodeUnitsPerChunk));
    text.remove_prefix(kZMPCodeUnitsPerChunk);
    if (!ZMPObjectManager::checkTime(error)) return false;
  }
  out.append(text);
  return !ZMPHasError(error);
}
}  // namespace

bool ZMPAppendText(ZMPString& out, std::u16string_view text, Error* error) {
  // A text that outgrows its block moves into a larger one: that copy goes in chunks too (the
  // string would move it in one piece). The old block lives until the end, since text may be a
  // view into it.
  ZMPString moved;
  const size_t needed = out.size() + text.size();
  // A short out can grow by itself even if text is a view into it: such a view is at most one
  // chunk long, so it goes in a single append and nothing is read from it after the block has
  // moved. A longer out needs the explicit move below.
  if (needed > out.capacity() && out.size() > kZMPCodeUnitsPerChunk) {
    ZMPString grown;
    // Doubling keeps repeated appends from copying the text each time: with capacity 1000 and 1200
    // needed, 2000 is reserved if the limit permits. The limit caps only the doubling; needed wins
    // when it is larger, so the appends below do not reallocate.
    grown.reserve(std::max(needed, std::min(out.capacity() * 2, kZMPMaximumStringLength)));
    // Up to this point only grown has changed, so a stop here leaves out with its old text.
    if (!appendChunks(grown, out, error)) return false;
    // The old block passes to moved before out takes the new one; assigning grown to out directly
    // could free the characters that text still refers to.
    moved.swap(out);
    out.swap(grown);
  }
  return appendChunks(out, text, error);
}

bool ZMPCallOwnProperty(const ZMPPropertyMap& properties, const ZMPString& name, const ZMPValueArray& arguments,
                        const ZMPScopeRef& scope, Error* error, ZMPValueRef* result) {
  const ZMPValueRef* property = properties.findValue(name);
  // *result is untouched here, so the caller can go on to another way of answering the call. A
  // true return means only that the property took the call; the error still has to be tested.
  if (!property) return false;
  if ((*property)->kind() != ZMPValueKind::Function) {
    ZMPSetError(error, kZMPErrorUnknownMethod);
    *result = ZMPUndefined();
    return true;
  }
  // Hold the function: the call may rebind the property.
  auto function = std::static_pointer_cast<ZMPFunctionValue>(*property);
  *result = function->invokeWithArguments(arguments, scope, error);
  return true;
}
