// The measurement naming rules and value limits.
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

using Code = ZIDValidationFailureCode;

// Checks names, origins and values before storage and reports each refusal through a failure code
// and, mostly, a monitor message. Control runs from the specific checks, which pick a kind and a
// length limit, down to isValidPublicName or isValidValue, then isValidInternalName and finally
// isValidString; the reserved-name tests follow only when the naming rules have passed.
// isPlainName is a shortcut past the decoding for ASCII names. The first rule that fails ends the
// check, so its code is the one the caller gets; a null code pointer is allowed.
void setCode(Code* out, Code code) {
  if (out) *out = code;
}

void logMonitor(int64_t level, int64_t code, const std::string& message) {
  ZIDMonitor::sharedMonitor()->logWithLevel(level, code, message);
}
void logMonitor(int64_t level, int64_t code, const std::string& message, const Value& context) {
  ZIDMonitor::sharedMonitor()->logWithLevel(level, code, message, context);
}

// Only the first "%d" is replaced, and a format without one comes back unchanged. With 40, "length
// is %d" becomes "length is 40".
std::string withNumber(const std::string& format, long long number) {
  std::string out = format;
  size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(number));
  return out;
}

// The size test must come first: for a text shorter than the suffix the unsigned subtraction would
// wrap round and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// substr cuts the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

constexpr int64_t kMaxParameterNameLength = 40;
constexpr int64_t kMaxUserPropertyValueLength = 36;
constexpr int64_t kMaxLongUserPropertyValueLength = 256;
// isValidForwardedEventOrigin cuts this suffix off as a literal 4 characters, so a suffix of
// another length needs that number changed too.
constexpr const char* kForwardedOriginSuffix = "+ztm";

}  // namespace

// The labels are indexed by the numeric value of ZIDDataTypeKind, so their order must follow the
// enum; a kind outside 0 to 9 reads "Object". The suffix is appended as it is and must bring its
// own leading blank.
std::string ZIDDataTypeDisplayName(ZIDDataTypeKind type, const std::string& suffix) {
  static const char* labels[] = {"Event name",
                                 "Event origin",
                                 "Event parameter name",
                                 "Event parameter value",
                                 "User property name",
                                 "User property value",
                                 "Screen parameter value",
                                 "Conditional user property origin",
                                 "Conditional user property name",
                                 "Conditional user property value"};
  std::string label = type >= 0 && type <= 9 ? labels[type] : "Object";
  return label + suffix;
}

// U_GET_GC_MASK gives a single bit for the character's general category, tested against the set of
// all letter categories. Letters of every script pass, such as "é"; combining marks are in another
// category and fail.
bool ZIDDataTypeValidator::isNameLetter(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Digits are those of the Unicode decimal-digit category, not just 0 to 9, so this accepts more
// than the ASCII table of isPlainName.
bool ZIDDataTypeValidator::isNameCharacter(char32_t c) {
  return c == U'_' || isNameLetter(c) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_ND_MASK) != 0;
}

