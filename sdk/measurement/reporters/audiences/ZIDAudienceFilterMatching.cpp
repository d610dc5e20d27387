// Audience filter matching and the audience definition check.
#include "sdk/measurement/reporters/audiences/ZIDAudienceFilterMatching.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/RegularExpression.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudience.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBFilter.h"
#include "sdk/measurement/messages/ZMPBNumberFilter.h"
#include "sdk/measurement/messages/ZMPBPropertyFilter.h"
#include "sdk/measurement/messages/ZMPBStringFilter.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/model/util/ZIDNumericUtil.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {
// Bounds the regular-expression engine's work on one value (a downloaded pattern must not stall).
constexpr int32_t kRegexTimeLimit = 200;

// A missing field reads as the empty string, so a caller's single empty() test covers both a
// missing and an empty name.
std::string text(const NANOMessageBase* message, int32_t slot) { return ZMPBGetString(message, slot).value_or(""); }

// False for a missing field as well as for a text that is not a decimal number.
bool isDecimalText(const NANOMessageBase* filter, int32_t slot) {
  auto value = ZMPBGetString(filter, slot);
  return value && ZIDIsDecimalNumberString(*value);
}

// Returns false so that a check can record its error and leave in one statement.
bool fail(Error* error, int64_t code, const std::string& description) {
  setError(error, zid_errorWithCode(code, description));
  return false;
}

// Exactly one of the number and string filters.
bool hasOneValueFilter(const ZMPBFilter* filter) {
  // Comparing the two presence flags with != is an exclusive or: both set or neither set gives
  // false.
  return ZMPBHasField(filter, ZMPBFilter::number_filter) != ZMPBHasField(filter, ZMPBFilter::string_filter);
}

// Serves both the definition check, which passes nullptr for regex, and the evaluation, which
// wants the compiled pattern back. The out pointer is written for match type 1 only and stays
// untouched for the other types and on failure.
bool validateStringFilter(const ZMPBStringFilter* filter, std::shared_ptr<RegularExpression>* regex) {
  if (!filter || !ZMPBHasField(filter, ZMPBStringFilter::match_type)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 9000, "String filter has no match type");
    return false;
  }
  int32_t type = ZMPBGetInt32(filter, ZMPBStringFilter::match_type);
  // Only type 0 is refused by its number. A negative type or one above 6 passes if it has an
  // expression, and ZIDEvaluateStringFilter then answers false for it.
  if (type == 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 9001, "String filter has unknown match type");
    return false;
  }
  // Type 6 compares with a list and needs no single expression, so it must be settled before the
  // expression check below. The list has to hold at least one entry; the entries themselves are
  // not looked at here.
  if (type == 6) {
    auto list = ZMPBGetArray(filter, ZMPBStringFilter::expression_list);
    if (!list || list->empty()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 9003, "String filter has no expression list");
      return false;
    }
    return true;
  }
  // Asks only that the field is present; its text is not examined except as a pattern for type 1.
  if (!ZMPBHasField(filter, ZMPBStringFilter::expression)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 9002, "String filter has no expression");
    return false;
  }
  if (type == 1) {
    // Case sensitivity is compiled into the pattern here, which is why the regular-expression
    // branch of the evaluation does not consult the flag again.
    bool caseSensitive = ZMPBGetBool(filter, ZMPBStringFilter::case_sensitive);
    Error error;
    auto pattern = RegularExpression::regularExpressionWithPattern(
        text(filter, ZMPBStringFilter::expression), caseSensitive ? 0 : NSRegularExpressionCaseInsensitive, &error);
    if (!pattern) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 9004, "Unable to parse regular expression",
                                                Value(text(filter, ZMPBStringFilter::expression)),
                                                *error.userInfo().find(kDebugDescriptionErrorKey));
      return false;
    }
    // The limit is attached only when the caller will run the pattern; the definition check needs
    // no more than a successful compilation.
    if (regex) *regex = pattern->withLimits({kRegexTimeLimit, 0, nullptr});
  }
  return true;
}

