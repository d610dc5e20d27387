// Decimal-number parsing and secure random integers.
#include "sdk/measurement/model/util/ZIDNumericUtil.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/foundation/Data.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {

// Turns decimal text into a Decimal and draws secure random integers. ZIDDecimalNumberFromString
// first has the shape of the text checked by ZIDIsDecimalNumberString, then converts it, then
// compares the result's own text with the input; each refusal is logged under its own code, 26001
// to 26003.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int64_t ZIDNumericUtil::randomInt64() {
  int64_t value = 0;
  if (!DataUtil::secureRandomFill(&value, sizeof value)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 26004, "Unable to generate random integer",
                                              Value(std::string(std::strerror(errno))));
  }
  return value;
}

// Matches ^[+-]?(([0-9]+\.?)|([0-9]*\.[0-9]+))$ by hand: the pattern is fixed, so there is no
// compilation that could fail.
bool ZIDIsDecimalNumberString(std::string_view string) {
  size_t i = 0, n = string.size();
  if (n == 0) return false;
  if (string[0] == '+' || string[0] == '-') i = 1;
  size_t intDigits = 0;
  while (i < n && isDigit(string[i])) ++i, ++intDigits;
  // The text ended without a point: "+12" has two digits and passes, while a lone "+" has none and
  // fails.
  if (i == n) return intDigits > 0;
  if (string[i] != '.') return false;
  ++i;
  size_t fracDigits = 0;
  while (i < n && isDigit(string[i])) ++i, ++fracDigits;
  if (i != n) return false;
  // One side of the point may be empty but not both: "5." and ".5" pass, "." and "-." fail.
  return intDigits > 0 || fracDigits > 0;
}

std::optional<Decimal> ZIDDecimalNumberFromString(std::string_view string) {
  auto monitor = ZIDMonitor::sharedMonitor();
  if (!ZIDIsDecimalNumberString(string)) {
    monitor->logWithLevel(2, 26001, "String value does not represent a numeric value. Value", Value(string));
    return std::nullopt;
  }
  Decimal number = Decimal::decimalNumberWithString(string, "en_US");
  if (number.isNaN()) {
    monitor->logWithLevel(2, 26002, "Unable to create a NSDecimalNumber from string value. Value", Value(string));
    return std::nullopt;
  }
  std::string precision(string);
  // A zero is put before a leading point so that the text can contain the number's own form: "-.5"
  // becomes "-0.5", in which "0.5" is found.
  if (precision.rfind("+.", 0) == 0 || precision.rfind("-.", 0) == 0 || precision.rfind(".", 0) == 0) {
    precision.replace(precision.find('.'), 1, "0.");
  }
  // The sign is dropped before the comparison, so only the digits have to be found in the text.
  Decimal magnitude = number.isNegative() ? number.decimalNumberByMultiplyingBy(Decimal::fromInteger(-1)) : number;
  if (precision.find(magnitude.stringValue()) == std::string::npos) {
    monitor->logWithLevel(2, 26003, "Unable to create a NSDecimalNumber from string value: loss of precision. Value",
                          Value(string));
    return std::nullopt;
  }
  return number;
}
