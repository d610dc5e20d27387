// Measurement error codes, carried as the value of the "_err" parameter, and their names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Numbers the reasons for refusing or trimming event data; the int64_t base lets them convert
// implicitly to the setters' and loggers' code arguments.
enum ZIDErrorCode : int64_t {
  // Both error loggers return at once on 0, so no event is sent.
  ZIDErrorCodeNoError = 0,
  ZIDErrorCodeInvalidZUDAppID = 1,
  ZIDErrorCodeInvalidEventName = 2,
  ZIDErrorCodeInvalidParameterName = 3,
  ZIDErrorCodeInvalidParameterValue = 4,
  ZIDErrorCodeParameterLimitReached = 5,
  ZIDErrorCodeInvalidUserPropertyName = 6,
  ZIDErrorCodeUserPropertyValueTooLong = 7,
  ZIDErrorCodeEventLimitReached = 8,
  ZIDErrorCodeUserPropertyLimitReached = 9,
  ZIDErrorCodeConversionEventLimitReached = 10,
  ZIDErrorCodeEventIsBlocked = 11,
  ZIDErrorCodeUserPropertyIsBlocked = 12,
  ZIDErrorCodeEventNameIsReserved = 13,
  ZIDErrorCodeParameterNameIsReserved = 14,
  ZIDErrorCodeUserPropertyNameIsReserved = 15,
  ZIDErrorCodePublicEventLimitReached = 16,
  // Also set for an array with too many items, which is cut to the maximum, not refused.
  ZIDErrorCodeTooManyExtraParamEvents = 17,
  ZIDErrorCodeValueIsNotNumeric = 18,
  ZIDErrorCodeCurrencyCodeIsMissingOrInvalid = 19,
  ZIDErrorCodeInvalidArrayParamName = 20,
  ZIDErrorCodeInvalidArrayParamEventName = 21,
  ZIDErrorCodeInvalidArrayParamNesting = 22,
  // Chosen instead of 28 when the item's custom parameter limit is 0, as when the feature is
  // disabled.
  ZIDErrorCodeCustomParamsInArrayElement = 23,
  ZIDErrorCodeItemScopedCustomParameterLimitReached = 28,
};

// The 25 defined codes and their names.
const std::map<int64_t, std::string>& ZIDErrorCodeNameMap();