// Gives nullopt rather than 0 for a missing, empty or malformed text, so a bad comparison value
// can never pass for a real zero.
std::optional<double> parseComparisonDouble(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  const std::string& t = *value;
  // The decimal texts of the definition check, an explicit "+" included.
  if (!ZIDIsDecimalNumberString(t)) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use and returns what it has read so far.
  // Requiring the end of the text keeps a partly read number, such as 1 from "1.5" where the
  // locale's decimal point is a comma, from being used.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return number;
}

// Parses the texts the comparison type needs: one value for types 1 to 3, a minimum and a maximum
// for type 4. A failure returns early, possibly with the minimum already filled in, so callers
// must test valid before they read a value.
ZIDAudienceComparisonValues comparisonValues(const ZMPBNumberFilter* filter) {
  ZIDAudienceComparisonValues values;
  int32_t type = ZMPBGetInt32(filter, ZMPBNumberFilter::comparison_type);
  if (type >= 1 && type <= 3) {
    auto t = ZMPBGetString(filter, ZMPBNumberFilter::comparison_value);
    if (!t) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8001, "Number filter has no comparison value");
      return values;
    }
    values.comparisonValue = ZIDDecimalNumberFromString(*t);
    if (!values.comparisonValue) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8002, "Number filter comparison value is not a number");
      return values;
    }
  } else if (type == 4) {
    auto minimum = ZMPBGetString(filter, ZMPBNumberFilter::min_comparison_value);
    auto maximum = ZMPBGetString(filter, ZMPBNumberFilter::max_comparison_value);
    if (!minimum || !maximum) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8003,
                                                "Number filter does not have both min and max comparison values");
      return values;
    }
    values.minComparisonValue = ZIDDecimalNumberFromString(*minimum);
    if (!values.minComparisonValue) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8004, "Number filter min comparison value is not a number");
      return values;
    }
    values.maxComparisonValue = ZIDDecimalNumberFromString(*maximum);
    if (!values.maxComparisonValue) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8005, "Number filter max comparison value is not a number");
      return values;
    }
  } else {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 8000, "Number filter has unknown comparison type");
    return values;
  }
  // Reached only when each value the type needs has been parsed, which is what lets the decimal
  // evaluation dereference them without further tests.
  values.valid = true;
  return values;
}

// Lengths count UTF-16 units before folding. Full case folding turns "ß" into "ss", so without the
// length test the one-unit value "ß" would compare equal to the two-unit expression "ss"; with it
// the answer is false.
bool hasPrefixFolded(const icu::UnicodeString& value, const icu::UnicodeString& expression) {
  return value.length() >= expression.length() &&
         value.caseCompare(0, expression.length(), expression, U_FOLD_CASE_DEFAULT) == 0;
}
}  // namespace

// Used when definitions are checked and again at the start of each number evaluation, so the
// evaluators accept a null or malformed filter and answer nullopt. The order of the bounds is not
// checked: a minimum of 10 with a maximum of 5 is valid and simply holds for no value.
bool ZIDIsValidNumberFilter(const ZMPBNumberFilter* filter) {
  if (!filter || !ZMPBHasField(filter, ZMPBNumberFilter::comparison_type)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 8006, "Number filter has no comparison type");
    return false;
  }
  int32_t type = ZMPBGetInt32(filter, ZMPBNumberFilter::comparison_type);
  if (type == 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 8007, "Number filter has unknown comparison type");
    return false;
  }
  // Types 1 to 3 (less than, greater than, equal) use the single comparison value; any bounds the
  // filter also carries are ignored.
  if (type >= 1 && type <= 3) {
    if (isDecimalText(filter, ZMPBNumberFilter::comparison_value)) return true;
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 8008, "Numeric filter does not have a valid comparison value. Filter");
    return false;
  }
  if (type == 4) {
    // Both bounds are tested before returning, so a filter with two bad bounds logs both messages.
    bool minimum = isDecimalText(filter, ZMPBNumberFilter::min_comparison_value);
    if (!minimum)
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8009,
                                                "Numeric filter does not have a valid min comparison value. Filter");
    bool maximum = isDecimalText(filter, ZMPBNumberFilter::max_comparison_value);
    if (!maximum)
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 8010,
                                                "Numeric filter does not have a valid max comparison value. Filter");
    return minimum && maximum;
  }
  // Reached by negative types and types above 4. Unlike string filters, number filters of an
  // unlisted type are refused, which keeps the evaluators' switches within 1 to 4.
  ZIDMonitor::sharedMonitor()->logWithLevel(1, 8011, "Number filter has a real unknown comparison type");
  return false;
}

