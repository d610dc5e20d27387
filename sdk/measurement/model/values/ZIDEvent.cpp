// Creation, flags, default and screen parameters of measurement events.
#include "sdk/measurement/model/values/ZIDEvent.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDRecycledBlocks.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// An event's parameters' block, from the blocks the thread let go of events before.
template <class... Arguments> std::shared_ptr<Value::Dictionary> makeParameters(Arguments&&... arguments) {
  return std::allocate_shared<Value::Dictionary>(ZIDRecycledBlocks<Value::Dictionary>(),
                                                 std::forward<Arguments>(arguments)...);
}

// The flags' "on", in the plain form the sanitiser stores numbers in.
Value int64One() { return Value(static_cast<long long>(1)); }

// A screen text: a plain string or a string value.
std::optional<std::string> screenText(const Value& object) {
  auto value = ZIDValueView::of(object);
  if (value && value->isString()) return value->stringValue();
  return std::nullopt;
}

constexpr size_t kEntryOverhead = 32;

size_t estimatedValueSize(const Value& value) {
  switch (value.type()) {
    case Value::Type::String: return kEntryOverhead + value.asString().size();
    case Value::Type::Data: return kEntryOverhead + value.asData().size();
    case Value::Type::Array: {
      size_t size = kEntryOverhead;
      for (const Value& element : value.asArray()) size += estimatedValueSize(element);
      return size;
    }
    case Value::Type::Dictionary: {
      size_t size = kEntryOverhead;
      for (const auto& [key, element] : value.asDictionary()) size += key.size() + estimatedValueSize(element);
      return size;
    }
    default: return kEntryOverhead;
  }
}

bool checkScreenText(const Value* object, int64_t code, const char* message) {
  if (!object) return true;
  auto text = screenText(*object);
  if (!text) return false;
  if (!ZIDDataTypeValidator::isValidScreenParameterValue(Value(*text))) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, code, message, Value(*text));
    return false;
  }
  return true;
}

}  // namespace

size_t ZIDEstimatedEventSize(const std::string& name, const Value::Dictionary& parameters) {
  size_t size = 4 * kEntryOverhead + name.size();
  for (const auto& [key, value] : parameters) size += key.size() + estimatedValueSize(value);
  return size;
}

ZIDParametersScan ZIDScanParameters(const Value::Dictionary& parameters) {
  // Asked of every logged event: every entry's overhead at once, and screen names looked for only
  // when a key could be one.
  ZIDParametersScan scan;
  size_t size = parameters.size() * kEntryOverhead;
  bool maybeScreen = false;
  for (const auto& [key, value] : parameters) {
    size += key.size();
    maybeScreen = maybeScreen || (key.size() == 3 && key[0] == '_');
    switch (value.type()) {
      case Value::Type::String: size += value.asString().size(); break;
      case Value::Type::Array:
      case Value::Type::Dictionary:
      case Value::Type::Object: scan.objectsOrCollections = true; [[fallthrough]];
      case Value::Type::Data: size += estimatedValueSize(value) - kEntryOverhead; break;
      default: break;
    }
  }
  scan.estimatedSize = size;
  scan.screenParameters = maybeScreen && ZIDHasScreenParameters(parameters);
  return scan;
}

size_t ZIDEstimatedEventSize(const std::string& name, const ZIDParametersScan& scan) {
  return 4 * kEntryOverhead + name.size() + scan.estimatedSize;
}

Value::Dictionary ZIDEventParametersToLog(const Value::Dictionary& parameters, size_t screenEntries) {
  return Value::Dictionary(parameters, 1 + screenEntries);
}

const Value::Dictionary& ZIDEvent::emptyParameters() {
  static const Value::Dictionary empty;
  return empty;
}