// The tests run from null, type and emptiness to encoding and then length, because each relies on
// the one before: asString needs a string, and code points are counted only in valid UTF-8. The
// failure code is reset first, so a caller never reads one left from an earlier check.
bool ZIDDataTypeValidator::isValidString(const Value& string, int64_t minLength, int64_t maxLength,
                                         ZIDDataTypeKind type, Code* failureCode, const std::string& nameForLog) {
  setCode(failureCode, kZIDValidationNoFailure);
  bool valueKind = type == ZIDDataTypeKindEventParameterValue || type == ZIDDataTypeKindUserPropertyValue;
  // Kinds 3 and 5 log at level 3 and every other kind at level 0, including the screen and
  // conditional values, 6 and 9.
  int64_t level = valueKind ? 3 : 0;
  if (string.isNull()) {
    setCode(failureCode, kZIDValidationMissing);
    logMonitor(level, 13001, ZIDDataTypeDisplayName(type, " is required and can't be nil"));
    return false;
  }
  if (!string.isString()) {
    setCode(failureCode, kZIDValidationWrongType);
    logMonitor(level, 13000, ZIDDataTypeDisplayName(type, " must be of type NSString"), string);
    return false;
  }
  const std::string& text = string.asString();
  // With a minLength of 0 empty text goes on and passes with length 0. Otherwise it counts as
  // missing rather than too short, and for event parameter and user property values it is refused
  // without a message.
  if (text.empty() && minLength >= 1) {
    setCode(failureCode, kZIDValidationMissing);
    if (!valueKind) logMonitor(level, 13001, ZIDDataTypeDisplayName(type, " is required and can't be empty"));
    return false;
  }
  // Text that is not UTF-8 is refused here, where every name and value is checked, so that none is
  // stored: no later layer (the wire messages, the audiences) can read it back as text.
  if (!Text::isValidUTF8(text)) {
    setCode(failureCode, kZIDValidationBadCharacters);
    if (valueKind || type == ZIDDataTypeKindScreenParameterValue ||
        type == ZIDDataTypeKindConditionalUserPropertyValue) {
      // A value is user data: its bytes are not shown, only the name it belongs to.
      ZIDMonitor::Contexts contexts;
      // The name is sanitised because it comes straight from the caller and has not been checked
      // here; it may itself be malformed.
      if (!nameForLog.empty()) contexts.emplace_back(Text::sanitizedUTF8(nameForLog));
      ZIDMonitor::sharedMonitor()->logWithLevelContexts(level, 13000,
                                                        ZIDDataTypeDisplayName(type, " must be UTF-8 text"), contexts);
    } else {
      logMonitor(level, 13002, ZIDDataTypeDisplayName(type, " must contain only letters, numbers, or underscores"),
                 Value(Text::sanitizedUTF8(text)));
    }
    return false;
  }
  // Length is in code points, so an emoji made of one code point counts 1 although it takes four
  // bytes in UTF-8.
  auto length = static_cast<int64_t>(zid_UTF32Length(text));
  // What a length warning shows of the datum: a name itself; a value (user data) only with debug
  // logging on, else its length and the name it belongs to.
  auto lengthContexts = [&]() -> ZIDMonitor::Contexts {
    // The lambda runs only when a length test has failed, so text within its limits costs no
    // question to the monitor.
    auto monitor = ZIDMonitor::sharedMonitor();
    if (!valueKind && type != ZIDDataTypeKindScreenParameterValue &&
        type != ZIDDataTypeKindConditionalUserPropertyValue)
      return {string};
    if (monitor->isDebugModeEnabled()) return {string};
    ZIDMonitor::Contexts contexts;
    if (!nameForLog.empty()) contexts.emplace_back(nameForLog);
    contexts.emplace_back(static_cast<long long>(length));
    return contexts;
  };
  // The maximum itself is allowed: with a limit of 36, 36 code points pass and 37 fail.
  if (length > maxLength) {
    setCode(failureCode, kZIDValidationTooLong);
    ZIDMonitor::sharedMonitor()->logWithLevelContexts(
        level, 13000,
        withNumber(ZIDDataTypeDisplayName(type, " is too long. The maximum supported length is %d"), maxLength),
        lengthContexts());
    return false;
  }
  // With a minLength of 1 this cannot be reached, as empty text has already left as missing; only
  // a minimum of 2 or more can give the too-short code.
  if (length < minLength) {
    setCode(failureCode, kZIDValidationTooShort);
    ZIDMonitor::sharedMonitor()->logWithLevelContexts(
        level, 13000,
        withNumber(ZIDDataTypeDisplayName(type, " is too short. The minimum supported length is %d"), minLength),
        lengthContexts());
    return false;
  }
  return true;
}