bool ZIDIsValidStringFilter(const ZMPBStringFilter* filter) { return validateStringFilter(filter, nullptr); }

// Stops at the first broken rule and reports it with a code that tells whether the audience, an
// event filter or a property filter is at fault. One bad filter therefore refuses the whole
// audience. acceptedAudienceIDs is only read; the ID of an audience that passes is not added here.
bool ZIDValidateAudience(const ZMPBAudience* audience, const std::set<int32_t>& acceptedAudienceIDs,
                         const ZIDAudienceLimits& limits, Error* error) {
  constexpr int64_t A = kZIDAudienceErrorCodeAudience, E = kZIDAudienceErrorCodeEventFilter,
                    P = kZIDAudienceErrorCodePropertyFilter;
  if (!audience || !ZMPBHasField(audience, ZMPBAudience::audience_id)) return fail(error, A, "Missing audience ID");
  int32_t audienceID = ZMPBGetInt32(audience, ZMPBAudience::audience_id);
  if (audienceID < 0) return fail(error, A, "Audience ID is negative");
  if (acceptedAudienceIDs.count(audienceID)) return fail(error, A, "Duplicate audience ID");
  auto eventFilters = ZMPBGetMessageArray<ZMPBEventFilter>(audience, ZMPBAudience::event_filters);
  auto propertyFilters = ZMPBGetMessageArray<ZMPBPropertyFilter>(audience, ZMPBAudience::property_filters);
  // Only the absence of both arrays is caught here; arrays that are present but empty fail the
  // count check below.
  if (!eventFilters && !propertyFilters) return fail(error, A, "Audience missing filters arrays");
  size_t total = (eventFilters ? eventFilters->size() : 0) + (propertyFilters ? propertyFilters->size() : 0);
  // The limit covers event and property filters together. Clamping it at 0 matters because a
  // negative limit cast to size_t would become huge and let any count through; clamped, it refuses
  // every audience.
  if (total < 1 || total > static_cast<size_t>(std::max(limits.maxFiltersPerAudience, 0))) {
    return fail(error, A, "Audience filter count out of range");
  }
  // One set for both kinds of filter, since an ID selects a bit in result words kept per audience.
  // An event filter 3 and a property filter 3 would share that bit, so the second one is refused.
  std::set<int32_t> filterIDs;
  auto checkID = [&](const NANOMessageBase* filter, int32_t slot, int64_t code, const char* missing, const char* range,
                     const char* duplicate) {
    if (!ZMPBHasField(filter, slot)) return fail(error, code, missing);
    int32_t id = ZMPBGetInt32(filter, slot);
    // IDs must lie below the filter limit, not merely be unique, which bounds the length of the
    // result words. With a limit of 100 the highest ID is 99, which is bit 35 of word 1, so two
    // words are enough.
    if (id < 0 || id >= limits.maxFiltersPerAudience) return fail(error, code, range);
    // insert reports false in second when the ID is already in the set, so this both tests and
    // records it.
    if (!filterIDs.insert(id).second) return fail(error, code, duplicate);
    return true;
  };
  for (const auto& filter : eventFilters.value_or(std::vector<std::shared_ptr<ZMPBEventFilter>>{})) {
    if (text(filter.get(), ZMPBEventFilter::event_name).empty()) {
      return fail(error, E, "Event filter missing event name");
    }
    if (!checkID(filter.get(), ZMPBEventFilter::filter_id, E, "Missing event filter ID",
                 "Event filter ID is out of range", "Duplicate event filter ID")) {
      return false;
    }
    // The count filter is optional, but once the field is present it must be valid. If no message
    // can be read from it, count is null and the validity check refuses it.
    if (ZMPBHasField(filter.get(), ZMPBEventFilter::event_count_filter)) {
      auto count = ZMPBGetMessage<ZMPBNumberFilter>(filter.get(), ZMPBEventFilter::event_count_filter);
      // Event counts are integers and are compared as decimals, so a count filter that asks for
      // float matching is refused.
      if (count && ZMPBGetBool(count.get(), ZMPBNumberFilter::match_as_float)) {
        return fail(error, E, "Event filter has float event count filter");
      }
      if (!ZIDIsValidNumberFilter(count.get())) return fail(error, E, "Event filter has invalid event count filter");
    }
    auto parameters = ZMPBGetMessageArray<ZMPBFilter>(filter.get(), ZMPBEventFilter::filters)
                          .value_or(std::vector<std::shared_ptr<ZMPBFilter>>{});
    // No parameter filters at all is allowed. The clamp works as for the filter count: a negative
    // limit permits none instead of nearly unlimited numbers.
    if (parameters.size() > static_cast<size_t>(std::max(limits.maxParametersPerFilter, 0))) {
      return fail(error, E, "Event filter parameters filters count out of range");
    }
    for (const auto& parameter : parameters) {
      if (text(parameter.get(), ZMPBFilter::param_name).empty()) {
        return fail(error, E, "Event filter missing parameter name");
      }
      if (!hasOneValueFilter(parameter.get())) {
        return fail(error, E, "Event filter must have exactly one of number or string filter");
      }
      if (ZMPBHasField(parameter.get(), ZMPBFilter::number_filter) &&
          !ZIDIsValidNumberFilter(ZMPBGetMessage<ZMPBNumberFilter>(parameter.get(), ZMPBFilter::number_filter).get())) {
        return fail(error, E, "Event filter has invalid number filter");
      }
      // Validation compiles a type 1 expression, so a pattern that does not parse refuses the
      // audience here, before any event is matched against it.
      if (ZMPBHasField(parameter.get(), ZMPBFilter::string_filter) &&
          !ZIDIsValidStringFilter(ZMPBGetMessage<ZMPBStringFilter>(parameter.get(), ZMPBFilter::string_filter).get())) {
        return fail(error, E, "Event filter has invalid string filter");
      }
    }
  }
  // Property filters go through the same checkID, so their IDs are also compared with those of the
  // event filters accepted above.
  for (const auto& filter : propertyFilters.value_or(std::vector<std::shared_ptr<ZMPBPropertyFilter>>{})) {
    if (text(filter.get(), ZMPBPropertyFilter::property_name).empty()) {
      return fail(error, P, "Property filter missing property name");
    }
    if (!checkID(filter.get(), ZMPBPropertyFilter::filter_id, P, "Missing property filter ID",
                 "Property filter ID is out of range", "Duplicate property filter ID")) {
      return false;
    }
    if (!ZMPBHasField(filter.get(), ZMPBPropertyFilter::filter)) return fail(error, P, "Property filter has no filter");
    auto value = ZMPBGetMessage<ZMPBFilter>(filter.get(), ZMPBPropertyFilter::filter);
    // The null test covers a field that is present but yields no message; hasOneValueFilter is
    // then not called.
    if (!value || !hasOneValueFilter(value.get())) {
      return fail(error, P, "Property filter must have exactly one of number or string filter");
    }
    if (ZMPBHasField(value.get(), ZMPBFilter::number_filter) &&
        !ZIDIsValidNumberFilter(ZMPBGetMessage<ZMPBNumberFilter>(value.get(), ZMPBFilter::number_filter).get())) {
      return fail(error, P, "Property filter has invalid number filter");
    }
    if (ZMPBHasField(value.get(), ZMPBFilter::string_filter) &&
        !ZIDIsValidStringFilter(ZMPBGetMessage<ZMPBStringFilter>(value.get(), ZMPBFilter::string_filter).get())) {
      return fail(error, P, "Property filter has invalid string filter");
    }
  }
  return true;
}

