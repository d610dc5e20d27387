// Editing callbacks, their registration, the event-access methods and the event logger module.
#include "sdk/measurement/script/host/ZMPEditingCallbacks.h"

#include <algorithm>
#include <string_view>

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"
#include "sdk/measurement/script/ZMPStringValue.h"
#include "sdk/measurement/script/ZMPText.h"

// Lets scripts register functions on events and runs them against the output event of a shared
// context. A script calls the registration module, which checks the options map and has the
// handler store the function by type and priority. Triggering later hands each stored function one
// event-access object, whose methods read and write the output event directly. The event logger
// shares the context but leaves the output event alone and appends to the list of events to log.
// Errors travel through the Error pointer, and one that is already pending is kept rather than
// replaced.
void ZMPSetEditingError(Error* error, int64_t code) {
  if (error && error->domain().empty()) *error = Error(kZMPEditingErrorDomain, code);
}

namespace {

// Host texts are converted at the run's charge before the work, so that a long name stops the run
// rather than being converted first.
std::string utf8(const ZMPValueRef& value, Error* error) {
  ZMPTextOf text(*value, error);
  // Making the text can fail by itself, so the error is checked before the view is read.
  if (ZMPHasError(error)) return {};
  return ZMPUTF8FromString(text.view(), error);
}

// On failure the result is undefined and the error carries the reason, so a handler can return
// this result directly.
ZMPValueRef textValue(std::string_view utf8, Error* error) {
  ZMPString text = ZMPStringFromUTF8(utf8, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

// Copying an event: each parameter (its name, its value) and every byte of its texts.
void chargeEventCopy(const ZMPEvent& event) {
  // The first term does not depend on the event, so copying an empty one is charged too.
  ZMPObjectManager::chargeWork(
      kZMPWorkPerAllocation +
      ZMPObjectManager::priced(event.parameterCount(), kZMPWorkPerElement + 2 * kZMPWorkPerAllocation) +
      ZMPObjectManager::priced(event.textBytes(), kZMPWorkPerCodeUnitMade));
}

// Finding a parameter by name reads the names before it.
void chargeParameterLookup(const ZMPEvent& event) {
  // The added one keeps the count above zero for an event without parameters; with 4 parameters, 5
  // elements are charged.
  ZMPObjectManager::charge(event.parameterCount() + 1, kZMPWorkPerElement);
}

}  // namespace

// Handler.

bool ZMPEditingCallbackHandler::registerWithPriority(int64_t priority, const ZMPValueRef& callback,
                                                     const std::string& ruleType, Error* error) {
  if (!callback || callback->kind() != ZMPValueKind::Function) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return false;
  }
  // Both types share the limit: 600 edit and 400 create callbacks fill it. The check comes before
  // the type is looked at, so a full handler reports the limit even for an unknown type.
  if (editCallbacks_.size() + createCallbacks_.size() >= kZMPMaximumCallbackCount) {
    ZMPSetEditingError(error, kZMPEditingErrorCallbackLimit);
    return false;
  }
  if (ruleType == "create") {
    addCallback(callback, createCallbacks_, createKeys_, priority);
  } else if (ruleType == "edit") {
    addCallback(callback, editCallbacks_, editKeys_, priority);
  } else {
    ZMPSetEditingError(error, kZMPEditingErrorUnknownType);
    return false;
  }
  return true;
}

// Triggering walks the keys and looks each one up in the map, so a priority has to be entered in
// both. With keys 5 and 1000, a second callback at 5 is stored at 1001 and so runs after all the
// earlier ones of its type, not right after the first 5.
void ZMPEditingCallbackHandler::addCallback(const ZMPValueRef& callback, std::map<int64_t, ZMPValueRef>& dictionary,
                                            std::vector<int64_t>& keys, int64_t priority) {
  // Keys are wider than the 32-bit priorities, so one above the highest never overflows.
  if (dictionary.count(priority) && !keys.empty()) priority = keys.back() + 1;
  dictionary[priority] = callback;
  // The keys stay in ascending order: the new one goes where it belongs.
  ZMPObjectManager::chargeElements(keys.size() + 1);
  // upper_bound finds the first key above the new one, so 20 put into 10 and 30 lands between
  // them.
  keys.insert(std::upper_bound(keys.begin(), keys.end(), priority), priority);
}

int32_t ZMPEditingCallbackHandler::invokeCallback(const ZMPValueRef& function, const ZMPValueRef& eventHandler,
                                                  Error* error) {
  // The call reports into a local error, so a failure is noticed even when the caller passed null
  // or already holds an error, which is then left as it is.
  Error local;
  ZMPValueRef result = static_cast<ZMPFunctionValue&>(*function).invokeWithEvaluatedArguments({eventHandler}, &local);
  if (ZMPHasError(&local)) {
    if (error && !ZMPHasError(error)) *error = local;
    // A callback that returns 2 gives the same code, so the caller has to look at the error to
    // tell a failure from a refusal.
    return 2;
  }
  if (result && result->kind() == ZMPValueKind::Number) {
    // The result is known to be a number here, so whatever the conversion reports is dropped and
    // does not count as a failure of the callback.
    Error ignored;
    return ZMPToInt32(result->doubleValueOrError(&ignored));
  }
  // Undefined, a string or no result at all end here. For an edit callback this undoes its
  // changes, so it must return a number other than 2 and -1 to keep them.
  return -1;
}

bool ZMPEditingCallbackHandler::triggerCallbacksWithScope(const ZMPScopeRef& scope,
                                                          const std::shared_ptr<ZMPEventContext>& context,
                                                          Error* error) {
  (void)scope;
  // One access object serves every callback of this trigger. It goes to the context's current
  // output event at each call, so create callbacks see the event as the surviving edits left it.
  auto eventHandler = std::make_shared<ZMPEventNativeFunctions>(context);
  // Copies of the keys: a callback may register further callbacks while it runs.
  std::vector<int64_t> editKeys = editKeys_;
  for (int64_t key : editKeys) {
    auto it = editCallbacks_.find(key);
    if (it == editCallbacks_.end()) continue;
    ZMPValueRef function = it->second;
    chargeEventCopy(context->outputEvent());
    // The copy is taken anew before each edit callback, so a refused one loses just its own
    // changes: if the callback at 10 returns 1 and the one at 20 returns 2, the edits of the first
    // stay.
    ZMPEvent saved = context->outputEvent();
    Error local;
    int32_t code = invokeCallback(function, eventHandler, &local);
    if (ZMPHasError(&local)) {
      // The failed callback's changes are undone before leaving, while those of earlier callbacks
      // remain. The create callbacks are not run.
      context->setOutputEvent(std::move(saved));
      if (error && !ZMPHasError(error)) *error = local;
      return false;
    }
    if (code == 2 || code == -1) context->setOutputEvent(std::move(saved));
  }
  // The create keys are copied after the edit loop, so a create callback registered by an edit
  // callback still runs for this event. One registered from here on waits for the next trigger.
  std::vector<int64_t> createKeys = createKeys_;
  for (int64_t key : createKeys) {
    auto it = createCallbacks_.find(key);
    if (it == createCallbacks_.end()) continue;
    ZMPValueRef function = it->second;
    Error local;
    // The returned code is not used and no copy was taken, so what a create callback changes in
    // the output event stays.
    invokeCallback(function, eventHandler, &local);
    if (ZMPHasError(&local)) {
      if (error && !ZMPHasError(error)) *error = local;
      return false;
    }
  }
  // Also reached when nothing is registered; true says that no callback failed, not that something
  // was edited.
  return true;
}

void ZMPEditingCallbackHandler::markInto(ZMPMarker& marker) {
  // The key lists hold plain integers, so the two maps are all that needs marking.
  for (const auto& entry : editCallbacks_) marker.push(entry.second.get());
  for (const auto& entry : createCallbacks_) marker.push(entry.second.get());
}

// Registration module.

ZMPValueRef ZMPRegisterCallbackNativeFunctionValue::invokeWithArguments(const ZMPValueArray& arguments,
                                                                        const ZMPScopeRef& scope, Error* error) {
  // The steps below read the error back to decide whether to go on, so a null pointer is replaced
  // by a local error.
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 3, error)) return ZMPUndefined();
  // The count was checked on the unevaluated arguments, so a call with the wrong number of them
  // stops before any is evaluated.
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return invokeWithEvaluatedArguments(values, error);
}

