// The arithmetic commands in IEEE double arithmetic, and addition that joins texts.
#include "sdk/measurement/script/ZMPMathCommandEvaluator.h"

#include <cmath>

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

// Implements arithmetic as handlers that the constructor registers under command numbers written
// as text. A handler checks its operands or their count first and returns undefined when that
// fails, so the error, not the result, tells failure from success. Addition has two modes, summing
// numbers or joining texts, while the other calculations work on doubles alone. Two further
// handlers compute nothing and pass an argument through.
ZMPValueRef addition(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  // One object or text on either side is enough to choose joining: the number 1 and the text 2
  // give the text 12, not 3.
  if (!ZMPIsObjectOrString(*arguments[0]) && !ZMPIsObjectOrString(*arguments[1])) {
    double a = 0, b = 0;
    if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
    return ZMPNumber(a + b);
  }
  // Texts are read in place and the sum is made once, at its full size.
  ZMPTextOf head(*arguments[0], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPTextOf tail(*arguments[1], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // Doubling a text in a loop must end at the string bound, not in memory exhaustion.
  const size_t length = head.size() + tail.size();
  // Length and charge are settled before the reserve, so a refused sum never allocates its buffer.
  if (!ZMPCheckStringLength(length, error) || !ZMPObjectManager::chargeTextMade(length, error)) return ZMPUndefined();
  ZMPString text;
  text.reserve(length);
  if (!ZMPAppendText(text, head.view(), error) || !ZMPAppendText(text, tail.view(), error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef subtraction(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  return ZMPNumber(a - b);
}

ZMPValueRef multiplication(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  return ZMPNumber(a * b);
}

ZMPValueRef division(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  // A zero divisor is no error: 1 / 0 gives infinity and 0 / 0 gives NaN.
  return ZMPNumber(a / b);
}

ZMPValueRef remainder(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  double a = 0, b = 0;
  if (!ZMPNumberOperands(arguments, &a, &b, error)) return ZMPUndefined();
  // The result takes the sign of the dividend: -5 and 3 give -2. A zero divisor gives NaN.
  return ZMPNumber(std::fmod(a, b));
}

ZMPValueRef negation(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  double a = arguments[0]->doubleValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // Negation turns 0 into -0, which 0 - a would not.
  return ZMPNumber(-a);
}

ZMPValueRef firstOfTwo(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  // The second argument was evaluated before the call, so its effects have happened and only its
  // value is dropped.
  return arguments[0];
}

ZMPValueRef operand(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  // Handed back as the same value, with no conversion to a number.
  return arguments[0];
}

}  // namespace

ZMPMathCommandEvaluator::ZMPMathCommandEvaluator() : ZMPCommandEvaluator(true) {
  handlers_[u"0"] = addition;
  handlers_[u"10"] = division;
  handlers_[u"25"] = remainder;
  handlers_[u"26"] = multiplication;
  handlers_[u"27"] = negation;
  handlers_[u"32"] = firstOfTwo;
  handlers_[u"33"] = firstOfTwo;
  handlers_[u"34"] = operand;
  handlers_[u"35"] = operand;
  handlers_[u"37"] = subtraction;
}