// The answer has three states: true, false, and nullopt for "could not be evaluated". The
// conditions are joined by "and": first the event count, then the parameter filters in their
// stored order, and the first answer that is not true is returned. The order thus matters: a
// failed count gives false even if a parameter is missing, while a missing parameter ahead of a
// failing one gives nullopt.
ZIDFilterAnswer ZIDEvaluateEventFilter(const ZMPBEventFilter* filter, const std::string& eventName,
                                       const ZIDEventParameters& parameters, const ZIDEventAggregates* aggregates) {
  if (!filter) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 7004, "Event filter is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  if (eventName.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 7005, "Event name is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  auto filterName = ZMPBGetString(filter, ZMPBEventFilter::event_name);
  // Names are compared exactly, case included. A mismatch is nullopt, not false, so the caller
  // does not mistake a filter for another event for one that was evaluated and failed.
  if (!filterName || *filterName != eventName) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 7006, "Event filter name does not match event name. Audience filter will not be evaluated");
    return std::nullopt;
  }
  auto parameterFilters = ZMPBGetMessageArray<ZMPBFilter>(filter, ZMPBEventFilter::filters)
                              .value_or(std::vector<std::shared_ptr<ZMPBFilter>>{});
  bool hasCount = ZMPBHasField(filter, ZMPBEventFilter::event_count_filter);
  // A filter with neither a count nor parameter conditions holds for any event of its name, and
  // needs no aggregates.
  if (!hasCount && parameterFilters.empty()) return true;
  if (hasCount) {
    // Aggregates are required only by count filters; filters without one are evaluated even when
    // the pointer is null. The name test keeps another event's counters from being used.
    if (!aggregates || aggregates->name() != eventName) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 7007, "Event aggregates name does not match event name. Audience filter will not be evaluated",
          Value(aggregates ? aggregates->name() : std::string()), Value(eventName));
      return std::nullopt;
    }
    // A session-scoped filter looks at the current session's count. With 12 events in total and 2
    // in this session, "greater than 5" holds for the lifetime count but not for the session
    // count.
    int64_t count = ZMPBGetBool(filter, ZMPBEventFilter::session_scoped) ? aggregates->currentSessionCount()
                                                                         : aggregates->lifetimeCount();
    auto countFilter = ZMPBGetMessage<ZMPBNumberFilter>(filter, ZMPBEventFilter::event_count_filter);
    ZIDFilterAnswer answer = ZIDEvaluateInt64NumberFilter(countFilter.get(), count);
    // Comparing with an optional that holds true catches both false and nullopt, and returns
    // whichever it was. Testing only whether answer has a value would let false pass.
    if (answer != std::optional<bool>(true)) return answer;
  }
  for (const auto& parameterFilter : parameterFilters) {
    auto name = ZMPBGetString(parameterFilter.get(), ZMPBFilter::param_name);
    if (!name || name->empty()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 7008, "Event filter does not have parameter name. Audience filter will not be evaluated");
      return std::nullopt;
    }
    auto it = parameters.find(*name);
    // A missing parameter makes the filter unevaluable instead of false, so the complement flag
    // cannot turn its absence into a match.
    if (it == parameters.end() || !it->second) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          3, 7009, "Event does not have parameter required by filter. Audience filter will not be evaluated",
          Value(*name));
      return std::nullopt;
    }
    // Stricter than ZIDEvaluateParameterValue, which would read a numeric string for a number
    // filter. An event parameter "42" under a number filter is therefore not evaluated, whereas a
    // user property "42" is compared as the number 42.
    if (it->second->isString() && !ZMPBHasField(parameterFilter.get(), ZMPBFilter::string_filter)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 7010,
                                                "Event param is a string and the filter does not have a string "
                                                "filter. Audience filter will not be evaluated. Event name, event "
                                                "params, filter",
                                                Value(eventName), Value(*name));
      return std::nullopt;
    }
    // The complement is already applied in this answer, so it negates a single parameter condition
    // and not the whole event filter.
    ZIDFilterAnswer answer = ZIDEvaluateParameterValue(parameterFilter.get(), it->second.get());
    if (answer != std::optional<bool>(true)) return answer;
  }
  return true;
}