// False means only that the text is not plain; it may still be a valid name, such as "été", so
// callers go on to the full check. Nothing is logged here.
bool ZIDDataTypeValidator::isPlainName(std::string_view text, int64_t maxLength) {
  // 1 for a plain byte, so that the bytes' entries are and-ed together.
  static constexpr auto kPlain = [] {
    std::array<uint8_t, 256> plain{};
    // Bytes from 128 up match none of the ranges, so any non-ASCII character makes the text not
    // plain. That is what lets the byte count below stand for the number of code points.
    for (int c = 0; c < 256; ++c) plain[size_t(c)] = isASCIILetter(char(c)) || (c >= '0' && c <= '9') || c == '_';
    return plain;
  }();
  if (text.empty() || static_cast<int64_t>(text.size()) > maxLength) return false;
  // The bytes looked up four at a time with one test for the four (the last four again over bytes
  // already looked up): nearly every name passes whole, and is read in fewer instructions than a
  // test of each byte would take.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // Entries are 0 or 1, so the and of four is non-zero only when all four bytes are plain. The
  // caller must make sure that at + 3 lies within the text.
  auto four = [&](size_t at) {
    return (kPlain[bytes[at]] & kPlain[bytes[at + 1]] & kPlain[bytes[at + 2]] & kPlain[bytes[at + 3]]) != 0;
  };
  // Fewer than four bytes cannot be read as a group, and size - 4 would wrap round below zero, so
  // short names are tested byte by byte.
  if (size < 4) {
    for (size_t at = 0; at < size; ++at) {
      if (!kPlain[bytes[at]]) return false;
    }
    return true;
  }
  for (size_t at = 0; at + 4 <= size; at += 4) {
    if (!four(at)) return false;
  }
  // Covers the remainder left by the loop. For size 10 the loop reads bytes 0 to 7 and this reads
  // 6 to 9; for size 8 it only repeats 4 to 7.
  return four(size - 4);
}

// A plain name is accepted from its bytes alone; anything else takes the full route, which finds
// the exact reason and logs it. The name may start with a digit or an underscore, which
// isValidPublicName refuses.
bool ZIDDataTypeValidator::isValidInternalName(const Value& name, int64_t maxLength, ZIDDataTypeKind type,
                                               Code* failureCode) {
  if (name.isString() && isPlainName(name.asString(), maxLength)) {
    setCode(failureCode, kZIDValidationNoFailure);
    return true;
  }
  if (!isValidString(name, 1, maxLength, type, failureCode)) return false;
  const std::string& text = name.asString();
  // isValidString has already refused malformed UTF-8, so the decoding works on valid text. The
  // loop stops at the first bad character, so "my new event" logs one message for its two blanks.
  for (char32_t c : Text::toUTF32(text)) {
    if (!isNameCharacter(c)) {
      setCode(failureCode, kZIDValidationBadCharacters);
      logMonitor(0, 13002, ZIDDataTypeDisplayName(type, " must contain only letters, numbers, or underscores"), name);
      return false;
    }
  }
  return true;
}

// Adds to the internal rules that the first character is a letter. The shortcut needs isPlainName
// before the look at character 0, because it refuses empty text. "_x" and "9x" miss the shortcut,
// pass the internal rules and are then refused with 13003.
bool ZIDDataTypeValidator::isValidPublicName(const Value& name, int64_t maxLength, ZIDDataTypeKind type,
                                             Code* failureCode) {
  if (name.isString() && isPlainName(name.asString(), maxLength) && isASCIILetter(name.asString()[0])) {
    setCode(failureCode, kZIDValidationNoFailure);
    return true;
  }
  if (!isValidInternalName(name, maxLength, type, failureCode)) return false;
  // Room for exactly one UTF-32 code point, so that only the first character is converted, however
  // long the name is.
  uint8_t bytes[4] = {};
  size_t used = 0;
  zid_getUTF32Bytes(name.asString(), bytes, sizeof bytes, &used);
  // The bytes are little-endian: "é" arrives as E9 00 00 00 and gives U+00E9. The top byte is
  // widened to unsigned before its shift, since a shift by 24 could otherwise reach the sign bit
  // of an int.
  char32_t first =
      static_cast<char32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  // Fewer than 4 bytes means that no whole code point was written, so first holds no character to
  // judge.
  if (used < 4 || !isNameLetter(first)) {
    setCode(failureCode, kZIDValidationBadCharacters);
    logMonitor(0, 13003, ZIDDataTypeDisplayName(type, " must start with a letter"), name);
    return false;
  }
  return true;
}

