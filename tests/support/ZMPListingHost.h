// An editing host that runs a program of a listing (ZMPProgramText) the way the engine runs a
// configuration's program: the host modules registered (settings and app metadata answer fixed
// values, log lines go to the monitor), the listing's setup statements run as events of their
// own, then its event body as an edit callback on every event handed to it.
#pragma once

#include <memory>

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPRuntimeEntity.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"
#include "tests/support/ZMPProgramText.h"

class ZMPListingHost {
 public:
  // Runs the setup and makes the event body the edit callback.
  explicit ZMPListingHost(const ZMPProgramText::Listing& listing);
  // Only registers the host modules: the caller runs each setup statement (runSetupStatement)
  // and then makes the callback (registerEventBody), to time each step on its own.
  enum Steps { kStepByStep };
  ZMPListingHost(const ZMPProgramText::Listing& listing, Steps);
  // Setup statement i as an event of its own (its budget reset before, a collection after); its
  // error, if any.
  Error runSetupStatement(size_t i);
  // The event body as the program entity of function (event) { body }, and the edit callback made
  // of such an entity: a caller that times the conversion alone builds the entity first.
  ZMPRuntimeEntity eventBodyFunction() const;
  void registerEventBody(const ZMPRuntimeEntity& function);
  void registerEventBody() { registerEventBody(eventBodyFunction()); }
  // One event through the callbacks; the error of the run, if any, or the error that kept the
  // event body from becoming a callback.
  Error handleEvent();
  // Whether the event body became the edit callback (handleEvent then runs it; otherwise it runs
  // nothing and returns the error that kept it from being registered).
  bool hasCallback() const { return !ZMPHasError(&loadError_); }
  ZMPEventEditing& editing() { return *editing_; }
  ZMPRuntime& runtime() { return *editing_->runtime(); }

 private:
  const ZMPProgramText::Listing& listing_;
  std::shared_ptr<ZMPEventEditing> editing_;
  Error loadError_;
};