// A user property has one value and its filter one condition, so after the name and type checks
// the answer is that of ZIDEvaluateParameterValue, with the same three states as for events.
ZIDFilterAnswer ZIDEvaluatePropertyFilter(const ZMPBPropertyFilter* filter, const ZIDUserAttribute* attribute) {
  if (!filter) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 7011, "Property filter is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  if (!attribute) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 7012, "User property is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  auto name = ZMPBGetString(filter, ZMPBPropertyFilter::property_name);
  if (!name || *name != attribute->name()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 7013, "User property name does not match property filter name. Audience filter will not be evaluated");
    return std::nullopt;
  }
  if (!ZMPBHasField(filter, ZMPBPropertyFilter::filter)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 7014, "Property filter does not have filter. Audience filter will not be evaluated");
    return std::nullopt;
  }
  const auto& value = attribute->value();
  // A property without a value, or with one that is neither string, integer nor double, is not
  // evaluated.
  if (!value || !(value->isString() || value->isInt64() || value->isDouble())) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 7015, "Unknown user property type. Audience filter will not be evaluated. Property Name",
        Value(attribute->name()));
    return std::nullopt;
  }
  auto valueFilter = ZMPBGetMessage<ZMPBFilter>(filter, ZMPBPropertyFilter::filter);
  return ZIDEvaluateParameterValue(valueFilter.get(), value.get());
}