ZMPValueRef ZMPRegisterCallbackNativeFunctionValue::invokeWithEvaluatedArguments(const ZMPValueArray& arguments,
                                                                                 Error* error) {
  Error local;
  if (!error) error = &local;
  // Callers that already hold values come here without passing through invokeWithArguments, so the
  // count is checked here as well.
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 3, error)) return ZMPUndefined();
  const ZMPValueRef& callback = arguments[1];
  const ZMPValueRef& options = arguments[2];
  if (callback->kind() != ZMPValueKind::Function || options->kind() != ZMPValueKind::Map) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return ZMPUndefined();
  }
  auto& map = static_cast<ZMPMapValue&>(*options);
  // An absent type has its own error code; a type that is present but unknown is left for
  // registerWithPriority to refuse.
  if (!map.hasProperty(u"type")) {
    ZMPSetEditingError(error, kZMPEditingErrorMissingType);
    return ZMPUndefined();
  }
  std::string type = utf8(map.valueForProperty(u"type"), error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // Used when the options give no priority. The first such callback of a type gets 1000 if that is
  // free, and later ones go above the highest key, so they run in the order of registration.
  int64_t priority = kZMPDefaultCallbackPriority;
  if (map.hasProperty(u"priority")) {
    double number = map.valueForProperty(u"priority")->doubleValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    // A priority that is present must convert to a number; a failed conversion ends the
    // registration and does not fall back to the default.
    priority = ZMPToInt32(number);
  }
  // The script gets undefined whether or not the registration worked, so only the error tells the
  // two apart.
  if (!callbackHandler_->registerWithPriority(priority, callback, type, error)) return ZMPUndefined();
  return ZMPUndefined();
}

