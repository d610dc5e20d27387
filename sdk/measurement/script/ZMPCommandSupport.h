// Helper operations shared by the command handlers and the method evaluators.
#pragma once

#include <cstdint>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPPropertyMap;

// Evaluates each statement in order; stops after the first that sets an error (its undefined
// result is the last element).
ZMPValueArray ZMPEvaluateArguments(ZMPArguments statements, const ZMPScopeRef& scope, Error* error);
// Evaluates a statement that must give an array value (a statement list, a body, a name list)
// and copies its elements out (holes read as undefined); code 10 for any other value.
bool ZMPEvaluateStatementList(const ZMPValueRef& statement, const ZMPScopeRef& scope, Error* error,
                              ZMPValueArray* elements);
// ToInteger of the number conversion of arguments[index], or fallback when there is no such
// argument; false with the error set when the conversion fails.
bool ZMPIntegerArgument(ZMPArguments arguments, size_t index, double fallback, double* out, Error* error);
// Exactly two arguments and the number conversions of both; false (error set) when one fails.
bool ZMPNumberOperands(ZMPArguments arguments, double* a, double* b, Error* error);
bool ZMPCheckArgumentCount(ZMPArguments arguments, size_t n, Error* error);
bool ZMPCheckMinimumArgumentCount(ZMPArguments arguments, size_t n, Error* error);
bool ZMPCheckMaximumArgumentCount(ZMPArguments arguments, size_t n, Error* error);
// A method call that an own property answers: false when the name is no own property; else true,
// with *result the property function's answer, or code 17 when the property is no function.
bool ZMPCallOwnProperty(const ZMPPropertyMap& properties, const ZMPString& name, const ZMPValueArray& arguments,
                        const ZMPScopeRef& scope, Error* error, ZMPValueRef* result);
// Arrays, functions, maps and strings.
bool ZMPIsObjectOrString(const ZMPRuntimeValue& value);
// A number or string whose number conversion is a finite, non-negative whole number.
bool ZMPIsArrayIndex(const ZMPRuntimeValue& value);
// 0 for NaN and infinities; truncated, reduced modulo 2^32 keeping the sign, then saturated.
int32_t ZMPToInt32(double value);
int32_t ZMPToUint32(double value);
// NaN gives 0; 0 and infinities unchanged; otherwise truncated toward zero.
double ZMPToInteger(double value);
bool ZMPStringsEqual(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error);
bool ZMPNumbersEqual(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error);
// Same class required; numbers and booleans by number, strings by text, others by identity.
bool ZMPStrictEquals(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error);
// The budget step of every statement evaluation.
bool ZMPIncrementInstructionCounter(const ZMPScopeRef& scope, Error* error);
// Fails with code 18 when a text of that many code units would pass the string bound.
bool ZMPCheckStringLength(size_t length, Error* error);
// Appends text to out in chunks, reading the run's CPU clock between them, so that copying a long
// text stops at the run's deadline; false (with the budget error) when it stopped there.
bool ZMPAppendText(ZMPString& out, std::u16string_view text, Error* error);