// Picks the comparison from the kind of filter and the stored type of the value, then applies the
// complement. Should both filters be present, the number filter wins; the definition check refuses
// such a filter.
ZIDFilterAnswer ZIDEvaluateParameterValue(const ZMPBFilter* filter, const ZIDValue* value) {
  bool hasNumber = filter && ZMPBHasField(filter, ZMPBFilter::number_filter);
  bool hasString = filter && ZMPBHasField(filter, ZMPBFilter::string_filter);
  if (!hasNumber && !hasString) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 7000, "Filter has neither a number nor string filter. Audience filter will not be evaluated");
    return std::nullopt;
  }
  if (!value) return std::nullopt;
  ZIDFilterAnswer answer;
  if (hasNumber) {
    auto number = ZMPBGetMessage<ZMPBNumberFilter>(filter, ZMPBFilter::number_filter);
    // A string is accepted by a number filter if it is a decimal text, and is compared as a
    // decimal, without passing through double.
    if (value->isString()) {
      if (!ZIDIsDecimalNumberString(value->stringValue())) {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            3, 7001, "String value is not a numeric value. Audience filter will not be evaluated. Value, filter");
        return std::nullopt;
      }
      auto decimal = ZIDDecimalNumberFromString(value->stringValue());
      if (!decimal) return std::nullopt;
      answer = ZIDEvaluateDecimalNumberFilter(number.get(), *decimal);
    } else if (value->isDouble()) {
      // NaN and the infinities are stopped here. Every comparison with NaN is false, so under a
      // complement NaN would otherwise count as a match.
      if (!std::isfinite(value->doubleValue())) {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            3, 7002, "Value is not within double range. Audience filter will not be evaluated");
        return std::nullopt;
      }
      answer = ZIDEvaluateDoubleNumberFilter(number.get(), value->doubleValue());
    } else if (value->isInt64()) {
      answer = ZIDEvaluateInt64NumberFilter(number.get(), value->int64Value());
    } else {
      return std::nullopt;
    }
  } else {
    // Numbers are not turned into text for a string filter: the integer 5 does not match the
    // expression "5" but leaves the filter unevaluated.
    if (!value->isString()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 7003,
                                                "Value is not a string. Audience filter will not be evaluated");
      return std::nullopt;
    }
    auto stringFilter = ZMPBGetMessage<ZMPBStringFilter>(filter, ZMPBFilter::string_filter);
    answer = ZIDEvaluateStringFilter(stringFilter.get(), value->stringValue());
  }
  // Must come before the complement: nullopt has no opposite and has to stay nullopt. With the
  // complement set, true becomes false and false becomes true.
  if (!answer) return std::nullopt;
  if (ZMPBGetBool(filter, ZMPBFilter::complement)) return !*answer;
  return answer;
}