Value::Dictionary& ZIDEvent::editableParameters() {
  withoutFlags_ = false;
  if (!parameters_) {
    parameters_ = makeParameters();
  } else if (parameters_.use_count() > 1) {
    parameters_ = makeParameters(*parameters_);
  } else {
    // A duplicate let go on another thread: its reads of the parameters come before this change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *parameters_;
}

std::shared_ptr<ZIDEvent> ZIDEvent::duplicateWithParameters(std::shared_ptr<const Value::Dictionary> parameters) const {
  auto made = duplicate();
  // A shared block is never changed in place (editableParameters copies it first), so the one
  // handed back here stays as it was for as long as another holder has it.
  made->parameters_ = std::const_pointer_cast<Value::Dictionary>(std::move(parameters));
  made->withoutFlags_ = false;
  return made;
}

std::shared_ptr<ZIDEvent> ZIDEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                   double timestamp, double previousTimestamp,
                                                   const Value::Dictionary& parameters) {
  if (!isValidOrigin(origin)) return nullptr;
  return create(origin, isPublic, name, timestamp, previousTimestamp, parameters, nullptr);
}

std::shared_ptr<ZIDEvent> ZIDEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                   double timestamp, double previousTimestamp,
                                                   Value::Dictionary&& parameters) {
  if (!isValidOrigin(origin)) return nullptr;
  return create(origin, isPublic, name, timestamp, previousTimestamp, parameters, &parameters);
}

std::shared_ptr<ZIDEvent> ZIDEvent::initWithCheckedPublicName(const std::string& origin, const std::string& name,
                                                              double timestamp, Value::Dictionary&& parameters) {
  if (!isValidOrigin(origin)) return nullptr;
  return create(origin, true, name, timestamp, 0, parameters, &parameters, true);
}

std::shared_ptr<ZIDEvent> ZIDEvent::initWithOriginValue(const Value& origin, bool isPublic, const std::string& name,
                                                        double timestamp, double previousTimestamp,
                                                        const Value::Dictionary& parameters) {
  if (!ZIDDataTypeValidator::isValidEventOrigin(origin)) return nullptr;
  return create(origin.asString(), isPublic, name, timestamp, previousTimestamp, parameters, nullptr);
}

bool ZIDEvent::isValidOrigin(const std::string& origin) {
  // A plain origin (every origin the SDK gives) passes without a Value made of it.
  return ZIDDataTypeValidator::isPlainName(origin, kZIDMaxOriginLength) ||
         ZIDDataTypeValidator::isValidEventOrigin(Value(origin));
}

std::shared_ptr<ZIDEvent> ZIDEvent::create(const std::string& origin, bool isPublic, const std::string& name,
                                           double timestamp, double previousTimestamp,
                                           const Value::Dictionary& parameters, Value::Dictionary* owned,
                                           bool nameChecked) {
  Value nameValue(name);
  // The public rule starts with the internal one; a plain public name passes it on its bytes.
  if (!nameChecked && (isPublic ? !ZIDDataTypeValidator::isPlainValidPublicEventName(name) &&
                                      !ZIDDataTypeValidator::isValidPublicEventName(nameValue)
                                : !ZIDDataTypeValidator::isValidInternalEventName(nameValue))) {
    return nullptr;
  }
  if (previousTimestamp > timestamp) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 16002,
                                              "Event created with previous timestamp after current timestamp");
  }
  auto event = std::allocate_shared<ZIDEvent>(ZIDRecycledBlocks<ZIDEvent>(), Token{});
  event->origin_ = origin;
  event->name_ = name;
  event->timestamp_ = timestamp;
  event->previousTimestamp_ = previousTimestamp;
  auto sanitised = owned ? ZIDSanitizedEventParameters(std::move(*owned), nameValue, isPublic, false)
                         : ZIDSanitizedEventParameters(parameters, nameValue, isPublic, false);
  event->parameters_ = makeParameters(sanitised ? std::move(*sanitised) : Value::Dictionary());
  Value::Dictionary& own = *event->parameters_;
  const bool withoutFlags =
      std::none_of(own.begin(), own.end(), [](const auto& entry) { return entry.first.starts_with('_'); });
  // The key made once: every event adds it.
  static const std::string kOriginKey = "_o";
  if (withoutFlags) own.appendAbsent(kOriginKey, Value(origin));
  else own.set("_o", Value(origin));
  event->withoutFlags_ = withoutFlags;
  if (event->shouldValidateParams() && !ZIDValidateValueAndCurrency(own)) own.remove("_c");
  return event;
}