// Event access.

ZMPEventNativeFunctions::ZMPEventNativeFunctions(std::shared_ptr<ZMPEventContext> context)
    : eventContext_(std::move(context)) {}

// The table is built once and shared by all instances, so the handlers capture nothing and get the
// context as an argument. Their arguments have already been evaluated by applyWithName.
const std::map<ZMPString, ZMPEventNativeFunctions::Handler>& ZMPEventNativeFunctions::handlers() const {
  static const std::map<ZMPString, Handler> table = {
      {u"getEventName",
       [](const ZMPValueArray& args, const ZMPScopeRef&, ZMPEventContext& context, Error* error) -> ZMPValueRef {
         if (!ZMPCheckArgumentCount(args, 0, error)) return ZMPUndefined();
         // The name comes from the output event, so a callback sees what earlier ones have set.
         return textValue(context.outputEvent().name(), error);
       }},
      {u"getParamValue",
       [](const ZMPValueArray& args, const ZMPScopeRef& scope, ZMPEventContext& context, Error* error) -> ZMPValueRef {
         if (!ZMPCheckArgumentCount(args, 1, error)) return ZMPUndefined();
         std::string name = utf8(args[0], error);
         if (ZMPHasError(error)) return ZMPUndefined();
         chargeParameterLookup(context.outputEvent());
         auto value = context.outputEvent().parameterForName(name);
         // A parameter that does not exist gives null without an error, so scripts can probe for a
         // name.
         if (!value) return ZMPNull();
         return ZMPRuntimeEntityConverter::runtimeValueFromNSObject(*value, scope, error);
       }},
      {u"getParams",
       [](const ZMPValueArray& args, const ZMPScopeRef& scope, ZMPEventContext& context, Error* error) -> ZMPValueRef {
         if (!ZMPCheckArgumentCount(args, 0, error)) return ZMPUndefined();
         ZMPValueRef map = ZMPObjectManager::mapValueWithScope(scope);
         auto& object = static_cast<ZMPMapValue&>(*map);
         // The parameters are converted one by one into a script map, and the first failure drops
         // the whole map. The way to change the event is setParamValue, not this map.
         for (const auto& [key, value] : context.outputEvent().parameters()) {
           ZMPValueRef converted = ZMPRuntimeEntityConverter::runtimeValueFromNSObject(value, scope, error);
           if (ZMPHasError(error)) return ZMPUndefined();
           object.setValueForProperty(converted, ZMPStringFromUTF8(key));
         }
         return map;
       }},
      {u"getTimestamp",
       [](const ZMPValueArray& args, const ZMPScopeRef&, ZMPEventContext& context, Error* error) -> ZMPValueRef {
         if (!ZMPCheckArgumentCount(args, 0, error)) return ZMPUndefined();
         return ZMPNumber(context.outputEvent().timestamp());
       }},
      {u"setEventName",
       [](const ZMPValueArray& args, const ZMPScopeRef&, ZMPEventContext& context, Error* error) -> ZMPValueRef {
         if (!ZMPCheckArgumentCount(args, 1, error)) return ZMPUndefined();
         ZMPValueKind kind = args[0]->kind();
         // Undefined and null are refused before the text conversion, so neither can end up as the
         // event's name.
         if (kind == ZMPValueKind::Undefined || kind == ZMPValueKind::Null) {
           ZMPSetError(error, kZMPErrorArgumentKind);
           return ZMPUndefined();
         }
         std::string name = utf8(args[0], error);
         if (ZMPHasError(error)) return ZMPUndefined();
         // Moved, not copied: a copy of a long name is fresh memory written in one piece, with no
         // look at the run's clock (a megabyte took ten milliseconds on a loaded machine).
         context.outputEvent().setName(std::move(name));
         // The local name has been moved from, so the returned text is read back from the event.
         return textValue(context.outputEvent().name(), error);
       }},
      {u"setParamValue",
       [](const ZMPValueArray& args, const ZMPScopeRef&, ZMPEventContext& context, Error* error) -> ZMPValueRef {
         if (!ZMPCheckArgumentCount(args, 2, error)) return ZMPUndefined();
         std::string name = utf8(args[0], error);
         if (ZMPHasError(error)) return ZMPUndefined();
         // Both the name and the value are converted before the event is touched, so a failed
         // conversion leaves it unchanged.
         Value value = ZMPRuntimeEntityConverter::objectFromRuntimeValue(args[1], error);
         if (ZMPHasError(error)) return ZMPUndefined();
         ZMPEvent& output = context.outputEvent();
         chargeParameterLookup(output);
         // An event holds a bounded number of parameters: a new name past the bound is refused.
         if (!value.isNull() && output.parameterCount() >= kZMPMaximumEventParameters &&
             !output.hasParameterName(name)) {
           // Null removes a parameter and a known name replaces one, so both pass even when the
           // event is full.
           ZMPSetError(error, kZMPErrorBudgetExhausted);
           return ZMPUndefined();
         }
         output.setParameter(value, name);
         // Returns the script's own argument, which can differ from what was stored: 3.7 written
         // to an integer parameter "count" is stored as 3, yet the call gives 3.7.
         return args[1];
       }},
  };
  return table;
}

