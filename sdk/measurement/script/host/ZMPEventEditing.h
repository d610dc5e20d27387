// The event-editing host the measurement engine talks to: it loads the configuration's programs
// into one runtime and runs their callbacks on every logged event.
#pragma once

#include <memory>

#include "sdk/measurement/script/ZMPDynamicProvider.h"
#include "sdk/measurement/script/ZMPRuntimeEntityMessageAdapter.h"
#include "sdk/measurement/script/host/ZMPEditingCallbacks.h"
#include "sdk/measurement/script/host/ZMPEventContext.h"

class ZMPRuntime;
class ZMPBProgram;

class ZMPEventEditing {
 public:
  // A new runtime, or the one given; registers "internal.registerCallback" and "internal.eventLogger".
  ZMPEventEditing();
  explicit ZMPEventEditing(std::shared_ptr<ZMPRuntime> runtime);
  ~ZMPEventEditing();
  ZMPEventEditing(const ZMPEventEditing&) = delete;
  ZMPEventEditing& operator=(const ZMPEventEditing&) = delete;

  const std::shared_ptr<ZMPRuntime>& runtime() const { return runtime_; }
  const ZMPEventContext& eventContext() const { return *eventContext_; }
  const std::shared_ptr<ZMPEditingCallbackHandler>& callbackHandler() const { return callbackHandler_; }

  void setModuleCreator(ZMPDynamicProvider::ZMPModuleCreator creator, const ZMPString& name);

  // Runs the top-level statements, then registers each activity's rules. Editing code 5 when the
  // top level ends in a control value, 6 for data that is not a map, 7 for a rule that is not a
  // global function; interpreter errors pass through. What loaded before a failure stays.
  bool loadProgram(const ZMPBProgram& program, Error* error);
  bool loadProgram(const ZMPRuntimeEntityMessageAdapter::Program& program, Error* error);

  // Edits the event through the callbacks: true when it was edited or events were created.
  bool handleEvent(const ZMPEvent& event, Error* error);
  bool hasEdits() const;
  bool hasCreatedEvents() const { return !eventContext_->eventsToLog().empty(); }

 private:
  bool loadActivityData(const ZMPRuntimeEntityMessageAdapter::Activity& activity, Error* error);
  bool registerRuleWithName(const std::string& name, const ZMPValueRef& rule, Error* error);

  std::shared_ptr<ZMPEventContext> eventContext_;
  std::shared_ptr<ZMPEditingCallbackHandler> callbackHandler_;
  std::shared_ptr<ZMPRuntime> runtime_;
};