bool ZIDValidateIsZIDValue(const Value& value, ZIDDataTypeKind type, ZIDValidationFailureCode* failureCode) {
  setCode(failureCode, kZIDValidationNoFailure);
  if (value.isNull()) {
    setCode(failureCode, kZIDValidationMissing);
    logMonitor(3, 13004, ZIDDataTypeDisplayName(type, " cannot be nil"));
    return false;
  }
  // The message carries the class name of the object instead of its contents.
  if (!ZIDValue::isZIDValue(value)) {
    setCode(failureCode, kZIDValidationWrongType);
    logMonitor(3, 13005, ZIDDataTypeDisplayName(type, " must be a ZIDValue instance. value"),
               Value(ZIDClassNameOfObject(value)));
    return false;
  }
  return true;
}

// The length limits apply to text only; a wrapped value that is not a string passes with the
// failure code already reset to 0. The ZIDValue check has to come first, because inner is
// dereferenced without a test of its own.
bool ZIDDataTypeValidator::isValidValue(const Value& value, int64_t minLength, int64_t maxLength, ZIDDataTypeKind type,
                                        Code* failureCode, const std::string& nameForLog) {
  if (!ZIDValidateIsZIDValue(value, type, failureCode)) return false;
  auto inner = ZIDValue::fromObject(value);
  if (inner->isString()) return isValidString(inner->value(), minLength, maxLength, type, failureCode, nameForLog);
  return true;
}

bool ZIDDataTypeValidator::hasReservedPrefixes(std::string_view name) {
  // Every reserved prefix starts with "z": asked of every name, most answer at their first byte.
  if (name.empty() || name[0] != 'z') return false;
  // The comparison is exact and case-sensitive: "za_x" is reserved, "Za_x" and "zax" are not. A
  // new prefix that does not start with "z" would never be reached unless the first-byte test
  // above changes with it.
  for (const char* prefix : {"zodevozo_", "zoderi_", "za_"}) {
    if (startsWith(name, prefix)) return true;
  }
  return false;
}

namespace {

// What refuses a public event name that passes the naming rules: the message's code, 0 for none.
int64_t reservedEventNameMessage(std::string_view text) {
  // Answered before the tables are asked, so this name is accepted whatever they contain.
  if (text == "screen_view") return 0;
  // A name in the ad impression map is not refused as an internal name, but it still has to pass
  // the prefix test below. The std::string is built only for names found by the first lookup.
  if (ZIDIsPublicEventNameWithInternalName(text) && !ZIDAdImpressionEventNameMap().count(std::string(text))) {
    return 13006;
  }
  return ZIDDataTypeValidator::hasReservedPrefixes(text) ? 13007 : 0;
}

}  // namespace

// The order of the tests matters: isPlainName refuses empty text before name[0] is read, and the
// reserved test expects a name that already follows the naming rules.
bool ZIDDataTypeValidator::isPlainValidPublicEventName(std::string_view name) {
  return isPlainName(name, kZIDMaxEventNameLength) && isASCIILetter(name[0]) && reservedEventNameMessage(name) == 0;
}

// Both kinds of reserved name give the same failure code, 4; only the message, 13006 or 13007,
// tells a reserved name from a reserved prefix. For an accepted name the code stays at the 0 set
// by isValidPublicName.
bool ZIDDataTypeValidator::isValidPublicEventName(const Value& name, Code* failureCode) {
  if (!isValidPublicName(name, kZIDMaxEventNameLength, ZIDDataTypeKindEventName, failureCode)) return false;
  switch (reservedEventNameMessage(name.asString())) {
    case 13006:
      setCode(failureCode, kZIDValidationReserved);
      logMonitor(0, 13006, "Event name is reserved. Ignoring event", name);
      return false;
    case 13007:
      setCode(failureCode, kZIDValidationReserved);
      logMonitor(0, 13007, "Event name uses reserved prefix. Ignoring event", name);
      return false;
    default: return true;
  }
}

