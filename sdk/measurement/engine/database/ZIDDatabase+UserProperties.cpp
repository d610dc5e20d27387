// The measurement database's user properties and conditional user properties.
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/database/ZIDStoredValues.h"
#include "sdk/measurement/engine/storage/ZIDPublicToInternalUserPropertyNames.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Names that start with this text also start with an underscore, so publicUserAttributeCount and
// the public form of userAttributesIncludingInternal both leave them out. They are read through
// allLifetimeValueUserAttributes, which binds the prefix as a query parameter.
constexpr const char* kLifetimeValuePrefix = "_ltv_";

// Returns nullptr for an empty record, for a record without a "value" column and for a stored
// value that ZIDValue cannot convert. Only the first case reports an error here, so a caller that
// needs one for the other two has to set it itself.
std::shared_ptr<ZIDUserAttribute> userAttributeFromRecord(const ZIDRecord& record, Error* error) {
  if (!ZIDDatabaseSupport::check(!record.empty(), error, ZIDDatabaseSupport::kConversion,
                                 "Received empty dictionary for getting user property"))
    return nullptr;
  const Value* stored = ZIDDatabaseSupport::column(record, "value");
  auto value = stored ? ZIDValue::valueFromObject(*stored) : nullptr;
  if (!value) return nullptr;
  return ZIDUserAttribute::initWithOrigin(ZIDDatabaseSupport::stringColumn(record, "origin"),
                                          ZIDDatabaseSupport::stringColumn(record, "name"), value,
                                          ZIDDatabaseSupport::doubleColumn(record, "set_timestamp", 0.0));
}

// A LIKE pattern matching the text exactly (wildcards escaped with "!").
std::string exactLikePattern(const std::string& text) {
  // The escape character is itself escaped, or a "!" in the text would swallow the character after
  // it. For example, "a_b!" becomes "a!_b!!". The pattern only works in a condition that says
  // ESCAPE '!'.
  std::string pattern;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '!') pattern.push_back('!');
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace

// ---- User properties ----

std::optional<int64_t> ZIDDatabase::publicUserAttributeCount(Error* error) {
  // Counts the names that do not begin with an underscore. Without the escape, "_" would stand for
  // any single character, the pattern would match every non-empty name, and NOT LIKE would exclude
  // them all. The test is narrower than the filter in userAttributesIncludingInternal, so the two
  // can disagree on how many properties are public.
  auto number = numberForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
  // nullopt means the query gave no number; an empty table gives 0.
  if (!number) return std::nullopt;
  return number->integerValue();
}

std::optional<int64_t> ZIDDatabase::userAttributeCountForOrigin(const std::string& origin, Error* error) {
  if (!check(!origin.empty(), error, kInvalid, "Received empty user property origin for count query"))
    return std::nullopt;
  // There is no filter on the name, so internal properties of the origin are counted too.
  auto number = numberForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?", {Value(origin)}, error);
  if (!number) return std::nullopt;
  return number->integerValue();
}

std::optional<bool> ZIDDatabase::containsUserAttributeWithName(const std::string& name, Error* error) {
  if (!check(!name.empty(), error, kInvalid, "Received empty user property name for exists query")) return std::nullopt;
  // SELECT EXISTS yields one row holding 0 or 1 even when nothing matches, so an absent name comes
  // back as false and stays distinct from nullopt.
  return existsForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)", {Value(name)}, error);
}

// nullptr stands both for a failed read and for a name with no row, so the pointer alone does not
// tell the two apart.
std::shared_ptr<ZIDUserAttribute> ZIDDatabase::userAttributeWithName(const std::string& name, Error* error) {
  auto objects =
      dataTypesFromTableWithName(kZIDUserAttributesTable, "name", Value(name), error,
                                 [](const ZIDRecord& record) { return userAttributeFromRecord(record, nullptr); });
  if (!objects || objects->empty()) return nullptr;
  return objects->front();
}

