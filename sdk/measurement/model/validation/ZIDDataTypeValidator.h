// The checks every measurement name, origin and value passes before it is stored: each answers
// YES or NO, writes a failure code when asked and logs one monitor message naming the datum.
// Lengths are code points (UTF-32), not UTF-16 units, except for the currency code. Text that is not
// UTF-8 fails every text check with failure 3 (bad characters): no later layer could read it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// The datum being checked; its label starts every message.
enum ZIDDataTypeKind : int64_t {
  ZIDDataTypeKindEventName = 0,
  ZIDDataTypeKindEventOrigin = 1,
  ZIDDataTypeKindEventParameterName = 2,
  ZIDDataTypeKindEventParameterValue = 3,
  ZIDDataTypeKindUserPropertyName = 4,
  ZIDDataTypeKindUserPropertyValue = 5,
  ZIDDataTypeKindScreenParameterValue = 6,
  ZIDDataTypeKindConditionalUserPropertyOrigin = 7,
  ZIDDataTypeKindConditionalUserPropertyName = 8,
  ZIDDataTypeKindConditionalUserPropertyValue = 9,
};

using ZIDValidationFailureCode = uint64_t;
inline constexpr ZIDValidationFailureCode kZIDValidationNoFailure = 0;
inline constexpr ZIDValidationFailureCode kZIDValidationMissing = 1;
inline constexpr ZIDValidationFailureCode kZIDValidationTooLong = 2;
inline constexpr ZIDValidationFailureCode kZIDValidationBadCharacters = 3;
inline constexpr ZIDValidationFailureCode kZIDValidationReserved = 4;
inline constexpr ZIDValidationFailureCode kZIDValidationWrongType = 5;
inline constexpr ZIDValidationFailureCode kZIDValidationNotForwarded = 6;
inline constexpr ZIDValidationFailureCode kZIDValidationTooShort = 7;
inline constexpr ZIDValidationFailureCode kZIDValidationNotNumeric = 8;
inline constexpr ZIDValidationFailureCode kZIDValidationBadCurrency = 9;
inline constexpr ZIDValidationFailureCode kZIDValidationArrayNotEcommerce = 10;
inline constexpr ZIDValidationFailureCode kZIDValidationArrayNotItems = 11;
inline constexpr ZIDValidationFailureCode kZIDValidationTooManyItems = 12;
inline constexpr ZIDValidationFailureCode kZIDValidationNestedArray = 13;
inline constexpr ZIDValidationFailureCode kZIDValidationItemNotDictionary = 14;

inline constexpr int64_t kZIDMaxItemsInArrayParameter = 200;
// The longest public event and user property names, in code points.
inline constexpr int64_t kZIDMaxEventNameLength = 40;
inline constexpr int64_t kZIDMaxUserPropertyNameLength = 24;
// The longest event origin, in code points.
inline constexpr int64_t kZIDMaxOriginLength = 32;

// Names and values are dynamic Values: null stands for nil, and a value that must be a measurement
// value holds a ZIDValue (ZIDValue::wrap).
class ZIDDataTypeValidator {
 public:
  ZIDDataTypeValidator() = delete;
  using Code = ZIDValidationFailureCode;

  // A value's warnings (kinds 3, 5, 6 and 9) are user data: with debug logging off they give the
  // value's length and, when given, the name of the parameter or property it belongs to, never the
  // value itself.
  static bool isValidString(const Value& string, int64_t minLength, int64_t maxLength, ZIDDataTypeKind type,
                            Code* failureCode = nullptr, const std::string& nameForLog = "");
  static bool isValidInternalName(const Value& name, int64_t maxLength, ZIDDataTypeKind type,
                                  Code* failureCode = nullptr);
  static bool isValidPublicName(const Value& name, int64_t maxLength, ZIDDataTypeKind type,
                                Code* failureCode = nullptr);
  static bool isValidValue(const Value& value, int64_t minLength, int64_t maxLength, ZIDDataTypeKind type,
                           Code* failureCode = nullptr, const std::string& nameForLog = "");
  static bool hasReservedPrefixes(std::string_view name);

  static bool isValidPublicEventName(const Value& name, Code* failureCode = nullptr);
  // A public event name that passes isValidPublicEventName (which would log nothing) and is plain
  // text (isPlainName): nearly every logged name, checked on its bytes without making a Value of it.
  // NO says only that the full check must decide.
  static bool isPlainValidPublicEventName(std::string_view name);
  static bool isValidInternalEventName(const Value& name, Code* failureCode = nullptr);
  static bool isValidPublicEventParameterName(const Value& name, Code* failureCode = nullptr);
  static bool isValidInternalEventParameterName(const Value& name, Code* failureCode = nullptr);
  static bool isValidPublicEventParameterValue(const Value& value, Code* failureCode = nullptr,
                                               const std::string& parameterName = "");
  static bool isValidInternalEventParameterValue(const Value& value, Code* failureCode = nullptr,
                                                 const std::string& parameterName = "");
  static bool isValidPublicUserAttributeName(const Value& name, Code* failureCode = nullptr);
  static bool isValidPublicUserAttributeValue(const Value& value, Code* failureCode = nullptr,
                                              const std::string& name = "");
  static bool isValidInternalUserAttributeName(const Value& name, Code* failureCode = nullptr);
  static bool isValidInternalUserAttributeValue(const Value& value, const std::string& name,
                                                Code* failureCode = nullptr);
  static bool isValidScreenParameterValue(const Value& value, Code* failureCode = nullptr);
  static bool isValidInternalEventOrigin(const Value& origin, Code* failureCode = nullptr);
  static bool isValidForwardedEventOrigin(const Value& origin, Code* failureCode = nullptr);
  // An origin that passes isValidForwardedEventOrigin or, failing that only for not being forwarded,
  // isValidInternalEventOrigin: the check of every event's origin. A plain name (isPlainName within
  // kZIDMaxOriginLength) always passes: it has no "+" of a forwarded origin.
  static bool isValidEventOrigin(const Value& origin);
  static bool isValidConditionalUserPropertyOrigin(const Value& origin, Code* failureCode = nullptr);
  static bool isValidConditionalUserPropertyName(const Value& name, Code* failureCode = nullptr);
  static bool isValidConditionalUserPropertyValue(const Value& value, Code* failureCode = nullptr);
  // An event parameter's value in either stored form (ZIDValueView): a number, or text of three letters.
  static bool isValidNumericValue(const Value& value, Code* failureCode = nullptr);
  static bool isValidCurrencyCode(const Value& value, Code* failureCode = nullptr);
  // eventName may be null (parameters sanitised without an event).
  static bool isValidArrayParamForEvent(const Value& eventName, const std::string& paramName, uint64_t arrayCount,
                                        bool isNestedArrayParam, Code* failureCode = nullptr);
  static bool isValidArrayParamItem(const Value& item, Code* failureCode = nullptr);

  // Text of 1 to maxLength ASCII letters, digits and underscores (nearly every name): its bytes are
  // its code points, so it passes the internal name rules without being decoded.
  static bool isPlainName(std::string_view text, int64_t maxLength);
  static constexpr bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // A letter that is not a combining mark.
  static bool isNameLetter(char32_t c);
  // A name letter, a decimal digit or "_".
  static bool isNameCharacter(char32_t c);
};

// Non-null and a ZIDValue.
bool ZIDValidateIsZIDValue(const Value& value, ZIDDataTypeKind type, ZIDValidationFailureCode* failureCode);
// The kind's label, with the suffix appended when non-empty.
std::string ZIDDataTypeDisplayName(ZIDDataTypeKind type, const std::string& suffix = "");