// Neither the first-letter rule nor the reserved tests apply here, so the SDK's own names, for
// instance with a leading underscore, can pass.
bool ZIDDataTypeValidator::isValidInternalEventName(const Value& name, Code* failureCode) {
  return isValidInternalName(name, kZIDMaxEventNameLength, ZIDDataTypeKindEventName, failureCode);
}

bool ZIDDataTypeValidator::isValidPublicEventParameterName(const Value& name, Code* failureCode) {
  if (!isValidPublicName(name, kMaxParameterNameLength, ZIDDataTypeKindEventParameterName, failureCode)) return false;
  // Parameter names are tested for reserved prefixes only; unlike event and user property names,
  // no table of single names is asked.
  if (hasReservedPrefixes(name.asString())) {
    setCode(failureCode, kZIDValidationReserved);
    logMonitor(0, 13008, "Parameter name uses reserved prefix. Ignoring parameter", name);
    return false;
  }
  return true;
}

bool ZIDDataTypeValidator::isValidInternalEventParameterName(const Value& name, Code* failureCode) {
  return isValidInternalName(name, kMaxParameterNameLength, ZIDDataTypeKindEventParameterName, failureCode);
}

// The limit is read from the current remote configuration at each call, so the same text may pass
// at one time and fail at another. With a minimum of 0, empty text is a valid parameter value.
bool ZIDDataTypeValidator::isValidPublicEventParameterValue(const Value& value, Code* failureCode,
                                                            const std::string& parameterName) {
  return isValidValue(value, 0, ZIDCurrentRemoteConfigLimits()->maxPublicEventParameterValueLength(),
                      ZIDDataTypeKindEventParameterValue, failureCode, parameterName);
}

// Differs from the public check only in the limit it takes from the remote configuration.
bool ZIDDataTypeValidator::isValidInternalEventParameterValue(const Value& value, Code* failureCode,
                                                              const std::string& parameterName) {
  return isValidValue(value, 0, ZIDCurrentRemoteConfigLimits()->maxInternalEventParameterValueLength(),
                      ZIDDataTypeKindEventParameterValue, failureCode, parameterName);
}

bool ZIDDataTypeValidator::isValidPublicUserAttributeName(const Value& name, Code* failureCode) {
  if (!isValidPublicName(name, kZIDMaxUserPropertyNameLength, ZIDDataTypeKindUserPropertyName, failureCode))
    return false;
  const std::string& text = name.asString();
  // The table is asked before the prefixes, so a name that matches both is reported as reserved
  // with 13009, not 13010.
  if (ZIDReservedUserPropertyNameMap().count(text)) {
    setCode(failureCode, kZIDValidationReserved);
    logMonitor(0, 13009, "User property name is reserved. Ignoring user property", name);
    return false;
  }
  if (hasReservedPrefixes(text)) {
    setCode(failureCode, kZIDValidationReserved);
    logMonitor(0, 13010, "User property name uses reserved prefix. Ignoring user property", name);
    return false;
  }
  return true;
}

// The minimum of 1 makes empty text fail as missing, unlike an event parameter value, which may be
// empty.
bool ZIDDataTypeValidator::isValidPublicUserAttributeValue(const Value& value, Code* failureCode,
                                                           const std::string& name) {
  return isValidValue(value, 1, kMaxUserPropertyValueLength, ZIDDataTypeKindUserPropertyValue, failureCode, name);
}

bool ZIDDataTypeValidator::isValidInternalUserAttributeName(const Value& name, Code* failureCode) {
  return isValidInternalName(name, kZIDMaxUserPropertyNameLength, ZIDDataTypeKindUserPropertyName, failureCode);
}

bool ZIDDataTypeValidator::isValidInternalUserAttributeValue(const Value& value, const std::string& name,
                                                             Code* failureCode) {
  // Only these three exact names get the 256 code point limit; under any other name a text of 37
  // is already too long.
  bool longValue = name == "_id" || name == "_zbraid" || name == "_psmvalue";
  return isValidValue(value, 1, longValue ? kMaxLongUserPropertyValueLength : kMaxUserPropertyValueLength,
                      ZIDDataTypeKindUserPropertyValue, failureCode, name);
}

