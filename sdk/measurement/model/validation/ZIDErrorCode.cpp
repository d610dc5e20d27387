// Names of the measurement error codes.
#include "sdk/measurement/model/validation/ZIDErrorCode.h"

// Returns one table, built on the first call and shared by later ones; C++ makes that
// initialisation thread-safe. The keys repeat the enum's numbers by hand, so a new code needs an
// entry here too. Numbers 24 to 27 have no entry, and at() would throw for them.
const std::map<int64_t, std::string>& ZIDErrorCodeNameMap() {
  static const std::map<int64_t, std::string> map = {
      {0, "NoError"},
      {1, "InvalidZUDAppID"},
      {2, "InvalidEventName"},
      {3, "InvalidParameterName"},
      {4, "InvalidParameterValue"},
      {5, "ParameterLimitReached"},
      {6, "InvalidUserPropertyName"},
      {7, "UserPropertyValueTooLong"},
      {8, "EventLimitReached"},
      {9, "UserPropertyLimitReached"},
      {10, "ConversionEventLimitReached"},
      {11, "EventIsBlocked"},
      {12, "UserPropertyIsBlocked"},
      {13, "EventNameIsReserved"},
      {14, "ParameterNameIsReserved"},
      {15, "UserPropertyNameIsReserved"},
      {16, "PublicEventLimitReached"},
      {17, "TooManyExtraParamEvents"},
      {18, "ValueIsNotNumeric"},
      {19, "CurrencyCodeIsMissingOrInvalid"},
      {20, "InvalidArrayParamName"},
      {21, "InvalidArrayParamEventName"},
      {22, "InvalidArrayParamNesting"},
      {23, "CustomParamsInArrayElement"},
      {28, "ItemScopedCustomParameterLimitReached"},
  };
  // The reference outlives the call because the map is static.
  return map;
}