// Parses the comparison texts as doubles too, so both sides are rounded the same way: the double
// 0.1 equals the text "0.1", though neither is exactly one tenth.
ZIDFilterAnswer ZIDEvaluateDoubleNumberFilter(const ZMPBNumberFilter* filter, double value) {
  if (!ZIDIsValidNumberFilter(filter)) return std::nullopt;
  int32_t type = ZMPBGetInt32(filter, ZMPBNumberFilter::comparison_type);
  std::optional<double> comparison, minimum, maximum;
  if (type >= 1 && type <= 3) {
    comparison = parseComparisonDouble(ZMPBGetString(filter, ZMPBNumberFilter::comparison_value));
    if (!comparison) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 8012,
          "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated");
      return std::nullopt;
    }
  } else if (type == 4) {
    minimum = parseComparisonDouble(ZMPBGetString(filter, ZMPBNumberFilter::min_comparison_value));
    maximum = parseComparisonDouble(ZMPBGetString(filter, ZMPBNumberFilter::max_comparison_value));
    // Both bounds are needed before either is dereferenced below; passing the validity check does
    // not by itself guarantee that a text was parsed.
    if (!minimum || !maximum) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 8012,
          "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated");
      return std::nullopt;
    }
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (type) {
    case 1: return value < *comparison;
    case 2: return value > *comparison;
    // Equality written as an open interval between the comparison value's two neighbouring
    // doubles. For 1.0 these are about 0.9999999999999999 and 1.0000000000000002; both are
    // excluded, which leaves 1.0 itself.
    case 3: return std::nextafter(*comparison, -inf) < value && value < std::nextafter(*comparison, inf);
    // Both ends belong to the range: with 1 and 5 as bounds, the values 1 and 5 hold.
    case 4: return *minimum <= value && value <= *maximum;
    default:
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 8013, "Validated double number filter has unknown comparison type. Audience filter will not be evaluated");
      return std::nullopt;
  }
}

// Integers take the decimal path because a double cannot hold every int64: 9007199254740993 would
// become 9007199254740992 and could equal the wrong comparison value.
ZIDFilterAnswer ZIDEvaluateInt64NumberFilter(const ZMPBNumberFilter* filter, int64_t value) {
  return ZIDEvaluateDecimalNumberFilter(filter, Decimal::fromInteger(value));
}

// Validates the filter's form first and then parses its values. The two steps are separate, so a
// text that passes the first can still fail the second and yield nullopt.
ZIDFilterAnswer ZIDEvaluateDecimalNumberFilter(const ZMPBNumberFilter* filter, const Decimal& value) {
  if (!ZIDIsValidNumberFilter(filter)) return std::nullopt;
  ZIDAudienceComparisonValues values = comparisonValues(filter);
  if (!values.valid) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 8015,
        "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter");
    return std::nullopt;
  }
  switch (ZMPBGetInt32(filter, ZMPBNumberFilter::comparison_type)) {
    case 1: return value < *values.comparisonValue;
    // Greater than, written with the operands swapped. For a comparison value of 10, a value of 10
    // gives false and 11 gives true.
    case 2: return *values.comparisonValue < value;
    case 3: return value == *values.comparisonValue;
    case 4: return *values.minComparisonValue <= value && value <= *values.maxComparisonValue;
    default:
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 8016,
          "Validated decimal number for number filter has unknown comparison type. Audience filter will not be "
          "evaluated");
      return std::nullopt;
  }
}

