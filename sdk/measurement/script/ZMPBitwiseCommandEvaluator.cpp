// The bitwise commands on 32-bit integers made from the operands' number conversions.
#include "sdk/measurement/script/ZMPBitwiseCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"

namespace {

// The shift distance: the low five bits of the right operand read as unsigned.
uint32_t shiftOf(double b) { return static_cast<uint32_t>(ZMPToUint32(b)) & 31u; }

// Both operands are converted before either is used. If that fails, the result is undefined and
// the reason stays in error for the caller.
ZMPValueRef bitAnd(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  return ZMPNumber(ZMPToInt32(a) & ZMPToInt32(b));
}

ZMPValueRef bitOr(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  return ZMPNumber(ZMPToInt32(a) | ZMPToInt32(b));
}

ZMPValueRef bitXor(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  return ZMPNumber(ZMPToInt32(a) ^ ZMPToInt32(b));
}

ZMPValueRef bitNot(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  // The constructor sets no required count, so the dispatcher lets any number of arguments
  // through; this check must come before arguments[0] is read.
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  double a = arguments[0]->doubleValueOrError(error);
  // A failed conversion still returns some double, so the error is tested before that number is
  // inverted.
  if (ZMPHasError(error)) return ZMPUndefined();
  // Inverting every bit of a signed value gives -a - 1: 5 becomes -6.
  return ZMPNumber(~ZMPToInt32(a));
}

ZMPValueRef shiftLeft(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  // Shift as unsigned: a signed left shift into the sign bit is undefined in C++.
  uint32_t bits = static_cast<uint32_t>(ZMPToInt32(a)) << shiftOf(b);
  // Reading the bits back as signed lets bit 31 become the sign: 1 shifted by 31 gives
  // -2147483648. A distance of 33 shifts by 1.
  return ZMPNumber(static_cast<int32_t>(bits));
}

ZMPValueRef shiftRight(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  // The left operand stays signed, so the sign is kept: -8 shifted by 1 gives -4.
  return ZMPNumber(ZMPToInt32(a) >> shiftOf(b));
}

ZMPValueRef shiftRightUnsigned(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  // The left operand is read as unsigned, so zeros enter from the left: -8 shifted by 1 gives
  // 2147483644.
  return ZMPNumber(static_cast<uint32_t>(ZMPToUint32(a)) >> shiftOf(b));
}

}  // namespace

// Passing true makes the dispatcher evaluate the operands first and skip the handler if one fails.
ZMPBitwiseCommandEvaluator::ZMPBitwiseCommandEvaluator() : ZMPCommandEvaluator(true) {
  handlers_[u"56"] = bitAnd;
  handlers_[u"57"] = shiftLeft;
  handlers_[u"58"] = bitNot;
  handlers_[u"59"] = bitOr;
  handlers_[u"60"] = shiftRight;
  handlers_[u"61"] = shiftRightUnsigned;
  handlers_[u"62"] = bitXor;
}