// Calls isValidString directly, so the value must be a bare string; one wrapped in a ZIDValue is
// not what this expects. No name is passed on, so with debug logging off a length warning shows
// the length alone.
bool ZIDDataTypeValidator::isValidScreenParameterValue(const Value& value, Code* failureCode) {
  return isValidString(value, 1, ZIDCurrentRemoteConfigLimits()->maxPublicEventParameterValueLength(),
                       ZIDDataTypeKindScreenParameterValue, failureCode);
}

bool ZIDDataTypeValidator::isValidInternalEventOrigin(const Value& origin, Code* failureCode) {
  return isValidInternalName(origin, kZIDMaxOriginLength, ZIDDataTypeKindEventOrigin, failureCode);
}

// Accepts an origin that ends in the forwarded suffix and whose remainder is a valid internal
// origin. A null or empty origin and a missing suffix are refused without a message; other
// refusals are logged by the internal check.
bool ZIDDataTypeValidator::isValidForwardedEventOrigin(const Value& origin, Code* failureCode) {
  setCode(failureCode, kZIDValidationNoFailure);
  if (origin.isNull() || (origin.isString() && origin.asString().empty())) {
    setCode(failureCode, kZIDValidationMissing);
    return false;
  }
  // A value that is not a string is handed on so that the internal check sets the wrong-type code
  // and logs it.
  if (!origin.isString()) return isValidInternalEventOrigin(origin, failureCode);
  const std::string& text = origin.asString();
  if (!endsWith(text, kForwardedOriginSuffix)) {
    setCode(failureCode, kZIDValidationNotForwarded);
    return false;
  }
  // Only the part before the suffix is measured and checked, since "+" is no name character:
  // "app+ztm" is checked as "app". The whole origin may thus reach 36 code points, 32 and the
  // suffix. A bare "+ztm" leaves empty text and fails as missing.
  return isValidInternalEventOrigin(Value(text.substr(0, text.size() - 4)), failureCode);
}

// The second attempt is made only when the suffix was absent. An origin with the suffix but a bad
// remainder, such as "a b+ztm", is therefore refused after a single message, and a null origin
// without any.
bool ZIDDataTypeValidator::isValidEventOrigin(const Value& origin) {
  Code code = kZIDValidationNoFailure;
  if (isValidForwardedEventOrigin(origin, &code)) return true;
  return code == kZIDValidationNotForwarded && isValidInternalEventOrigin(origin);
}

bool ZIDDataTypeValidator::isValidConditionalUserPropertyOrigin(const Value& origin, Code* failureCode) {
  return isValidInternalName(origin, kZIDMaxOriginLength, ZIDDataTypeKindConditionalUserPropertyOrigin, failureCode);
}

bool ZIDDataTypeValidator::isValidConditionalUserPropertyName(const Value& name, Code* failureCode) {
  return isValidInternalName(name, kZIDMaxUserPropertyNameLength, ZIDDataTypeKindConditionalUserPropertyName,
                             failureCode);
}

// The value must be wrapped in a ZIDValue, and text in it must have 1 to 36 code points; numbers
// have no limit.
bool ZIDDataTypeValidator::isValidConditionalUserPropertyValue(const Value& value, Code* failureCode) {
  return isValidValue(value, 1, kMaxUserPropertyValueLength, ZIDDataTypeKindConditionalUserPropertyValue, failureCode);
}

namespace {

// An event parameter's value in either stored form (ZIDValueView); nothing, with the failure of
// ZIDValidateIsZIDValue recorded and logged, for anything else.
std::optional<ZIDValueView> parameterValue(const Value& value, ZIDValidationFailureCode* failureCode) {
  if (auto view = ZIDValueView::of(value)) {
    setCode(failureCode, kZIDValidationNoFailure);
    return view;
  }
  // Called for the failure code and the message it produces; its answer is not used.
  ZIDValidateIsZIDValue(value, ZIDDataTypeKindEventParameterValue, failureCode);
  return std::nullopt;
}

}  // namespace