// Gives the most recently set property first. It is all or nothing: one unreadable row makes the
// whole call return nullopt, while a table with no matching rows gives an empty vector.
std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>>
ZIDDatabase::allLifetimeValueUserAttributes(Error* error) {
  // Compared exactly: as a LIKE pattern the "_" of the prefix would match any character, and
  // LIKE ignores case, so public names such as "altv_x" would count as lifetime values.
  auto records = store_->recordsForQueryParameterValues("SELECT * FROM user_attributes WHERE " +
                                                            ZIDSqliteCaseSensitivePrefixCondition("name", 1) +
                                                            " ORDER BY set_timestamp DESC",
                                                        {Value(kLifetimeValuePrefix)}, error);
  if (!records) return std::nullopt;
  std::vector<std::shared_ptr<ZIDUserAttribute>> attributes;
  for (const auto& record : *records) {
    auto attribute = userAttributeFromRecord(record, error);
    if (!attribute) {
      // Set here because userAttributeFromRecord returns nullptr without an error when the value
      // is missing or cannot be converted.
      ZIDSetError(error, kConversion, "Failed to read a lifetime value user property");
      return std::nullopt;
    }
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

// Reads the whole table once and hands out the same list until the table's version changes. The
// list is const and shared, so a caller may go on using the one it holds after a newer list has
// replaced it here.
std::shared_ptr<const ZIDDatabase::UserAttributeList> ZIDDatabase::storedUserAttributes(Error* error) {
  // The version is taken before the rows are read. If the table changes in between, newer rows are
  // kept under the older version and are read again later; the other order could keep old rows
  // under the new version.
  auto version = store_->tableVersion(kZIDUserAttributesTable, tableSlots_.userAttributes);
  if (isKept(keptUserAttributes_, version)) return keptUserAttributes_->value;
  auto read =
      allDataTypesFromTableWithName(kZIDUserAttributesTable, kZIDUserAttributesTableLimit, error,
                                    [](const ZIDRecord& record) { return userAttributeFromRecord(record, nullptr); });
  if (!read) return nullptr;
  auto list = std::make_shared<const UserAttributeList>(std::move(*read));
  // A list without a version could not be checked against the table later, so nothing is kept in
  // that case and the caller still gets the rows just read.
  if (version) keptUserAttributes_ = Kept<std::shared_ptr<const UserAttributeList>>{*version, list};
  else keptUserAttributes_.reset();
  return list;
}

std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>>
ZIDDatabase::userAttributesIncludingInternal(bool includingInternal, Error* error) {
  // The properties are immutable: the kept list's objects are handed out as they are.
  auto list = storedUserAttributes(error);
  if (!list) return std::nullopt;
  // Copies the vector of pointers, so the filter below removes entries from this copy and leaves
  // the kept list whole for the next caller.
  std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>> attributes(*list);
  if (includingInternal) return attributes;
  const auto& publicNames = ZIDPublicToInternalUserPropertyNames();
  // Drops empty names, names with a leading underscore such as "_ltv_x", names with a reserved
  // prefix, and names found in ZIDPublicToInternalUserPropertyNames.
  std::erase_if(*attributes, [&](const std::shared_ptr<ZIDUserAttribute>& attribute) {
    const std::string& name = attribute->name();
    return name.empty() || name[0] == '_' || ZIDDataTypeValidator::hasReservedPrefixes(name) ||
           publicNames.count(name) > 0;
  });
  return attributes;
}

bool ZIDDatabase::updateUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute, Error* error) {
  if (!check(attribute != nullptr, error, kConversion,
             "Received empty user property for getting dictionary representation"))
    return false;
  return updateUserAttribute(*attribute, error);
}

// Validates before anything is written: the first failing check sets the error and ends the call.
// The null test on the value has to come before the dereference that follows.
bool ZIDDatabase::updateUserAttribute(const ZIDUserAttribute& attribute, Error* error) {
  if (!check(!attribute.origin().empty(), error, kConversion,
             "Received user property with empty origin for getting dictionary representation") ||
      !check(!attribute.name().empty(), error, kInvalid,
             "Received user property with empty name for getting dictionary representation") ||
      !check(attribute.value() != nullptr, error, kInvalid, "Received nil value for user property"))
    return false;
  const ZIDValue& value = *attribute.value();
  // Only strings are tested for emptiness, so a numeric value of 0 is accepted.
  if (!check(!value.isString() || !value.stringValue().empty(), error, kInvalid,
             "Received empty string value for user property"))
    return false;
  ZIDRecord record{{"origin", attribute.origin()},
                   {"name", attribute.name()},
                   {"value", ZIDStorableObjectFromValue(value)},
                   {"set_timestamp", attribute.lastSetTimestamp()}};
  // The name alone is the key; the origin is stored but takes no part in finding the row. The kept
  // list is not reset here: storedUserAttributes relies on the table's version to notice the
  // write.
  return upsertDataType(record, kZIDUserAttributesTable, "name", Value(attribute.name()), kZIDUserAttributesTableLimit,
                        error);
}

bool ZIDDatabase::deleteUserAttributeWithName(const std::string& name, Error* error) {
  return store_->deleteRecordFromTableWithName(kZIDUserAttributesTable, "name", Value(name), error);
}

// ---- Conditional user properties ----

namespace {

// nullptr when the row cannot be read; an event that does not decode fails the row only when the
// caller asked for errors.
std::shared_ptr<ZIDConditionalUserProperty> conditionalUserPropertyFromRecord(const ZIDRecord& record, Error* error) {
  const Value* stored = ZIDDatabaseSupport::column(record, "value");
  auto value = stored ? ZIDValue::valueFromObject(*stored) : nullptr;
  // No error is set on this path; both callers fill one in when they find none.
  if (!value) return nullptr;
  auto property = std::make_shared<ZIDConditionalUserProperty>();
  property->name = ZIDDatabaseSupport::stringColumn(record, "name");
  property->origin = ZIDDatabaseSupport::stringColumn(record, "origin");
  property->value = value;
  property->creationTimestamp = ZIDDatabaseSupport::doubleColumn(record, "creation_timestamp", 0.0);
  // Any non-zero number counts as active; updateConditionalUserProperty writes 1 or 0. A missing
  // column reads as inactive.
  property->active = ZIDDatabaseSupport::integerColumn(record, "active", 0) != 0;
  property->triggerTimeout = ZIDDatabaseSupport::doubleColumn(record, "trigger_timeout", 0.0);
  property->triggeredTimestamp = ZIDDatabaseSupport::doubleColumn(record, "triggered_timestamp", 0.0);
  property->timeToLive = ZIDDatabaseSupport::doubleColumn(record, "time_to_live", 0.0);
  property->triggerEventName = ZIDDatabaseSupport::stringColumn(record, "trigger_event_name");
  struct EventColumn {
    const char* name;
    std::shared_ptr<ZIDEvent> ZIDConditionalUserProperty::*member;
  };
  // Each entry pairs a column with the member it fills, so the three events share one decoding
  // path. The column names must stay the same as those passed to setEvent in
  // updateConditionalUserProperty.
  for (const EventColumn& eventColumn : {EventColumn{"triggered_event", &ZIDConditionalUserProperty::triggeredEvent},
                                         EventColumn{"timed_out_event", &ZIDConditionalUserProperty::timedOutEvent},
                                         EventColumn{"expired_event", &ZIDConditionalUserProperty::expiredEvent}}) {
    const Value* data = ZIDDatabaseSupport::column(record, eventColumn.name);
    // A missing column is normal, since null events are not written; the member then stays null.
    if (!data) continue;
    auto event = ZIDEventFromStoredData(*data, error);
    if (!event && error) return nullptr;
    (*property).*(eventColumn.member) = event;
  }
  return property;
}

}  // namespace

std::optional<ZIDConditionalUserProperties>
ZIDDatabase::conditionalUserPropertiesFromRecords(const std::optional<std::vector<ZIDRecord>>& records, Error* error) {
  // A failed query is passed on as nullopt with its error untouched, whereas a query without rows
  // gives an empty list.
  if (!records) return std::nullopt;
  ZIDConditionalUserProperties properties;
  for (const auto& record : *records) {
    auto property = conditionalUserPropertyFromRecord(record, error);
    if (!property) {
      // The general error is filled in only when none is present, so that a more specific one from
      // decoding an event is not overwritten.
      if (error && error->domain().empty())
        ZIDSetError(error, kConversion, "Failed to read a conditional user property");
      return std::nullopt;
    }
    properties.push_back(std::move(property));
  }
  return properties;
}

// A name without a row gives nullptr and no error is added for it here; a row that exists but
// cannot be read does get one.
std::shared_ptr<ZIDConditionalUserProperty> ZIDDatabase::conditionalUserPropertyWithName(const std::string& name,
                                                                                         Error* error) {
  auto records = recordsFromTableWithName(kZIDConditionalPropertiesTable, "name", Value(name), error);
  if (!records || records->empty()) return nullptr;
  auto property = conditionalUserPropertyFromRecord(records->front(), error);
  if (!property && error && error->domain().empty()) {
    ZIDSetError(error, kFailed, "Failed to initialize data types from dictionaries");
  }
  return property;
}

bool ZIDDatabase::updateConditionalUserProperty(const std::shared_ptr<ZIDConditionalUserProperty>& property,
                                                Error* error) {
  if (!check(property != nullptr, error, kConversion,
             "Received empty conditional user property for getting dictionary representation"))
    return false;
  return updateConditionalUserProperty(*property, error);
}

bool ZIDDatabase::updateConditionalUserProperty(const ZIDConditionalUserProperty& property, Error* error) {
  if (!check(!property.name.empty(), error, kConversion,
             "Received conditional user property with empty name for getting dictionary representation") ||
      !check(!property.origin.empty(), error, kConversion,
             "Received conditional user property with empty origin for getting dictionary representation") ||
      !check(property.value != nullptr, error, kConversion,
             "Received conditional user property with nil value for getting dictionary representation"))
    return false;
  // The column names must match those read by conditionalUserPropertyFromRecord.
  ZIDRecord record{{"name", property.name},
                   {"origin", property.origin},
                   {"value", ZIDStorableObjectFromValue(*property.value)},
                   {"creation_timestamp", property.creationTimestamp},
                   {"active", property.active ? 1 : 0},
                   {"trigger_timeout", property.triggerTimeout},
                   {"triggered_timestamp", property.triggeredTimestamp},
                   {"time_to_live", property.timeToLive}};
  // An empty name is left out of the record rather than written as empty text.
  if (!property.triggerEventName.empty()) record.set("trigger_event_name", property.triggerEventName);
  // Leaves the column out of the record for a null event, which the reader turns back into a null
  // member.
  auto setEvent = [&](const char* columnName, const std::shared_ptr<ZIDEvent>& event) {
    if (!event) return;
    if (auto data = ZIDStoredDataFromEvent(*event)) record.set(columnName, *data);
  };
  setEvent("triggered_event", property.triggeredEvent);
  setEvent("timed_out_event", property.timedOutEvent);
  setEvent("expired_event", property.expiredEvent);
  return upsertDataType(record, kZIDConditionalPropertiesTable, "name", Value(property.name),
                        kZIDConditionalPropertiesTableLimit, error);
}

bool ZIDDatabase::deleteConditionalUserPropertyWithName(const std::string& name, Error* error) {
  return store_->deleteRecordFromTableWithName(kZIDConditionalPropertiesTable, "name", Value(name), error);
}

std::optional<bool> ZIDDatabase::hasConditionalUserProperties(Error* error) {
  // Asked for every event: answered from the table's version while the table is unchanged.
  auto version = store_->tableVersion(kZIDConditionalPropertiesTable, tableSlots_.conditionalProperties);
  // A kept false is as good as a kept true: the value is returned whenever the version still fits,
  // so an empty table is not queried again either.
  if (isKept(keptHasConditionalUserProperties_, version)) return keptHasConditionalUserProperties_->value;
  auto any =
      existsForQuery(std::string("SELECT EXISTS (SELECT 1 FROM ") + kZIDConditionalPropertiesTable + ")", {}, error);
  // A failed query is not kept, so the next call asks the database again.
  if (any && version) keptHasConditionalUserProperties_ = Kept<bool>{*version, *any};
  return any;
}

// Finds properties still waiting for their trigger after more than their timeout. Created at 1000
// with a timeout of 50, one is not timed out at 1050 but is at 1051. Because of abs, a clock set
// back to 900 also counts as 100 elapsed.
std::optional<ZIDConditionalUserProperties> ZIDDatabase::timedOutConditionalUserProperties(Error* error) {
  return conditionalUserPropertiesWithCondition("active=0 and abs(? - creation_timestamp) > trigger_timeout",
                                                {Value(now())}, error);
}

// Applies to active properties and measures from the moment of triggering, not of creation.
// Triggered at 2000 with a time to live of 100, a property is still valid at 2100 and expired at
// 2101.
std::optional<ZIDConditionalUserProperties> ZIDDatabase::expiredConditionalUserProperties(Error* error) {
  return conditionalUserPropertiesWithCondition("active=1 and abs(? - triggered_timestamp) > time_to_live",
                                                {Value(now())}, error);
}

std::optional<ZIDConditionalUserProperties>
ZIDDatabase::triggeredConditionalUserPropertiesWithEventName(const std::string& eventName, Error* error) {
  if (!check(!eventName.empty(), error, kInvalid,
             "Received nil/empty event name for querying triggered conditional user properties"))
    return std::nullopt;
  // The time test is the exact opposite of the one in timedOutConditionalUserProperties, so at a
  // given time a waiting property is either triggerable or timed out, never both. The values are
  // bound in the order of the question marks: event name first, then the time.
  return conditionalUserPropertiesWithCondition(
      "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
      {Value(eventName), Value(now())}, error);
}

std::optional<ZIDConditionalUserProperties>
ZIDDatabase::conditionalUserPropertiesWithPrefix(const std::optional<std::string>& prefix,
                                                 const std::optional<std::string>& origin, Error* error) {
  // The caller's texts are bound, and their LIKE wildcards escaped, so that "_" or "%" in a name
  // or an origin match only themselves.
  std::vector<std::string> parts;
  std::vector<Value> parameters;
  // An absent text and an empty one both mean no filter. Each condition is pushed together with
  // its parameter, which keeps the values in the order of the question marks.
  if (origin && !origin->empty()) {
    parts.push_back("origin LIKE ? ESCAPE '!'");
    parameters.push_back(Value(exactLikePattern(*origin)));
  }
  if (prefix && !prefix->empty()) {
    parts.push_back("name LIKE ? ESCAPE '!'");
    // The pattern has to be escaped with "!" as well, because the condition names that character.
    parameters.push_back(Value(ZIDSqliteLikePrefixPattern(*prefix)));
  }
  std::string condition;
  for (const auto& part : parts) condition += (condition.empty() ? "" : " AND ") + part;
  // conditionalUserPropertiesWithCondition rejects an empty condition, so a call without filters
  // uses one that is true for every row.
  if (condition.empty()) condition = "1 == 1";
  return conditionalUserPropertiesWithCondition(condition, parameters, error);
}

// The condition becomes part of the SQL text as it is, so it should be built from fixed fragments,
// with outside data passed only through parameterValues. There must be one value for each question
// mark, in the same order.
std::optional<ZIDConditionalUserProperties>
ZIDDatabase::conditionalUserPropertiesWithCondition(const std::string& condition,
                                                    const std::vector<Value>& parameterValues, Error* error) {
  if (!check(!condition.empty(), error, kInvalid, "Received empty condition for querying a conditional user property"))
    return std::nullopt;
  auto records = store_->recordsForQueryParameterValues(std::string("SELECT rowid, * FROM ") +
                                                            kZIDConditionalPropertiesTable + " WHERE " + condition,
                                                        parameterValues, error);
  return conditionalUserPropertiesFromRecords(records, error);
}