std::shared_ptr<ZIDEvent> ZIDEvent::copyWithPreviousTimestamp(double previousTimestamp) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp, parameters());
}

std::shared_ptr<ZIDEvent> ZIDEvent::copyWithParameters(const Value::Dictionary& parameters) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

std::shared_ptr<ZIDEvent> ZIDEvent::copy() const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters());
}

std::shared_ptr<ZIDValue> ZIDEvent::parameterValue(const std::string& name) const {
  const Value* found = parameters().find(name);
  auto value = found ? ZIDValueView::of(*found) : std::nullopt;
  return value ? value->retained() : nullptr;
}

bool ZIDEvent::shouldValidateParams() const {
  const std::string_view name = name_;
  return isConversion() || name == "ad_impression" || name == "_ai";
}

bool ZIDEvent::flagIsOn(const char* key) const {
  // Asked of every event, which seldom has the flag: its absence answers before any view is made.
  if (withoutFlags_) return false;
  const Value* found = parameters().find(key);
  if (!found) return false;
  auto value = ZIDValueView::of(*found);
  return value && value->isInt64() && value->int64Value() == 1;
}

void ZIDEvent::setFlag(const char* key, bool on) {
  if (on) editableParameters().set(key, int64One());
  else if (!withoutFlags_ && parameters().contains(key)) editableParameters().remove(key);
}

bool ZIDEvent::isConversion() const { return flagIsOn("_c"); }

void ZIDEvent::setConversion(bool conversion) {
  if (conversion) {
    Value::Dictionary& own = editableParameters();
    if (!ZIDValidateValueAndCurrency(own)) return;
    own.set("_c", int64One());
    auto error = ZIDValueView::of(own[kZIDErrorParameter]);
    if (error && error->isInt64() && error->int64Value() == ZIDErrorCodeConversionEventLimitReached) {
      own.remove(kZIDErrorParameter);
    }
    return;
  }
  if (!parameters().contains("_c")) return;
  Value::Dictionary& own = editableParameters();
  own.remove("_c");
  ZIDSetErrorCodeIfAbsent(own, ZIDErrorCodeConversionEventLimitReached);
}

bool ZIDEvent::isRealtime() const {
  if (withoutFlags_) return false;
  const Value* realtime = parameters().find("_r");
  if (!realtime) return false;
  auto value = ZIDValueView::of(*realtime);
  if (value && value->isInt64()) return value->int64Value() == 1;
  ZIDMonitor::sharedMonitor()->logWithLevel(2, 16006, "Realtime parameter must be an int64. Event name", Value(name_));
  return false;
}

void ZIDEvent::setRealtime(bool realtime) { setFlag("_r", realtime); }

bool ZIDEvent::isDebug() const { return flagIsOn("_dbg"); }

void ZIDEvent::setDebug(bool debug) { setFlag("_dbg", debug); }

void ZIDEvent::applyParameters(const Value::Dictionary& parameters) {
  if (parameters.empty()) return;
  auto defaults = ZIDSanitizedEventParameters(parameters, Value(), true, false);
  if (!defaults || defaults->empty()) return;
  defaults->merge(this->parameters());
  parameters_ = makeParameters(std::move(*defaults));
  withoutFlags_ = false;
}