// Only a missing value is unevaluable; an empty string is matched like any other. Each call
// validates the filter anew, which for type 1 also compiles its pattern.
ZIDFilterAnswer ZIDEvaluateStringFilter(const ZMPBStringFilter* filter, const std::optional<std::string>& value) {
  if (!value) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 9005,
                                              "Evaluation string is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  std::shared_ptr<RegularExpression> regex;
  if (!validateStringFilter(filter, &regex)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 9006,
                                              "String filter is invalid. Audience filter will not be evaluated");
    return std::nullopt;
  }
  bool caseSensitive = ZMPBGetBool(filter, ZMPBStringFilter::case_sensitive);
  int32_t type = ZMPBGetInt32(filter, ZMPBStringFilter::match_type);
  // Matching works on UTF-16, so the lengths and offsets below count code units, not bytes. For
  // type 6 the expression may be missing and is then empty; that branch does not use it.
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(*value);
  icu::UnicodeString expression = icu::UnicodeString::fromUTF8(text(filter, ZMPBStringFilter::expression));
  switch (type) {
    case 1: {
      if (!regex) {
        ZIDMonitor::sharedMonitor()->logWithLevel(1, 9008,
                                                  "Parsed regex is nil. Audience filter will not be evaluated");
        return std::nullopt;
      }
      // A search cut short by the time limit counts as no match, so it gives false and not
      // nullopt.
      bool stopped = false;
      bool found = regex->firstMatchInString(*value, &stopped).has_value();
      return !stopped && found;
    }
    case 2: return caseSensitive ? subject.startsWith(expression) : hasPrefixFolded(subject, expression);
    case 3:
      if (caseSensitive) return subject.endsWith(expression);
      // The length test keeps the start offset from going negative. As with prefixes, it compares
      // unfolded lengths, so an expression longer than the value never matches.
      return subject.length() >= expression.length() &&
             subject.caseCompare(subject.length() - expression.length(), expression.length(), expression,
                                 U_FOLD_CASE_DEFAULT) == 0;
    case 4: {
      if (caseSensitive) return subject.indexOf(expression) >= 0;
      // Folds copies of both texts, as a substring search has no folding comparison of its own. No
      // lengths are compared here, so text that grows when folded can match: "Straße" becomes
      // "strasse" and contains the folded "SS" at index 4.
      icu::UnicodeString foldedSubject(subject), foldedExpression(expression);
      foldedSubject.foldCase();
      foldedExpression.foldCase();
      return foldedSubject.indexOf(foldedExpression) >= 0;
    }
    case 5:
      if (caseSensitive) return subject == expression;
      // Equal unfolded lengths are required, so "Straße" with 6 units does not equal "STRASSE"
      // with 7, although both fold to "strasse".
      return subject.length() == expression.length() && subject.caseCompare(expression, U_FOLD_CASE_DEFAULT) == 0;
    case 6: {
      auto list = ZMPBGetArray(filter, ZMPBStringFilter::expression_list).value_or(Value::Array{});
      // One equal entry is enough, and the search stops there. Entries are compared whole, under
      // the same case rule as type 5; duplicates in the list make no difference.
      for (const Value& entry : list) {
        icu::UnicodeString candidate = icu::UnicodeString::fromUTF8(entry.asString());
        if (caseSensitive ? subject == candidate
                          : (subject.length() == candidate.length() &&
                             subject.caseCompare(candidate, U_FOLD_CASE_DEFAULT) == 0)) {
          return true;
        }
      }
      return false;
    }
    // validateStringFilter has already refused type 0, so this case only keeps the switch's answer
    // for it at "not evaluated" rather than the default's false.
    case 0:
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 9007, "Validated string filter has unknown comparison type. Audience filter will not be evaluated");
      return std::nullopt;
    default: return false;  // accepted by the definition check, never matches
  }
}