// Looks at the type the value is stored as and does not parse text, so a string "12" is refused
// with 13011 although its characters are digits.
bool ZIDDataTypeValidator::isValidNumericValue(const Value& value, Code* failureCode) {
  auto inner = parameterValue(value, failureCode);
  if (!inner) return false;
  if (inner->isInt64() || inner->isDouble()) return true;
  setCode(failureCode, kZIDValidationNotNumeric);
  logMonitor(
      3, 13011,
      ZIDDataTypeDisplayName(ZIDDataTypeKindEventParameterValue, " must be specified with a numeric type. value"),
      Value(inner->description()));
  return false;
}

bool ZIDDataTypeValidator::isValidCurrencyCode(const Value& value, Code* failureCode) {
  auto inner = parameterValue(value, failureCode);
  if (!inner) return false;
  bool valid = false;
  // The length is tested first, so only a text of length 3 is decoded.
  if (inner->isString() && Text::length(inner->stringValue()) == 3) {
    valid = true;
    // Only the form is tested, not a list of currencies: "usd" passes like "USD", while "US1"
    // fails at its digit.
    for (char32_t c : Text::toUTF32(inner->stringValue())) valid = valid && isNameLetter(c);
  }
  if (valid) return true;
  setCode(failureCode, kZIDValidationBadCurrency);
  logMonitor(3, 13012,
             withNumber(ZIDDataTypeDisplayName(ZIDDataTypeKindEventParameterValue,
                                               " must contain a %d-letter ISO_4217 currency code. value"),
                        3),
             value);
  return false;
}

// The rules are tried in the order nesting, event, parameter name, item count. All four refusals
// log under 13013, so the failure code, 13, 10, 11 or 12, is what tells them apart.
bool ZIDDataTypeValidator::isValidArrayParamForEvent(const Value& eventName, const std::string& paramName,
                                                     uint64_t arrayCount, bool isNestedArrayParam, Code* failureCode) {
  setCode(failureCode, kZIDValidationNoFailure);
  if (isNestedArrayParam) {
    setCode(failureCode, kZIDValidationNestedArray);
    logMonitor(0, 13013, "Nested array parameters are not allowed. Name", Value(paramName));
    return false;
  }
  // A null event name is not a string, so arrays without an event are refused here as not
  // ecommerce.
  if (!eventName.isString() || !ZIDIsEcommerceEventName(eventName.asString())) {
    setCode(failureCode, kZIDValidationArrayNotEcommerce);
    logMonitor(0, 13013, "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name",
               eventName);
    return false;
  }
  if (paramName != "items") {
    setCode(failureCode, kZIDValidationArrayNotItems);
    logMonitor(0, 13013,
               ZIDDataTypeDisplayName(ZIDDataTypeKindEventParameterName,
                                      " is an invalid ecommerce items. The name of array parameters for ecommerce "
                                      "should be \"items\". Invalid parameter name"),
               Value(paramName));
    return false;
  }
  // The maximum is inclusive: 200 items pass, 201 fail.
  if (arrayCount > static_cast<uint64_t>(kZIDMaxItemsInArrayParameter)) {
    setCode(failureCode, kZIDValidationTooManyItems);
    logMonitor(0, 13013,
               withNumber("Array parameter has too many items. The maximum number of supported items is %d. Invalid "
                          "array size",
                          kZIDMaxItemsInArrayParameter),
               Value(static_cast<unsigned long long>(arrayCount)));
    return false;
  }
  return true;
}

// Only the item's type is checked; the names and values inside the dictionary are not looked at
// here.
bool ZIDDataTypeValidator::isValidArrayParamItem(const Value& item, Code* failureCode) {
  setCode(failureCode, kZIDValidationNoFailure);
  if (item.isDictionary()) return true;
  setCode(failureCode, kZIDValidationItemNotDictionary);
  logMonitor(0, 13014, "Array param must be a dictionary. Parameters", item);
  return false;
}
