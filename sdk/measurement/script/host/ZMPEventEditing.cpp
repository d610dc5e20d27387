// Program loading and event handling of the editing host.
#include "sdk/measurement/script/host/ZMPEventEditing.h"

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPScope.h"

// Joins a script runtime to an event context and a callback handler, and works in two phases.
// Loading runs the program's statements, then hands each activity's maps to the function of that
// activity's name; scripts can register their callbacks on the way. Handling sets the event as
// input, triggers the callbacks and tells whether the output differs or new events wait. The
// handler keeps its callbacks from one event to the next, and loading another program adds to
// them.
ZMPEventEditing::ZMPEventEditing() : ZMPEventEditing(std::make_shared<ZMPRuntime>()) {}

ZMPEventEditing::ZMPEventEditing(std::shared_ptr<ZMPRuntime> runtime)
    : eventContext_(std::make_shared<ZMPEventContext>()),
      callbackHandler_(std::make_shared<ZMPEditingCallbackHandler>()),
      runtime_(runtime ? std::move(runtime) : std::make_shared<ZMPRuntime>()) {
  runtime_->addGarbageCollectionRoot(callbackHandler_);
  // The creators are handed to the runtime, which may be shared, so they hold weak references and
  // do not keep the handler or the context alive by themselves. Once the target is gone, a creator
  // gives null.
  std::weak_ptr<ZMPEditingCallbackHandler> handler = callbackHandler_;
  std::weak_ptr<ZMPEventContext> context = eventContext_;
  runtime_->setModuleCreator(
      [handler]() -> ZMPValueRef {
        auto strong = handler.lock();
        if (!strong) return nullptr;
        return std::make_shared<ZMPRegisterCallbackNativeFunctionValue>(strong);
      },
      u"internal.registerCallback");
  runtime_->setModuleCreator(
      [context]() -> ZMPValueRef {
        auto strong = context.lock();
        if (!strong) return nullptr;
        return std::make_shared<ZMPEventLogger>(strong);
      },
      u"internal.eventLogger");
}

ZMPEventEditing::~ZMPEventEditing() = default;

void ZMPEventEditing::setModuleCreator(ZMPDynamicProvider::ZMPModuleCreator creator, const ZMPString& name) {
  runtime_->setModuleCreator(std::move(creator), name);
}

bool ZMPEventEditing::loadProgram(const ZMPBProgram& message, Error* error) {
  Error local;
  if (!error) error = &local;
  auto program = ZMPRuntimeEntityMessageAdapter::programFromMessage(message, error);
  if (!program) return false;
  return loadProgram(*program, error);
}

bool ZMPEventEditing::loadProgram(const ZMPRuntimeEntityMessageAdapter::Program& program, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error)) return false;
  // Loading is a run of its own, with its own budget and CPU time from here.
  runtime_->resetInstructionCount();
  ZMPValueRef result = runtime_->executeStatements(program.instructions, error);
  if (ZMPHasError(error)) return false;
  // A control value at the top level has no enclosing construct left to take it, so the load fails
  // before any activity is looked at.
  if (result && result->kind() == ZMPValueKind::Control) {
    ZMPSetEditingError(error, kZMPEditingErrorControlAtTopLevel);
    return false;
  }
  // Activities come after the statements because their functions are looked up by name in the run
  // scope, where the statements must have defined them.
  for (const auto& activity : program.activities)
    if (!loadActivityData(activity, error)) return false;
  runtime_->collectGarbage();
  return true;
}

bool ZMPEventEditing::loadActivityData(const ZMPRuntimeEntityMessageAdapter::Activity& activity, Error* error) {
  for (const auto& entity : activity.data) {
    ZMPValueRef rule = runtime_->executeStatement(entity, error);
    if (ZMPHasError(error)) return false;
    if (!rule || rule->kind() != ZMPValueKind::Map) {
      ZMPSetEditingError(error, kZMPEditingErrorActivityNotMap);
      return false;
    }
    if (!registerRuleWithName(activity.name.value_or(""), rule, error)) return false;
  }
  return true;
}

bool ZMPEventEditing::registerRuleWithName(const std::string& name, const ZMPValueRef& rule, Error* error) {
  ZMPScopeRef runScope = runtime_->getRunScope();
  ZMPValueRef function = runScope->valueForName(ZMPStringFromUTF8(name));
  if (!function || function->kind() != ZMPValueKind::Function) {
    ZMPSetEditingError(error, kZMPEditingErrorUnknownRule);
    return false;
  }
  // The map is the function's only argument. Its result is ignored, and the error alone decides
  // whether the rule was accepted.
  static_cast<ZMPFunctionValue&>(*function).invokeWithEvaluatedArguments({rule}, error);
  return !ZMPHasError(error);
}

bool ZMPEventEditing::handleEvent(const ZMPEvent& event, Error* error) {
  Error local;
  if (!error) error = &local;
  // This replaces the output event and clears the events to log, so the results of one event have
  // to be read before the next is handled.
  eventContext_->setInputEvent(event);
  runtime_->resetInstructionCount();
  ZMPScopeRef runScope = runtime_->getRunScope();
  bool ok;
  {
    // What the host does for the callbacks between their statements (copies of the event) is
    // charged to the run too.
    ZMPObjectManager::Activation activation(&runtime_->objectManager());
    ok = callbackHandler_->triggerCallbacksWithScope(runScope, eventContext_, error);
  }
  // Runs after a failed trigger too, since the result is looked at only afterwards.
  runtime_->collectGarbage();
  if (!ok || ZMPHasError(error)) return false;
  // False also means that the callbacks changed and created nothing; a caller that must tell this
  // from a failure has to pass an error.
  return hasEdits() || hasCreatedEvents();
}

bool ZMPEventEditing::hasEdits() const {
  // Compares contents, not writes: a name that is changed and then set back is no edit.
  return !eventContext_->outputEvent().isEqualToEvent(eventContext_->inputEvent());
}