namespace {

// The screen's entries as events carry them ("_si", and "_sc" and "_sn" when given), checked and
// converted from the screen parameters; nullopt when they are not valid.
using ScreenEntries = std::vector<std::pair<std::string, Value>>;
std::optional<ScreenEntries> checkedScreenEntries(const Value::Dictionary& parameters) {
  const Value* screenClass = parameters.find("_sc");
  if (screenClass && !screenText(*screenClass)) return std::nullopt;
  if (!checkScreenText(screenClass, 16003, "Received invalid screen class")) return std::nullopt;
  const Value& screenID = parameters["_si"];
  auto idValue = ZIDValue::fromObject(screenID);
  if (!(idValue && idValue->isInt64()) && !screenID.isNumber()) return std::nullopt;
  const Value* screenName = parameters.find("_sn");
  if (screenName && !screenText(*screenName)) return std::nullopt;
  if (!checkScreenText(screenName, 16004, "Received invalid screen name")) return std::nullopt;

  auto id = ZIDValue::valueFromObject(screenID);
  if (!id) return std::nullopt;
  ScreenEntries entries{{"_si", ZIDValue::wrap(id)}};
  if (screenClass) {
    if (auto v = ZIDValue::valueFromObject(*screenClass)) entries.emplace_back("_sc", ZIDValue::wrap(v));
  }
  if (screenName) {
    if (auto v = ZIDValue::valueFromObject(*screenName)) entries.emplace_back("_sn", ZIDValue::wrap(v));
  }
  return entries;
}

// Every event logged while a screen shows is given the same screen parameters: they are checked
// and converted for the first of those events on a thread, and the entries reused for the others
// (invalid ones are checked, and reported, at every event, as they come).
struct LastScreen {
  Value::Dictionary given;
  ScreenEntries entries;
  // The shared dictionary equal to `given` that was last given, held so that no other can take its
  // place in memory while it is compared by identity.
  std::shared_ptr<const Value::Dictionary> kept;
};
thread_local std::optional<LastScreen> lastScreen;

// Whether the screen parameters are the last ones given: the same entries in the same order (the
// reporter makes them so for one screen) answer without a look-up of each key.
bool isLastScreen(const Value::Dictionary& parameters) {
  if (!lastScreen) return false;
  const Value::Dictionary& given = lastScreen->given;
  if (given.size() != parameters.size()) return false;
  auto other = parameters.begin();
  for (const auto& [key, value] : given) {
    if (other->first != key || !(other->second == value)) return given == parameters;
    ++other;
  }
  return true;
}

}  // namespace

bool ZIDEvent::addScreenParameters(const Value::Dictionary& parameters) {
  if (parameters.empty() || ZIDHasScreenParameters(this->parameters()) || !parameters.contains("_si")) return false;
  if (!isLastScreen(parameters)) {
    auto entries = checkedScreenEntries(parameters);
    if (!entries) return false;
    lastScreen = LastScreen{parameters, std::move(*entries), nullptr};
  }
  appendLastScreenEntries();
  return true;
}

bool ZIDEvent::addScreenParameters(const std::shared_ptr<const Value::Dictionary>& parameters) {
  if (!parameters) return false;
  if (!lastScreen || lastScreen->kept != parameters) {
    if (!addScreenParameters(*parameters)) return false;
    // The last screen is now one equal to these parameters, which never change.
    lastScreen->kept = parameters;
    return true;
  }
  if (ZIDHasScreenParameters(this->parameters())) return false;
  appendLastScreenEntries();
  return true;
}

void ZIDEvent::appendLastScreenEntries() {
  const bool withoutFlags = withoutFlags_;
  Value::Dictionary& own = editableParameters();
  // None of the screen's names is among the event's parameters (asked first), and the entries name
  // each once: they go at the end without a look-up.
  for (const auto& [key, value] : lastScreen->entries) own.appendAbsent(key, value);
  // The screen's names are no flags: an event known to hold none still holds none.
  withoutFlags_ = withoutFlags;
}

std::string ZIDEvent::description() const {
  std::string out =
      "<ZIDEvent origin=" + origin_ + " name=" + name_ + " timestamp=" + formatNumber(timestamp_) + " parameters={";
  bool first = true;
  for (const auto& [key, value] : parameters()) {
    if (!first) out += ", ";
    first = false;
    auto inner = ZIDValueView::of(value);
    out += key + "=" + (inner ? inner->description() : value.description());
  }
  return out + "}>";
}