ZMPValueRef ZMPEventNativeFunctions::applyWithName(const ZMPString& name, const ZMPValueArray& arguments,
                                                   const ZMPScopeRef& scope, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error)) return ZMPUndefined();
  const auto& table = handlers();
  auto it = table.find(name);
  // Names outside the table are passed on with their arguments as received, before anything here
  // evaluates them.
  if (it == table.end()) return ZMPMapValue::applyWithName(name, arguments, scope, error);
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueRef result = it->second(values, scope, *eventContext_, error);
  // A value returned along with an error is dropped, and a null result becomes undefined.
  return ZMPHasError(error) || !result ? ZMPUndefined() : result;
}

// Event logger module.

ZMPValueRef ZMPEventLogger::invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 3, error)) return ZMPUndefined();
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return invokeWithEvaluatedArguments(values, error);
}

ZMPValueRef ZMPEventLogger::invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 3, error)) return ZMPUndefined();
  std::string name = utf8(arguments[0], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // The error is read after the rounding, so a timestamp that does not convert stops the call
  // before anything is logged.
  double timestamp = ZMPToInteger(arguments[1]->doubleValueOrError(error));
  if (ZMPHasError(error)) return ZMPUndefined();
  if (arguments[2]->kind() != ZMPValueKind::Map) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return ZMPUndefined();
  }
  // A run creates a bounded number of events, each with a bounded number of parameters.
  if (eventContext_->eventsToLog().size() >= kZMPMaximumCreatedEvents) {
    ZMPSetEditingError(error, kZMPEditingErrorCreatedEventLimit);
    return ZMPUndefined();
  }
  Value::Dictionary parameters = ZMPRuntimeEntityConverter::dictionaryFromMapValue(arguments[2], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (parameters.size() > kZMPMaximumEventParameters) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  // Each parameter is normalised against the logged event's parameter of that name.
  ZMPObjectManager::charge(parameters.size() * (eventContext_->inputEvent().parameterCount() + 1), kZMPWorkPerElement);
  // All checks are done by now, so an event is either logged whole or not at all.
  eventContext_->logEventWithName(name, timestamp, parameters);
  return ZMPUndefined();
}
